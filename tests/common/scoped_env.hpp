#pragma once
// Sets a variable of the process's real environment for one scope and restores the old value (or
// its absence) after: only for a child program the test starts (ingest). A component of the
// library in this process reads its variables through zanth_tessel::EnvironmentScope instead.
#include <cstdlib>
#include <optional>
#include <string>

namespace zt_test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace zt_test

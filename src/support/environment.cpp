#include "support/environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace zanth_tessel {
namespace {

// The environments of the live scopes, newest last. Reads are rare (a constructor looking up a
// key), so one mutex is enough; a reader copies the pointer and asks outside the lock.
struct EnvironmentStack {
    std::mutex mutex;
    std::vector<std::shared_ptr<const Environment>> scopes;
};

EnvironmentStack& environment_stack() {
    static EnvironmentStack stack;
    return stack;
}

std::shared_ptr<const Environment> environment_in_effect() {
    auto& stack = environment_stack();
    std::lock_guard lock(stack.mutex);
    if (stack.scopes.empty()) return nullptr;
    return stack.scopes.back();
}

// Given names first, then the environment that was in effect when the scope began.
class OverlaidEnvironment final : public Environment {
public:
    OverlaidEnvironment(EnvironmentScope::Values values, std::shared_ptr<const Environment> below)
        : values_(std::move(values)), below_(std::move(below)) {}
    std::optional<std::string> get(std::string_view name) const override {
        if (auto it = values_.find(name); it != values_.end()) return it->second;
        return below_ ? below_->get(name) : ProcessEnvironment().get(name);
    }

private:
    EnvironmentScope::Values values_;
    std::shared_ptr<const Environment> below_;
};

}  // namespace

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> environment_variable(std::string_view name) {
    if (auto environment = environment_in_effect()) return environment->get(name);
    return ProcessEnvironment().get(name);
}

EnvironmentScope::EnvironmentScope(std::shared_ptr<const Environment> environment, int)
    : environment_(environment ? std::move(environment) : std::make_shared<ProcessEnvironment>()) {
    auto& stack = environment_stack();
    std::lock_guard lock(stack.mutex);
    stack.scopes.push_back(environment_);
}

EnvironmentScope::EnvironmentScope(std::initializer_list<Values::value_type> values)
    : EnvironmentScope(std::make_shared<const OverlaidEnvironment>(Values(values), environment_in_effect()), 0) {}

EnvironmentScope::~EnvironmentScope() {
    auto& stack = environment_stack();
    std::lock_guard lock(stack.mutex);
    auto it = std::find(stack.scopes.rbegin(), stack.scopes.rend(), environment_);
    if (it != stack.scopes.rend()) stack.scopes.erase(std::next(it).base());
}

}  // namespace zanth_tessel

#pragma once
// The environment variables the library reads (API keys, service addresses, PATH, TMPDIR). Every
// read goes through environment_variable(), so a host or a test can put other values in front of
// the process's for a while, with an EnvironmentScope, instead of changing the process with setenv.
#include <concepts>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zanth_tessel {

// A source of environment variables. get() may be called from any thread at any time.
class Environment {
public:
    virtual ~Environment() = default;
    // The value of `name`, nullopt when it is not set (an empty value is set and empty).
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process's own variables (getenv).
class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
};

// The value of `name` in the environment in effect: that of the newest live EnvironmentScope, else
// the process's.
std::optional<std::string> environment_variable(std::string_view name);

// Puts an environment in front of the process's for every thread until the scope ends. Scopes are
// meant to nest (made and ended in reverse order, as RAII does on one thread); ending one out of
// order removes only its own environment. Programs the library starts still inherit the process's
// real environment: a host that wants a child to see a value passes it in ProcessOptions::env.
class EnvironmentScope {
public:
    using Values = std::map<std::string, std::optional<std::string>, std::less<>>;
    // `environment` answers every name (null: the process's variables). A template, so that a
    // braced list of values always means the constructor below.
    template <class Source>
        requires std::derived_from<Source, Environment>
    explicit EnvironmentScope(std::shared_ptr<Source> environment)
        : EnvironmentScope(std::shared_ptr<const Environment>(std::move(environment)), 0) {}
    // The names in `values` read as given (nullopt: as not set); every other name reads as it did
    // when the scope began.
    EnvironmentScope(std::initializer_list<Values::value_type> values);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    EnvironmentScope(std::shared_ptr<const Environment> environment, int);

    std::shared_ptr<const Environment> environment_;
};

}  // namespace zanth_tessel

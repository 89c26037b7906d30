#pragma once
// Crawl settings: each value carries the priority it was set at. A later set wins when its
// priority is at least the stored one; once the crawl starts the settings are frozen and a set
// raises TypeError.
#include <string>
#include <string_view>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel::net::crawl {

enum class Priority : int { default_ = 0, command = 10, addon = 15, project = 20, spider = 30, cmdline = 40 };

// "default", "command", "addon", "project", "spider", "cmdline"; ValueError for another name.
Priority priority_from_name(std::string_view name);

class Settings {
public:
    // The crawl engine's defaults at priority "default".
    static Settings with_defaults();

    void set(const std::string& name, Value value, Priority priority = Priority::project);
    // Every entry of `values` (a JSON object) in its order; TypeError when it is not an object.
    void update(const Value& values, Priority priority);

    bool contains(std::string_view name) const;
    // The value, or `fallback` when unset.
    Value get(std::string_view name, Value fallback = nullptr) const;
    bool get_bool(std::string_view name, bool fallback = false) const;
    double get_double(std::string_view name, double fallback = 0) const;
    long long get_int(std::string_view name, long long fallback = 0) const;
    std::string get_string(std::string_view name, std::string fallback = "") const;
    // The stored priority; default_ when unset.
    Priority priority(std::string_view name) const;

    void freeze() { frozen_ = true; }
    bool frozen() const { return frozen_; }

private:
    struct Entry {
        std::string name;
        Value value;
        Priority priority;
    };
    const Entry* find(std::string_view name) const;
    std::vector<Entry> entries_;
    bool frozen_ = false;
};

}  // namespace zanth_tessel::net::crawl

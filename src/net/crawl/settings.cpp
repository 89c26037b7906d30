/*
 * Keeps named settings, each with its value and the priority it was set at. Values enter through
 * set, alone or in bulk through update, and the priority decides whether a new value replaces the
 * stored one. The typed getters convert on each read and leave the stored value as it is: a
 * missing name or a null gives the caller's fallback, while text that does not fit the type raises
 * ValueError.
 */
#include "net/crawl/settings.hpp"

#include "support/errors.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::net::crawl {

// The match is exact, case included; an unknown name throws instead of quietly counting as
// default.
Priority priority_from_name(std::string_view name) {
    if (name == "default") return Priority::default_;
    if (name == "command") return Priority::command;
    if (name == "addon") return Priority::addon;
    if (name == "project") return Priority::project;
    if (name == "spider") return Priority::spider;
    if (name == "cmdline") return Priority::cmdline;
    throw ValueError("unknown settings priority: " + std::string(name));
}

Settings Settings::with_defaults() {
    Settings s;
    const Value defaults = {
        {"BOT_NAME", "zanth_tessel"},
        {"CONCURRENT_REQUESTS", 16},
        {"CONCURRENT_REQUESTS_PER_DOMAIN", 8},
        {"DOWNLOAD_DELAY", 0},
        {"DOWNLOAD_TIMEOUT", 180},
        {"DNS_TIMEOUT", 60},
        // Bounds a hostile site cannot lift; a host may raise them or turn them off with 0.
        {"DOWNLOAD_MAXSIZE", 1073741824LL},
        {"DOWNLOAD_HELD_BYTES_MAX", 536870912LL},
        {"DOWNLOAD_HEADER_MAXSIZE", 307200},
        {"HTML_PARSE_MAXSIZE", 16777216},
        // A browser page's renderer process, its own resident memory: an 8 MB documentation page
        // takes about 580 MB there, dense markup about 35 times its size.
        {"PLAYWRIGHT_RENDERER_MEMORY_MAX", 1073741824LL},
        {"SITEMAP_LISTED_URLS_MAX", 500000},
        {"SITEMAP_CRAWLED_URLS_MAX", 100000},
        {"SITEMAP_FOLLOWED_URLS_MAX", 50000},
        {"DOWNLOAD_WARNSIZE", 33554432},
        // A crawl of any length is waited for: the per-request limits and the held-bytes budget
        // bound every wait. A caller may still set these.
        {"CLOSESPIDER_PAGECOUNT", 0},
        {"CLOSESPIDER_TIMEOUT", 0},
        {"DEPTH_LIMIT", 0},
        {"REDIRECT_ENABLED", true},
        {"REDIRECT_MAX_TIMES", 20},
        {"METAREFRESH_ENABLED", true},
        {"METAREFRESH_MAXDELAY", 100},
        {"RETRY_ENABLED", true},
        {"RETRY_TIMES", 2},
        {"RETRY_HTTP_CODES", {500, 502, 503, 504, 522, 524, 408, 429}},
        {"ROBOTSTXT_OBEY", false},
        {"AUTOTHROTTLE_ENABLED", false},
        {"AUTOTHROTTLE_START_DELAY", 5.0},
        {"AUTOTHROTTLE_MAX_DELAY", 60.0},
        {"AUTOTHROTTLE_TARGET_CONCURRENCY", 1.0},
        {"HTTPERROR_ALLOWED_CODES", Value::array()},
        {"USER_AGENT", "zanth_tessel crawler"},
        {"LOG_LEVEL", "DEBUG"},
        {"DOWNLOAD_HANDLERS", Value::object()},
    };
    // Entered at the default priority, these values give way even to a later set at that same
    // priority.
    s.update(defaults, Priority::default_);
    return s;
}

// A name has at most one entry, because set looks for it before appending. Use the result before
// the next set, which may change the entry.
const Settings::Entry* Settings::find(std::string_view name) const {
    for (const auto& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

void Settings::set(const std::string& name, Value value, Priority priority) {
    if (frozen_) throw TypeError("Trying to modify an immutable Settings object");
    for (auto& e : entries_) {
        if (e.name != name) continue;
        // Equal priority is enough, so of two values from the same level the later one wins; a
        // lower one is ignored without an error.
        if (static_cast<int>(priority) >= static_cast<int>(e.priority)) {
            e.value = std::move(value);
            e.priority = priority;
        }
        return;
    }
    entries_.push_back({name, std::move(value), priority});
}

// Each name is weighed against its own stored priority, so one call may replace some settings and
// leave others.
void Settings::update(const Value& values, Priority priority) {
    if (!values.is_object()) throw TypeError("settings must be a mapping of names to values");
    for (auto it = values.begin(); it != values.end(); ++it) set(it.key(), it.value(), priority);
}

bool Settings::contains(std::string_view name) const { return find(name) != nullptr; }

// Unlike the typed getters, this returns a stored null as it is; the fallback is for missing names
// only.
Value Settings::get(std::string_view name, Value fallback) const {
    const Entry* e = find(name);
    return e ? e->value : fallback;
}

bool Settings::get_bool(std::string_view name, bool fallback) const {
    const Entry* e = find(name);
    if (!e || e->value.is_null()) return fallback;
    const Value& v = e->value;
    // Text is compared by spelling because plain truthiness would take "False" and "0", both
    // non-empty, as true. Other spellings, such as "yes" or "TRUE", raise.
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "True" || s == "true" || s == "1") return true;
        if (s == "False" || s == "false" || s == "0" || s.empty()) return false;
        throw ValueError("setting " + std::string(name) + " is not a boolean: " + s);
    }
    return py::truthy(v);
}

double Settings::get_double(std::string_view name, double fallback) const {
    const Entry* e = find(name);
    if (!e || e->value.is_null()) return fallback;
    const Value& v = e->value;
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        try {
            std::size_t used = 0;
            double d = std::stod(v.get<std::string>(), &used);
            // The whole text must be a number: "12abc" parses as 12 with 2 of 5 characters used,
            // and falls through to the error below. What stod throws for text without a number, or
            // out of range, ends there too.
            if (used == v.get_ref<const std::string&>().size()) return d;
        } catch (const std::exception&) {
        }
    }
    throw ValueError("setting " + std::string(name) + " is not a number");
}

long long Settings::get_int(std::string_view name, long long fallback) const {
    const Entry* e = find(name);
    if (!e || e->value.is_null()) return fallback;
    // Integers are read directly, since a double would round large ones (beyond 2^53).
    if (e->value.is_number_integer()) return e->value.get<long long>();
    // Everything else goes through the double and loses its fraction toward zero: "2.9" gives 2,
    // and true gives 1.
    return static_cast<long long>(get_double(name, static_cast<double>(fallback)));
}

std::string Settings::get_string(std::string_view name, std::string fallback) const {
    const Entry* e = find(name);
    if (!e || e->value.is_null()) return fallback;
    if (e->value.is_string()) return e->value.get<std::string>();
    // Numbers and booleans are not turned into text; they raise.
    throw ValueError("setting " + std::string(name) + " is not a text");
}

// An unknown name reads the same as one set at default priority; contains tells them apart.
Priority Settings::priority(std::string_view name) const {
    const Entry* e = find(name);
    return e ? e->priority : Priority::default_;
}

}  // namespace zanth_tessel::net::crawl

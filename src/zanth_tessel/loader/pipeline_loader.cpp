/*
 * Runs a list of loaders over one source, each given the result of the one before, and can keep
 * the final result in a cache. load() makes the cache key from the loaders' classes and settings
 * and the keyword options, looks the key up, and on a miss runs the chain and stores what it
 * returns. Trouble while reading or writing the cache is logged and the load goes on, but
 * cancellation and errors of the loaders or of making the key reach the caller. The key text
 * relies on sorted, repeatable descriptions of settings, so a change to how these are written
 * makes earlier entries unreachable.
 */
#include "zanth_tessel/loader/pipeline_loader.hpp"

#include <algorithm>
#include <utility>

#include "platform/zanth_datastore/hybrid_cache.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading_scope.hpp"
#include "zanth_tessel/loader/pdf/text_inject_pdf_plumber_loader.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::loader {
namespace {

// Marks the class name inside a settings object: settings() writes it, and
// stable_value_identifier() uses it to tell a described component from a plain dictionary.
constexpr const char* kClassKey = "__class__";

// Runs one cache operation in an event loop of its own on this thread; where a loop already
// runs, none can be started and the step fails (the pipeline then goes on without the cache).
template <class Operation>
auto run_in_own_loop(Operation&& operation) {
    // Tested before the scope is made. The exception is thrown inside load()'s try blocks, so
    // there it costs the cache step and not the load.
    if (utils::event_loop_running())
        throw RuntimeError("asyncio.run() cannot be called from a running event loop");
    utils::EventLoopScope loop;
    return operation();
}

std::string sorted_items(std::vector<std::pair<std::string, std::string>> items, const char* separator,
                         const char* between) {
    // Sorting by name makes the text independent of the order in which options or settings were
    // given, so equal sets share a key. Values play no part in the order, which is settled because
    // names within one list are distinct.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i].first + between + items[i].second;
    }
    return out;
}

}  // namespace

// A null store is allowed and turns caching off.
PipelineLoader::PipelineLoader(std::shared_ptr<zanth_core::ResultCache> cache_data_store)
    : cache_data_store_(std::move(cache_data_store)) {}

void PipelineLoader::add_loader(std::shared_ptr<BaseLoader> loader) { loaders_.push_back(std::move(loader)); }

std::shared_ptr<zanth_tessel::logging::Logger> PipelineLoader::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

Value PipelineLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    // Elements that are not null travel on as the keyword option `loaded_elements`, where the
    // cache key and the check in run_loaders() both see them.
    if (loaded_elements.is_null()) return load(source, kwargs);
    Kwargs with_elements = kwargs;
    with_elements.set("loaded_elements", loaded_elements);
    return load(source, with_elements);
}

Value PipelineLoader::run_loaders(const std::string& source, const Kwargs& kwargs) const {
    // Starts as an empty list, not null: this is what the first loader receives, and what a
    // pipeline without loaders returns.
    Value running = Value::array();
    // The chain passes its own running result in that parameter, so an option of the same name
    // would give it two values; it is refused before any loader runs.
    if (!loaders_.empty() && kwargs.contains("loaded_elements"))
        throw TypeError("load() got multiple values for keyword argument 'loaded_elements'");
    // The PDF loaders of one pipeline share one reading of the file; the words are recorded on
    // the way only for a loader that places them into tables.
    const bool record_words = std::any_of(loaders_.begin(), loaders_.end(), [](const auto& loader) {
        // Looks at the direct members, subclasses included. If the words are not recorded, that
        // loader reads them by itself.
        return dynamic_cast<const TextInjectPDFPlumberLoader*>(loader.get()) != nullptr;
    });
    // Must stay alive across the loop below, since the loaders open their reading while it is in
    // force.
    PDFReadingScope shared_pdf_reading(record_words);
    // The result is replaced, not appended to: a loader has to carry earlier elements over into
    // what it returns, or they are lost.
    for (const auto& loader : loaders_) running = loader->load(source, running, kwargs);
    return running;
}

Value PipelineLoader::load(const std::string& source, const Kwargs& kwargs) {
    if (!cache_data_store_) return run_loaders(source, kwargs);

    auto log = logger();
    // An object option without a stable identity cannot be told apart from another of its kind:
    // a stored result could belong to a different one, so such a load bypasses the cache.
    for (const auto& name : kwargs.names()) {
        // Options with a plain value enter the key by that value, so just the object options need
        // an identity.
        if (kwargs.has_value(name) || kwargs.object_identity(name)) continue;
        log->debug("Keyword option '%s' is an object without a stable identity; loading %s without the cache", name,
                   source);
        return run_loaders(source, kwargs);
    }
    // A key that cannot be made is the pipeline's own fault, not the cache's: it ends the call.
    std::string prefix = cache_key_prefix(kwargs);
    log->debug("Cache key prefix: %s", prefix);
    std::string cache_key = zanth_datastore::generate_cache_key(source, prefix);

    // An empty key means no caching for this call: the lookup here and the store further down are
    // both skipped.
    if (!cache_key.empty()) {
        try {
            Value cached = run_in_own_loop(cache_data_store_->retrieve(cache_key));
            // Truth follows Python's rules, so a stored empty list counts as a miss and the
            // loaders run again.
            if (py::truthy(cached)) {
                log->info("Cache found for %s with cache key: %s", source, cache_key);
                return cached;
            }
        } catch (const CancelledError&) {
            throw;  // an interrupt (or the host's KeyboardInterrupt) ends the call
        } catch (const std::exception& e) {
            log->info("Failed to retrieve cache for %s with cache key: %s due to %s", source, cache_key, e.what());
        }
    }

    // Stands outside the try blocks, so a loader's exception reaches the caller and nothing is
    // stored for the failed load.
    Value result = run_loaders(source, kwargs);

    if (!cache_key.empty()) {
        log->info("Storing cache for %s with cache key: %s", source, cache_key);
        try {
            // Left empty when `ttl` is absent or null, which leaves the lifetime to the store.
            std::optional<std::int64_t> ttl;
            const Value* given = kwargs.find("ttl");
            if (given && !given->is_null()) {
                // Thrown inside the try block: a `ttl` of the wrong type is logged and leaves the
                // result unstored, but the caller still gets it.
                if (!given->is_number()) throw TypeError("ttl must be a number of seconds or None");
                // A fraction is cut off toward zero, so 90.7 becomes 90 seconds.
                ttl = given->is_number_float() ? static_cast<std::int64_t>(given->get<double>()) : given->get<std::int64_t>();
            }
            run_in_own_loop(cache_data_store_->store(cache_key, result, ttl));
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception& e) {
            log->info("Failed to store cache for %s with cache key: %s due to %s", source, cache_key, e.what());
        }
    }
    return result;
}

// Loaders are joined in running order, since another order can give another result, while the
// options are sorted. One loader of class A without settings, called with ttl=60, gives
// "A:{}_{'ttl': 60}". As `ttl` is an option like the others, the same load with another lifetime
// has a key of its own.
std::string PipelineLoader::cache_key_prefix(const Kwargs& kwargs) const {
    std::string prefix;
    for (std::size_t i = 0; i < loaders_.size(); ++i) {
        if (i) prefix += "_";
        prefix += loaders_[i]->class_name() + ":" + loader_identifier(*loaders_[i]);
    }
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& [name, value] : kwargs.values().items()) options.emplace_back(py::repr(std::string_view(name)), py::repr(value));
    // An object enters the key by its declared identity; one without any by name alone (load()
    // then does not use the cache).
    for (const auto& name : kwargs.names()) {
        if (kwargs.has_value(name)) continue;
        auto identity = kwargs.object_identity(name);
        options.emplace_back(py::repr(std::string_view(name)), identity ? *identity : "<object>");
    }
    return prefix + "_{" + sorted_items(std::move(options), ", ", ": ") + "}";
}

// Describes the members by class and settings, so that a pipeline used as a loader inside another
// one gets a key that reflects what it contains.
Value PipelineLoader::settings() const {
    Value members = Value::array();
    for (const auto& loader : loaders_) {
        Value member = loader->settings();
        // A member whose settings are not an object is described by its class alone; without this
        // the class name could not be added.
        if (!member.is_object()) member = Value::object();
        member[kClassKey] = loader->class_name();
        members.push_back(std::move(member));
    }
    Value cache = nullptr;
    // The store appears under one fixed name whichever store is set, so the description tells just
    // whether there is one.
    if (cache_data_store_) cache = Value{{kClassKey, "BaseHybridCache"}};
    return {{"loaders", std::move(members)}, {"cache_data_store", std::move(cache)}};
}

// Each value is first written as stable text and then quoted as a string: a setting size = 3 gives
// "{'size': '3'}". The logger is left out because it should not split the cache.
std::string PipelineLoader::loader_identifier(const Component& loader) {
    Value settings = loader.settings();
    std::vector<std::pair<std::string, std::string>> items;
    if (settings.is_object()) {
        for (const auto& [name, value] : settings.items()) {
            if (name == "logger") continue;
            items.emplace_back(py::repr(std::string_view(name)), py::repr(std::string_view(stable_value_identifier(value))));
        }
    }
    return "{" + sorted_items(std::move(items), ", ", ": ") + "}";
}

// Works recursively and returns the same text for equal values whatever the order of object keys.
// {"b": 2, "a": 1} becomes "{a:1,b:2}", and an object of class "C" with size 3 becomes
// "C(size=3)". Lists keep their order, as it is part of their value.
std::string PipelineLoader::stable_value_identifier(const Value& value) {
    switch (value.type()) {
        case Value::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ",";
                out += stable_value_identifier(item);
                first = false;
            }
            return out + "]";
        }
        case Value::value_t::object: {
            auto cls = value.find(kClassKey);
            if (cls != value.end() && cls->is_string()) {
                std::string attributes = object_stable_attributes(value);
                // Without attributes the parentheses are dropped, so the class name stands alone.
                return cls->get<std::string>() + (attributes.empty() ? "" : "(" + attributes + ")");
            }
            std::vector<std::pair<std::string, std::string>> items;
            for (const auto& [key, item] : value.items()) items.emplace_back(key, stable_value_identifier(item));
            return "{" + sorted_items(std::move(items), ",", ":") + "}";
        }
        default:
            return py::str(value);
    }
}

// Names that begin with an underscore are treated as internal state and left out with the logger
// and the class marker, so a change in them leaves the cache key as it was.
std::string PipelineLoader::object_stable_attributes(const Value& object) {
    if (!object.is_object()) return "";
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& [name, value] : object.items()) {
        if (name == kClassKey || name == "logger" || (!name.empty() && name[0] == '_')) continue;
        items.emplace_back(name, stable_value_identifier(value));
    }
    return sorted_items(std::move(items), ",", "=");
}

}  // namespace zanth_tessel::loader

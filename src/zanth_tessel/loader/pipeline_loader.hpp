#pragma once
// PipelineLoader: runs loaders one after another over one source, each receiving the result of
// the one before, and returns the last result; optionally keeps whole results in a result cache
// (the data store's hybrid cache) under a key made from the source, the loaders with their
// settings and the keyword options.
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_core/result_cache.hpp"
#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {

class PipelineLoader : public BaseLoader {
public:
    explicit PipelineLoader(std::shared_ptr<zanth_core::ResultCache> cache_data_store = nullptr);

    // Appends a loader; loaders run in the order added (one added twice runs twice).
    void add_loader(std::shared_ptr<BaseLoader> loader);
    const std::vector<std::shared_ptr<BaseLoader>>& loaders() const { return loaders_; }
    const std::shared_ptr<zanth_core::ResultCache>& cache_data_store() const { return cache_data_store_; }

    // Runs the loaders: the first receives [], each later one the result before it; every
    // loader gets `kwargs` unchanged. The option `ttl` (seconds or null) is the lifetime of a
    // stored result. A failing cache is logged as a warning and never fails the load.
    Value load(const std::string& source, const Kwargs& kwargs = {});
    // The stage form: a non-null `loaded_elements` counts as a keyword option of that name.
    Value load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) override;

    // The key prefix: "<Class>:<identifier>" per loader joined by "_", then "_" and the keyword
    // options as a Python dictionary repr sorted by name; an object option is written as its
    // declared stable identity, or "<object>" without one.
    std::string cache_key_prefix(const Kwargs& kwargs) const;
    // The member loaders (each with its class and settings) and whether a cache is set.
    Value settings() const override;

    // A component's settings() without "logger", each value by stable_value_identifier, sorted by
    // name, as a Python dictionary repr of texts.
    static std::string loader_identifier(const Component& loader);
    // A value as stable text: None/True/False, texts unquoted, numbers as Python's str(), lists
    // "[a,b]", objects "{k:v}" sorted by key; an object with a "__class__" member stands for a
    // nested object: "Class(attr=value,...)" of its public attributes, or "Class" without any.
    static std::string stable_value_identifier(const Value& value);
    // "attr=value,..." of a nested object's public attributes ("_" names and logger left out).
    static std::string object_stable_attributes(const Value& object);

private:
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;
    Value run_loaders(const std::string& source, const Kwargs& kwargs) const;

    std::vector<std::shared_ptr<BaseLoader>> loaders_;
    std::shared_ptr<zanth_core::ResultCache> cache_data_store_;
};

}  // namespace zanth_tessel::loader

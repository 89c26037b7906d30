#pragma once
// ConfigurationCache: what a generator has built, by configuration key (configuration_key()).
// Each lookup and store is atomic; the build itself runs outside the lock, so two calls may
// both build and the later store wins.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zanth_tessel::data_generator {

template <class T>
class ConfigurationCache {
public:
    // The entry under `key`, or null.
    std::shared_ptr<T> find(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : found->second;
    }
    void store(const std::string& key, std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        entries_[key] = std::move(value);
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<T>> entries_;
};

}  // namespace zanth_tessel::data_generator

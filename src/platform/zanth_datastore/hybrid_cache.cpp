/*
 * Derives a cache key from a source string, adding file details when stat finds a regular file;
 * other sources are keyed by their text alone.
 */
#include "platform/zanth_datastore/hybrid_cache.hpp"

#include <sys/stat.h>

#include "support/digest.hpp"

namespace zanth_datastore {

std::string generate_cache_key(const std::string& source, const std::string& prefix) {
    std::string identity = source;
    struct stat st {};
    // c_str() would end at an embedded NUL and stat a different, shorter path.
    if (source.find('\0') == std::string::npos && ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        identity += '\0';
        identity += std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
    }
    return prefix + ":" + zanth_tessel::digest::sha256_hex(identity);
}

}  // namespace zanth_datastore

#pragma once
// ZipArchive: a zip held in memory, read entry by entry with the package caps (entries, bytes of
// one member, bytes in all, counted on what is inflated), so a hostile archive ends in a
// PackageLimitError, never in exhausted memory. Member names are only names: nothing is written.
#include <memory>
#include <string>
#include <vector>

#include "formats/ooxml/package.hpp"
#include "formats/ooxml/zip_library.hpp"

namespace zanth_tessel::ooxml {

class ZipArchive {
public:
    // ValueError naming `label` when `bytes` is no zip archive. `bytes` must outlive the archive.
    ZipArchive(const std::string& bytes, std::string label, PackageLimits limits = {});

    // The member names in the archive's listing order (folders included, ending in "/").
    const std::vector<std::string>& names() const { return names_; }
    // The bytes of member `index` of names().
    std::string read(std::size_t index);

private:
    struct Discard {
        void operator()(zip_t* zip) const { zip_library().discard(zip); }
    };
    std::string label_;
    PackageLimits limits_;
    std::unique_ptr<zip_t, Discard> zip_;
    std::vector<std::string> names_;
    std::size_t total_read_ = 0;
};

}  // namespace zanth_tessel::ooxml

/*
 * Opens a zip held in memory through libzip and inflates its members one at a time. The
 * constructor refuses an archive with too many entries or a layout that check_zip_layout rejects,
 * then lists the names, so nothing is inflated before both tests pass. A read checks each chunk
 * against the limits before keeping it, and the running total is shared by the reads of one
 * archive.
 */
#include "formats/ooxml/zip_archive.hpp"

#include "formats/ooxml/zip_layout.hpp"

namespace zanth_tessel::ooxml {
namespace {

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_library().fclose(file); }
};

}  // namespace

ZipArchive::ZipArchive(const std::string& bytes, std::string label, PackageLimits limits)
    : label_(std::move(label)), limits_(limits) {
    // The error object must be finished on each way out, and only after zip_reason has turned it
    // into text.
    zip_error_t error;
    zip_library().error_init(&error);
    // The 0 tells libzip not to free the buffer: it reads the caller's bytes in place.
    zip_source_t* source = zip_library().source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string why = zip_reason(error);
        zip_library().error_fini(&error);
        throw ValueError(label_ + ": cannot read the archive (" + why + ")");
    }
    zip_t* zip = zip_library().open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (zip == nullptr) {
        std::string why = zip_reason(error);
        // libzip takes over the source only when the open succeeds, so a failed open must free it
        // here.
        zip_library().source_free(source);
        zip_library().error_fini(&error);
        throw ValueError(label_ + ": not a readable zip archive (" + why + ")");
    }
    zip_library().error_fini(&error);
    // Held from here on, so that the throws below discard the archive.
    zip_.reset(zip);
    zip_int64_t count = zip_library().get_num_entries(zip, 0);
    if (count < 0 || static_cast<std::size_t>(count) > limits_.max_entries)
        throw PackageLimitError(label_ + ": too many entries in the archive");
    check_zip_layout([&bytes](std::uint64_t offset, std::size_t size) { return bytes.substr(offset, size); },
                     bytes.size(), label_);
    for (zip_int64_t i = 0; i < count; ++i) {
        // A member without a name is listed as an empty string, which keeps positions in names_
        // equal to libzip's indexes.
        const char* name = zip_library().get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        names_.emplace_back(name != nullptr ? name : "");
    }
}

std::string ZipArchive::read(std::size_t index) {
    if (index >= names_.size()) throw IndexError(label_ + ": no archive member " + std::to_string(index));
    const std::string what = label_ + ": " + names_[index];
    std::unique_ptr<zip_file_t, FileCloser> file(zip_library().fopen_index(zip_.get(), index, 0));
    if (!file) throw ValueError(what + ": cannot open the member (" + zip_reason(*zip_library().get_error(zip_.get())) + ")");
    // libzip inflates a member to the end of its compressed data, whatever size the directory
    // gives; data longer or shorter than that size are refused as damage.
    zip_stat_t stat;
    zip_library().stat_init(&stat);
    const bool sized = zip_library().stat_index(zip_.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
    auto wrong_size = [&] {
        return ValueError(what + ": damaged member (its data are not the " + std::to_string(stat.size) +
                          " bytes the zip directory gives)");
    };
    std::string out;
    char buffer[65536];
    for (;;) {
        zip_int64_t n = zip_library().fread(file.get(), buffer, sizeof buffer);
        if (n < 0) throw ValueError(what + ": damaged member (" + zip_reason(*zip_library().file_get_error(file.get())) + ")");
        if (n == 0) break;
        const auto got = static_cast<std::size_t>(n);
        // Tested before the append: with a limit of 100000 bytes, a first chunk of 65536 is kept
        // and a second of that size (131072 in all) throws.
        if (out.size() + got > limits_.max_part_size)
            throw PackageLimitError(what + ": member exceeds the size limit of " +
                                    std::to_string(limits_.max_part_size) + " bytes");
        // The total is not reset between calls, so reading one member twice counts its bytes
        // twice.
        if (total_read_ + got > limits_.max_total_size)
            throw PackageLimitError(label_ + ": archive exceeds the total size limit of " +
                                    std::to_string(limits_.max_total_size) + " bytes");
        if (sized && out.size() + got > stat.size) throw wrong_size();
        total_read_ += got;
        out.append(buffer, got);
    }
    if (sized && out.size() != stat.size) throw wrong_size();
    return out;
}

}  // namespace zanth_tessel::ooxml

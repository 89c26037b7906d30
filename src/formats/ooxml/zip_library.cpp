/*
 * Fills one table of function pointers from the libzip shared object and turns libzip's error
 * objects into sentences for users. The table is built once, by zip_library(), and the two reason
 * functions use it as well: zip_open_reason wraps a bare code in an error object and hands it to
 * zip_reason.
 */
#include "formats/ooxml/zip_library.hpp"

#include <cstring>

#include "support/shared_library.hpp"

namespace zanth_tessel::ooxml {
namespace {

// Each symbol is paired by hand with its member, so a function added to ZipLibrary needs a line
// here too, or its pointer is never bound.
void bind_zip(const support::SharedLibrary& object, ZipLibrary& api) {
    object.bind(api.open, "zip_open");
    object.bind(api.open_from_source, "zip_open_from_source");
    object.bind(api.discard, "zip_discard");
    object.bind(api.get_num_entries, "zip_get_num_entries");
    object.bind(api.get_name, "zip_get_name");
    object.bind(api.fopen_index, "zip_fopen_index");
    object.bind(api.fread, "zip_fread");
    object.bind(api.fclose, "zip_fclose");
    object.bind(api.stat_init, "zip_stat_init");
    object.bind(api.stat_index, "zip_stat_index");
    object.bind(api.strerror, "zip_strerror");
    object.bind(api.file_strerror, "zip_file_strerror");
    object.bind(api.error_init, "zip_error_init");
    object.bind(api.error_init_with_code, "zip_error_init_with_code");
    object.bind(api.error_fini, "zip_error_fini");
    object.bind(api.error_strerror, "zip_error_strerror");
    object.bind(api.source_buffer_create, "zip_source_buffer_create");
    object.bind(api.source_free, "zip_source_free");
    object.bind(api.get_error, "zip_get_error");
    object.bind(api.file_get_error, "zip_file_get_error");
    object.bind(api.error_code_zip, "zip_error_code_zip");
    object.bind(api.error_code_system, "zip_error_code_system");
}

}  // namespace

const ZipLibrary& zip_library() {
    // Initialised once even when threads race. If the initialiser throws, the static stays unset
    // and the next call tries again.
    static const ZipLibrary api = support::function_table("libzip.so.4", bind_zip);
    return api;
}

std::string zip_reason(zip_error_t& error) {
    const ZipLibrary& zip = zip_library();
    const int system_error = zip.error_code_system(&error);
    // Adds the system's reason when there is one: code 2 on Linux gives "the file cannot be
    // opened: No such file or directory".
    auto with_system = [system_error](std::string text) {
        return system_error > 0 ? text + ": " + std::strerror(system_error) : text;
    };
    switch (zip.error_code_zip(&error)) {
        case ZIP_ER_NOZIP: return "no zip directory was found: it is not a zip archive, or it is cut short";
        case ZIP_ER_INCONS: return "its zip directory does not agree with its entries: it is damaged";
        case ZIP_ER_MULTIDISK: return "it is one piece of an archive split over several files";
        case ZIP_ER_EXISTS: return "two of its entries have the same name, so which copy is meant is ambiguous";
        case ZIP_ER_CRC: return "the data fail their checksum: the file is damaged";
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA: return "the compressed data are damaged";
        case ZIP_ER_EOF: return "the file ends before its data do: it is cut short";
        case ZIP_ER_COMPNOTSUPP: return "the data are compressed by a method this reader cannot inflate";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD: return "the data are encrypted, and encrypted archives are not read";
        case ZIP_ER_MEMORY: return "out of memory";
        case ZIP_ER_OPEN: return with_system("the file cannot be opened");
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL: return with_system("reading the file failed");
        // libzip owns this text, so it is copied into the returned string before the caller
        // finishes the error object.
        default: return zip.error_strerror(&error);
    }
}

std::string zip_open_reason(int code) {
    const ZipLibrary& zip = zip_library();
    zip_error_t error;
    // For codes that stem from a system call libzip takes the current errno, so this must run
    // before another call changes it.
    zip.error_init_with_code(&error, code);
    std::string reason = zip_reason(error);
    zip.error_fini(&error);
    return reason;
}

}  // namespace zanth_tessel::ooxml

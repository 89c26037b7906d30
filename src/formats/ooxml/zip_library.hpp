#pragma once
// libzip's reading functions, opened at first use: only the office packages (and archives inside
// other formats) are zip files, so a program that reads none never loads libzip.
#include <zip.h>

#include <string>

namespace zanth_tessel::ooxml {

struct ZipLibrary {
    decltype(&::zip_open) open;
    decltype(&::zip_open_from_source) open_from_source;
    decltype(&::zip_discard) discard;
    decltype(&::zip_get_num_entries) get_num_entries;
    decltype(&::zip_get_name) get_name;
    decltype(&::zip_fopen_index) fopen_index;
    decltype(&::zip_fread) fread;
    decltype(&::zip_fclose) fclose;
    decltype(&::zip_stat_init) stat_init;
    decltype(&::zip_stat_index) stat_index;
    decltype(&::zip_strerror) strerror;
    decltype(&::zip_file_strerror) file_strerror;
    decltype(&::zip_error_init) error_init;
    decltype(&::zip_error_init_with_code) error_init_with_code;
    decltype(&::zip_error_fini) error_fini;
    decltype(&::zip_error_strerror) error_strerror;
    decltype(&::zip_source_buffer_create) source_buffer_create;
    decltype(&::zip_source_free) source_free;
    decltype(&::zip_get_error) get_error;
    decltype(&::zip_file_get_error) file_get_error;
    decltype(&::zip_error_code_zip) error_code_zip;
    decltype(&::zip_error_code_system) error_code_system;
};

// libzip ("libzip.so.4"), loaded on the first call from any thread. Throws ImportError naming the
// library and the loader's message when it cannot be loaded (and again on every later call).
const ZipLibrary& zip_library();

// Why libzip failed, in words a reader of the message can act on ("the data fail their checksum:
// the file is damaged"), in place of libzip's short name for its error code; libzip's own text
// for a code that input cannot cause.
std::string zip_reason(zip_error_t& error);
// The same for the error code zip_open gives.
std::string zip_open_reason(int code);

}  // namespace zanth_tessel::ooxml

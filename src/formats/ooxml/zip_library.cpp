#include "formats/ooxml/zip_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_tessel::ooxml {
namespace {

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
}

}  // namespace

const ZipLibrary& zip_library() {
    static const ZipLibrary api = support::function_table("libzip.so.4", bind_zip);
    return api;
}

}  // namespace zanth_tessel::ooxml

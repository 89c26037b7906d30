#include "formats/image/vips/vips_setup.hpp"

#include <vips/vips.h>

#include <mutex>

#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

void block_loaders() {
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* allowed : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif",
                                "VipsForeignLoadGif", "VipsForeignLoadTiff", "VipsForeignLoadWebp"})
        vips_operation_block_set(allowed, FALSE);
}

}  // namespace

void ensure_vips() {
    static std::once_flag once;
    static bool ok = false;
    static std::string failure;
    std::call_once(once, [] {
        if (VIPS_INIT("zanth_tessel") != 0) {
            failure = take_vips_error("vips_init failed");
            return;
        }
        vips_cache_set_max(0);
        block_loaders();
        ok = true;
    });
    if (!ok) throw ImportError("libvips is not available: " + failure);
}

std::string take_vips_error(const std::string& fallback) {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? fallback : text;
}

}  // namespace zanth_tessel::image

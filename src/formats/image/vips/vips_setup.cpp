#include "formats/image/vips/vips_setup.hpp"

#include <vips/vips.h>

#include <mutex>
#include <string>
#include <string_view>

#include "support/errors.hpp"
#include "support/logger.hpp"

namespace zanth_tessel::image {
namespace {

void block_loaders() {
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* allowed : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif",
                                "VipsForeignLoadGif", "VipsForeignLoadTiff", "VipsForeignLoadWebp"})
        vips_operation_block_set(allowed, FALSE);
}

// libvips's own messages, and libtiff's, which libvips passes on as its own, and those of GLib's
// other domains (GLib-GObject's warning on a zero image width): through our logger instead of
// raw to standard error.
void on_glib_message(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    try {
        const bool warning = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0;
        const std::string source = domain == nullptr ? "GLib" : std::string_view(domain) == "VIPS" ? "libvips" : domain;
        logging::Logger("zanth_tessel.formats.image.vips")
            .write(warning ? logging::Level::warning : logging::Level::debug,
                   source + ": " + (message != nullptr ? message : ""));
    } catch (...) {
        // a message that cannot be logged is dropped; it must not unwind into C
    }
}

}  // namespace

void ensure_vips() {
    static std::once_flag once;
    static bool ok = false;
    static std::string failure;
    std::call_once(once, [] {
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                          on_glib_message, nullptr);
        g_log_set_default_handler(on_glib_message, nullptr);
        if (VIPS_INIT("zanth_tessel") != 0) {
            failure = take_vips_error("vips_init failed");
            return;
        }
        vips_cache_set_max(0);
        // One worker per computation. When a decoder fails on a strip, vips's tile cache fails
        // only the worker that decoded it; any other worker waiting for that strip draws it black
        // and goes on, so a damaged frame passed as a whole one (or not, by the threads' timing).
        // With one worker the failure reaches the caller. Files are read side by side by the
        // callers' own threads instead.
        vips_concurrency_set(1);
        block_loaders();
        ok = true;
    });
    if (!ok) throw ImportError("libvips is not available: " + failure);
}

std::string take_vips_error(const std::string& fallback) {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // One message of its lines.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, "; ");
    return text.empty() ? fallback : text;
}

}  // namespace zanth_tessel::image

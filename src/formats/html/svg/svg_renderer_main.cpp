// zanth_tessel_svg_renderer: draws inline SVG pictures on librsvg and cairo for the library, one
// request at a time on descriptor 3 (svg_render_protocol.hpp). It links nothing of the library:
// it is a small sandbox that its host starts under a deadline and memory limits, and whatever
// librsvg does in here (a panic aborts the program) ends only this process.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "formats/html/svg_render_protocol.hpp"

namespace {

namespace protocol = zanth_tessel::html::svg_protocol;

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

// A refusal of the picture; anything else thrown is a failure.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The host went away: nothing left to answer.
struct ChannelClosed {};

struct UnrefObject {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};
struct FreeSurface {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct FreeCairo {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

bool read_exact(char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::read(protocol::kChannelFd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void write_exact(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(protocol::kChannelFd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ChannelClosed{};
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

struct Message {
    char kind = 0;
    std::string payload;
};

// The next message, or nullopt at end of file.
std::optional<Message> receive() {
    char kind = 0;
    std::uint64_t size = 0;
    if (!read_exact(&kind, 1)) return std::nullopt;
    if (!read_exact(reinterpret_cast<char*>(&size), sizeof size) || size > protocol::kMaxMessageBytes)
        throw ChannelClosed{};
    Message message{kind, std::string(size, '\0')};
    if (!read_exact(message.payload.data(), size)) throw ChannelClosed{};
    return message;
}

void send(char kind, std::string_view payload) {
    std::uint64_t size = payload.size();
    write_exact(&kind, 1);
    write_exact(reinterpret_cast<const char*>(&size), sizeof size);
    write_exact(payload.data(), payload.size());
}

// The HTML parser keeps no namespaces, so inline <svg> markup arrives without one; librsvg only
// renders elements in the SVG namespace.
std::string with_svg_namespace(std::string_view svg) {
    std::size_t open = svg.find("<svg");
    std::size_t close = open == std::string_view::npos ? open : svg.find('>', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::string(svg);
    std::string_view tag = svg.substr(open, close - open);
    bool has_namespace = tag.find("xmlns=") != std::string_view::npos;
    // xlink:href needs its prefix declared, or the XML reader refuses the whole picture.
    bool needs_xlink = svg.find("xlink:") != std::string_view::npos && tag.find("xmlns:xlink") == std::string_view::npos;
    if (has_namespace && !needs_xlink) return std::string(svg);
    std::string out(svg.substr(0, open + 4));
    if (!has_namespace) {
        out += " xmlns=\"";
        out += kSvgNamespace;
        out += '"';
    }
    if (needs_xlink) out += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    out += svg.substr(open + 4);
    return out;
}

std::string error_text(GError* error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The picture's size in pixels: its width and height, or its viewBox where they are missing or
// relative.
void intrinsic_size(RsvgHandle* handle, double& width, double& height) {
    width = height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
        gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
        RsvgLength w{}, h{};
        RsvgRectangle viewbox{};
        rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
        if (has_viewbox) {
            width = viewbox.width;
            height = viewbox.height;
        }
    }
    if (!(width > 0) || !(height > 0)) throw Refusal("The SVG size is undefined");
}

// Reads the picture, reports its size, and draws it when the host says so.
void render(const std::string& markup) {
    std::string svg = with_svg_namespace(markup);
    GError* raw_error = nullptr;
    std::unique_ptr<RsvgHandle, UnrefObject> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &raw_error));
    std::unique_ptr<GError, FreeError> error(raw_error);
    if (!handle) throw Refusal("SVG could not be read: " + error_text(error.get(), "unknown error"));

    double width = 0, height = 0;
    intrinsic_size(handle.get(), width, height);
    double size[2] = {std::ceil(width), std::ceil(height)};
    send(protocol::kSize, std::string_view(reinterpret_cast<const char*>(size), sizeof size));
    std::optional<Message> answer = receive();
    if (!answer) throw ChannelClosed{};
    if (answer->kind != protocol::kDraw) return;

    std::unique_ptr<cairo_surface_t, FreeSurface> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size[0]), static_cast<int>(size[1])));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("out of memory rendering SVG");
    std::unique_ptr<cairo_t, FreeCairo> cr(cairo_create(surface.get()));
    RsvgRectangle viewport{0, 0, width, height};
    raw_error = nullptr;
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &raw_error)) {
        std::unique_ptr<GError, FreeError> render_error(raw_error);
        throw Refusal("SVG could not be rendered: " + error_text(render_error.get(), "unknown error"));
    }
    cr.reset();
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), append_png, &png) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("PNG encoding of the SVG picture failed");
    send(protocol::kPng, png);
}

// Lets the next picture take `seconds` of CPU time on top of what this program has used: past
// that the kernel ends it (SIGXCPU), whatever librsvg is doing.
void limit_cpu(std::uint64_t seconds) {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    rlimit limit{};
    getrlimit(RLIMIT_CPU, &limit);
    rlim_t soft = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1) + static_cast<rlim_t>(seconds);
    if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max) soft = limit.rlim_max;
    limit.rlim_cur = soft;
    setrlimit(RLIMIT_CPU, &limit);
}

// Ends this program with its host: asked of the kernel first, then the parent checked, since a
// host that ended before the request leaves this program to another parent and no signal comes.
bool bound_to_host(int argc, char** argv) {
    if (argc != 2) return false;
    char* end = nullptr;
    long host = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || host <= 1) return false;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    return getppid() == static_cast<pid_t>(host);
}

}  // namespace

int main(int argc, char** argv) {
    if (!bound_to_host(argc, argv)) return 3;
    // A panic aborts: no core file of a picture's gigabyte.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    try {
        while (std::optional<Message> request = receive()) {
            std::uint64_t cpu_seconds = 0;
            if (request->kind != protocol::kRender || request->payload.size() < sizeof cpu_seconds) return 2;
            std::memcpy(&cpu_seconds, request->payload.data(), sizeof cpu_seconds);
            request->payload.erase(0, sizeof cpu_seconds);
            limit_cpu(cpu_seconds);
            try {
                render(request->payload);
            } catch (const Refusal& e) {
                send(protocol::kRefused, e.what());
            } catch (const std::exception& e) {
                send(protocol::kFailed, e.what());
            }
        }
    } catch (const ChannelClosed&) {
        return 1;
    }
    return 0;
}

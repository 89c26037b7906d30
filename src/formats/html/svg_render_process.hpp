#pragma once
// One running zanth_tessel_svg_renderer (svg_render_protocol.hpp), started through the library's
// process runner: its own process group, an address-space limit, and a deadline for each picture
// that the owner enforces by killing it. A page keeps one for all its pictures (PageBudget), so
// the program starts once per page, not once per picture. Used by one thread at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zanth_tessel {
class Process;
}

namespace zanth_tessel::html {

class SvgRenderProcess {
public:
    // Called with the picture's size in pixels once the program knows it, before any pixel is
    // drawn; it may throw to refuse the picture.
    using SizeCheck = std::function<void(double width, double height)>;

    // Starts the program beside the library with `memory_bytes` of address space. Throws
    // FileNotFoundError when the program is missing.
    explicit SvgRenderProcess(std::uint64_t memory_bytes);
    ~SvgRenderProcess();
    SvgRenderProcess(const SvgRenderProcess&) = delete;
    SvgRenderProcess& operator=(const SvgRenderProcess&) = delete;

    std::uint64_t memory_bytes() const { return memory_bytes_; }
    // False once the program has ended (a crash, its memory limit, a deadline): start another.
    bool usable() const;

    // The PNG of `svg`. Past `deadline` the program is killed and ValueError(`overrun`) thrown. A
    // refusal by librsvg is ValueError in its words, the program's end ValueError naming how it
    // ended (its last message, e.g. a panic), any other failure RuntimeError.
    std::string render(std::string_view svg, const SizeCheck& check,
                       std::chrono::steady_clock::time_point deadline, const std::string& overrun);

private:
    struct Reply {
        char kind = 0;
        std::string payload;
    };

    void send(char kind, std::string_view payload, std::chrono::steady_clock::time_point deadline,
              const std::string& overrun);
    Reply receive(std::chrono::steady_clock::time_point deadline, const std::string& overrun);
    void read_exact(char* data, std::size_t size, std::chrono::steady_clock::time_point deadline,
                    const std::string& overrun);
    // Waits for `events` on the channel until `deadline`; throws once the deadline has passed.
    void wait_for(short events, std::chrono::steady_clock::time_point deadline, const std::string& overrun);
    [[noreturn]] void fail_ended();

    std::uint64_t memory_bytes_;
    int channel_ = -1;
    std::unique_ptr<Process> process_;
    std::size_t stderr_seen_ = 0;
};

}  // namespace zanth_tessel::html

#pragma once
// The library's zanth_tessel_svg_renderer (svg_render_protocol.hpp), started through the
// library's process runner: its own process group, an address-space limit, a CPU-time limit a
// little over each picture's time, and a deadline for each picture that the owner enforces by
// killing it. The program ends with its host (a parent-death signal). A page keeps one for all
// its pictures (PageBudget), so the program starts once per page, not once per picture, and
// again only after it has ended; a page whose pictures have ended the program kMaxEnds times
// starts it no more. Used by one thread at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/unique_fd.hpp"

namespace zanth_tessel {
class Process;
}

namespace zanth_tessel::html {

class SvgRenderProcess {
public:
    // Called with the picture's size in pixels once the program knows it, before any pixel is
    // drawn; it may throw to refuse the picture.
    using SizeCheck = std::function<void(double width, double height)>;
    // Pictures that may end the program (a panic in librsvg, its memory or CPU limit) before no
    // further one is started.
    static constexpr int kMaxEnds = 8;

    // Starts nothing yet: the program starts with the first picture.
    SvgRenderProcess();
    ~SvgRenderProcess();
    SvgRenderProcess(const SvgRenderProcess&) = delete;
    SvgRenderProcess& operator=(const SvgRenderProcess&) = delete;

    // How many times the program was started, and how many pictures ended it.
    int starts() const { return starts_; }
    int ends() const { return ends_; }
    // True once kMaxEnds pictures have ended the program: render() then refuses at once.
    bool spent() const { return ends_ >= kMaxEnds; }
    // Whether the last render() ended with the program's end (not a refusal or a deadline).
    bool last_ended() const { return last_ended_; }

    // The PNG of `svg`, drawn by the running program, or by one started for it (beside the library,
    // with `memory_bytes` of address space; FileNotFoundError when it is missing) when none runs
    // or the running one has another limit. Past `deadline` the program is killed and
    // ValueError(`overrun`) thrown; past `cpu` seconds of CPU time for this picture the program
    // ends. A refusal by librsvg is ValueError in its words, the program's end ValueError naming
    // how it ended (its last message, e.g. a panic), any other failure RuntimeError. RuntimeError
    // once spent().
    std::string render(std::string_view svg, const SizeCheck& check,
                       std::chrono::steady_clock::time_point deadline, const std::string& overrun,
                       std::uint64_t memory_bytes, std::chrono::seconds cpu);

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
    // True while a program runs and its channel is open.
    bool usable() const;
    void start(std::uint64_t memory_bytes);
    void stop();
    // Kills the program: an answer out of turn or oversized counts as its end.
    [[noreturn]] void fail_broken(const std::string& why);

    std::uint64_t memory_bytes_ = 0;
    UniqueFd channel_;
    std::unique_ptr<Process> process_;
    std::size_t stderr_seen_ = 0;
    int starts_ = 0;
    int ends_ = 0;
    bool last_ended_ = false;
};

}  // namespace zanth_tessel::html

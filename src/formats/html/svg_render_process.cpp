/*
 * Draws each SVG picture in a separate program and exchanges framed messages with it over a socket
 * pair. A render starts a program if none is usable, sends the markup, lets the size check judge
 * the answer, then asks for the pixels. Sending and receiving never block on the socket itself:
 * they go through one wait that enforces the deadline and also watches the program's other
 * descriptors. The channel, the process and the count of ends carry over between pictures, so a
 * failure on one picture decides whether the next gets a new program or none.
 */
#include "formats/html/svg_render_process.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/html/svg_render_protocol.hpp"
#include "support/errors.hpp"
#include "support/process.hpp"
#include "support/shared_library.hpp"
#include "support/unique_fd.hpp"

namespace zanth_tessel::html {
namespace {

using Clock = std::chrono::steady_clock;
namespace protocol = svg_protocol;

constexpr const char* kProgram = "zanth_tessel_svg_renderer";
// The program's messages kept (GLib warnings, a panic's text); more is read and dropped.
constexpr std::size_t kStderrCap = 64 * 1024;
// How long a program that has closed its end may take to finish ending before it is killed.
constexpr auto kEndGrace = std::chrono::seconds(5);

// The line that says why the program ended: a panic's own line, else the last one written.
std::string last_words(std::string_view text) {
    std::size_t panic = text.rfind("panicked at");
    std::string_view line;
    if (panic != std::string_view::npos) {
        std::size_t start = text.rfind('\n', panic);
        start = start == std::string_view::npos ? 0 : start + 1;
        // When no line feed follows the panic, find gives npos and the count is huge; substr then
        // stops at the end of the text.
        line = text.substr(start, text.find('\n', panic) - start);
    } else {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        std::size_t start = text.rfind('\n');
        line = start == std::string_view::npos ? text : text.substr(start + 1);
    }
    // The text goes into an exception message, so a very long line is cut to 300 bytes.
    return std::string(line.substr(0, 300));
}

}  // namespace

SvgRenderProcess::SvgRenderProcess() = default;

// Defined here and not in the header, where Process is only declared: destroying the unique_ptr
// needs the complete type.
SvgRenderProcess::~SvgRenderProcess() { stop(); }

void SvgRenderProcess::start(std::uint64_t memory_bytes) {
    int fds[2];
    // Close-on-exec keeps the host's end out of started programs. A program holding a copy of it
    // would not see end of file when the host closes the channel.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw_os_error(errno, "cannot create the channel to the SVG drawing program");
    UniqueFd ours(fds[0]);
    UniqueFd theirs(fds[1]);
    ProcessOptions options;
    // The host's process id: the program checks that it is still its parent once it has asked to
    // end with it, since the host may end before the request is made.
    options.argv = {support::SharedLibrary::own_directory() + "/" + kProgram, std::to_string(::getpid())};
    // Few malloc arenas: each reserves 64 MiB of address space, which the limit counts.
    options.env = {{"MALLOC_ARENA_MAX", "2"}};
    options.extra_fds = {{theirs.get(), protocol::kChannelFd}};
    options.stdout_mode = ProcessOutput::discard;
    options.output_cap = kStderrCap;
    options.limits.address_space_bytes = memory_bytes;
    // The members below change only once this has succeeded, so a failed start is not counted and
    // leaves no channel behind.
    process_ = std::make_unique<Process>(std::move(options));
    // The host must drop its copy of the program's end. While it stayed open, recv would not
    // report end of file after the program ended, and the picture would wait for its whole
    // deadline.
    theirs.reset();
    channel_ = std::move(ours);
    memory_bytes_ = memory_bytes;
    ++starts_;
}

void SvgRenderProcess::stop() {
    channel_.reset();
    process_.reset();  // kills and reaps what still runs
}

bool SvgRenderProcess::usable() const { return process_ && process_->running() && channel_; }

std::string SvgRenderProcess::render(std::string_view svg, const SizeCheck& check, Clock::time_point deadline,
                                     const std::string& overrun, std::uint64_t memory_bytes,
                                     std::chrono::seconds cpu) {
    // Cleared before the spent check, so a refusal there is not taken for an end during this call.
    last_ended_ = false;
    if (spent()) throw RuntimeError("the SVG drawing program ended " + std::to_string(ends_) + " times");
    // The address-space limit is set when the program starts, so another limit needs another
    // program.
    if (!usable() || memory_bytes_ != memory_bytes) {
        stop();
        start(memory_bytes);
    }
    // The messages of all pictures drawn by one program collect in one text. Its length now marks
    // where this picture's begin, so that fail_ended does not quote an earlier one.
    stderr_seen_ = process_->result().stderr_text.size();
    auto refused = [](const Reply& reply) {
        if (reply.kind == protocol::kRefused) throw ValueError(reply.payload);
        if (reply.kind == protocol::kFailed) throw RuntimeError(reply.payload);
    };
    // At least one second: a zero or negative count becomes 1, where a negative one cast to
    // unsigned would be an enormous allowance.
    std::uint64_t cpu_seconds = static_cast<std::uint64_t>(std::max<std::chrono::seconds::rep>(cpu.count(), 1));
    std::string request(reinterpret_cast<const char*>(&cpu_seconds), sizeof cpu_seconds);
    request.append(svg);
    send(protocol::kRender, request, deadline, overrun);
    Reply size = receive(deadline, overrun);
    refused(size);
    double wh[2];
    // The length must be exactly that of two doubles, which also keeps the memcpy below within the
    // payload.
    if (size.kind != protocol::kSize || size.payload.size() != sizeof wh)
        fail_broken("the SVG drawing program answered out of turn");
    std::memcpy(wh, size.payload.data(), sizeof wh);
    try {
        if (check) check(wh[0], wh[1]);
    } catch (...) {
        try {
            // The program is waiting for kDraw or kSkip. Answering with kSkip keeps the exchange
            // in step, so the same program can take the next picture.
            send(protocol::kSkip, {}, deadline, overrun);
        } catch (const std::exception&) {
            // The refusal below says more than the program's end.
        }
        // The inner handler is finished here, so this rethrows what the size check threw, even
        // when sending kSkip failed.
        throw;
    }
    send(protocol::kDraw, {}, deadline, overrun);
    Reply png = receive(deadline, overrun);
    refused(png);
    if (png.kind != protocol::kPng) fail_broken("the SVG drawing program answered out of turn");
    return std::move(png.payload);
}

// After a wrong answer the position in the stream is unknown, so the program is not kept for
// another picture. The end counts towards kMaxEnds like one the program caused itself.
void SvgRenderProcess::fail_broken(const std::string& why) {
    process_->kill();
    ++ends_;
    last_ended_ = true;
    throw RuntimeError(why);
}

void SvgRenderProcess::send(char kind, std::string_view payload, Clock::time_point deadline,
                            const std::string& overrun) {
    std::uint64_t size = payload.size();
    std::string header(1, kind);
    header.append(reinterpret_cast<const char*>(&size), sizeof size);
    // Header and payload go out in turn; an empty payload, as for kDraw, sends just the nine
    // header bytes.
    for (std::string_view part : {std::string_view(header), payload}) {
        while (!part.empty()) {
            // MSG_NOSIGNAL turns a write to a closed channel into an error instead of a SIGPIPE
            // that could end the host. MSG_DONTWAIT leaves the waiting to wait_for, which knows
            // the deadline.
            ssize_t n = ::send(channel_.get(), part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                part.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EAGAIN) {
                wait_for(POLLOUT, deadline, overrun);
            } else if (n < 0 && errno != EINTR) {
                // EINTR simply tries again; errors other than that and EAGAIN are taken as the
                // program's end.
                fail_ended();
            }
        }
    }
}

SvgRenderProcess::Reply SvgRenderProcess::receive(Clock::time_point deadline, const std::string& overrun) {
    char header[1 + sizeof(std::uint64_t)];
    read_exact(header, sizeof header, deadline, overrun);
    std::uint64_t size = 0;
    std::memcpy(&size, header + 1, sizeof size);
    // Checked before the string below is allocated, since the length comes from the program.
    if (size > protocol::kMaxMessageBytes) fail_broken("the SVG drawing program sent an oversized answer");
    Reply reply{header[0], std::string(size, '\0')};
    read_exact(reply.payload.data(), reply.payload.size(), deadline, overrun);
    return reply;
}

void SvgRenderProcess::read_exact(char* data, std::size_t size, Clock::time_point deadline,
                                  const std::string& overrun) {
    while (size > 0) {
        ssize_t n = ::recv(channel_.get(), data, size, MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            fail_ended();
        } else if (errno == EAGAIN) {
            wait_for(POLLIN, deadline, overrun);
        } else if (errno != EINTR) {
            fail_ended();
        }
    }
}

void SvgRenderProcess::wait_for(short events, Clock::time_point deadline, const std::string& overrun) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A missed deadline kills the program but adds nothing to ends_ and leaves last_ended_
        // false.
        if (left <= 0) {
            process_->kill();
            throw ValueError(overrun);
        }
        std::vector<pollfd> fds{{channel_.get(), events, 0}};
        // Watched along with the channel so that messages are read while the host waits.
        for (int fd : process_->watch_fds()) fds.push_back({fd, POLLIN, 0});
        // The cast drops part milliseconds, so one is added: with 12.7 ms left, poll waits 13 and
        // does not wake early. The cap keeps the value within int, and the loop waits again if
        // time remains.
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left + 1, 60'000)));
        if (ready < 0 && errno != EINTR) throw_os_error(errno, "waiting for the SVG drawing program");
        // Hang-up and error count as ready too; the caller's next send or recv then finds out what
        // happened.
        if (fds[0].revents != 0) return;
        bool other = std::any_of(fds.begin() + 1, fds.end(), [](const pollfd& p) { return p.revents != 0; });
        if (other) process_->poll();  // its messages, or its end
    }
}

void SvgRenderProcess::fail_ended() {
    // With the channel closed usable() is false, so the next render starts a new program.
    channel_.reset();
    ++ends_;
    last_ended_ = true;
    auto until = Clock::now() + kEndGrace;
    // A closed channel can be noticed before the exit status and last messages are in, so they are
    // collected for up to kEndGrace, in steps of at most 100 ms.
    while (process_->running() && Clock::now() < until) {
        std::vector<pollfd> fds;
        for (int fd : process_->watch_fds()) fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 100);
        process_->poll();
    }
    process_->kill();
    const ProcessResult& result = process_->result();
    std::string how = result.signal != 0
                          ? "signal " + std::to_string(result.signal) + ", " + ::strsignal(result.signal)
                          : "exit status " + std::to_string(result.exit_code);
    // Just what was written since this picture began; the min keeps the offset within the text, as
    // substr throws beyond it.
    std::string said = last_words(std::string_view(result.stderr_text).substr(
        std::min(stderr_seen_, result.stderr_text.size())));
    throw ValueError("the SVG drawing program ended (" + how + ")" + (said.empty() ? "" : ": " + said));
}

}  // namespace zanth_tessel::html

#pragma once
// The DevTools transport of --remote-debugging-pipe: JSON messages, each ended by a NUL byte,
// written to the browser's fd 3 and read from its fd 4. Both ends are non-blocking; what cannot
// be written at once waits in a queue that flush() sends.
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "support/unique_fd.hpp"

namespace zanth_tessel::net::browser {

class DevToolsPipe {
public:
    // Creates both pipes. child_read_fd()/child_write_fd() are the ends handed to the browser.
    explicit DevToolsPipe(std::size_t max_message_bytes);
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    int child_read_fd() const { return child_read_.get(); }
    int child_write_fd() const { return child_write_.get(); }
    // Closes our copies of the browser's ends once it has started.
    void close_child_ends();

    void send(std::string message);
    // Writes what the pipe takes now; false when the browser's end is gone.
    bool flush();
    bool wants_write() const { return !queue_.empty(); }
    // Reads what is there without blocking and appends complete messages to `out`. Returns false
    // at end of file. A message that grows beyond the bound is skipped to its end, so the stream
    // goes on; the id it answers (-1 when it names none: an event) goes to `oversized`.
    bool read(std::vector<std::string>& out, std::vector<long long>& oversized);
    std::size_t max_message_bytes() const { return max_message_bytes_; }

    int read_fd() const { return read_.get(); }
    int write_fd() const { return write_.get(); }

private:
    UniqueFd read_, write_, child_read_, child_write_;
    std::size_t max_message_bytes_;
    std::string partial_;
    bool skipping_ = false;  // inside a message over the bound
    long long skipped_id_ = -1;
    std::deque<std::string> queue_;
    std::size_t queue_offset_ = 0;
};

}  // namespace zanth_tessel::net::browser

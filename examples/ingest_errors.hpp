#pragma once
// How examples/ingest ends on failure: one line on standard error and exit status 1. Running out
// of memory ends the same way wherever it happens: in the main thread through the catch below,
// and on a worker thread (where an escaping exception calls std::terminate) through the
// terminate handler, which writes the line with async-signal-safe calls only.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace ingest {

namespace detail {
// The line written when memory runs out, made before any work starts (nothing is allocated at
// the time it is needed).
inline char out_of_memory_line[1024] = "ingest: error: out of memory\n";

inline void write_all(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] inline void on_terminate() {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            write_all(out_of_memory_line);
            ::_exit(1);
        } catch (const std::exception& e) {
            write_all("ingest: error: ");
            write_all(e.what());
            write_all("\n");
            ::_exit(1);
        } catch (...) {
        }
    }
    write_all("ingest: error: terminated\n");
    ::_exit(1);
}
}  // namespace detail

// Runs `work`, turning every exception into the one error line; `source` names the file or URL
// the out-of-memory line mentions.
template <class Work>
int guarded(const std::string& source, Work work) {
    std::snprintf(detail::out_of_memory_line, sizeof detail::out_of_memory_line,
                  "ingest: error: %s: out of memory (the machine's memory or the process's limit ran out)\n",
                  source.c_str());
    std::set_terminate(detail::on_terminate);
    try {
        return work();
    } catch (const std::bad_alloc&) {
        detail::write_all(detail::out_of_memory_line);
        return 1;
    } catch (const std::exception& e) {
        std::string message = e.what();
        for (auto& c : message)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(stderr, "ingest: error: %s\n", message.c_str());
        return 1;
    }
}

}  // namespace ingest

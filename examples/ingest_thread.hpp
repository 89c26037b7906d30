#pragma once
// A thread of examples/ingest with a stack of a chosen size, joined when it goes. The store's
// threads spend their time waiting on the server with a shallow stack, so they take a small one:
// many of them then fit in a process's address-space limit. A thread that cannot start is one
// clear error naming the limit that stopped it.
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ingest {

class Thread {
public:
    // `stack_bytes` 0 takes the system's default stack.
    Thread(std::size_t stack_bytes, std::function<void()> body) : body_(std::make_unique<std::function<void()>>(std::move(body))) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        if (stack_bytes > 0) pthread_attr_setstacksize(&attributes, stack_bytes);
        int error = pthread_create(&thread_, &attributes, &Thread::run, body_.get());
        pthread_attr_destroy(&attributes);
        if (error != 0) throw std::runtime_error(cannot_start(error));
    }
    ~Thread() { pthread_join(thread_, nullptr); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

private:
    static void* run(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        return nullptr;
    }

    // "cannot start a thread: Resource temporarily unavailable (the process's address-space limit
    // is 2048 MiB)"
    static std::string cannot_start(int error) {
        std::string message = std::string("cannot start a thread: ") + std::strerror(error);
        struct rlimit limit {};
        if (error == EAGAIN && getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return message + " (the process's address-space limit is " + std::to_string(limit.rlim_cur >> 20) + " MiB)";
        if (error == EAGAIN && getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return message + " (the user's limit is " + std::to_string(limit.rlim_cur) + " processes and threads)";
        return message;
    }

    std::unique_ptr<std::function<void()>> body_;  // stays put while the thread reads it
    pthread_t thread_{};
};

// glibc gives threads that allocate at once arenas of their own, up to eight per core, and each
// reserves 64 MiB of address space: with the store's threads that came to 7.5 GiB on 15 cores,
// past any address-space limit, for no gain once the chunking threads (one per core) are apart.
// A limit the user set through GLIBC_TUNABLES stays.
inline void limit_malloc_arenas() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::string_view(tunables).find("arena_max") != std::string_view::npos) return;
    mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
}

}  // namespace ingest

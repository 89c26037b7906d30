// zanth_tessel_media_duration: measures the play time of the media file open on descriptor 3 with
// libmediainfo and writes the General track's Duration text (milliseconds; empty for none) to
// standard output. It links nothing of the library: the host starts it under a deadline and a
// memory limit, since a few edited bytes of a container can make the library allocate gigabytes
// and spin for many seconds; whatever it does ends with this process.
//
// Exit codes: 0 measured (the output may be empty), 2 libmediainfo cannot be loaded (the reason on
// standard error), 3 the file cannot be read.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kFileFd = 3;

// The few entry points of libmediainfo's C interface that a duration needs (char variants).
struct MediaInfo {
    using NewFn = void* (*)();
    using DeleteFn = void (*)(void*);
    using InitFn = std::size_t (*)(void*, std::uint64_t file_size, std::uint64_t file_offset);
    using ContinueFn = std::size_t (*)(void*, unsigned char* buffer, std::size_t size);
    using GoToFn = std::uint64_t (*)(void*);
    using FinalizeFn = std::size_t (*)(void*);
    using CountGetFn = std::size_t (*)(void*, int, std::size_t);
    using GetFn = const char* (*)(void*, int, std::size_t, const char*, int, int);

    static constexpr int kStreamGeneral = 0;
    static constexpr int kInfoText = 1;
    static constexpr int kInfoName = 0;
    static constexpr std::size_t kFinished = 0x08;  // a Continue status bit: nothing more is wanted
    static constexpr std::uint64_t kNoSeek = static_cast<std::uint64_t>(-1);

    NewFn create = nullptr;
    DeleteFn destroy = nullptr;
    InitFn init = nullptr;
    ContinueFn feed = nullptr;
    GoToFn wanted_offset = nullptr;
    FinalizeFn finalize = nullptr;
    CountGetFn count_get = nullptr;
    GetFn get = nullptr;
};

template <class Fn>
bool bind(void* object, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(::dlsym(object, name));
    if (fn == nullptr) std::fprintf(stderr, "libmediainfo.so.0 has no %s\n", name);
    return fn != nullptr;
}

bool load(MediaInfo& api) {
    void* object = ::dlopen("libmediainfo.so.0", RTLD_NOW | RTLD_LOCAL);
    if (object == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return false;
    }
    return bind(object, api.create, "MediaInfoA_New") && bind(object, api.destroy, "MediaInfoA_Delete") &&
           bind(object, api.init, "MediaInfoA_Open_Buffer_Init") &&
           bind(object, api.feed, "MediaInfoA_Open_Buffer_Continue") &&
           bind(object, api.wanted_offset, "MediaInfoA_Open_Buffer_Continue_GoTo_Get") &&
           bind(object, api.finalize, "MediaInfoA_Open_Buffer_Finalize") &&
           bind(object, api.count_get, "MediaInfoA_Count_Get") && bind(object, api.get, "MediaInfoA_Get");
}

// Feeds the library the blocks it asks for, read with pread (the descriptor's position, shared with
// the host, is not moved): from the start, and from wherever it asks to go next (the index at the
// end of an MP4, say). It stops when the library has what it needs or at the end of the file. A
// library that kept asking would stop at twice the file's size plus 64 MiB of reads.
bool feed(const MediaInfo& api, void* info) {
    struct stat st {};
    if (::fstat(kFileFd, &st) != 0) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t budget = 2 * size + (64u << 20);
    std::vector<unsigned char> block(64 * 1024);
    std::uint64_t offset = 0, read_total = 0;
    api.init(info, size, 0);
    for (;;) {
        ssize_t n = -1;
        do {
            n = ::pread(kFileFd, block.data(), block.size(), static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return false;
        const std::size_t status = api.feed(info, block.data(), static_cast<std::size_t>(n));
        read_total += static_cast<std::uint64_t>(n);
        if ((status & MediaInfo::kFinished) != 0 || n == 0 || read_total > budget) break;
        offset += static_cast<std::uint64_t>(n);
        const std::uint64_t wanted = api.wanted_offset(info);
        if (wanted != MediaInfo::kNoSeek) {
            offset = std::min(wanted, size);
            api.init(info, size, offset);
        }
    }
    api.finalize(info);
    return true;
}

}  // namespace

int main() {
    MediaInfo api;
    if (!load(api)) return 2;
    std::unique_ptr<void, MediaInfo::DeleteFn> info(api.create(), api.destroy);
    if (!info) return 2;
    if (!feed(api, info.get())) {
        std::fprintf(stderr, "cannot read the media file: %s\n", std::strerror(errno));
        return 3;
    }
    if (api.count_get(info.get(), MediaInfo::kStreamGeneral, static_cast<std::size_t>(-1)) == 0) return 0;
    const char* text =
        api.get(info.get(), MediaInfo::kStreamGeneral, 0, "Duration", MediaInfo::kInfoText, MediaInfo::kInfoName);
    if (text != nullptr) std::fputs(text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 3;
}

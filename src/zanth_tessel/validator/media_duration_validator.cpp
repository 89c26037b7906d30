#include "zanth_tessel/validator/media_duration_validator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/errors.hpp"
#include "support/shared_library.hpp"

namespace zanth_tessel::validator {

namespace {

// The few entry points of libmediainfo's C interface that a duration needs (char variants).
struct MediaInfoLibrary {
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

void bind_mediainfo(const support::SharedLibrary& object, MediaInfoLibrary& api) {
    object.bind(api.create, "MediaInfoA_New");
    object.bind(api.destroy, "MediaInfoA_Delete");
    object.bind(api.init, "MediaInfoA_Open_Buffer_Init");
    object.bind(api.feed, "MediaInfoA_Open_Buffer_Continue");
    object.bind(api.wanted_offset, "MediaInfoA_Open_Buffer_Continue_GoTo_Get");
    object.bind(api.finalize, "MediaInfoA_Open_Buffer_Finalize");
    object.bind(api.count_get, "MediaInfoA_Count_Get");
    object.bind(api.get, "MediaInfoA_Get");
}

const MediaInfoLibrary& load_library() {
    try {
        static const MediaInfoLibrary library = support::function_table("libmediainfo.so.0", bind_mediainfo);
        return library;
    } catch (const ImportError& e) {
        auto cause = std::make_exception_ptr(OSError(e.what()));
        throw ImportError(
            "Duration validation requires pymediainfo. Install the extra zanth-tessel[audio] or zanth-tessel[video].",
            cause);
    }
}

// Feeds the library the blocks it asks for, read with pread from the open descriptor (its own
// position is not moved): from the start, and from wherever it asks to go next (the index at the
// end of an MP4, say). It stops when the library has what it needs or at the end of the file. A
// library that kept asking would stop at twice the file's size plus 64 MiB of reads. False when
// the descriptor cannot be measured.
bool feed_from_descriptor(const MediaInfoLibrary& library, void* info, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t budget = 2 * size + (64u << 20);
    std::vector<unsigned char> block(64 * 1024);
    std::uint64_t offset = 0, read_total = 0;
    library.init(info, size, 0);
    for (;;) {
        ssize_t n = -1;
        do {
            n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw OSError(std::string("cannot read the media file: ") + std::strerror(errno));
        const std::size_t status = library.feed(info, block.data(), static_cast<std::size_t>(n));
        read_total += static_cast<std::uint64_t>(n);
        if ((status & MediaInfoLibrary::kFinished) != 0 || n == 0 || read_total > budget) break;
        offset += static_cast<std::uint64_t>(n);
        const std::uint64_t wanted = library.wanted_offset(info);
        if (wanted != MediaInfoLibrary::kNoSeek) {
            offset = std::min(wanted, size);
            library.init(info, size, offset);
        }
    }
    library.finalize(info);
    return true;
}

}  // namespace

void MediaDurationValidator::_validate_input(double limit) {
    if (!(limit > 0)) throw ValueError("max_duration_seconds must be greater than 0");
}

MediaDurationValidator::MediaDurationValidator(double limit, bool stop_on_failure_,
                                               std::optional<std::vector<std::string>> applicable_extensions_)
    : BaseValidator((_validate_input(limit), stop_on_failure_), std::move(applicable_extensions_)),
      max_duration_seconds(limit) {}

double MediaDurationValidator::_get_duration_seconds(const ValidatorInput& input) const {
    const MediaInfoLibrary& library = load_library();
    if (!input.file || input.file->closed()) throw ValueError("I/O operation on closed file.");
    std::unique_ptr<void, MediaInfoLibrary::DeleteFn> info(library.create(), library.destroy);
    if (!info) throw RuntimeError("libmediainfo: cannot create a handle");
    const std::string no_duration = "No duration info found in file: " + input.name;
    if (!feed_from_descriptor(library, info.get(), input.file->fd())) throw ValueError(no_duration);
    if (library.count_get(info.get(), MediaInfoLibrary::kStreamGeneral, static_cast<std::size_t>(-1)) == 0)
        throw ValueError(no_duration);
    const char* text = library.get(info.get(), MediaInfoLibrary::kStreamGeneral, 0, "Duration",
                                   MediaInfoLibrary::kInfoText, MediaInfoLibrary::kInfoName);
    if (text == nullptr || *text == '\0') throw ValueError(no_duration);
    char* end = nullptr;
    const double ms = std::strtod(text, &end);
    if (end == text || ms == 0) throw ValueError(no_duration);
    return ms / 1000.0;
}

ValidatorResult MediaDurationValidator::_validate(const ValidatorInput& input) {
    const double seconds = _get_duration_seconds(input);
    Value params = Value::object();
    params["duration_input_duration_seconds"] = seconds;
    params["duration_max_duration_seconds"] = max_duration_seconds;
    return result(seconds <= max_duration_seconds,
                  "Media duration exceeded. Maximum allowed duration is {duration_max_duration_seconds} seconds.",
                  std::move(params));
}

Value MediaDurationValidator::settings() const {
    Value out = BaseValidator::settings();
    out["max_duration_seconds"] = max_duration_seconds;
    return out;
}

}  // namespace zanth_tessel::validator

#include "zanth_tessel/validator/media_duration_validator.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

#include "support/errors.hpp"

namespace zanth_tessel::validator {

namespace {

// The few entry points of libmediainfo's C interface that a duration needs (char variants).
struct MediaInfoLibrary {
    using NewFn = void* (*)();
    using DeleteFn = void (*)(void*);
    using OpenFn = std::size_t (*)(void*, const char*);
    using CountGetFn = std::size_t (*)(void*, int, std::size_t);
    using GetFn = const char* (*)(void*, int, std::size_t, const char*, int, int);

    static constexpr int kStreamGeneral = 0;
    static constexpr int kInfoText = 1;
    static constexpr int kInfoName = 0;

    MediaInfoLibrary() {
        handle = ::dlopen("libmediainfo.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* err = ::dlerror();
            failure = err ? err : "libmediainfo.so.0: cannot be loaded";
            return;
        }
        create = reinterpret_cast<NewFn>(::dlsym(handle, "MediaInfoA_New"));
        destroy = reinterpret_cast<DeleteFn>(::dlsym(handle, "MediaInfoA_Delete"));
        open = reinterpret_cast<OpenFn>(::dlsym(handle, "MediaInfoA_Open"));
        count_get = reinterpret_cast<CountGetFn>(::dlsym(handle, "MediaInfoA_Count_Get"));
        get = reinterpret_cast<GetFn>(::dlsym(handle, "MediaInfoA_Get"));
        if (!create || !destroy || !open || !count_get || !get) failure = "libmediainfo.so.0 lacks its C interface";
    }
    // The library stays loaded for the life of the process: its code may still run in other threads.
    MediaInfoLibrary(const MediaInfoLibrary&) = delete;
    MediaInfoLibrary& operator=(const MediaInfoLibrary&) = delete;

    static const MediaInfoLibrary& instance() {
        static const MediaInfoLibrary library;
        return library;
    }

    void* handle = nullptr;
    std::string failure;
    NewFn create = nullptr;
    DeleteFn destroy = nullptr;
    OpenFn open = nullptr;
    CountGetFn count_get = nullptr;
    GetFn get = nullptr;
};

const MediaInfoLibrary& load_library() {
    const MediaInfoLibrary& library = MediaInfoLibrary::instance();
    if (!library.failure.empty()) {
        auto cause = std::make_exception_ptr(OSError(library.failure));
        throw ImportError(
            "Duration validation requires pymediainfo. Install the extra zanth-tessel[audio] or zanth-tessel[video].",
            cause);
    }
    return library;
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
    const std::string path = "/proc/self/fd/" + std::to_string(input.file->fd());
    std::unique_ptr<void, MediaInfoLibrary::DeleteFn> info(library.create(), library.destroy);
    if (!info) throw RuntimeError("libmediainfo: cannot create a handle");
    const std::string no_duration = "No duration info found in file: " + input.name;
    if (library.open(info.get(), path.c_str()) == 0) throw ValueError(no_duration);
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

#include "zanth_tessel/validator/media_duration_validator.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/errors.hpp"
#include "support/process.hpp"
#include "support/shared_library.hpp"

namespace zanth_tessel::validator {

namespace {

constexpr const char* kProgram = "zanth_tessel_media_duration";
// The measuring program's bounds: an ordinary file is measured in a few megabytes and well under a
// second, while a damaged edit list or sample table can make libmediainfo ask for gigabytes.
constexpr unsigned long kMemoryBytes = 192ul << 20;
constexpr unsigned long kCpuSeconds = 20;
constexpr std::chrono::seconds kDeadline{30};

const char* kImportMessage =
    "Duration validation requires pymediainfo. Install the extra zanth-tessel[audio] or zanth-tessel[video].";

std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

// The General track's Duration text as libmediainfo gives it (milliseconds; "" for none), measured
// in the bounded program on the open descriptor `fd`; `name` for messages.
std::string measured_duration(int fd, const std::string& name) {
    ProcessOptions options;
    options.argv = {support::SharedLibrary::own_directory() + "/" + kProgram};
    options.env = {{"MALLOC_ARENA_MAX", "1"}};  // each arena reserves address space the limit counts
    options.extra_fds = {{fd, 3}};
    options.output_cap = 64 * 1024;
    options.limits.address_space_bytes = kMemoryBytes;
    options.limits.cpu_seconds = kCpuSeconds;
    options.timeout = kDeadline;
    ProcessResult run;
    try {
        run = run_process(std::move(options));
    } catch (const OSError&) {
        throw ImportError(kImportMessage, std::current_exception());  // the program beside the library is missing
    }
    if (run.exit_code == 0) return run.stdout_text;
    if (run.exit_code == 2) throw ImportError(kImportMessage, std::make_exception_ptr(OSError(last_line(run.stderr_text))));
    if (run.exit_code == 3) throw OSError(last_line(run.stderr_text));
    // Killed at a bound, or ended by what the library did with this file: the file has no duration
    // that can be read within the bounds.
    const std::string why = run.timed_out ? "it took more than " + std::to_string(kDeadline.count()) + " s to read"
                                          : "its reader stopped within " + std::to_string(kMemoryBytes >> 20) +
                                                " MiB and " + std::to_string(kCpuSeconds) + " s of CPU";
    throw ValueError("No duration info found in file: " + name + " (" + why + ")");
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
    if (!input.file || input.file->closed()) throw ValueError("I/O operation on closed file.");
    const std::string text = measured_duration(input.file->fd(), input.name);
    const std::string no_duration = "No duration info found in file: " + input.name;
    if (text.empty()) throw ValueError(no_duration);
    char* end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || ms == 0) throw ValueError(no_duration);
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

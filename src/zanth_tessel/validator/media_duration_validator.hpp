#pragma once
// MediaDurationValidator: the play time of an audio or video file against a limit, measured by
// libmediainfo on the input's open descriptor, in the program zanth_tessel_media_duration beside
// the library under a memory, CPU and time bound (a few edited bytes of a container can make the
// library take gigabytes).
#include "zanth_tessel/validator/base_validator.hpp"

namespace zanth_tessel::validator {

class MediaDurationValidator : public BaseValidator {
public:
    // ValueError "max_duration_seconds must be greater than 0" for a limit of 0 or less.
    explicit MediaDurationValidator(double max_duration_seconds = 1800.0, bool stop_on_failure = true,
                                    std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);

    Value settings() const override;

    double max_duration_seconds;

    // Seconds of the first General track. ImportError when libmediainfo is missing; ValueError
    // "No duration info found in file: NAME" for no track or a missing or zero duration, and (with
    // the bound named) for a file the library cannot read within its bounds. The
    // library reads the open stream (/proc/self/fd/N), never the name again, so a name is never
    // taken for a URL; the stream's position is left as it was.
    double _get_duration_seconds(const ValidatorInput& file_validation_input) const;

protected:
    ValidatorResult _validate(const ValidatorInput& file_validation_input) override;
    static void _validate_input(double max_duration_seconds);
};

}  // namespace zanth_tessel::validator

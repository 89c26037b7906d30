#include "formats/media/resampler.hpp"

#include <soxr.h>

#include <algorithm>
#include <memory>

#include "support/errors.hpp"
#include "support/shared_library.hpp"

namespace zanth_tessel::media {
namespace {

// libsoxr, opened at first use (docs/conventions.md).
struct Soxr {
    decltype(&::soxr_io_spec) io_spec;
    decltype(&::soxr_quality_spec) quality_spec;
    decltype(&::soxr_create) create;
    decltype(&::soxr_process) process;
    decltype(&::soxr_delete) destroy;
};

const Soxr& soxr_api() {
    static const Soxr api = [] {
        const support::SharedLibrary library("libsoxr.so.0");
        Soxr a{};
        library.bind(a.io_spec, "soxr_io_spec");
        library.bind(a.quality_spec, "soxr_quality_spec");
        library.bind(a.create, "soxr_create");
        library.bind(a.process, "soxr_process");
        library.bind(a.destroy, "soxr_delete");
        return a;
    }();
    return api;
}

struct SoxrDelete {
    void operator()(soxr_t s) const { soxr_api().destroy(s); }
};

}  // namespace

std::vector<float> resample(std::span<const float> samples, long source_rate, long target_rate) {
    if (source_rate < 1 || target_rate < 1) throw ValueError("up and down must be >= 1");
    const auto n = static_cast<unsigned long long>(samples.size());
    const auto up = static_cast<unsigned long long>(target_rate);
    const auto down = static_cast<unsigned long long>(source_rate);
    const std::size_t length = static_cast<std::size_t>((n * up + down - 1) / down);
    std::vector<float> out(length, 0.0f);
    if (samples.empty()) return out;

    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_api().io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_api().quality_spec(SOXR_HQ, 0);
    std::unique_ptr<soxr, SoxrDelete> soxr(soxr_api().create(static_cast<double>(source_rate),
                                                       static_cast<double>(target_rate), 1, &error, &io,
                                                       &quality, nullptr));
    if (error || !soxr) throw RuntimeError(std::string("soxr: ") + (error ? error : "cannot create the resampler"));

    // The input, then the flush (no input) that drains the filter's delay. The input goes in
    // blocks: soxr copies what it is given into its own queue, and a whole file at once costs a
    // large copy and a queue as big as the file.
    constexpr std::size_t BLOCK = 1 << 16;
    std::size_t in_pos = 0, out_pos = 0;
    while (!error && in_pos < samples.size() && out_pos < out.size()) {
        std::size_t used = 0, done = 0;
        error = soxr_api().process(soxr.get(), samples.data() + in_pos, std::min(BLOCK, samples.size() - in_pos), &used,
                             out.data() + out_pos, out.size() - out_pos, &done);
        in_pos += used;
        out_pos += done;
        if (used == 0 && done == 0) break;
    }
    while (!error && out_pos < out.size()) {
        std::size_t done = 0;
        error = soxr_api().process(soxr.get(), nullptr, 0, nullptr, out.data() + out_pos, out.size() - out_pos, &done);
        if (done == 0) break;
        out_pos += done;
    }
    if (error) throw RuntimeError(std::string("soxr: ") + error);
    return out;  // samples the resampler did not produce (at most one at the end) stay 0
}

}  // namespace zanth_tessel::media

/*
 * Changes the sample rate of a mono float signal with libsoxr, loaded on first use, while holding
 * the output to an exact length. process() feeds blocks and counts the samples that go in and come
 * out; finish() drains the filter, then trims or pads by those counts. Both append to the caller's
 * vector. All the input must therefore pass through process() before the one call to finish(), and
 * resample() does the whole sequence for a signal held in memory.
 */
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
    // The pointer types are taken from soxr.h, so calls are checked at compile time though the
    // functions are bound at run time.
    decltype(&::soxr_io_spec) io_spec;
    decltype(&::soxr_quality_spec) quality_spec;
    decltype(&::soxr_create) create;
    decltype(&::soxr_process) process;
    decltype(&::soxr_delete) destroy;
};

void bind_soxr(const support::SharedLibrary& object, Soxr& api) {
    object.bind(api.io_spec, "soxr_io_spec");
    object.bind(api.quality_spec, "soxr_quality_spec");
    object.bind(api.create, "soxr_create");
    object.bind(api.process, "soxr_process");
    object.bind(api.destroy, "soxr_delete");
}

const Soxr& soxr_api() {
    static const Soxr api = support::function_table("libsoxr.so.0", bind_soxr);
    return api;
}

struct SoxrDelete {
    void operator()(soxr_t s) const { soxr_api().destroy(s); }
};

}  // namespace

struct Resampler::State {
    std::unique_ptr<soxr, SoxrDelete> handle;
    // The rate ratio is up / down, target over source. The 64-bit counts cover the whole stream,
    // because the final length cannot be worked out from one block.
    unsigned long long up = 0, down = 0;
    unsigned long long in_count = 0, out_count = 0;
};

Resampler::Resampler(long source_rate, long target_rate) : state_(std::make_unique<State>()) {
    // finish() divides by down, and a zero source rate would make that a division by zero.
    if (source_rate < 1 || target_rate < 1) throw ValueError("up and down must be >= 1");
    state_->up = static_cast<unsigned long long>(target_rate);
    state_->down = static_cast<unsigned long long>(source_rate);
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_api().io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_api().quality_spec(SOXR_HQ, 0);
    state_->handle.reset(soxr_api().create(static_cast<double>(source_rate), static_cast<double>(target_rate), 1,
                                         &error, &io, &quality, nullptr));
    if (error || !state_->handle)
        throw RuntimeError(std::string("soxr: ") + (error ? error : "cannot create the resampler"));
}

Resampler::~Resampler() = default;

// soxr copies what it is given into its own queue: the input goes in blocks, so that neither
// that copy nor the output step grows with the signal.
void Resampler::process(std::span<const float> input, std::vector<float>& out) {
    constexpr std::size_t BLOCK = 1 << 16;
    State& s = *state_;
    s.in_count += input.size();
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t n = std::min(BLOCK, input.size() - at);
        // The block's share of output plus slack for samples the filter held back earlier. From
        // 44100 to 16000, a full block of 65536 gives 23777 + 64 = 23841.
        const std::size_t room = static_cast<std::size_t>(n * s.up / s.down) + 64;
        const std::size_t base = out.size();
        out.resize(base + room);
        std::size_t used = 0, done = 0;
        soxr_error_t error =
            soxr_api().process(s.handle.get(), input.data() + at, n, &used, out.data() + base, room, &done);
        // Cut back to what was written before the error check, so that even a throw leaves no
        // unwritten slack in the caller's vector.
        out.resize(base + done);
        if (error) throw RuntimeError(std::string("soxr: ") + error);
        s.out_count += done;
        // soxr may take less than it was offered, so the next round starts after what it really
        // used.
        at += used;
    }
}

void Resampler::finish(std::vector<float>& out) {
    State& s = *state_;
    // Rounds up in integers: 100 samples from 44100 to 16000 give (1600000 + 44099) / 44100 = 37.
    // No input gives 0.
    const unsigned long long length = (s.in_count * s.up + s.down - 1) / s.down;
    if (s.out_count > length) {  // never more than the documented length
        // The surplus is cut from the end of the vector, so the caller must still have the latest
        // output in it. The min keeps the new size from underflowing if it holds less.
        out.resize(out.size() - std::min<std::size_t>(out.size(), static_cast<std::size_t>(s.out_count - length)));
        s.out_count = length;
    }
    while (s.in_count > 0 && s.out_count < length) {
        const auto room = static_cast<std::size_t>(std::min<unsigned long long>(length - s.out_count, 1 << 16));
        const std::size_t base = out.size();
        out.resize(base + room);
        std::size_t done = 0;
        // A null input tells soxr that the signal has ended, so it releases what its filter still
        // holds.
        soxr_error_t error = soxr_api().process(s.handle.get(), nullptr, 0, nullptr, out.data() + base, room, &done);
        out.resize(base + done);
        if (error) throw RuntimeError(std::string("soxr: ") + error);
        // Nothing more will come; without this the loop would never end when soxr falls short of
        // the length.
        if (done == 0) break;
        s.out_count += done;
    }
    // Samples the resampler did not produce (at most one at the end) are zeros.
    out.resize(out.size() + static_cast<std::size_t>(length - s.out_count), 0.0f);
    s.out_count = length;
}

std::vector<float> resample(std::span<const float> samples, long source_rate, long target_rate) {
    // Built first because its constructor rejects rates below 1, before the division by
    // source_rate below.
    Resampler resampler(source_rate, target_rate);
    std::vector<float> out;
    // The extra 64 matches the slack in process(), so a signal of a single block fits without
    // reallocation.
    out.reserve(static_cast<std::size_t>((samples.size() * static_cast<unsigned long long>(target_rate) +
                                          static_cast<unsigned long long>(source_rate) - 1) /
                                         static_cast<unsigned long long>(source_rate)) + 64);
    resampler.process(samples, out);
    resampler.finish(out);
    return out;
}

}  // namespace zanth_tessel::media

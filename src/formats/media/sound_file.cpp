/*
 * Encodes mono float samples into sound files held in memory through libsndfile, and reports which
 * formats and subtypes the loaded library supports. Tables translate between names and libsndfile
 * codes in both directions. A Writer opens libsndfile on a MemoryFile through the mem_* callbacks,
 * so the encoded bytes gather in a string; write() may be called repeatedly, then finish() once to
 * close the encoder and take the bytes. pcm16_wav_header() works apart from this and lays out its
 * header by hand, without libsndfile.
 */
#include "formats/media/sound_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/errors.hpp"
#include "support/shared_library.hpp"

namespace zanth_tessel::media::sound_file {
namespace {

// libsndfile, opened at first use (docs/conventions.md).
struct Sndfile {
    // Types come from sndfile.h while the addresses are bound by name at run time, so each member
    // must be paired with the right symbol in bind_sndfile().
    decltype(&::sf_command) command;
    decltype(&::sf_format_check) format_check;
    decltype(&::sf_open_virtual) open_virtual;
    decltype(&::sf_strerror) error_text;
    decltype(&::sf_writef_float) writef_float;
    decltype(&::sf_close) close;
};

void bind_sndfile(const support::SharedLibrary& object, Sndfile& api) {
    object.bind(api.command, "sf_command");
    object.bind(api.format_check, "sf_format_check");
    object.bind(api.open_virtual, "sf_open_virtual");
    object.bind(api.error_text, "sf_strerror");
    object.bind(api.writef_float, "sf_writef_float");
    object.bind(api.close, "sf_close");
}

const Sndfile& sndfile() {
    static const Sndfile api = support::function_table("libsndfile.so.1", bind_sndfile);
    return api;
}

struct Code {
    const char* name;
    int code;
};

// libsndfile's SF_FORMAT_* constants under their python-soundfile names.
constexpr Code FORMATS[] = {
    {"WAV", SF_FORMAT_WAV},     {"AIFF", SF_FORMAT_AIFF},   {"AU", SF_FORMAT_AU},       {"RAW", SF_FORMAT_RAW},
    {"PAF", SF_FORMAT_PAF},     {"SVX", SF_FORMAT_SVX},     {"NIST", SF_FORMAT_NIST},   {"VOC", SF_FORMAT_VOC},
    {"IRCAM", SF_FORMAT_IRCAM}, {"W64", SF_FORMAT_W64},     {"MAT4", SF_FORMAT_MAT4},   {"MAT5", SF_FORMAT_MAT5},
    {"PVF", SF_FORMAT_PVF},     {"XI", SF_FORMAT_XI},       {"HTK", SF_FORMAT_HTK},     {"SDS", SF_FORMAT_SDS},
    {"AVR", SF_FORMAT_AVR},     {"WAVEX", SF_FORMAT_WAVEX}, {"SD2", SF_FORMAT_SD2},     {"FLAC", SF_FORMAT_FLAC},
    {"CAF", SF_FORMAT_CAF},     {"WVE", SF_FORMAT_WVE},     {"OGG", SF_FORMAT_OGG},     {"MPC2K", SF_FORMAT_MPC2K},
    {"RF64", SF_FORMAT_RF64},   {"MP3", SF_FORMAT_MPEG},
};

// Both tables are searched from the front by exact name or code. A subtype that libsndfile knows
// but this table lacks is left out of available_subtypes().
constexpr Code SUBTYPES[] = {
    {"PCM_S8", SF_FORMAT_PCM_S8},       {"PCM_16", SF_FORMAT_PCM_16},        {"PCM_24", SF_FORMAT_PCM_24},
    {"PCM_32", SF_FORMAT_PCM_32},       {"PCM_U8", SF_FORMAT_PCM_U8},        {"FLOAT", SF_FORMAT_FLOAT},
    {"DOUBLE", SF_FORMAT_DOUBLE},       {"ULAW", SF_FORMAT_ULAW},            {"ALAW", SF_FORMAT_ALAW},
    {"IMA_ADPCM", SF_FORMAT_IMA_ADPCM}, {"MS_ADPCM", SF_FORMAT_MS_ADPCM},    {"GSM610", SF_FORMAT_GSM610},
    {"VOX_ADPCM", SF_FORMAT_VOX_ADPCM}, {"NMS_ADPCM_16", SF_FORMAT_NMS_ADPCM_16},
    {"NMS_ADPCM_24", SF_FORMAT_NMS_ADPCM_24},                                {"NMS_ADPCM_32", SF_FORMAT_NMS_ADPCM_32},
    {"G721_32", SF_FORMAT_G721_32},     {"G723_24", SF_FORMAT_G723_24},      {"G723_40", SF_FORMAT_G723_40},
    {"DWVW_12", SF_FORMAT_DWVW_12},     {"DWVW_16", SF_FORMAT_DWVW_16},      {"DWVW_24", SF_FORMAT_DWVW_24},
    {"DWVW_N", SF_FORMAT_DWVW_N},       {"DPCM_8", SF_FORMAT_DPCM_8},        {"DPCM_16", SF_FORMAT_DPCM_16},
    {"VORBIS", SF_FORMAT_VORBIS},       {"OPUS", SF_FORMAT_OPUS},            {"ALAC_16", SF_FORMAT_ALAC_16},
    {"ALAC_20", SF_FORMAT_ALAC_20},     {"ALAC_24", SF_FORMAT_ALAC_24},      {"ALAC_32", SF_FORMAT_ALAC_32},
    {"MPEG_LAYER_I", SF_FORMAT_MPEG_LAYER_I}, {"MPEG_LAYER_II", SF_FORMAT_MPEG_LAYER_II},
    {"MPEG_LAYER_III", SF_FORMAT_MPEG_LAYER_III},
};

// python-soundfile's default subtypes.
constexpr std::pair<const char*, const char*> DEFAULT_SUBTYPES[] = {
    {"WAV", "PCM_16"},  {"AIFF", "PCM_16"}, {"AU", "PCM_16"},    {"PAF", "PCM_16"},  {"SVX", "PCM_16"},
    {"NIST", "PCM_16"}, {"VOC", "PCM_16"},  {"IRCAM", "PCM_16"}, {"W64", "PCM_16"},  {"MAT4", "DOUBLE"},
    {"MAT5", "DOUBLE"}, {"PVF", "PCM_16"},  {"XI", "DPCM_16"},   {"HTK", "PCM_16"},  {"SDS", "PCM_16"},
    {"AVR", "PCM_16"},  {"WAVEX", "PCM_16"}, {"SD2", "PCM_16"},  {"FLAC", "PCM_16"}, {"CAF", "PCM_16"},
    {"WVE", "ALAW"},    {"OGG", "VORBIS"},  {"MPC2K", "PCM_16"}, {"RF64", "PCM_16"}, {"MP3", "MPEG_LAYER_III"},
};

// The comparison is case-sensitive: "WAV" is found, "wav" gives nullopt.
template <std::size_t N>
std::optional<int> code_of(const Code (&table)[N], const std::string& name) {
    for (const auto& c : table)
        if (name == c.name) return c.code;
    return std::nullopt;
}

template <std::size_t N>
const char* name_of(const Code (&table)[N], int code) {
    for (const auto& c : table)
        if (c.code == code) return c.name;
    return nullptr;
}

// Asks libsndfile how many entries it has, then for each one by index. The result pairs the
// table's name with libsndfile's description, in libsndfile's order, and skips codes that the
// table does not name.
template <std::size_t N>
NamedList enumerate(const Code (&table)[N], int count_command, int item_command) {
    int count = 0;
    sndfile().command(nullptr, count_command, &count, sizeof count);
    NamedList out;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The field works both ways: it carries the index in, and the command replaces it with the
        // format code that name_of() looks up.
        info.format = i;
        sndfile().command(nullptr, item_command, &info, sizeof info);
        if (const char* name = name_of(table, info.format)) out.emplace_back(name, info.name ? info.name : "");
    }
    return out;
}

// The container and the encoding occupy separate bits of one format code, so they combine with an
// OR. One channel at 44100 Hz stands for all uses, so a yes does not cover every sample rate.
bool check_codes(int format, int subtype) {
    SF_INFO info{};
    info.format = format | subtype;
    info.channels = 1;
    info.samplerate = 44100;
    return sndfile().format_check(&info) == SF_TRUE;
}

// An in-memory file for sf_open_virtual.
struct MemoryFile {
    std::string bytes;
    // The callbacks share this one position for reading and writing, as with an ordinary file.
    sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    // Any other whence counts from the end: in a file of 100 bytes, an offset of -10 gives 90.
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : static_cast<sf_count_t>(f->bytes.size());
    // A target before the start is refused and the position stays put. One past the end is
    // allowed; a later write fills the gap with zeros through resize().
    if (base + offset < 0) return -1;
    f->pos = base + offset;
    return f->pos;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes.size());
    // Limited to what is left: at position 90 of 100, a request for 20 gives 10. Past the end the
    // difference is negative, and the max turns it into 0.
    sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f->pos));
    if (n > 0) std::memcpy(ptr, f->bytes.data() + f->pos, static_cast<std::size_t>(n));
    f->pos += n;
    return n;
}
sf_count_t mem_write(const void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto end = static_cast<std::size_t>(f->pos + count);
    // Grows only when the write passes the end, so libsndfile can go back and overwrite its header
    // without cutting off the audio. With 44 bytes, writing 8 at position 40 makes 48.
    if (end > f->bytes.size()) f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->pos, ptr, static_cast<std::size_t>(count));
    f->pos += count;
    return count;
}
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

struct SndfileClose {
    void operator()(SNDFILE* f) const { if (f) sndfile().close(f); }
};

}  // namespace

NamedList available_formats() { return enumerate(FORMATS, SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR); }

NamedList available_subtypes() { return enumerate(SUBTYPES, SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE); }

NamedList available_subtypes(const std::string& format) {
    NamedList out;
    // Each subtype the library lists is tested together with the format; an unknown format fails
    // every test and gives an empty list.
    for (auto& entry : available_subtypes())
        if (check_format(format, entry.first)) out.push_back(std::move(entry));
    return out;
}

// RAW has no entry in the defaults, so it gives nullopt just as an unknown name does.
std::optional<std::string> default_subtype(const std::string& format) {
    for (const auto& [name, subtype] : DEFAULT_SUBTYPES)
        if (format == name) return std::string(subtype);
    return std::nullopt;
}

bool check_format(const std::string& format, const std::string& subtype) {
    auto f = code_of(FORMATS, format);
    auto s = code_of(SUBTYPES, subtype);
    // The codes are dereferenced only once both names are known; an unknown name is a plain false,
    // not an error.
    return f && s && check_codes(*f, *s);
}

std::string pcm16_wav_header(int sample_rate, std::size_t frames) {
    constexpr std::size_t HEADER = 44;
    // WAV sizes are 32-bit fields. The limit of 2147483625 frames keeps the data size plus the
    // header within them, so the conversions below lose nothing.
    if (sample_rate < 1 || frames > (0xFFFFFFFFull - HEADER) / 2) throw ValueError("too many samples for a WAV file");
    std::string header;
    header.reserve(HEADER);
    auto text = [&](const char* four) { header.append(four, 4); };
    // Writes the lowest bytes first, as RIFF requires: number(16, 4) gives 10 00 00 00.
    auto number = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto data = static_cast<std::uint32_t>(frames * 2);
    const auto rate = static_cast<std::uint32_t>(sample_rate);
    text("RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes: 1000 frames make 2000 bytes of
    // data and a value of 2036.
    number(data + HEADER - 8, 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);        // the format chunk's size
    number(1, 2);         // PCM
    number(1, 2);         // one channel
    number(rate, 4);
    number(rate * 2, 4);  // bytes per second
    number(2, 2);         // bytes per frame
    number(16, 2);        // bits per sample
    text("data");
    number(data, 4);
    return header;
}

// Lives on the heap so that the addresses of io and file given to libsndfile stay the same for as
// long as the handle is open.
struct Writer::State {
    MemoryFile file;
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    // Declared last so that it is destroyed first: closing may still write through io into file,
    // and both must exist then.
    std::unique_ptr<SNDFILE, SndfileClose> out;
};

// Unknown names raise ValueError before anything is opened. A known pair that libsndfile refuses
// to combine shows up only when opening fails, as RuntimeError. expected_frames only sizes the
// buffer, so a wrong guess costs memory or a reallocation but does not change the output.
Writer::Writer(int sample_rate, const std::string& format, const std::string& subtype, std::size_t expected_frames)
    : state_(std::make_unique<State>()) {
    auto f = code_of(FORMATS, format);
    if (!f) throw ValueError("Unknown format: '" + format + "'");
    auto s = code_of(SUBTYPES, subtype);
    if (!s) throw ValueError("Unknown subtype: '" + subtype + "'");
    SF_INFO info{};
    info.format = *f | *s;
    info.channels = 1;
    info.samplerate = sample_rate;
    // Room for 16-bit samples and a header; other subtypes grow it as they need.
    state_->file.bytes.reserve(expected_frames * 2 + 4096);
    state_->out.reset(sndfile().open_virtual(&state_->io, SFM_WRITE, &info, &state_->file));
    if (!state_->out)
        throw RuntimeError(std::string("Error opening the in-memory file: ") + sndfile().error_text(nullptr));
}

Writer::~Writer() = default;

void Writer::write(std::span<const float> samples) {
    const auto frames = static_cast<sf_count_t>(samples.size());
    // With one channel a frame is one sample, so the span's size is the frame count. An empty span
    // is skipped, and a short write counts as a failure.
    if (frames > 0 && sndfile().writef_float(state_->out.get(), samples.data(), frames) != frames)
        throw RuntimeError(std::string("Error writing the in-memory file: ") + sndfile().error_text(state_->out.get()));
}

std::string Writer::finish() {
    // Closing completes the header, so the bytes may be taken only afterwards. release() gives up
    // the handle first, so the destructor does not close it a second time even if this throws. No
    // write() may follow, as the handle is gone.
    if (sndfile().close(state_->out.release()) != 0) throw RuntimeError("Error closing the in-memory file");
    return std::move(state_->file.bytes);
}

std::string write(std::span<const float> samples, int sample_rate, const std::string& format,
                  const std::string& subtype) {
    // Passing the sample count lets a 16-bit file be built without the buffer growing, as long as
    // the header fits the spare 4096 bytes.
    Writer writer(sample_rate, format, subtype, samples.size());
    writer.write(samples);
    return writer.finish();
}

}  // namespace zanth_tessel::media::sound_file

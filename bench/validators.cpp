// CharacterCountValidator throughput on a large text file (default 1 GiB, ZT_BENCH_TEXT_MB to
// change), mostly ASCII with a two-byte and a four-byte character every 64 bytes; the media
// duration of a 30-minute WAV (/tmp/zt-bench-30min.wav, 44.1 kHz stereo, 318 MB) and the page
// count of a 147 MB PDF of 1,000 pages (/tmp/zt-bench-large.pdf). Compare with
// bench/validators_python.py on the same files (written here when missing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>

#include "zanth_tessel/validator/character_count_validator.hpp"
#include "zanth_tessel/validator/media_duration_validator.hpp"
#include "zanth_tessel/validator/page_count_validator.hpp"

using namespace zanth_tessel::validator;

namespace {

// ZT_BENCH_TEXT_FILE replaces the default path. If a file is already there and large enough it is
// used as it is; a smaller one is overwritten with generated text.
std::string text_file() {
    const char* path = std::getenv("ZT_BENCH_TEXT_FILE");
    std::string file = path ? path : "/tmp/zt-bench-text.txt";
    const char* mb = std::getenv("ZT_BENCH_TEXT_MB");
    // The variable counts MiB: the default 1024 gives 1,073,741,824 bytes. The LL factor makes the
    // product 64-bit.
    const long long bytes = (mb ? std::atoll(mb) : 1024) * 1024LL * 1024;
    struct stat st {};
    // A larger file is accepted too, so lowering ZT_BENCH_TEXT_MB does not shrink one written
    // earlier.
    if (::stat(file.c_str(), &st) == 0 && st.st_size >= bytes) return file;
    // 58 + 2 + 4 bytes make 64, but only 60 characters, so counting bytes and counting characters
    // give different results.
    std::string line = std::string(58, 'a') + "\xc3\xa9" + "\xf0\x9f\x98\x80";  // 64 bytes
    std::string block;
    while (block.size() < (1 << 20)) block += line;
    std::ofstream out(file, std::ios::binary);
    // Writes whole blocks of 1 MiB (16,384 lines of 64 bytes), and the target is a multiple of
    // that, so the file ends exactly at the target and no character is cut.
    for (long long written = 0; written < bytes; written += static_cast<long long>(block.size())) out << block;
    return file;
}

void BM_CharacterCount(benchmark::State& state) {
    const std::string file = text_file();
    // With the largest possible limit no count can exceed it, however large the file.
    CharacterCountValidator validator(std::numeric_limits<std::int64_t>::max());
    std::int64_t bytes = 0;
    for (auto _ : state) {
        ValidatorInput input = ValidatorInput::from_path(file);
        // Adds up the sizes actually read, so the throughput is right even when the file is larger
        // than the one asked for.
        bytes += input.size;
        auto result = validator.validate(input);
        benchmark::DoNotOptimize(result.params);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CharacterCount)->Unit(benchmark::kMillisecond)->Iterations(3);

// Least significant byte first, as WAV headers need, whatever the machine's byte order: 44100 is
// 0xAC44 and gives 44 AC 00 00.
std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A 30-minute PCM WAV: its header, then silence left sparse (the duration is in the header).
std::string long_wav() {
    const std::string file = "/tmp/zt-bench-30min.wav";
    // 1,800 seconds * 44,100 * 2 channels * 2 bytes a sample is 317,520,000, which fits the 32-bit
    // size fields of the header.
    const std::uint32_t rate = 44100, channels = 2, data = 30u * 60 * rate * channels * 2;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && st.st_size == 44 + data) return file;
    // Two-byte fields that hold a NUL are built with an explicit length or from a character list,
    // since a plain literal would lose the zero byte and shift every field after it.
    const std::string header = "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + std::string("\x01\x00", 2) +
                               std::string{char(channels), 0} + le32(rate) + le32(rate * channels * 2) +
                               std::string{char(channels * 2), 0} + std::string("\x10\x00", 2) + "data" + le32(data);
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << header; }
    // The stream above is a temporary, already flushed and closed, so the file is 44 bytes long
    // here. Growing it fills the rest with zeros, which are silence in 16-bit PCM.
    std::filesystem::resize_file(file, 44 + data);
    return file;
}

// A PDF of 1,000 empty pages and one 140 MiB stream that nothing refers to.
std::string large_pdf() {
    const std::string file = "/tmp/zt-bench-large.pdf";
    struct stat st {};
    // A complete file is larger than its filler stream alone, which is 146,800,640 bytes.
    if (::stat(file.c_str(), &st) == 0 && st.st_size > (140 << 20)) return file;
    constexpr int kPages = 1000;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<long long> offsets;
    // Numbers objects by the order of the calls: the first is 1 (the catalog), the second 2 (the
    // page tree). The offset is stored before anything is written, because the cross-reference
    // table must point at the start of "N 0 obj".
    auto object = [&](const std::string& body) {
        offsets.push_back(static_cast<long long>(out.tellp()));
        out << offsets.size() << " 0 obj\n" << body << "\nendobj\n";
    };
    out << "%PDF-1.4\n";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Names objects 3 to 1002 before they exist, so the page objects must be written straight
    // after the page tree, with no other object between.
    for (int i = 0; i < kPages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    object("<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
    for (int i = 0; i < kPages; ++i) object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string filler(140 << 20, 'x');
    object("<< /Length " + std::to_string(filler.size()) + " >>\nstream\n" + filler + "\nendstream");
    const long long xref = static_cast<long long>(out.tellp());
    // The table has one entry more than there are objects, for the free entry 0: 1,003 objects
    // give 1,004 entries.
    out << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    char line[32];
    for (long long o : offsets) {
        // Each entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the n,
        // then a space and a newline. Dropping the trailing space would misplace every later
        // entry.
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", o);
        out << line;
    }
    out << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
    return file;
}

void BM_MediaDuration30MinuteWav(benchmark::State& state) {
    const std::string file = long_wav();
    MediaDurationValidator validator(1e9);
    // from_path is called inside the loop, so each iteration times opening the input as well as
    // the check.
    for (auto _ : state) {
        ValidatorInput input = ValidatorInput::from_path(file);
        auto result = validator.validate(input);
        benchmark::DoNotOptimize(result.params);
    }
}
BENCHMARK(BM_MediaDuration30MinuteWav)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PageCountLargePdf(benchmark::State& state) {
    const std::string file = large_pdf();
    // The limit lies well above the file's 1,000 pages.
    PageCountValidator validator(1'000'000);
    for (auto _ : state) {
        ValidatorInput input = ValidatorInput::from_path(file);
        auto result = validator.validate(input);
        benchmark::DoNotOptimize(result.params);
    }
}
BENCHMARK(BM_PageCountLargePdf)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

// CharacterCountValidator throughput on a large text file (default 1 GiB, ZT_BENCH_TEXT_MB to
// change), mostly ASCII with a two-byte and a four-byte character every 64 bytes. Compare with
// bench/validators_python.py on the same file (path in ZT_BENCH_TEXT_FILE, written when missing).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>

#include "zanth_tessel/validator/character_count_validator.hpp"

using namespace zanth_tessel::validator;

namespace {

std::string text_file() {
    const char* path = std::getenv("ZT_BENCH_TEXT_FILE");
    std::string file = path ? path : "/tmp/zt-bench-text.txt";
    const char* mb = std::getenv("ZT_BENCH_TEXT_MB");
    const long long bytes = (mb ? std::atoll(mb) : 1024) * 1024LL * 1024;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && st.st_size >= bytes) return file;
    std::string line = std::string(58, 'a') + "\xc3\xa9" + "\xf0\x9f\x98\x80";  // 64 bytes
    std::string block;
    while (block.size() < (1 << 20)) block += line;
    std::ofstream out(file, std::ios::binary);
    for (long long written = 0; written < bytes; written += static_cast<long long>(block.size())) out << block;
    return file;
}

void BM_CharacterCount(benchmark::State& state) {
    const std::string file = text_file();
    CharacterCountValidator validator(std::numeric_limits<std::int64_t>::max());
    std::int64_t bytes = 0;
    for (auto _ : state) {
        ValidatorInput input = ValidatorInput::from_path(file);
        bytes += input.size;
        auto result = validator.validate(input);
        benchmark::DoNotOptimize(result.params);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CharacterCount)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

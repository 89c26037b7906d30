// Data generators, one run:
// - rewriting 500 elements against a local chat server that delays every answer by 50 ms, at
//   concurrency bounds 1, 25 and 100, beside the ideal rate (bound / delay) and the server's
//   peak of requests in progress; captions of 500 images likewise at 100;
// - personal-data analysis in MB/s on English and Indonesian prose with about 1% planted values,
//   at 2, 4 and 8 MB (linear in size) and through the PII generator's worker pool;
// - language detection in elements per second (scripts/bench-data-generators runs
//   python3-langdetect's detect on the same texts beside it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "common/chat_server.hpp"
#include "formats/lang/language_detector.hpp"
#include "platform/zanth_inference/lm_invoker.hpp"
#include "platform/zanth_inference/prompt_builder.hpp"
#include "platform/zanth_multimodal/lm_based_image_to_caption.hpp"
#include "platform/zanth_privacy/text_analyzer.hpp"
#include "support/environment.hpp"
#include "zanth_tessel/data_generator/image_data_generator.hpp"
#include "zanth_tessel/data_generator/pii_data_generator.hpp"
#include "zanth_tessel/data_generator/text_rewrite_data_generator.hpp"

namespace zt = zanth_tessel;
namespace dg = zanth_tessel::data_generator;

namespace {

// Both input builders make this many elements, and report_concurrency multiplies by it to get its
// rate, so an input of another length would make elements/s wrong.
constexpr int kElements = 500;
// In seconds. The chat servers are given this delay and the ideal rate is derived from it, so
// changing it here keeps the two in step.
constexpr double kDelay = 0.05;

zt::Value element(const std::string& text, const std::string& structure, zt::Value extra = zt::Value::object()) {
    zt::Value metadata = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
    // A key in `extra` replaces the default of the same name; with the empty default object the
    // metadata stays as built above.
    for (const auto& [k, v] : extra.items()) metadata[k] = v;
    return {{"text", text}, {"structure", structure}, {"metadata", metadata}};
}

zt::Value paragraphs() {
    zt::Value out = zt::Value::array();
    for (int i = 0; i < kElements; ++i) out.push_back(element("paragraph number " + std::to_string(i), "paragraph"));
    return out;
}

// A 1x1 PNG.
constexpr const char* kPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// The id and the placeholder text come from the same index, so element 3 reads "[image_3]" and its
// one media entry has the id "image_3". The picture itself is the same throughout.
zt::Value images() {
    zt::Value out = zt::Value::array();
    for (int i = 0; i < kElements; ++i) {
        zt::Value media = zt::Value::array({{{"media_type", "image"}, {"media_content", kPixel},
                                             {"media_content_type", "base64"}, {"media_id", "image_" + std::to_string(i)}}});
        out.push_back(element("[image_" + std::to_string(i) + "]", "image", {{"media", media}}));
    }
    return out;
}

// Call this after the timed loop, when the iteration count and the server's peak are final. The
// ideal assumes one answer per slot per delay: 25 slots give 25 / 0.05 = 500 elements a second,
// 100 slots give 2,000.
void report_concurrency(benchmark::State& state, const zt_test::ChatServer& server, int bound) {
    double ideal = bound / kDelay;
    // kIsRate divides the total by the measured time, which is wall-clock time here because both
    // callers are registered with UseRealTime.
    state.counters["elements/s"] = benchmark::Counter(kElements * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ideal/s"] = ideal;
    state.counters["server_peak"] = server.peak();
}

void BM_Rewrite(benchmark::State& state) {
    const int bound = static_cast<int>(state.range(0));
    zt_test::ChatServer server;
    server.set_delay(kDelay);
    // Locals are destroyed in reverse order, so this scope lasts for the generator's whole life
    // and the server outlives both.
    zt::EnvironmentScope google_url({{"GOOGLE_BASE_URL", server.base_url()}});
    dg::LLMTextRewriteOptions options;
    options.model_api_keys = {{"google/gemini-2.5-flash", "bench-key"}};
    // A retry would be another delayed request for the same element and would lower elements/s
    // without the bound having changed.
    options.default_retry_config = {{"max_retries", 0}, {"timeout", 30}};
    options.max_concurrent_requests = bound;
    dg::LLMTextRewriteDataGenerator generator(options);
    const zt::Value in = paragraphs();
    for (auto _ : state) benchmark::DoNotOptimize(generator.generate(in));
    report_concurrency(state, server, bound);
}
// The time goes mostly into waiting, which CPU time would not show. One iteration is long enough:
// at bound 1, 500 answers one after another take at least 25 s.
BENCHMARK(BM_Rewrite)->Arg(1)->Arg(25)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_Captions(benchmark::State& state) {
    // The bound is passed with the generate call below as element_processing_limit, whereas
    // BM_Rewrite fixes it in the generator's options.
    const int bound = static_cast<int>(state.range(0));
    zt_test::ChatServer server;
    server.set_delay(kDelay);
    zt::EnvironmentScope openai_url({{"OPENAI_BASE_URL", server.base_url()}});
    auto invoker = zanth_inference::build_lm_invoker("openai/gpt-4o-mini", std::string("bench-key"));
    auto prompts = std::make_shared<zanth_inference::PromptBuilder>("Caption the picture.", "{image_one_liner}");
    dg::ImageCaptionDataGenerator generator(zanth_multimodal::LMBasedImageToCaption::from_lm_components(prompts, invoker));
    const zt::Value in = images();
    for (auto _ : state)
        benchmark::DoNotOptimize(generator.generate(in, zt::Kwargs{{"element_processing_limit", bound}}));
    report_concurrency(state, server, bound);
}
BENCHMARK(BM_Captions)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Prose with about 1% of its bytes planted personal data of every kind the language has.
std::string prose(const std::string& language, std::size_t bytes) {
    const std::string en = "The committee met on a quiet morning to review the quarterly figures and the plans for the "
                           "new building, and agreed to publish the summary before the end of the month. ";
    const std::string id = "Panitia bertemu pada pagi yang tenang untuk meninjau angka triwulan dan rencana gedung "
                           "baru, lalu sepakat menerbitkan ringkasan sebelum akhir bulan. ";
    const std::string planted_en = "Write to jane.doe@example.com or call (212) 555-0143; SSN 123-45-6789. ";
    const std::string planted_id = "Hubungi budi@contoh.co.id, NIK 3174015505900001, NPWP 01.234.567.8-901.000. ";
    const std::string& filler = language == "en" ? en : id;
    const std::string& planted = language == "en" ? planted_en : planted_id;
    std::string out;
    // The loop adds whole sentences, so the text can end up to one sentence past `bytes`; the
    // extra 1024 leaves room for that without a reallocation.
    out.reserve(bytes + 1024);
    std::size_t planted_bytes = 0;
    while (out.size() < bytes) {
        // Plants a sentence whenever planted bytes are under 1% of the text. The first pass adds
        // filler, since 0 < 0 is false; the 71-byte English sentence comes next, and another
        // follows only once the text is longer than 7,100 bytes.
        if (planted_bytes * 100 < out.size()) {
            out += planted;
            planted_bytes += planted.size();
        } else {
            out += filler;
        }
    }
    return out;
}

void BM_AnalyzeProse(benchmark::State& state, const std::string& language) {
    // The argument is in MiB, so 2 asks for 2 << 20 = 2,097,152 bytes. The text may be slightly
    // longer, which is why the throughput below uses its real size.
    const std::string text = prose(language, static_cast<std::size_t>(state.range(0)) << 20);
    zanth_privacy::TextAnalyzer analyzer;
    for (auto _ : state) benchmark::DoNotOptimize(analyzer.analyze(text, language));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK_CAPTURE(BM_AnalyzeProse, en, std::string("en"))->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeProse, id, std::string("id"))->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// 20 MB as 2,000 elements of 10 KB through the generator's pool of workers.
void BM_PIIGenerator(benchmark::State& state) {
    const int limit = static_cast<int>(state.range(0));
    const std::string block = prose("en", 10 << 10);
    zt::Value in = zt::Value::array();
    for (int i = 0; i < 2000; ++i) in.push_back(element(block, "paragraph"));
    // The callback answers "en" whatever the text, which fits the English block.
    dg::PIITextAnonymizationDataGenerator generator(nullptr, std::nullopt, "en", std::vector<std::string>{"en"}, limit,
                                                    [](const std::string&) { return std::string("en"); });
    for (auto _ : state) benchmark::DoNotOptimize(generator.generate(in));
    // The 2000 repeats the element count of the loop above and must change with it.
    state.SetBytesProcessed(static_cast<int64_t>(block.size()) * 2000 * state.iterations());
}
// Workers do their work off the benchmark's own thread, whose CPU time would miss it, so
// wall-clock time is used.
BENCHMARK(BM_PIIGenerator)->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DetectLanguage(benchmark::State& state) {
    const std::string texts[] = {
        "The committee met on a quiet morning to review the quarterly figures.",
        "Panitia bertemu pada pagi yang tenang untuk meninjau angka triwulan.",
        "Der Ausschuss traf sich an einem ruhigen Morgen, um die Quartalszahlen zu prüfen.",
        "Le comité s'est réuni un matin calme pour examiner les chiffres trimestriels."};
    std::size_t i = 0;
    // Cycles through the four texts, so the result is an average over the languages; the 4 must
    // match the array's length.
    for (auto _ : state) benchmark::DoNotOptimize(zt::lang::detect(texts[i++ % 4]));
    state.counters["elements/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetectLanguage);

}  // namespace

BENCHMARK_MAIN();

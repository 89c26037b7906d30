// robots.txt checks against a file of 11,000 groups: 4,000 URLs checked on the whole file (the
// group chosen per URL) and on its rules for the crawl's one agent (chosen once per site, as the
// crawl does). Run with `nice build/release/bench/bench_robots`.
#include <benchmark/benchmark.h>

#include <string>

#include "net/crawl/robots.hpp"

namespace {

using zanth_tessel::net::crawl::RobotsTxt;

constexpr const char* kAgent = "Mozilla/5.0 (compatible; zanth-tessel)";

const RobotsTxt& many_groups() {
    static const RobotsTxt robots = [] {
        std::string text;
        for (int i = 0; i < 11000; ++i)
            text += "User-agent: bot" + std::to_string(i) + "\nDisallow: /private" + std::to_string(i) + "/\n\n";
        text += "User-agent: *\nDisallow: /private/\nAllow: /\n";
        return RobotsTxt(text);
    }();
    return robots;
}

void check_urls(benchmark::State& state, const RobotsTxt& robots) {
    for (auto _ : state)
        for (int i = 0; i < 4000; ++i)
            benchmark::DoNotOptimize(robots.can_fetch("http://127.0.0.1/docs/page" + std::to_string(i) + ".html", kAgent));
}

void BM_FourThousandChecks_GroupPerUrl(benchmark::State& state) { check_urls(state, many_groups()); }
void BM_FourThousandChecks_GroupPerSite(benchmark::State& state) {
    static const RobotsTxt chosen = many_groups().for_agent(kAgent);
    check_urls(state, chosen);
}

BENCHMARK(BM_FourThousandChecks_GroupPerUrl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourThousandChecks_GroupPerSite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

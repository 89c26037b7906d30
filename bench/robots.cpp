// robots.txt parsing of generated files with very many agents: 50,000 groups of one agent and
// one rule each (only the first RobotsTxt::max_bytes are read, so the counter says how many
// agents were), and one group naming as many agents as fit. Run:
//   build/release/bench/bench_robots
#include <benchmark/benchmark.h>

#include <string>

#include "net/crawl/robots.hpp"

namespace {

using zanth_tessel::net::crawl::RobotsTxt;

constexpr int kAgents = 50000;

std::string many_groups() {
    std::string text;
    for (int i = 0; i < kAgents; ++i) text += "User-agent: b" + std::to_string(i) + "\nDisallow: /" + std::to_string(i) + "\n";
    return text;
}

// As many agents as fit before the cut, so that the group's rule is read.
std::string one_group() {
    const std::string rule = "Disallow: /private\n";
    std::string text;
    for (int i = 0; i < kAgents; ++i) {
        std::string line = "User-agent: b" + std::to_string(i) + "\n";
        if (text.size() + line.size() + rule.size() > RobotsTxt::max_bytes) break;
        text += line;
    }
    return text + rule;
}

// Agents read: the file is cut after its last whole line within max_bytes.
double agents_read(const std::string& text) {
    std::string_view read = std::string_view(text).substr(0, RobotsTxt::max_bytes);
    double lines = 0;
    for (std::size_t at = read.find("User-agent"); at != std::string_view::npos; at = read.find("User-agent", at + 1)) ++lines;
    return lines;
}

void parse(benchmark::State& state, const std::string& text, const std::string& agent, bool allowed) {
    for (auto _ : state) {
        RobotsTxt robots(text);
        if (robots.can_fetch("http://example.com/private", agent) != allowed) return state.SkipWithError("wrong decision");
    }
    state.counters["agents_read"] = agents_read(text);
    state.SetBytesProcessed(static_cast<int64_t>(std::min(text.size(), RobotsTxt::max_bytes)) * state.iterations());
}

void BM_ManyAgentGroups(benchmark::State& state) { parse(state, many_groups(), "b7", true); }
void BM_OneGroupOfManyAgents(benchmark::State& state) { parse(state, one_group(), "b7", false); }

BENCHMARK(BM_ManyAgentGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneGroupOfManyAgents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

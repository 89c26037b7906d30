#include "formats/frame/sniffer.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "support/regex.hpp"

namespace zanth_tessel::frame {
namespace {

// Delimiters seen next to quoted fields; the most frequent wins, ties to the first seen.
std::optional<char> guess_from_quotes(std::string_view sample, std::string_view candidates) {
    struct Pattern {
        const char* text;
        int delim;  // group number of the delimiter, 0 when the pattern has none
    };
    static const Pattern patterns[] = {
        {R"((?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?P=delim))", 1},
        {R"((?:^|\n)(?P<quote>["']).*?(?P=quote)(?P<delim>[^\w\n"'])(?P<space> ?))", 2},
        {R"((?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?:$|\n))", 1},
        {R"((?:^|\n)(?P<quote>["']).*?(?P=quote)(?:$|\n))", 0},
    };
    for (const auto& pattern : patterns) {
        Regex regex(pattern.text, Regex::DOTALL | Regex::MULTILINE);
        auto matches = regex.finditer(sample);
        if (matches.empty()) continue;
        if (pattern.delim == 0) return std::nullopt;
        std::vector<std::pair<std::string, int>> counts;  // first-seen order
        for (const auto& m : matches) {
            std::string key = m.str(static_cast<std::size_t>(pattern.delim));
            if (key.empty() || key.size() != 1 || candidates.find(key[0]) == std::string_view::npos) continue;
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == key; });
            if (it == counts.end()) counts.emplace_back(key, 1);
            else ++it->second;
        }
        if (counts.empty()) return std::nullopt;
        auto best = counts.begin();
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it->second > best->second) best = it;
        return best->first[0];
    }
    return std::nullopt;
}

using Mode = std::pair<long, long>;  // (occurrences per line, adjusted number of lines)

// The candidate that occurs the same number of times on (nearly) every line, over growing
// chunks of ten lines.
std::optional<char> guess_from_frequencies(std::string_view sample, std::string_view candidates) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= sample.size();) {
        std::size_t end = sample.find('\n', start);
        if (end == std::string_view::npos) end = sample.size();
        if (end > start) lines.push_back(sample.substr(start, end - start));
        start = end + 1;
    }
    std::string chars;
    for (char c : candidates)
        if (static_cast<unsigned char>(c) < 127 && chars.find(c) == std::string::npos) chars.push_back(c);
    std::sort(chars.begin(), chars.end());  // the sniffer walks characters in code order

    const std::size_t chunk = std::min<std::size_t>(10, lines.size());
    // Per character: (frequency, number of lines) in first-seen order of the frequencies.
    std::map<char, std::vector<std::pair<long, long>>> frequencies;
    std::map<char, Mode> modes;
    std::map<char, Mode> delims;
    std::size_t start = 0, end = chunk;
    int iteration = 0;
    while (start < lines.size()) {
        ++iteration;
        for (std::size_t i = start; i < std::min(end, lines.size()); ++i) {
            for (char c : chars) {
                long freq = static_cast<long>(std::count(lines[i].begin(), lines[i].end(), c));
                auto& table = frequencies[c];
                auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == freq; });
                if (it == table.end()) table.emplace_back(freq, 1);
                else ++it->second;
            }
        }
        for (auto& [c, table] : frequencies) {
            if (table.size() == 1 && table[0].first == 0) continue;
            if (table.size() == 1) {
                modes[c] = table[0];
                continue;
            }
            auto best = table.begin();
            for (auto it = table.begin(); it != table.end(); ++it)
                if (it->second > best->second) best = it;
            long others = 0;
            for (auto it = table.begin(); it != table.end(); ++it)
                if (it != best) others += it->second;
            modes[c] = {best->first, best->second - others};
        }
        double total = static_cast<double>(std::min(chunk * static_cast<std::size_t>(iteration), lines.size()));
        double consistency = 1.0;
        while (delims.empty() && consistency >= 0.9) {
            for (const auto& [c, mode] : modes)
                if (mode.first > 0 && mode.second > 0 && static_cast<double>(mode.second) / total >= consistency)
                    delims[c] = mode;
            consistency -= 0.01;
        }
        if (delims.size() == 1) return delims.begin()->first;
        start = end;
        end += chunk;
    }
    if (delims.empty()) return std::nullopt;
    for (char preferred : {',', '\t', ';', ' ', ':'})
        if (delims.count(preferred)) return preferred;
    // Otherwise the largest (frequency, lines, character).
    auto best = delims.begin();
    for (auto it = delims.begin(); it != delims.end(); ++it)
        if (std::tie(it->second, it->first) > std::tie(best->second, best->first)) best = it;
    return best->first;
}

// The one candidate that stands on every line, when only one does. Rows that leave their last
// fields out ("1.1,Buzz,buzz,1993-08-16" under a header of eight names) defeat the count per
// line, yet a file whose every line holds commas and nothing else that could part its fields
// is plainly comma-separated.
std::optional<char> guess_from_presence(std::string_view sample, std::string_view candidates) {
    std::optional<char> found;
    for (char c : candidates) {
        if (static_cast<unsigned char>(c) >= 127 || (found && *found == c)) continue;
        bool everywhere = false;
        for (std::size_t start = 0; start < sample.size();) {
            std::size_t end = std::min(sample.find('\n', start), sample.size());
            std::string_view line = sample.substr(start, end - start);
            if (!line.empty() && line != "\r") {
                everywhere = line.find(c) != std::string_view::npos;
                if (!everywhere) break;
            }
            start = end + 1;
        }
        if (!everywhere) continue;
        if (found) return std::nullopt;
        found = c;
    }
    return found;
}

}  // namespace

std::optional<char> sniff_delimiter(std::string_view sample, std::string_view candidates) {
    if (auto quoted = guess_from_quotes(sample, candidates)) return quoted;
    if (auto counted = guess_from_frequencies(sample, candidates)) return counted;
    return guess_from_presence(sample, candidates);
}

}  // namespace zanth_tessel::frame

/*
 * Builds the error text for a name that was not found. unknown_name asks closest_name for a
 * suggestion, which ranks the candidates by edit_distance, and lists all the names when nothing is
 * close enough.
 */
#include "zanth_tessel/registry/unknown_name.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace zanth_tessel::registry {

namespace {

std::size_t edit_distance(const std::string& left, const std::string& right) {
    std::string a = text::lower(left);
    std::string b = text::lower(right);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // One row serves the whole table: row[j] still holds the previous row's value, row[j -
            // 1] is already the new one, and diagonal keeps the value that was overwritten.
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string closest_name(const std::string& name, const std::vector<std::string>& names) {
    std::string best;
    // One past the largest distance accepted: a 12-letter name gives max(2, 3) + 1 = 4, so up to 3
    // edits pass.
    std::size_t best_distance = std::max<std::size_t>(2, name.size() / 4) + 1;
    for (const auto& candidate : names) {
        std::size_t distance = edit_distance(name, candidate);
        // Strictly less, so the earlier candidate wins a tie.
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::string unknown_name(std::string_view kind, const std::string& name, const std::vector<std::string>& names) {
    std::string message = "unknown " + std::string(kind) + " '" + name + "'";
    std::string close = closest_name(name, names);
    if (!close.empty()) return message + "; did you mean " + close + "?";
    std::string all;
    for (const auto& candidate : names) all += (all.empty() ? "" : ", ") + candidate;
    return message + "; the " + std::string(kind) + "s are " + all;
}

}  // namespace zanth_tessel::registry

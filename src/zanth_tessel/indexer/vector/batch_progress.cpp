/*
 * Draws a one-line text progress bar on standard error, redrawn after each step and closed with a
 * newline on destruction.
 */
#include "zanth_tessel/indexer/vector/batch_progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace zanth_tessel::indexer::vector {

BatchProgress::BatchProgress(std::size_t total) : total_(total), enabled_(total > 0 && isatty(STDERR_FILENO) == 1) {
    if (enabled_) draw();
}

BatchProgress::~BatchProgress() {
    if (enabled_) std::fputc('\n', stderr);
}

void BatchProgress::step() {
    ++done_;
    if (enabled_) draw();
}

void BatchProgress::draw() const {
    constexpr int kWidth = 30;
    // enabled_ implies total_ > 0, so the division holds; 5 of 20 batches gives 150 / 20 = 7
    // marks.
    int filled = static_cast<int>(kWidth * done_ / total_);
    std::fprintf(stderr, "\rIndexing batches: %3zu%% |%.*s%*s| %zu/%zu", 100 * done_ / total_, filled,
                 "##############################", kWidth - filled, "", done_, total_);
    std::fflush(stderr);
}

}  // namespace zanth_tessel::indexer::vector

#pragma once
// BatchProgress: "Indexing batches: i/n" on standard error while batches are written, redrawn
// in place; silent when standard error is not a terminal.
#include <cstddef>

namespace zanth_tessel::indexer::vector {

class BatchProgress {
public:
    explicit BatchProgress(std::size_t total);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    void step();

private:
    void draw() const;
    std::size_t total_;
    std::size_t done_ = 0;
    bool enabled_;
};

}  // namespace zanth_tessel::indexer::vector

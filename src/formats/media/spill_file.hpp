#pragma once
// SpillFile: a temporary file that is unlinked as soon as it is made, for decoded samples that
// must not be held in memory: nothing is left behind, whatever happens to the process.
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "support/unique_fd.hpp"

namespace zanth_tessel::media {

class SpillFile {
public:
    // OSError when no temporary file can be made.
    SpillFile();

    // Writes `bytes` at the end; OSError when they cannot all be written (a full disk).
    void append(std::string_view bytes);
    // Reads `size` bytes from `at` into `into`; OSError when they are not there.
    void read(char* into, std::size_t size, off_t at) const;

private:
    UniqueFd fd_;
};

}  // namespace zanth_tessel::media

#pragma once
// The renderer processes below a browser process and the memory each holds, read from /proc:
// a renderer's own (anonymous) resident pages, what a page's document, layout and scripts cost.
// Shared libraries and shared memory are left out, so one renderer is not charged for another's.
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace zanth_tessel::net::browser {

struct RendererMemory {
    pid_t pid = -1;
    std::size_t bytes = 0;
};

// Every descendant of `browser` started as a renderer, with its anonymous resident bytes. A
// process that ends while it is read is left out; empty when `browser` is gone.
std::vector<RendererMemory> renderer_memory(pid_t browser);

}  // namespace zanth_tessel::net::browser

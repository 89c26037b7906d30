#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::utils {
namespace {
thread_local bool loop_running = false;
}

bool event_loop_running() { return loop_running; }

EventLoopScope::EventLoopScope() : previous_(loop_running) { loop_running = true; }

EventLoopScope::~EventLoopScope() { loop_running = previous_; }

}  // namespace zanth_tessel::utils

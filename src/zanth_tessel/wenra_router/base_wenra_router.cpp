/*
 * Gives the pure virtual route() a body returning null, which derived classes may call explicitly.
 */
#include "zanth_tessel/wenra_router/base_wenra_router.hpp"

namespace zanth_tessel::wenra_router {
Value BaseWenraRouter::route(const std::vector<Value>&, const Kwargs&) { return nullptr; }
}  // namespace zanth_tessel::wenra_router

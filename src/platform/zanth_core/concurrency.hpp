#pragma once
// Stand-in for the core library's synchronous bridge. The data-store operations of this build are
// deferred callables; syncify() gives a plain callable that runs one and returns its result, with
// its exception reaching the caller unchanged.
#include <utility>

namespace zanth_core {

template <class Operation>
auto syncify(Operation operation) {
    return [operation = std::move(operation)](auto&&... args) mutable {
        return operation(std::forward<decltype(args)>(args)...);
    };
}

}  // namespace zanth_core

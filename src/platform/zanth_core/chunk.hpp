#pragma once
// Stand-in for the core library's chunk record: what data stores take and return.
#include <string>

#include "support/value.hpp"

namespace zanth_core {

struct Chunk {
    std::string id;
    std::string content;
    zanth_tessel::Value metadata = zanth_tessel::Value::object();
};

}  // namespace zanth_core

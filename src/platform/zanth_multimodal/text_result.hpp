#pragma once
// TextResult: a converter's text and the metadata mapping beside it.
#include <string>

#include "support/value.hpp"

namespace zanth_tessel::zanth_multimodal {

struct TextResult {
    std::string result;
    Value metadata = Value::object();
};

}  // namespace zanth_tessel::zanth_multimodal

#pragma once
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::chunker {

// A chunker segments elements into chunks based on contextual information.
class BaseChunker : public Component {
public:
    virtual Value chunk(const Value& elements, const Kwargs& kwargs = {}) = 0;
};

}  // namespace zanth_tessel::chunker

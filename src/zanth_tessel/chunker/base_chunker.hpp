#pragma once
#include <vector>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::chunker {

// A chunker segments elements into chunks based on contextual information.
class BaseChunker : public Component {
public:
    virtual Value chunk(const Value& elements, const Kwargs& kwargs = {}) = 0;
    // The element path: the same chunks from and as Element records (see BaseParser). The
    // default converts and calls chunk().
    virtual std::vector<model::Element> chunk_elements(std::vector<model::Element> elements,
                                                       const Kwargs& kwargs = {});
};

}  // namespace zanth_tessel::chunker

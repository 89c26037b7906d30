#pragma once
#include <string>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::loader {

// A loader loads a document from a source and gets the required values out of it, as elements.
class BaseLoader : public Component {
public:
    // `source`: a path, a URL or the content itself. `loaded_elements`: the previous loader's
    // result (null when called alone, [] for the first loader of a pipeline). Returns, by
    // convention, a list of element dictionaries.
    virtual Value load(const std::string& source, const Value& loaded_elements = nullptr,
                       const Kwargs& kwargs = {}) = 0;
};

}  // namespace zanth_tessel::loader

#pragma once
#include <string>
#include <vector>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"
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
    // The element path: load(source, null, kwargs) as Element records, for pipelines that pass
    // records from stage to stage and make dictionaries only at their ends. The default converts
    // load()'s result; loaders that build records override it.
    virtual std::vector<model::Element> load_elements(const std::string& source, const Kwargs& kwargs = {});
};

}  // namespace zanth_tessel::loader

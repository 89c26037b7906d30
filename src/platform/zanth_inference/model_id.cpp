/*
 * Splits a model id at its first slash and refuses one with an empty side.
 */
#include "platform/zanth_inference/model_id.hpp"

#include "support/errors.hpp"

namespace zanth_inference {

ModelId ModelId::from_string(std::string_view text) {
    auto slash = text.find('/');
    // "a/b/c" gives provider "a" and name "b/c"; "/b" and "a/" both throw.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size())
        throw zanth_tessel::ValueError("Invalid model id '" + std::string(text) +
                                       "': expected the form 'provider/model_name'");
    return ModelId{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

}  // namespace zanth_inference

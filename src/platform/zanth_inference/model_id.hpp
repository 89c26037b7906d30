#pragma once
// ModelId: "provider/model_name". The model name may itself hold "/" (only the first one splits).
#include <string>
#include <string_view>

namespace zanth_inference {

struct ModelId {
    std::string provider;
    std::string name;

    // ValueError for a text without "/" or with an empty provider or model name.
    static ModelId from_string(std::string_view text);
    std::string to_string() const { return provider + "/" + name; }
};

}  // namespace zanth_inference

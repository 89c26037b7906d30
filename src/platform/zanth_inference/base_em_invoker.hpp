#pragma once
// BaseEMInvoker: turns texts into embedding vectors, one per text, in input order.
#include <string>
#include <vector>

namespace zanth_inference {

using Embedding = std::vector<float>;

class BaseEMInvoker {
public:
    virtual ~BaseEMInvoker() = default;
    virtual std::vector<Embedding> embed(const std::vector<std::string>& texts) = 0;
    virtual const std::string& model_name() const = 0;
};

}  // namespace zanth_inference

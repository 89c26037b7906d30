#pragma once
// LocalEMInvoker: a deterministic embedder that needs no network, for tests and the demo. Each
// lower-cased word (runs of letters and digits, bytes >= 0x80 counted as letters) and each pair
// of neighbouring words is hashed (FNV-1a) into one of `dimensions` buckets with a sign; the
// vector is scaled to unit length. Equal texts give equal vectors on every machine; texts that
// share words point in similar directions. Settings: model_name, dimensions (default 256).
#include "platform/zanth_inference/base_em_invoker.hpp"
#include "platform/zanth_inference/parameter_list.hpp"
#include "support/kwargs.hpp"

namespace zanth_inference {

class LocalEMInvoker : public BaseEMInvoker {
public:
    static constexpr const char* kClassName = "LocalEMInvoker";
    explicit LocalEMInvoker(const zanth_tessel::Kwargs& kwargs);
    static ParameterList parameters();

    std::vector<Embedding> embed(const std::vector<std::string>& texts) override;
    const std::string& model_name() const override { return model_name_; }
    Embedding embed_one(std::string_view text) const;

private:
    std::string model_name_;
    std::size_t dimensions_;
};

}  // namespace zanth_inference

#include "platform/zanth_datastore/data_store/http_store.hpp"

#include <fmt/format.h>

#include "platform/zanth_inference/settings.hpp"
#include "support/errors.hpp"

namespace zanth_datastore::http_store {

namespace net = zanth_tessel::net;

std::shared_ptr<net::HttpClient> client(const zanth_tessel::Kwargs& kwargs) {
    net::HttpClientOptions options;
    options.timeout = zanth_inference::settings::number(kwargs, "timeout", 30.0);
    return std::make_shared<net::HttpClient>(options);
}

std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker(const zanth_tessel::Kwargs& kwargs) {
    const auto* invoker = kwargs.object<std::shared_ptr<zanth_inference::BaseEMInvoker>>("em_invoker");
    if (!invoker || !*invoker) throw zanth_tessel::TypeError("em_invoker must be an embedding invoker");
    return *invoker;
}

std::string wire(const zanth_tessel::Value& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void append_vector(std::string& out, const std::vector<float>& vector) {
    out += '[';
    for (std::size_t i = 0; i < vector.size(); ++i) {
        if (i) out += ',';
        fmt::format_to(std::back_inserter(out), "{}", vector[i]);
    }
    out += ']';
}

}  // namespace zanth_datastore::http_store

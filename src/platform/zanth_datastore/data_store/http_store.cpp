/*
 * Builds the client and reads the embedding invoker from a store's options, and turns values and
 * vectors into JSON request text. A value is searched for packed grids first and rewritten only
 * when it holds one, then dumped; vectors skip the value tree and are written straight into the
 * caller's string.
 */
#include "platform/zanth_datastore/data_store/http_store.hpp"

#include <fmt/format.h>

#include "platform/zanth_inference/settings.hpp"
#include "support/errors.hpp"
#include "support/packed_grid.hpp"

namespace zanth_datastore::http_store {

namespace net = zanth_tessel::net;

std::shared_ptr<net::HttpClient> client(const zanth_tessel::Kwargs& kwargs) {
    net::HttpClientOptions options;
    options.timeout = zanth_inference::settings::number(kwargs, "timeout", 30.0);
    return std::make_shared<net::HttpClient>(options);
}

std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker(const zanth_tessel::Kwargs& kwargs) {
    const auto* invoker = kwargs.object<std::shared_ptr<zanth_inference::BaseEMInvoker>>("em_invoker");
    // Both pointers are tested, so an option holding an empty shared pointer is refused here too.
    if (!invoker || !*invoker) throw zanth_tessel::TypeError("em_invoker must be an embedding invoker");
    return *invoker;
}

namespace {

// Stops at the first grid found at any depth, so a value without one is dumped with no copy made.
bool holds_packed_grid(const zanth_tessel::Value& value) {
    if (zanth_tessel::PackedGrid::is_packed(value)) return true;
    if (!value.is_structured()) return false;
    for (const auto& item : value)
        if (holds_packed_grid(item)) return true;
    return false;
}

// The value with every packed grid replaced by the rows it stands for.
zanth_tessel::Value unpacked(const zanth_tessel::Value& value) {
    if (zanth_tessel::PackedGrid::is_packed(value)) return zanth_tessel::PackedGrid(value).unpack();
    if (value.is_array()) {
        zanth_tessel::Value out = zanth_tessel::Value::array();
        for (const auto& item : value) out.push_back(unpacked(item));
        return out;
    }
    if (value.is_object()) {
        zanth_tessel::Value out = zanth_tessel::Value::object();
        for (const auto& [key, item] : value.items()) out[key] = unpacked(item);
        return out;
    }
    return value;
}

}  // namespace

std::string wire(const zanth_tessel::Value& value) {
    // A table's packed grid goes out as its rows (the JSON writer here knows only plain values).
    if (holds_packed_grid(value)) return wire(unpacked(value));
    // The indent of -1 keeps the text on one line; nlohmann's default error handler would throw on
    // invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void append_vector(std::string& out, const std::vector<float>& vector) {
    out += '[';
    for (std::size_t i = 0; i < vector.size(); ++i) {
        if (i) out += ',';
        // Formatted as a float: 0.1f goes out as 0.1, where widening it to double would give
        // 0.10000000149011612.
        fmt::format_to(std::back_inserter(out), "{}", vector[i]);
    }
    out += ']';
}

}  // namespace zanth_datastore::http_store

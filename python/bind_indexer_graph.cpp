// The graph indexer package: the knowledge-graph schema validator.
#include <string>

#include "bind_indexer.hpp"
#include "core/core.hpp"
#include "zanth_tessel/indexer/graph/utils/schema_validator.hpp"

namespace py = pybind11;
using zanth_tessel::Value;

namespace zt_py {
namespace {

std::string short_type_name(py::handle object) { return py::type::of(object).attr("__name__").cast<std::string>(); }

// What the plain values cannot carry: a key that is not a str (json-style conversion would make
// it one) and a value of another sequence type (a tuple would arrive as a list). The rest of the
// checks are the library's.
void check_shape_lost_in_conversion(py::handle schema) {
    if (!py::isinstance<py::dict>(schema)) return;
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(schema)) {
        if (!py::isinstance<py::str>(key)) throw py::type_error("Entity type keys must be strings");
        if (!py::isinstance<py::list>(value))
            throw py::type_error("Relationship values must be lists, got " + short_type_name(value) + " for entity '" +
                                 key.cast<std::string>() + "'");
    }
}

void bind_schema_validator(py::module_& root) {
    py::module_ module = module_at(root, "indexer.graph.utils.schema_validator");
    module.def(
        "validate_kg_schema",
        [](const py::object& kg_validation_schema, const py::object& allowed_entity_types,
           const py::object& allowed_relation_types) {
            check_shape_lost_in_conversion(kg_validation_schema);
            // Anything but a dict fails the library's first check, whatever it holds.
            Value schema = py::isinstance<py::dict>(kg_validation_schema) ? to_value(kg_validation_schema)
                                                                          : Value::array();
            Value entities = to_value(allowed_entity_types);
            Value relations = to_value(allowed_relation_types);
            zanth_tessel::indexer::graph::utils::validate_kg_schema(schema, entities, relations);
        },
        py::arg("kg_validation_schema"), py::arg("allowed_entity_types") = py::none(),
        py::arg("allowed_relation_types") = py::none(),
        "Checks a schema {entity type: [relation types]} for its shape and, where allowed lists are given, that it "
        "uses no other types.");
}

}  // namespace

void bind_indexer_graph(py::module_& root) { bind_schema_validator(root); }

}  // namespace zt_py

/*
 * Turns a stored JSON list of elements back into records and can move their ids to a new file id.
 * load() wraps load_elements(), which checks the extension, takes the records from
 * stored_elements() and, when the `file_id` option is truthy, passes them through
 * update_elements_file_id(). reuse() and stored_elements() share one slot of records read earlier,
 * guarded by a mutex, so reuse() has to run before the load it is meant for.
 */
#include "zanth_tessel/loader/json/json_elements_loader.hpp"

#include <array>

#include "formats/text/text_decoding.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::loader {
namespace {

constexpr std::array<const char*, 5> kRelationKeys = {"chunk_id", "next_chunk", "previous_chunk", "parent_chunk",
                                                      "children_chunk"};

// One relation id moved from `former` to `replacement` when it is that id or one of its "-" ids.
Value moved_id(const Value& id, const Value& former, const Value& replacement) {
    // A null inside a relation list also ends here, because the caller skips empty values only for
    // the field as a whole.
    if (!id.is_string()) throw AttributeError("'" + py::type_name(id) + "' object has no attribute 'startswith'");
    if (!former.is_string() || !replacement.is_string())
        throw TypeError("can only concatenate str (not \"" + py::type_name(former.is_string() ? replacement : former) +
                        "\") to str");
    const auto& text = id.get_ref<const std::string&>();
    const auto& old_id = former.get_ref<const std::string&>();
    if (text == old_id) return replacement;
    // With former "f1" and replacement "g2", "f1-3" becomes "g2-3", while "f12-3" stays because
    // "2" and not "-" follows the prefix. The size test comes first so that the index after the
    // prefix is within the text.
    if (text.size() > old_id.size() && text.compare(0, old_id.size(), old_id) == 0 && text[old_id.size()] == '-')
        return replacement.get<std::string>() + text.substr(old_id.size());
    return id;
}

}  // namespace

std::vector<model::Element>& JSONElementsLoader::update_elements_file_id(std::vector<model::Element>& elements,
                                                                         const Value& new_file_id) {
    for (auto& element : elements) {
        // Taken before the next line overwrites it, since the relation ids below are matched
        // against the former id. An element without one still gets the new id, but its relations
        // are left alone.
        Value former = element.metadata.get("file_id");
        element.metadata.set("file_id", new_file_id);
        if (!py::truthy(former)) continue;
        for (const char* key : kRelationKeys) {
            Value* value = element.metadata.find(key);
            if (value == nullptr || !py::truthy(*value)) continue;
            if (value->is_array()) {
                Value moved = Value::array();
                // The list is built in full before it replaces the old one, so an id that throws
                // leaves this list as it was.
                for (const auto& id : *value) moved.push_back(moved_id(id, former, new_file_id));
                *value = std::move(moved);
            } else {
                *value = moved_id(*value, former, new_file_id);
            }
        }
    }
    return elements;
}

void JSONElementsLoader::reuse(ReadAlready read) {
    std::lock_guard<std::mutex> lock(reuse_mutex_);
    read_already_ = std::move(read);
}

std::vector<model::Element> JSONElementsLoader::stored_elements(const std::string& source) {
    {
        std::lock_guard<std::mutex> lock(reuse_mutex_);
        if (read_already_) {
            ReadAlready read = std::move(*read_already_);
            // Emptied whether or not the records fit, so a load of a different source uses up the
            // slot too. The move alone would leave the optional engaged.
            read_already_.reset();
            if (read.source == source && fs::file_stamp(source) == read.stamp) return std::move(read.elements);
        }
    }
    Value stored = json::loads(text::decode_text(fs::read_file(source), "utf-8"));
    return model::Element::from_list_dict(stored);
}

std::vector<model::Element> JSONElementsLoader::load_elements(const std::string& source, const Kwargs& kwargs) {
    // Outside the try, so an extension error does not pass through rethrow_naming_source().
    validate_file_extension(source, json_elements_loader::JSON, "JSON Elements Loader");
    try {
        std::vector<model::Element> elements = stored_elements(source);
        Value file_id = kwargs.get("file_id");
        if (py::truthy(file_id)) update_elements_file_id(elements, file_id);
        return elements;
    } catch (const Exception&) {
        rethrow_naming_source(source);
    }
}

Value JSONElementsLoader::load(const std::string& source, const Value&, const Kwargs& kwargs) {
    return model::Element::to_list_dict(load_elements(source, kwargs));
}

}  // namespace zanth_tessel::loader

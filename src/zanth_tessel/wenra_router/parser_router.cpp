/*
 * Chooses a structure parser from the source type of a list's first element. route() takes the
 * list as it stands or loads it from a JSON path, checks its whole shape, then looks the type up
 * in the table the constructor fills. Input it cannot use is logged as a warning and answered
 * through result() with UNCATEGORIZED, so apart from a call without arguments callers see a reply
 * rather than an exception.
 */
#include "zanth_tessel/wenra_router/parser_router.hpp"

#include "support/errors.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/wenra_router/json_source.hpp"

namespace zanth_tessel::wenra_router {

using model::ParserType;

ParserRouter::ParserRouter() {
    namespace st = model::element_metadata;
    source_type_to_parser_type_ = {
        {std::string(st::PDF), ParserType::PDF_PARSER},
        {std::string(st::DOCX), ParserType::DOCX_PARSER},
        {std::string(st::PPTX), ParserType::PPTX_PARSER},
        {std::string(st::XLSX), ParserType::XLSX_PARSER},
        {std::string(st::HTML), ParserType::HTML_PARSER},
        {std::string(st::CSV), ParserType::CSV_PARSER},
        {std::string(st::TXT), ParserType::TXT_PARSER},
        {std::string(st::AUDIO), ParserType::AUDIO_PARSER},
        {std::string(st::VIDEO), ParserType::VIDEO_PARSER},
        {std::string(st::IMAGE), ParserType::IMAGE_PARSER},
        {std::string(st::GOOGLE_DOCS), ParserType::GOOGLE_DOCS_PARSER},
    };
}

std::shared_ptr<zanth_tessel::logging::Logger> ParserRouter::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

Value ParserRouter::result(ParserType type) const {
    Value reply = Value::object();
    reply[std::string(model::parser_type::PARSER_TYPE_KEY)] = std::string(model::to_string(type));
    return reply;
}

namespace {

// What Element::from_list_dict accepts, without building the records: an array of mappings with
// a string "text", a string "structure" when present and a "metadata" mapping whose "source",
// "source_type" and "loaded_datetime" are strings; also the empty mapping and the empty string.
bool is_element_list(const Value& data) {
    if (data.is_object() || data.is_string()) return data.empty();
    if (!data.is_array()) return false;
    // All elements are checked although routing uses only the first, so one malformed element
    // later in the list also sends it to the conversion in route(). An empty list passes here and
    // is turned away by route()'s own emptiness test.
    for (const Value& element : data) {
        if (!element.is_object()) return false;
        auto text = element.find("text");
        if (text == element.end() || !text->is_string()) return false;
        // Absent is fine, but a present null is not a string and fails the check.
        auto structure = element.find("structure");
        if (structure != element.end() && !structure->is_string()) return false;
        auto metadata = element.find("metadata");
        if (metadata == element.end() || !metadata->is_object()) return false;
        for (const char* name : {"source", "source_type", "loaded_datetime"}) {
            auto field = metadata->find(name);
            if (field == metadata->end() || !field->is_string()) return false;
        }
    }
    return true;
}

}  // namespace

Value ParserRouter::route(const std::vector<Value>& args, const Kwargs&) {
    if (args.empty()) throw TypeError("route() missing 1 required positional argument: 'source'");
    const Value& source = args[0];
    auto log = logger();

    Value loaded;
    // A string is taken as a path, not as JSON text. `data` points at the caller's value or at
    // `loaded`, so a list passed in is not copied; `loaded` is declared outside the branch because
    // `data` refers to it until the end.
    const Value* data = &source;
    if (source.is_string()) {
        const auto& path = source.get_ref<const std::string&>();
        try {
            loaded = json_source::load(path);
        } catch (const std::exception& e) {
            log->warning("Failed to load json from '" + path + "': " + e.what());
            return result(ParserType::UNCATEGORIZED);
        }
        data = &loaded;
    }

    // Only the first element's source type is needed: the list is checked where it stands, and
    // converted into records only to word the warning when a check fails.
    if (!is_element_list(*data)) {
        try {
            (void)model::Element::from_list_dict(*data);
        } catch (const std::exception& e) {
            log->warning(std::string("Invalid loaded elements structure: ") + e.what());
            return result(ParserType::UNCATEGORIZED);
        }
    }
    // An empty object gets through is_element_list(), hence the array test beside the emptiness
    // test; both must be passed before element 0 is read below.
    if (!data->is_array() || data->empty()) {
        log->warning("Loaded elements is empty.");
        return result(ParserType::UNCATEGORIZED);
    }

    const std::string& source_type = (*data)[0]["metadata"]["source_type"].get_ref<const std::string&>();
    ParserType type = ParserType::UNCATEGORIZED;
    // A type missing from the table leaves UNCATEGORIZED in place, with the debug line below and
    // no warning.
    for (const auto& [key, parser] : source_type_to_parser_type_)
        if (key == source_type) {
            type = parser;
            break;
        }
    log->debug("Routed source_type '" + source_type + "' to parser_type '" + std::string(model::to_string(type)) + "'");
    return result(type);
}

}  // namespace zanth_tessel::wenra_router

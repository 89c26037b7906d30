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

std::shared_ptr<zanth_core::Logger> ParserRouter::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

Value ParserRouter::result(ParserType type) const {
    Value reply = Value::object();
    reply[std::string(model::parser_type::PARSER_TYPE_KEY)] = std::string(model::to_string(type));
    return reply;
}

Value ParserRouter::route(const std::vector<Value>& args, const Kwargs&) {
    if (args.empty()) throw TypeError("route() missing 1 required positional argument: 'source'");
    const Value& source = args[0];
    auto log = logger();

    Value loaded;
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

    std::vector<model::Element> elements;
    try {
        elements = model::Element::from_list_dict(*data);
    } catch (const std::exception& e) {
        log->warning(std::string("Invalid loaded elements structure: ") + e.what());
        return result(ParserType::UNCATEGORIZED);
    }
    if (elements.empty()) {
        log->warning("Loaded elements is empty.");
        return result(ParserType::UNCATEGORIZED);
    }

    std::string source_type = elements.front().metadata.source_type();
    ParserType type = ParserType::UNCATEGORIZED;
    for (const auto& [key, parser] : source_type_to_parser_type_)
        if (key == source_type) {
            type = parser;
            break;
        }
    log->debug("Routed source_type '" + source_type + "' to parser_type '" + std::string(model::to_string(type)) + "'");
    return result(type);
}

}  // namespace zanth_tessel::wenra_router

#pragma once
// The parse stage of examples/ingest: the document parsers named by --parser, run in order, or
// else the one that fits the loaded elements, chosen by the first element's source_type.
// Sources without a document parser pass through unchanged.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/kwargs.hpp"
#include "support/text.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/parser/pipeline_parser.hpp"
#include "zanth_tessel/registry/parser_registry.hpp"

namespace ingest {

// The library's parsers, made once.
inline const zanth_tessel::registry::ParserRegistry& parser_registry() {
    static const zanth_tessel::registry::ParserRegistry registry;
    return registry;
}

// The parsers of a comma-separated list of names; ValueError for an unknown name.
inline zanth_tessel::parser::PipelineParser named_parsers(const std::string& names) {
    zanth_tessel::parser::PipelineParser pipeline;
    for (const auto& raw : zanth_tessel::text::split(names, ","))
        pipeline.add_parser(parser_registry().make_parser(zanth_tessel::text::strip(raw)));
    return pipeline;
}

// The parsers of one worker, each made at its first use and reused for every later file.
class Parsers {
public:
    // The pipeline of --parser NAMES.
    zanth_tessel::parser::PipelineParser& named(const std::string& names) {
        if (!named_ || names != names_) {
            named_ = std::make_unique<zanth_tessel::parser::PipelineParser>(named_parsers(names));
            names_ = names;
        }
        return *named_;
    }
    zanth_tessel::parser::BaseParser& routed(const std::string& name) {
        auto& parser = routed_[name];
        if (!parser) parser = parser_registry().make_parser(name);
        return *parser;
    }

private:
    std::string names_;
    std::unique_ptr<zanth_tessel::parser::PipelineParser> named_;
    std::map<std::string, std::shared_ptr<zanth_tessel::parser::BaseParser>> routed_;
};

// Runs the parsers named in `names` (comma-separated; empty: the one fitting the source type) on
// `loaded` (the loader stage's elements) and returns their result. Records go from stage to
// stage; dictionaries are made only at the program's ends.
inline std::vector<zanth_tessel::model::Element> parse_elements(std::vector<zanth_tessel::model::Element> loaded,
                                                                const std::string& names, Parsers& parsers,
                                                                const zanth_tessel::Kwargs& options = {}) {
    if (!names.empty()) {
        zanth_core::LoggerManager().get_logger("ingest")->debug("parsing %d elements with %s", loaded.size(), names);
        return parsers.named(names).parse_elements(std::move(loaded), options);
    }
    if (loaded.empty()) return loaded;
    std::string name = parser_registry().routed_parser(loaded);
    if (!name.empty()) {
        zanth_core::LoggerManager().get_logger("ingest")->debug("parsing %d elements with %s", loaded.size(), name);
        return parsers.routed(name).parse_elements(std::move(loaded), options);
    }
    // Not a fault: CSV, JSON and other sources carry their structure from the loader.
    zanth_core::LoggerManager().get_logger("ingest")->debug(
        "no document parser for source type '%s'; elements left as loaded", loaded[0].metadata.source_type());
    return loaded;
}

}  // namespace ingest

#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

// PPTX sources: uncategorized elements take their structure from the slide placeholder type the
// loader wrote under `placeholder` (titles, footers; everything else is a paragraph); then every
// element with blank text is dropped.
class PPTXParser : public BaseParser {
public:
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;

protected:
    // The elements whose text is not blank, in order; logs each one dropped.
    virtual std::vector<model::Element> _remove_empty_elements(const std::vector<model::Element>& elements);

    // The logger named after the instance's class, made on first use.
    zanth_tessel::logging::Logger& logger();

private:
    std::once_flag logger_once_;
    std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::parser

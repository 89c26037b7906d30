#pragma once
// ParserRouter: which structure parser suits a list of loaded elements, read from the source
// type of the first element. The source is the element list itself or, given as a string, the
// path of a JSON file holding one. Bad input is "uncategorized" with a warning, never an error.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/model/parser_type.hpp"
#include "zanth_tessel/wenra_router/base_wenra_router.hpp"

namespace zanth_tessel::wenra_router {

class ParserRouter : public BaseWenraRouter {
public:
    ParserRouter();

    // {"parser_type": <type>} for args[0]; further arguments and every option are ignored. A
    // call without a source is a TypeError.
    Value route(const std::vector<Value>& args, const Kwargs& kwargs = {}) override;

    // Source type to parser type, in insertion order (eleven entries).
    const std::vector<std::pair<std::string, model::ParserType>>& source_type_to_parser_type() const {
        return source_type_to_parser_type_;
    }

protected:
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;

private:
    Value result(model::ParserType type) const;
    std::vector<std::pair<std::string, model::ParserType>> source_type_to_parser_type_;
};

}  // namespace zanth_tessel::wenra_router

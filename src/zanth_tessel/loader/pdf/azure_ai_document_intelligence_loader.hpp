#pragma once
// AzureAIDocumentIntelligenceLoader: a PDF's layout analysis (from the service, or a stored result
// given as `raw_output`) mapped into paragraph, table and figure elements in document order.
// Coordinates are [left, right, bottom, top] in whole points, origin at the page's top-left.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/azure_docintel/document_intelligence_client.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class AzureAIDocumentIntelligenceLoader : public BaseLoader {
public:
    static constexpr int INCH_TO_POINT = 72;
    // A table's grid may hold at most this many cells (ValueError beyond).
    static constexpr std::size_t MAX_TABLE_CELLS = 4'000'000;

    AzureAIDocumentIntelligenceLoader(std::string endpoint, std::string key,
                                      azure_docintel::ClientOptions options = {});

    // Options: `raw_output` (a stored analyze result; null or {} asks the service),
    // `original_source`; every option also goes to the merge of tables and paragraphs
    // (`is_object_inside_box_threshold`, `merge_element_with_duplicates`). `loaded_elements` is
    // not used.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    Value settings() const override;

protected:
    using Element = model::Element;
    using ElementMetadata = model::ElementMetadata;
    struct Rect {
        double x0, y0, x1, y1;
    };

    // Points per inch, read through the instance so a derived class may change it.
    virtual int inch_to_point() const { return INCH_TO_POINT; }
    // Named after the most derived class, so made on first use, once for all threads.
    zanth_tessel::logging::Logger& logger() const;

    virtual std::vector<Element> _extract_paragraphs(const Value& raw_output, const ElementMetadata& element_metadata);
    virtual Value _polygon_to_coordinates(const Value& polygon);
    virtual std::vector<Element> _extract_tables(const Value& raw_output, const ElementMetadata& element_metadata);
    virtual Rect _polygon_to_rect(const Value& polygon);
    virtual std::vector<Element> _extract_figures(const std::string& source, const Value& raw_output,
                                                  const ElementMetadata& element_metadata);
    virtual bool _is_figure_before_textual_element(const Element& figure, const Element& textual_element);
    virtual std::vector<Element> _merge_figures_with_textual_elements(std::vector<Element> textual_elements,
                                                                      std::vector<Element> figures);

private:
    std::string endpoint_;
    std::string key_;
    azure_docintel::ClientOptions options_;
    mutable std::once_flag logger_once_;
    mutable std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::loader

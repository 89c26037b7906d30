#pragma once
// PythonPPTXLoader: a presentation to text, picture, table and chart elements, slide by slide
// and, on each slide, shape by shape in document order. Every element carries the slide's
// 1-based `slide_number`; text elements add their run hyperlinks (`links`) and placeholder type
// (`placeholder`). A problem confined to one shape is logged and that shape (or the broken part
// of it) is skipped; it never ends the whole presentation.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "formats/frame/render_budget.hpp"
#include "formats/ooxml/pptx_presentation.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

namespace python_pptx_loader {
inline constexpr std::string_view UNTITLED_CHART = "Untitled Chart";
}

class PythonPPTXLoader : public BaseLoader {
public:
    explicit PythonPPTXLoader(bool include_hidden_slides = false);

    // Keyword read: `original_source`. `loaded_elements` is ignored.
    Value load(const std::string& source, const Value& loaded_elements = nullptr,
               const Kwargs& kwargs = {}) override;

    bool include_hidden_slides() const { return include_hidden_slides_; }
    Value settings() const override;

    // "[content](link)", nothing escaped or trimmed.
    static std::string convert_hyperlink_to_markdown(const std::string& content, const std::string& link);
    // The placeholder type name for a p:ph type attribute ("ctrTitle" -> "CENTER_TITLE"), or ""
    // for a type this loader does not know.
    static std::string placeholder_type_name(std::string_view type);

protected:
    // A table or chart too large to render (over `budget` or the table bound) is left out with a
    // warning.
    std::vector<model::Element> extract_shape_elements(const ooxml::PptxShape& shape,
                                                       const model::ElementMetadata& shape_metadata,
                                                       frame::RenderBudget* budget = nullptr);
    model::Element extract_text_element(const ooxml::PptxShape& text_shape, const model::ElementMetadata& text_metadata);
    std::vector<model::Element> extract_image_element(const ooxml::PptxShape& image,
                                                      const model::ElementMetadata& image_metadata);
    std::vector<std::vector<std::string>> normalize_table(const ooxml::PptxTable& table);
    // TableTooLargeError when the Markdown would pass `budget` (or the table bound); so for charts.
    model::Element extract_table_element(const ooxml::PptxTable& table, const model::ElementMetadata& table_metadata,
                                         frame::RenderBudget* budget = nullptr);
    static std::vector<std::vector<std::string>> build_raw_chart_table(const std::vector<std::string>& categories,
                                                                       const std::vector<ooxml::PptxSeries>& series_data);
    model::Element extract_chart_element(const ooxml::PptxChart& chart, const model::ElementMetadata& chart_metadata,
                                         frame::RenderBudget* budget = nullptr);

    zanth_tessel::logging::Logger& logger();

private:
    std::vector<model::Element> extract_shape_kind(const ooxml::PptxShape& shape,
                                                   const model::ElementMetadata& shape_metadata,
                                                   frame::RenderBudget* budget);

    bool include_hidden_slides_;
    std::once_flag logger_once_;
    std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::loader

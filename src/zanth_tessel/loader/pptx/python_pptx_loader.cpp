/*
 * Turns a presentation into a flat list of element dictionaries: load walks slides and shapes,
 * extract_shape_elements guards each shape against the size error, and extract_shape_kind picks
 * the extractor for its kind. Tables and charts first become grids of strings, which go into the
 * metadata as raw data and through one Markdown helper into the element's text. One render budget
 * is made per load and handed down to each rendering, so the whole file shares it. Extractors that
 * add metadata keys do so on their own copy of the slide's record, which keeps one shape's keys
 * off the next.
 */
#include "zanth_tessel/loader/pptx/python_pptx_loader.hpp"

#include <cmath>

#include "formats/frame/markdown.hpp"
#include "formats/frame/span_grid.hpp"
#include "formats/ooxml/package.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;
namespace element = model::element;
using ooxml::PptxShape;

namespace {

// Rebuilds the record from its dictionary form, so a caller can set keys for one shape while the
// slide's record goes on unchanged to the next shape.
ElementMetadata extend(const ElementMetadata& metadata) { return ElementMetadata::from_dict(metadata.to_dict()); }

// The rows a,b and c,d become [["a","b"],["c","d"]]; a grid without rows gives an empty array, not
// null.
Value grid_value(const std::vector<std::vector<std::string>>& grid) {
    Value rows = Value::array();
    for (const auto& row : grid) rows.push_back(row);
    return rows;
}

// `what` and the slide number name the table in a size error.
std::string markdown(const std::vector<std::vector<std::string>>& grid, frame::RenderBudget* budget,
                     const ElementMetadata& metadata, const char* what) {
    // Leaves before the renderer and the budget are touched, so a table without cells gives empty
    // text.
    if (grid.empty()) return {};
    Value slide = metadata.get("slide_number");
    // Gives for instance "table on slide 3"; without an integer slide number the name is just
    // "table".
    std::string name = std::string(what) + (slide.is_number_integer() ? " on slide " + py::str(slide) : std::string());
    return frame::to_markdown(frame::Frame::from_rows(grid), {.index = true, .budget = budget, .table = name});
}

// A title that is missing or only whitespace gives the untitled label, so the bracketed chart text
// built from it has no blank name.
std::string stripped_title(const ooxml::PptxChart& chart) {
    std::string title = chart.has_title ? text::strip(chart.title) : std::string();
    return title.empty() ? std::string(python_pptx_loader::UNTITLED_CHART) : title;
}

}  // namespace

PythonPPTXLoader::PythonPPTXLoader(bool include_hidden_slides) : include_hidden_slides_(include_hidden_slides) {}

// PipelineLoader builds its cache key from the loaders' settings, so an option that changes the
// elements has to be listed here, or results made under different options would share a key.
Value PythonPPTXLoader::settings() const { return {{"include_hidden_slides", include_hidden_slides_}}; }

zanth_tessel::logging::Logger& PythonPPTXLoader::logger() {
    // Made on first use (class_name() is not final in the constructor), once for all threads.
    std::call_once(logger_once_, [this] { logger_ = zanth_core::LoggerManager().get_logger(class_name()); });
    // The reference is good for the life of this loader, which holds the logger and sets it only
    // once.
    return *logger_;
}

std::string PythonPPTXLoader::convert_hyperlink_to_markdown(const std::string& content, const std::string& link) {
    return "[" + content + "](" + link + ")";
}

std::string PythonPPTXLoader::placeholder_type_name(std::string_view type) {
    // Matched exactly and with case, so "title" is found and "Title" is not.
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"title", "TITLE"},     {"ctrTitle", "CENTER_TITLE"}, {"subTitle", "SUBTITLE"},       {"body", "BODY"},
        {"obj", "OBJECT"},      {"dt", "DATE"},               {"ftr", "FOOTER"},              {"hdr", "HEADER"},
        {"sldNum", "SLIDE_NUMBER"}, {"chart", "CHART"},       {"tbl", "TABLE"},               {"clipArt", "BITMAP"},
        {"dgm", "ORG_CHART"},   {"media", "MEDIA_CLIP"},      {"sldImg", "SLIDE_IMAGE"},      {"pic", "PICTURE"}};
    for (const auto& [attr, name] : kNames)
        if (attr == type) return std::string(name);
    // Empty is the signal for "not found" that extract_text_element tests; an empty type attribute
    // ends here too.
    return {};
}

Value PythonPPTXLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    // Stands outside the try block, so an extension error leaves as it was raised instead of
    // passing through rethrow_naming_source.
    validate_file_extension(source, "PPTX", "PythonPPTX Loader");
    try {
        logger().info("Loading PPTX from source: %s, hidden slides included: %s", source,
                      include_hidden_slides_ ? "True" : "False");
        ooxml::PptxPresentation presentation(source);
        // Made once per load, so the elements of one run all carry the same load time, whichever
        // slide they come from.
        ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs),
                                                            std::string(model::element_metadata::PPTX));
        std::vector<Element> elements;
        // Lives here because the extractors only borrow a pointer to it; it spans all slides and
        // is not renewed for each.
        frame::RenderBudget budget(source);
        const auto& slides = presentation.slides();
        for (std::size_t i = 0; i < slides.size(); ++i) {
            // A skipped slide still uses up its number: with the second of three slides hidden,
            // the elements carry slide numbers 1 and 3.
            if (slides[i].hidden && !include_hidden_slides_) {
                logger().debug("Skipping hidden slide %d", static_cast<int>(i + 1));
                continue;
            }
            // Takes over just these three fields, so another key set on the base record would not
            // reach the elements.
            ElementMetadata slide_metadata(base.source(), base.source_type(), base.loaded_datetime());
            slide_metadata.set("slide_number", static_cast<std::int64_t>(i + 1));
            for (const PptxShape& shape : slides[i].shapes) {
                std::vector<Element> part = extract_shape_elements(shape, slide_metadata, &budget);
                elements.insert(elements.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
            }
        }
        return Element::to_list_dict(elements);
    } catch (const Exception&) {
        // Has to throw, as no return value follows it. Exceptions of other families, such as
        // std::bad_alloc, are not caught here and leave unchanged.
        rethrow_naming_source(source);
    }
}

std::vector<Element> PythonPPTXLoader::extract_shape_elements(const PptxShape& shape, const ElementMetadata& shape_metadata,
                                                              frame::RenderBudget* budget) {
    // Only the size error turns into an empty list; other exceptions travel on to load. The error
    // is thrown before an element has been returned, so the shape is dropped whole, its raw grid
    // included.
    try {
        return extract_shape_kind(shape, shape_metadata, budget);
    } catch (const frame::TableTooLargeError& e) {
        logger().warning("Skipping a shape: %s", e.what());
        return {};
    }
}

std::vector<Element> PythonPPTXLoader::extract_shape_kind(const PptxShape& shape, const ElementMetadata& shape_metadata,
                                                          frame::RenderBudget* budget) {
    switch (shape.kind) {
        case PptxShape::Kind::text:
            // Frames holding nothing but whitespace, such as a placeholder left blank, produce no
            // element.
            if (shape.has_text_frame && !text::strip(shape.text()).empty()) {
                logger().debug("Extracting text element.");
                return {extract_text_element(shape, shape_metadata)};
            }
            return {};
        case PptxShape::Kind::picture:
            logger().debug("Extracting image element.");
            return extract_image_element(shape, shape_metadata);
        case PptxShape::Kind::table:
            logger().debug("Extracting table element.");
            return {extract_table_element(shape.table, shape_metadata, budget)};
        case PptxShape::Kind::chart:
            logger().debug("Extracting chart element.");
            // The chart pointer is dereferenced without a test: a shape of this kind must come
            // with its chart set.
            return {extract_chart_element(*shape.chart, shape_metadata, budget)};
        case PptxShape::Kind::other:
            break;
    }
    return {};
}

// The text is put together from the runs, since links belong to runs; the paragraph's own text
// only decides whether it is blank. Blank paragraphs are dropped, so "A", " ", "B" become "A" and
// "B" on adjoining lines.
Element PythonPPTXLoader::extract_text_element(const PptxShape& text_shape, const ElementMetadata& text_metadata) {
    std::vector<std::string> lines;
    Value links = Value::array();
    for (const ooxml::PptxParagraph& paragraph : text_shape.paragraphs) {
        if (text::strip(paragraph.text).empty()) continue;
        std::string line;
        for (const ooxml::PptxRun& run : paragraph.runs) {
            // The error is tested before the address, so a link that could not be read costs only
            // the link and its run's text stays.
            if (run.hyperlink && !run.hyperlink->error.empty()) {
                logger().warning("Failed to extract hyperlink for run text '%s': %s. Falling back to plain text.",
                                 run.text, run.hyperlink->error);
                line += run.text;
            } else if (run.hyperlink && run.hyperlink->address && !run.hyperlink->address->empty()) {
                line += convert_hyperlink_to_markdown(run.text, *run.hyperlink->address);
                // Addresses are kept in run order, repeats included: two runs with the same target
                // give two entries.
                links.push_back(*run.hyperlink->address);
            } else {
                line += run.text;
            }
        }
        lines.push_back(std::move(line));
    }
    ElementMetadata metadata = extend(text_metadata);
    // Without links the key is left out, not stored as an empty array.
    if (!links.empty()) metadata.set("links", std::move(links));
    if (text_shape.is_placeholder) {
        std::string name = placeholder_type_name(text_shape.placeholder_type);
        if (name.empty()) {
            // A type outside the vocabulary loses only its placeholder key, not the text.
            logger().warning("Unknown placeholder type '%s'; the element has no placeholder key.",
                             text_shape.placeholder_type);
        } else {
            metadata.set("placeholder", name);
        }
    }
    return Element(text::join(lines, "\n"), std::move(metadata), std::string(element::UNCATEGORIZED_TEXT));
}

std::vector<Element> PythonPPTXLoader::extract_image_element(const PptxShape& image, const ElementMetadata& image_metadata) {
    // Both bad states return before any bytes are encoded. They differ in log level: a picture
    // that is not embedded is a debug message, a broken one a warning.
    if (image.image_status == PptxShape::ImageStatus::not_embedded) {
        logger().debug("Skipping picture shape: %s", image.image_error);
        return {};
    }
    if (image.image_status == PptxShape::ImageStatus::broken) {
        logger().warning("Skipping picture shape: %s", image.image_error);
        return {};
    }
    model::Media media(model::MediaType::IMAGE, digest::base64_encode(image.image), model::MediaContentType::BASE64);
    // This id is the element's text in brackets, and the media record with the image data sits in
    // the same element's metadata.
    std::string media_id = media.media_id();
    ElementMetadata metadata = extend(image_metadata);
    metadata.set("media", Value::array({media.to_dict()}));
    std::vector<Element> out;
    // A click link adds a paragraph ahead of the image element. If the link is unreadable or empty
    // only that paragraph is missing; the image still comes out.
    if (image.click) {
        if (!image.click->error.empty()) {
            logger().warning("Skipping the click hyperlink of a picture: %s", image.click->error);
        } else if (image.click->address && !image.click->address->empty()) {
            // The content already has brackets, so an id of abc gives "[[abc]](address)". The
            // metadata is copied here because the image element below still needs it.
            out.emplace_back(convert_hyperlink_to_markdown("[" + media_id + "]", *image.click->address), metadata,
                             std::string(element::PARAGRAPH));
        }
    }
    out.emplace_back("[" + media_id + "]", std::move(metadata), std::string(element::IMAGE));
    return out;
}

// Spreads merged cells over a full grid of rows by columns. Each text is stored once in a list,
// and the grid slots refer to it by index.
std::vector<std::vector<std::string>> PythonPPTXLoader::normalize_table(const ooxml::PptxTable& table) {
    const std::size_t rows = table.rows.size(), columns = table.columns;
    logger().info("Normalizing table with %d rows and %d columns.", static_cast<int>(rows), static_cast<int>(columns));
    // The reader refuses a table of more positions than this.
    frame::SpanGrid slots(rows, columns, frame::SpanGrid::Edge::refuse, ooxml::kMaxTablePositions);
    std::vector<std::string> texts;
    for (std::size_t r = 0; r < rows; ++r) {
        if (table.rows[r].size() < columns)
            logger().warning("Table row %d has %d cells for %d columns; the missing cells are empty.",
                             static_cast<int>(r + 1), static_cast<int>(table.rows[r].size()), static_cast<int>(columns));
        // Stops at the shorter of the two widths: cells past the declared columns are ignored, and
        // positions a short row lacks are never placed.
        for (std::size_t c = 0; c < columns && c < table.rows[r].size(); ++c) {
            const ooxml::PptxTableCell& cell = table.rows[r][c];
            // A covered cell lies inside another cell's span, and that cell claims its position.
            if (cell.covered()) continue;
            // Spans below 1 count as 1, so a row span of 0 with a grid span of 2 takes one row and
            // two columns.
            const long height = std::max(1L, cell.row_span), width = std::max(1L, cell.grid_span);
            if (!slots.place(static_cast<std::int64_t>(r), static_cast<std::int64_t>(c), height, width, texts.size()))
                throw IndexError("table cell at row " + std::to_string(r + 1) + ", column " + std::to_string(c + 1) +
                                 " spans past the table grid");
            // Must follow place, which was given the list's size before this push as the index of
            // this very text.
            texts.push_back(text::strip(cell.text));
        }
    }
    return slots.bounded_text_rows(texts);
}

Element PythonPPTXLoader::extract_table_element(const ooxml::PptxTable& table, const ElementMetadata& table_metadata,
                                                frame::RenderBudget* budget) {
    // Trimmed before both uses, so the raw table and the Markdown show the same cells.
    auto trimmed = trim_table_empty_cells(normalize_table(table));
    ElementMetadata metadata = extend(table_metadata);
    metadata.set("raw_table", grid_value(trimmed));
    // The slide number is read from table_metadata because the order in which arguments are
    // evaluated is not fixed, and metadata may already have been moved from.
    return Element(markdown(trimmed, budget, table_metadata, "table"), std::move(metadata),
                   std::string(element::TABLE));
}

std::vector<std::vector<std::string>> PythonPPTXLoader::build_raw_chart_table(
    const std::vector<std::string>& categories, const std::vector<ooxml::PptxSeries>& series_data) {
    std::vector<std::vector<std::string>> grid;
    std::vector<std::string> head{"Category"};
    for (const auto& s : series_data) head.push_back(s.name);
    grid.push_back(std::move(head));
    // The categories set the number of rows. A short series or a missing value leaves an empty
    // cell, and values past the last category are dropped: categories Q1 and Q2 with one value 1.5
    // give the rows Q1, "1.5" and Q2, "".
    for (std::size_t k = 0; k < categories.size(); ++k) {
        std::vector<std::string> row{categories[k]};
        for (const auto& s : series_data)
            row.push_back(k < s.values.size() && s.values[k] ? py::repr(*s.values[k]) : std::string());
        grid.push_back(std::move(row));
    }
    return grid;
}

Element PythonPPTXLoader::extract_chart_element(const ooxml::PptxChart& chart, const ElementMetadata& chart_metadata,
                                                frame::RenderBudget* budget) {
    // An unreadable chart still leaves a paragraph with its title, so its place on the slide
    // shows; it gets no chart keys.
    if (!chart.error.empty()) {
        logger().warning("Chart extraction failed: %s", chart.error);
        return Element("[Unsupported Chart: " + stripped_title(chart) + "]", chart_metadata, std::string(element::PARAGRAPH));
    }
    std::string title = stripped_title(chart);
    logger().debug("Extracting chart: %s of type %s", title, chart.type_name);
    ElementMetadata metadata = extend(chart_metadata);
    metadata.set("chart_type", chart.type_name);
    std::string text;
    if (chart.has_plot && !chart.categories.empty()) {
        // A copy, because the chart is const and nameless series get a name from their zero-based
        // position: a nameless second series becomes "Series 1".
        std::vector<ooxml::PptxSeries> series = chart.series;
        for (std::size_t i = 0; i < series.size(); ++i)
            if (series[i].name.empty()) series[i].name = "Series " + std::to_string(i);
        auto grid = build_raw_chart_table(chart.categories, series);
        text = "[Chart: " + title + "]\n" + markdown(grid, budget, chart_metadata, "chart") + "\n\nType: " + chart.type_name;
        metadata.set("raw_chart_table", grid_value(grid));
    } else {
        text = "[Chart: " + title + "]\nType: " + chart.type_name + "\n(No data or empty plot)";
        // Set even without data, so a chart that was read has this key in either case.
        metadata.set("raw_chart_table", Value::array());
    }
    return Element(std::move(text), std::move(metadata), std::string(element::PARAGRAPH));
}

}  // namespace zanth_tessel::loader

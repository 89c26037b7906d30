#pragma once
// A presentation read slide by slide: each slide's hidden flag and the top-level shapes of its
// shape tree in document order, with what the loaders need of each kind of shape (text
// paragraphs and runs with their click hyperlinks, placeholder types, picture bytes, table
// cells with their spans, chart titles, types, categories and series). Problems confined to
// one shape (a broken relationship, a chart that cannot be read) are recorded on that shape
// and never stop the reading of the presentation.
//
// A chart part is read once however many frames show it, and its caches hold the points the
// part holds, whatever count it claims. Every frame still counts its chart's cells against the
// caps: the grid the loader makes is per frame.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/ooxml/package_limits.hpp"

namespace zanth_tessel::ooxml {

struct PptxHyperlink {
    std::optional<std::string> address;  // the relationship target as stored
    std::string error;                   // why the address cannot be read; "" when it can
};

// Grid positions of the chart tables of one presentation, each frame counting its chart again:
// a small chart part shown by many frames must not buy an unbounded number of cells. As many as
// one table may hold; a frame past it reads as a chart that cannot be read.
inline constexpr std::size_t kMaxChartPositions = 1'000'000;

struct PptxRun {
    std::string text;
    std::optional<PptxHyperlink> hyperlink;  // present when the run has a click hyperlink
};

struct PptxParagraph {
    std::string text;  // runs and fields in order, a line break as "\v"
    std::vector<PptxRun> runs;  // text runs, and each line break as a run of "\v"
};

struct PptxTableCell {
    std::string text;  // paragraphs joined by "\n"
    long grid_span = 1;
    long row_span = 1;
    bool h_merge = false;
    bool v_merge = false;

    // A position a merge covers that starts no span of its own: it shows its origin's text.
    bool covered() const {
        const bool origin = (grid_span > 1 && !v_merge) || (row_span > 1 && !h_merge);
        return !origin && (h_merge || v_merge);
    }
};

struct PptxTable {
    std::size_t columns = 0;                          // a:gridCol count
    std::vector<std::vector<PptxTableCell>> rows;     // the a:tc of each a:tr
};

struct PptxSeries {
    std::string name;                            // "" when it has none
    std::vector<std::optional<double>> values;   // up to the last cached point (and the cached point count)
};

struct PptxChart {
    bool has_title = false;
    std::string title;      // the title's rich text paragraphs joined by "\n"
    std::string error;      // why the chart cannot be read; "" when it can
    std::string type_name;  // COLUMN_CLUSTERED, LINE_MARKERS, PIE, ...
    bool has_plot = false;
    // Of the first plot: up to the cached point count, and no further than the last point any
    // cache of the plot holds (a trailing row that no cache has a point for is left out).
    std::vector<std::string> categories;
    std::vector<PptxSeries> series;       // of the first plot, in c:order order

    // The chart table's grid positions and cell text (values as their Python repr), what each
    // frame showing the chart counts against the caps.
    std::size_t positions() const;
    std::size_t cell_characters = 0;
};

struct PptxShape {
    enum class Kind { text, picture, table, chart, other };
    Kind kind = Kind::other;

    // Kind::text (p:sp): the text body, when it has one, and the placeholder.
    bool has_text_frame = false;
    std::vector<PptxParagraph> paragraphs;
    bool is_placeholder = false;
    std::string placeholder_type;  // the p:ph type attribute; "obj" when absent

    // Kind::picture: the image bytes, or why there are none.
    enum class ImageStatus { ok, not_embedded, broken };
    ImageStatus image_status = ImageStatus::ok;
    std::string image;
    std::string image_error;
    std::optional<PptxHyperlink> click;

    PptxTable table;                          // Kind::table
    std::shared_ptr<const PptxChart> chart;   // Kind::chart: shared by the frames showing one chart part

    // The shape text: its paragraphs' texts joined by "\n".
    std::string text() const;
};

struct PptxSlide {
    bool hidden = false;  // p:sld/@show is "0"
    std::vector<PptxShape> shapes;
};

class PptxPresentation {
public:
    // FileNotFoundError, or ValueError naming the file for a damaged package, a missing part,
    // malformed XML or a package that is no presentation.
    explicit PptxPresentation(const std::string& path, PackageLimits limits = {});

    const std::vector<PptxSlide>& slides() const { return slides_; }

private:
    std::vector<PptxSlide> slides_;
};

}  // namespace zanth_tessel::ooxml

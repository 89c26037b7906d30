/*
 * Turns a presentation package into a list of slides, in the order the main part's slide list
 * names them, with text, tables, pictures and charts copied out of the XML. The constructor runs
 * one SlideReader per slide, which dispatches on the element names in the slide's shape tree and
 * flattens each match into one shape. The package, the output budget and the chart shelf are
 * shared by all these readers, so size caps add up over the whole presentation and a chart part
 * shown in several frames is parsed once. A broken chart, picture or hyperlink is recorded in the
 * result, while a breached package limit ends the load.
 */
#include "formats/ooxml/pptx_presentation.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "formats/ooxml/namespaces.hpp"
#include "formats/ooxml/package.hpp"
#include "formats/ooxml/xstring.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"

namespace zanth_tessel::ooxml {

namespace {

// The whole string must be a number: "12" gives 12, while a missing value, an empty one or "12px"
// gives the fallback. A number beyond the range of long comes back as the nearest limit, so
// callers clamp or range-check what they get.
long parse_long(const std::optional<std::string>& value, long fallback) {
    if (!value || value->empty()) return fallback;
    char* end = nullptr;
    long n = std::strtol(value->c_str(), &end, 10);
    if (*end != '\0') return fallback;
    return n;
}

// The text of a run or field: its a:t with the Office escapes of characters XML cannot hold
// decoded.
std::string drawing_text(const xmlNode* run) { return decode_xstring(xml::text(xml::child(run, ns::A, "t"))); }

// Fills only the paragraph's text; text_shape adds the runs. Field text is part of it, and a line
// break becomes a vertical tab, which keeps it apart from the newline that joins paragraphs.
PptxParagraph read_paragraph(const xmlNode* p) {
    PptxParagraph out;
    for (const xmlNode* c = p->children; c; c = c->next) {
        if (xml::is(c, ns::A, "r") || xml::is(c, ns::A, "fld")) {
            out.text += drawing_text(c);
        } else if (xml::is(c, ns::A, "br")) {
            out.text += '\v';
        }
    }
    return out;
}

// Joins on a flag rather than on whether the output is empty, so that a leading empty paragraph
// keeps its newline: paragraphs "" and "a" give "\na".
std::string text_body_text(const xmlNode* body) {
    std::string out;
    bool first = true;
    for (const xmlNode* p : xml::children(body, ns::A, "p")) {
        if (!first) out += '\n';
        out += read_paragraph(p).text;
        first = false;
    }
    return out;
}

// Depth first in document order: a child's whole subtree is searched before its next sibling. A
// null node gives null.
const xmlNode* find_descendant(const xmlNode* node, std::string_view ns, std::string_view local) {
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (xml::is(c, ns, local)) return c;
        if (const xmlNode* found = find_descendant(c, ns, local)) return found;
    }
    return nullptr;
}

// Looks at the series directly under the plot; a plot without series matches nothing.
bool any_series_matches(const xmlNode* plot, const std::function<bool(const xmlNode*)>& test) {
    for (const xmlNode* ser : xml::children(plot, ns::C, "ser"))
        if (test(ser)) return true;
    return false;
}

// True only for an explicit marker symbol of "none". A series that says nothing about markers
// counts as having them.
bool series_without_markers(const xmlNode* ser) {
    const xmlNode* symbol = xml::path(ser, ns::C, {"marker", "symbol"});
    return symbol && xml::attr(symbol, "val").value_or("") == "none";
}

// The fallback stands in both for a missing child element and for a child without a val attribute.
std::string val_of(const xmlNode* plot, std::string_view child, std::string fallback) {
    const xmlNode* n = xml::child(plot, ns::C, child);
    return n ? xml::attr(n, "val").value_or(fallback) : fallback;
}

// Any other grouping, such as "standard", leaves the base name as it is; "AREA" with
// "percentStacked" becomes "AREA_STACKED_100".
std::string grouped(const std::string& base, const std::string& grouping) {
    if (grouping == "stacked") return base + "_STACKED";
    if (grouping == "percentStacked") return base + "_STACKED_100";
    return base;
}

// The chart type name of a plot element, after the Office chart-type names.
std::string chart_type_of(const xmlNode* plot) {
    std::string_view kind = xml::local_name(plot);
    // With an empty leaf the presence of the child in one series is enough. Otherwise its val
    // decides: "0" is off, and a missing val is on, so a bare bubble3D element counts as set.
    auto has = [&](std::string_view path_child, std::string_view leaf) {
        return any_series_matches(plot, [&](const xmlNode* ser) {
            const xmlNode* n = xml::child(ser, ns::C, path_child);
            return leaf.empty() ? n != nullptr : (n && xml::attr(n, "val").value_or("1") != "0");
        });
    };
    if (kind == "areaChart") return grouped("AREA", val_of(plot, "grouping", "standard"));
    if (kind == "area3DChart") return grouped("THREE_D_AREA", val_of(plot, "grouping", "standard"));
    if (kind == "barChart") {
        // Direction defaults to columns and grouping to clustered, so a bar chart that states
        // neither is COLUMN_CLUSTERED. The suffix is added here because grouped() returns the bare
        // base for "clustered".
        std::string base = val_of(plot, "barDir", "col") == "bar" ? "BAR" : "COLUMN";
        std::string grouping = val_of(plot, "grouping", "clustered");
        if (grouping == "stacked" || grouping == "percentStacked") return grouped(base, grouping);
        return base + "_CLUSTERED";
    }
    if (kind == "bubbleChart") return has("bubble3D", "val") ? "BUBBLE_THREE_D_EFFECT" : "BUBBLE";
    if (kind == "doughnutChart") return has("explosion", "") ? "DOUGHNUT_EXPLODED" : "DOUGHNUT";
    if (kind == "pieChart") return has("explosion", "") ? "PIE_EXPLODED" : "PIE";
    if (kind == "lineChart") {
        // One series with its markers switched off is enough to name the whole chart LINE.
        bool markers = !any_series_matches(plot, series_without_markers);
        return grouped(markers ? "LINE_MARKERS" : "LINE", val_of(plot, "grouping", "standard"));
    }
    if (kind == "radarChart") {
        if (val_of(plot, "radarStyle", "standard") == "filled") return "RADAR_FILLED";
        return any_series_matches(plot, series_without_markers) ? "RADAR" : "RADAR_MARKERS";
    }
    if (kind == "scatterChart") {
        std::string style = val_of(plot, "scatterStyle", "marker");
        bool no_markers = any_series_matches(plot, series_without_markers);
        if (style == "lineMarker") {
            // An unfilled line on a single series makes the chart a plain scatter, whatever its
            // markers are, so this is tested before the marker variants.
            bool no_line = any_series_matches(plot, [](const xmlNode* ser) {
                return xml::path(ser, ns::C, {"spPr"}) &&
                       xml::path(xml::path(ser, ns::C, {"spPr"}), ns::A, {"ln", "noFill"});
            });
            if (no_line) return "XY_SCATTER";
            return no_markers ? "XY_SCATTER_LINES_NO_MARKERS" : "XY_SCATTER_LINES";
        }
        if (style == "smoothMarker") return no_markers ? "XY_SCATTER_SMOOTH_NO_MARKERS" : "XY_SCATTER_SMOOTH";
        return "XY_SCATTER";
    }
    // Also reached by plots that is_plot accepts but no branch above names, such as bar3DChart or
    // stockChart. read_chart turns the exception into the chart's error text.
    throw ValueError("unsupported chart type " + std::string(kind));
}

// Accepts more kinds than chart_type_of can name. A chart whose first plot is one of those extra
// kinds is thus reported as unsupported, rather than being described by a later plot.
bool is_plot(const xmlNode* n) {
    static constexpr std::string_view kPlots[] = {
        "areaChart",   "area3DChart", "barChart",    "bar3DChart",    "bubbleChart",     "doughnutChart",
        "lineChart",   "line3DChart", "ofPieChart",  "pie3DChart",    "pieChart",        "radarChart",
        "scatterChart", "stockChart", "surfaceChart", "surface3DChart"};
    if (xml::ns_uri(n) != ns::C) return false;
    return std::find(std::begin(kPlots), std::end(kPlots), xml::local_name(n)) != std::end(kPlots);
}

// The cache (c:strCache, c:numCache, the first level of c:multiLvlStrCache, or a literal)
// behind a data reference such as c:cat or c:val.
const xmlNode* point_cache(const xmlNode* data) {
    // Searches two levels: a literal sits directly under the data reference, a cache one level
    // deeper, inside the reference element. The first match wins, and null means no data, which
    // points() reads as an empty cache.
    for (const xmlNode* ref : xml::elements(data)) {
        std::string_view name = xml::local_name(ref);
        if (name == "strLit" || name == "numLit") return ref;
        for (const xmlNode* cache : xml::elements(ref)) {
            std::string_view cname = xml::local_name(cache);
            if (cname == "strCache" || cname == "numCache") return cache;
            if (cname == "multiLvlStrCache") return xml::child(cache, ns::C, "lvl");
        }
    }
    return nullptr;
}

// The texts of the c:pt elements of a cache, by index: up to the cached point count and no
// further than the last point present (the count is untrusted; a few bytes may claim billions);
// nullopt for a point without a value.
struct PointCache {
    // Can be shorter than the declared count, since it ends at the highest index present. Gaps
    // before that index are nullopt.
    std::vector<std::optional<std::string>> points;
    std::size_t declared = 0;  // c:ptCount
};

// `slots` counts the points of every cache of one chart read so far, bounded as the cells of one
// table: a point far ahead costs every slot before it.
PointCache points(const xmlNode* cache, std::size_t& slots) {
    PointCache out;
    if (!cache) return out;
    // A missing, unreadable or non-positive count yields no points at all, even if point elements
    // follow.
    long count = parse_long(xml::attr(xml::child(cache, ns::C, "ptCount"), "val"), 0);
    if (count <= 0) return out;
    out.declared = static_cast<std::size_t>(count);
    const auto pts = xml::children(cache, ns::C, "pt");
    for (const xmlNode* pt : pts) {
        long idx = parse_long(xml::attr(pt, "idx"), -1);
        // A point with a missing or unreadable index gets -1 here and is dropped, as is one at or
        // past the declared count.
        if (idx < 0 || idx >= count) continue;
        const auto slot = static_cast<std::size_t>(idx);
        if (slot >= out.points.size()) {
            // Growth is charged before memory is taken. With 3 slots held, a point at index 9 adds
            // 7. The subtraction below cannot wrap, because slots grows only after passing this
            // same test.
            const std::size_t added = slot + 1 - out.points.size();
            if (added > kMaxTablePositions - slots)
                throw ValueError("chart data larger than " + std::to_string(kMaxTablePositions) +
                                 " cells, the limit for one table");
            slots += added;
            out.points.resize(slot + 1);
        }
        // Points may come in any order. A repeated index overwrites the earlier text, and a point
        // without a value leaves its slot untouched.
        if (const xmlNode* v = xml::child(pt, ns::C, "v")) out.points[slot] = decode_xstring(xml::text(v));
    }
    return out;
}

// Trailing spaces are tolerated, but empty text or other trailing characters throw: "12 " is 12,
// "12a" is an error.
double parse_number(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    while (*end == ' ') ++end;
    if (end == begin || *end != '\0') throw ValueError("could not convert string to float: '" + text + "'");
    return d;
}

// The characters of the chart table the loader makes: the "Category" heading, series names (a
// default "Series <i>" for one without), category labels and each value as Python prints it.
std::size_t chart_cell_characters(const PptxChart& chart) {
    // The title is counted as well as the table cells.
    std::size_t total = chart.title.size() + std::string_view("Category").size();
    for (std::size_t i = 0; i < chart.series.size(); ++i) {
        const PptxSeries& series = chart.series[i];
        // 7 is the length of "Series " with its space, so an unnamed series at index 12 counts 9
        // characters.
        total += series.name.empty() ? 7 + std::to_string(i).size() : series.name.size();
        // Values beyond the last category have no row in the table and are not counted.
        const std::size_t shown = std::min(series.values.size(), chart.categories.size());
        for (std::size_t k = 0; k < shown; ++k)
            if (series.values[k]) total += py::repr(*series.values[k]).size();
    }
    for (const std::string& label : chart.categories) total += label.size();
    return total;
}

// Throws on the first thing it cannot use, leaving the chart partly filled; read_chart keeps that
// object and adds the error. The title must be set before the call, because the character count at
// the end includes it.
void read_chart_data(const xmlNode* chart_space, PptxChart& chart) {
    const xmlNode* c = xml::child(chart_space, ns::C, "chart");
    if (!c) throw ValueError("chart part has no chart");
    const xmlNode* plot_area = xml::child(c, ns::C, "plotArea");
    const xmlNode* first_plot = nullptr;
    for (const xmlNode* n : xml::elements(plot_area))
        if (is_plot(n)) {
            first_plot = n;
            break;
        }
    if (!first_plot) throw IndexError("chart has no plot");
    // Comes before has_plot is set, so a chart of an unsupported type stays without a plot and
    // takes up no table positions.
    chart.type_name = chart_type_of(first_plot);
    chart.has_plot = true;
    auto sers = xml::children(first_plot, ns::C, "ser");
    std::size_t slots = 0;
    PointCache categories;
    // Categories come from the first series in document order, so they must be read before the
    // sort below can move another series to the front.
    if (!sers.empty()) categories = points(point_cache(xml::child(sers.front(), ns::C, "cat")), slots);
    // Series are shown by their order value, with a missing one taken as 0. The stable sort keeps
    // document order among equal values.
    std::stable_sort(sers.begin(), sers.end(), [](const xmlNode* a, const xmlNode* b) {
        return parse_long(xml::attr(xml::child(a, ns::C, "order"), "val"), 0) <
               parse_long(xml::attr(xml::child(b, ns::C, "order"), "val"), 0);
    });
    std::size_t last_row = categories.points.size();
    for (const xmlNode* ser : sers) {
        PptxSeries series;
        if (const xmlNode* tx = xml::child(ser, ns::C, "tx")) {
            // The name is the first cached point at whatever depth under the series text, because
            // reference and cache elements lie in between. Without one the name stays empty.
            if (const xmlNode* pt = find_descendant(tx, ns::C, "pt"))
                if (const xmlNode* v = xml::child(pt, ns::C, "v")) series.name = decode_xstring(xml::text(v));
        }
        // A missing point stays as a gap, but text that is not a number throws and makes the whole
        // chart unreadable. All series share the slots counter with the categories.
        for (const auto& value : points(point_cache(xml::child(ser, ns::C, "val")), slots).points)
            series.values.push_back(value ? std::optional<double>(parse_number(*value)) : std::nullopt);
        last_row = std::max(last_row, series.values.size());
        chart.series.push_back(std::move(series));
    }
    // One row per category up to the cached count, where some cache of the plot has a point.
    const std::size_t rows = std::min(categories.declared, last_row);
    // Tests (series + 1) * (rows + 1) against the limit by division, so that the product cannot
    // overflow. The extra one on each side is the heading row and the label column.
    if (rows && (chart.series.size() + 1) > kMaxTablePositions / (rows + 1))
        throw ValueError("chart table larger than " + std::to_string(kMaxTablePositions) + " cells");
    chart.categories.reserve(rows);
    // Rows without a cached label get an empty one. With 5 categories declared, 2 labels cached
    // and a longest series of 4 values there are 4 rows, the last two unlabelled. Without a
    // declared category count there are no rows, however many values exist.
    for (std::size_t k = 0; k < rows; ++k)
        chart.categories.push_back(k < categories.points.size() ? categories.points[k].value_or("") : std::string());
    chart.cell_characters = chart_cell_characters(chart);
}

// The chart parts read so far, for every frame that shows one, and the table cells the frames
// have shown.
struct ChartShelf {
    // A chart that failed to parse is kept here too, with its error, so later frames do not read
    // it again.
    std::map<std::string, std::shared_ptr<const PptxChart>> parts;  // by lower-cased part name
    // Grows with every showing, so a chart in three frames counts three times although it is
    // parsed once.
    std::size_t positions = 0;
};

// Lives for one slide. It borrows the package, budget and shelf by reference, so they must outlive
// it.
class SlideReader {
public:
    SlideReader(Package& package, std::string part, OutputBudget& budget, ChartShelf& charts)
        : package_(package), part_(std::move(part)), budget_(budget), charts_(charts) {}

    PptxSlide read() {
        XmlDocument doc = package_.read_xml(part_);
        if (!xml::is(doc.root(), ns::P, "sld")) throw ValueError(package_.label(part_) + ": not a slide");
        PptxSlide slide;
        // Only an explicit "0" hides a slide; one without the attribute is visible.
        slide.hidden = xml::attr(doc.root(), "show").value_or("") == "0";
        const xmlNode* tree = xml::path(doc.root(), ns::P, {"cSld", "spTree"});
        for (const xmlNode* n : xml::elements(tree)) {
            if (xml::ns_uri(n) != ns::P) continue;
            std::string_view name = xml::local_name(n);
            if (name == "sp") {
                slide.shapes.push_back(text_shape(n));
                // Only text shapes are charged here. Tables and charts charge their own text while
                // they are being read, so charging them again would count it twice.
                budget_.add_characters(slide.shapes.back().text().size(), package_, part_);
            }
            else if (name == "pic") slide.shapes.push_back(picture(n));
            else if (name == "graphicFrame") slide.shapes.push_back(graphic_frame(n));
            else if (name == "grpSp" || name == "cxnSp" || name == "contentPart") slide.shapes.emplace_back();
        }
        return slide;
    }

private:
    // Never fails the slide for a missing id or relationship: the reason goes into the link's
    // error. The address is the target as stored, not resolved to a part name.
    PptxHyperlink hyperlink(const xmlNode* hlink) {
        PptxHyperlink link;
        auto id = xml::attr(hlink, ns::R, "id");
        if (!id || id->empty()) {
            link.error = "hyperlink has no relationship id";
            return link;
        }
        const Relationship* rel = package_.relationship(part_, *id);
        if (!rel) {
            link.error = "no relationship " + *id + " in " + part_;
            return link;
        }
        link.address = rel->target;
        return link;
    }

    PptxShape text_shape(const xmlNode* sp) {
        PptxShape shape;
        shape.kind = PptxShape::Kind::text;
        if (const xmlNode* ph = xml::path(sp, ns::P, {"nvSpPr", "nvPr", "ph"})) {
            shape.is_placeholder = true;
            // A placeholder without a type attribute is of type "obj".
            shape.placeholder_type = xml::attr(ph, "type").value_or("obj");
        }
        const xmlNode* body = xml::child(sp, ns::P, "txBody");
        shape.has_text_frame = body != nullptr;
        for (const xmlNode* p : xml::children(body, ns::A, "p")) {
            // This holds the full text. The loop below walks the same children again to split it
            // into runs, where a line break is a run of its own and a field gets none.
            PptxParagraph paragraph = read_paragraph(p);
            for (const xmlNode* c = p->children; c; c = c->next) {
                PptxRun run;
                if (xml::is(c, ns::A, "r")) {
                    run.text = drawing_text(c);
                    if (const xmlNode* h = xml::path(c, ns::A, {"rPr", "hlinkClick"})) run.hyperlink = hyperlink(h);
                } else if (xml::is(c, ns::A, "br")) {
                    run.text = "\v";  // the words on either side of a line break stay apart
                } else {
                    continue;
                }
                paragraph.runs.push_back(std::move(run));
            }
            shape.paragraphs.push_back(std::move(paragraph));
        }
        return shape;
    }

    // Problems with finding the image end up in the shape's status: not_embedded when there is no
    // embedded image or it is linked from outside, broken when the relationship or the part is
    // missing.
    PptxShape picture(const xmlNode* pic) {
        PptxShape shape;
        if (xml::path(pic, ns::P, {"nvPicPr", "nvPr"}) &&
            xml::child(xml::path(pic, ns::P, {"nvPicPr", "nvPr"}), ns::A, "videoFile"))
            return shape;  // a movie
        shape.kind = PptxShape::Kind::picture;
        if (const xmlNode* pr = xml::path(pic, ns::P, {"nvPicPr", "cNvPr"}))
            if (const xmlNode* h = xml::child(pr, ns::A, "hlinkClick")) {
                auto id = xml::attr(h, ns::R, "id");
                // A click action without a relationship (a jump to another slide) is no link.
                if (id && !id->empty()) shape.click = hyperlink(h);
            }
        const xmlNode* blip = xml::path(xml::child(pic, ns::P, "blipFill"), ns::A, {"blip"});
        auto embed = blip ? xml::attr(blip, ns::R, "embed") : std::nullopt;
        if (!embed || embed->empty()) {
            shape.image_status = PptxShape::ImageStatus::not_embedded;
            shape.image_error = "no embedded image";
            return shape;
        }
        const Relationship* rel = package_.relationship(part_, *embed);
        if (!rel) {
            shape.image_status = PptxShape::ImageStatus::broken;
            shape.image_error = "no relationship " + *embed + " in " + part_;
            return shape;
        }
        if (rel->external) {
            shape.image_status = PptxShape::ImageStatus::not_embedded;
            shape.image_error = "image is linked, not embedded";
            return shape;
        }
        std::string target = Package::resolve(part_, rel->target);
        // Checked before reading because read() throws for a missing part, which would lose the
        // whole slide instead of marking one picture. Other read errors, such as an exceeded
        // limit, still propagate.
        if (!package_.has_part(target)) {
            shape.image_status = PptxShape::ImageStatus::broken;
            shape.image_error = "missing image part " + target;
            return shape;
        }
        shape.image = package_.read(target);
        return shape;
    }

    PptxShape graphic_frame(const xmlNode* frame) {
        PptxShape shape;
        const xmlNode* data = xml::path(frame, ns::A, {"graphic", "graphicData"});
        if (!data) data = xml::path(xml::child(frame, ns::A, "graphic"), ns::A, {"graphicData"});
        std::string uri = data ? xml::attr(data, "uri").value_or("") : "";
        // The URI selects the kind of content. Under another URI, or without the expected child
        // element, the shape keeps its default kind.
        if (uri == ns::TABLE_URI) {
            if (const xmlNode* tbl = xml::child(data, ns::A, "tbl")) {
                shape.kind = PptxShape::Kind::table;
                shape.table = table(tbl);
            }
        } else if (uri == ns::CHART_URI) {
            if (const xmlNode* ref = xml::child(data, ns::C, "chart")) {
                shape.kind = PptxShape::Kind::chart;
                shape.chart = chart(ref);
            }
        }
        return shape;
    }

    PptxTable table(const xmlNode* tbl) {
        PptxTable out;
        // The width comes from the declared grid, not from the cells, and merged_characters
        // ignores cells beyond it.
        out.columns = xml::children(xml::child(tbl, ns::A, "tblGrid"), ns::A, "gridCol").size();
        for (const xmlNode* tr : xml::children(tbl, ns::A, "tr")) {
            std::vector<PptxTableCell> row;
            for (const xmlNode* tc : xml::children(tr, ns::A, "tc")) {
                PptxTableCell cell;
                cell.text = text_body_text(xml::child(tc, ns::A, "txBody"));
                // Spans are stored as given, with 1 for a missing or unreadable one;
                // merged_characters clamps its own copies to the table.
                cell.grid_span = parse_long(xml::attr(tc, "gridSpan"), 1);
                cell.row_span = parse_long(xml::attr(tc, "rowSpan"), 1);
                cell.h_merge = xml::on_off(xml::attr(tc, "hMerge"), false);
                cell.v_merge = xml::on_off(xml::attr(tc, "vMerge"), false);
                row.push_back(std::move(cell));
            }
            out.rows.push_back(std::move(row));
        }
        // The grid the loaders fill is rows x grid columns, whatever the cells hold.
        if (out.columns && out.rows.size() > kMaxTablePositions / out.columns)
            throw ValueError(package_.label(part_) + ": table larger than " + std::to_string(kMaxTablePositions) +
                             " cells");
        // Must follow the grid check above, since merged_characters relies on the number of
        // positions being bounded.
        budget_.add_characters(merged_characters(out), package_, part_);
        return out;
    }

    // The characters of the table once the loaders repeat a merged cell's text over every grid
    // position it covers.
    std::size_t merged_characters(const PptxTable& table) const {
        std::size_t total = 0;
        const std::size_t rows = table.rows.size();
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < table.columns && c < table.rows[r].size(); ++c) {
                const PptxTableCell& cell = table.rows[r][c];
                // A covered cell lies under another cell's span, and its positions are already
                // counted there.
                if (cell.covered()) continue;
                // Spans are clamped to between 1 and what is left of the table. In a table of 3
                // rows and 2 columns, a 10-character cell in the second row's first column, with
                // row span 5 and grid span 2, covers 2 x 2 positions and counts 40.
                std::size_t height = std::min<std::size_t>(static_cast<std::size_t>(std::max(1L, cell.row_span)), rows - r);
                std::size_t width =
                    std::min<std::size_t>(static_cast<std::size_t>(std::max(1L, cell.grid_span)), table.columns - c);
                // Positions are capped above, so this product cannot overflow.
                total += cell.text.size() * height * width;
                // Tested after each cell, so the sum stops soon after passing the cap.
                if (total > kMaxTableCharacters)
                    throw PackageLimitError(package_.label(part_) + ": a table would hold more than " +
                                            std::to_string(kMaxTableCharacters) +
                                            " characters once merged cells are repeated, the limit for one table");
            }
        }
        return total;
    }

    // A reference that leads nowhere gives this frame a chart of its own holding just the error.
    // It is not put on the shelf, as there is no part name to file it under.
    std::shared_ptr<const PptxChart> chart(const xmlNode* ref) {
        std::string target;
        try {
            auto id = xml::attr(ref, ns::R, "id");
            const Relationship* rel = id ? package_.relationship(part_, *id) : nullptr;
            if (!rel || rel->external) throw KeyError("no chart relationship " + id.value_or("") + " in " + part_);
            target = Package::resolve(part_, rel->target);
        } catch (const PackageLimitError&) {
            // PackageLimitError is itself a ValueError, so it needs its own handler ahead of the
            // general one, which would otherwise turn it into a chart error.
            throw;
        } catch (const std::exception& e) {
            auto out = std::make_shared<PptxChart>();
            out->error = e.what();
            return out;
        }
        // Part names compare without regard to ASCII case.
        std::shared_ptr<const PptxChart>& shared = charts_.parts[text::ascii_lower(target)];
        // The lookup leaves a null entry for a new name, which marks the chart as not read yet;
        // read_chart then returns an object even for a chart it cannot parse.
        if (!shared) shared = read_chart(target);
        return charge_chart(shared);
    }

    std::shared_ptr<const PptxChart> read_chart(const std::string& target) {
        auto out = std::make_shared<PptxChart>();
        try {
            XmlDocument doc = package_.read_xml(target);
            if (const xmlNode* title = xml::path(doc.root(), ns::C, {"chart", "title"})) {
                // Read before the chart data, so a chart whose data fails still has its title.
                out->has_title = true;
                out->title = text_body_text(xml::path(title, ns::C, {"tx", "rich"}));
            }
            read_chart_data(doc.root(), *out);
        } catch (const PackageLimitError&) {
            throw;
        } catch (const std::exception& e) {
            out->error = e.what();
        }
        return out;
    }

    // Counts one frame's showing of `chart` against the caps: its cells against the charts of the
    // presentation (past them the frame reads as a chart that cannot be read) and its text
    // against the document's.
    std::shared_ptr<const PptxChart> charge_chart(const std::shared_ptr<const PptxChart>& chart) {
        // A chart that could not be read makes no table and costs nothing.
        if (!chart->error.empty()) return chart;
        const std::size_t positions = chart->positions();
        // Cannot wrap, because the running total grows only by amounts that passed this test.
        if (positions > kMaxChartPositions - charts_.positions) {
            // The shelf's chart is shared with frames that already show it, so the refusal needs a
            // new object. Nothing is added to the total, and a smaller chart later may still fit.
            auto refused = std::make_shared<PptxChart>();
            refused->has_title = chart->has_title;
            refused->title = chart->title;
            refused->error = package_.label(part_) + ": the charts shown would hold more than " +
                             std::to_string(kMaxChartPositions) + " table cells, the limit for one presentation";
            return refused;
        }
        charts_.positions += positions;
        budget_.add_characters(chart->cell_characters, package_, part_);
        return chart;
    }

    Package& package_;
    std::string part_;
    OutputBudget& budget_;
    ChartShelf& charts_;
};

}  // namespace

// Counts the heading row and the label column: 4 categories and 2 series take 5 x 3 = 15 cells. A
// chart without categories takes none.
std::size_t PptxChart::positions() const {
    if (!has_plot || categories.empty()) return 0;
    return (categories.size() + 1) * (series.size() + 1);
}

std::string PptxShape::text() const {
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i) out += '\n';
        out += paragraphs[i].text;
    }
    return out;
}

// The package is open only during construction; what the slides need is copied into them.
PptxPresentation::PptxPresentation(const std::string& path, PackageLimits limits) {
    Package package(path, limits);
    std::string main = package.main_part("officeDocument");
    XmlDocument doc = package.read_xml(main);
    if (!xml::is(doc.root(), ns::P, "presentation")) throw ValueError(path + ": not a presentation");
    // Declared outside the loop so that the caps span all slides and charts are shared between
    // them.
    OutputBudget budget;
    ChartShelf charts;
    for (const xmlNode* id : xml::children(xml::child(doc.root(), ns::P, "sldIdLst"), ns::P, "sldId")) {
        auto rid = xml::attr(id, ns::R, "id");
        const Relationship* rel = rid ? package.relationship(main, *rid) : nullptr;
        // A slide whose relationship is missing or external stops the whole load, so the slide
        // list never silently skips an entry.
        if (!rel || rel->external) throw ValueError(package.label(main) + ": broken slide relationship " + rid.value_or(""));
        slides_.push_back(SlideReader(package, Package::resolve(main, rel->target), budget, charts).read());
    }
}

}  // namespace zanth_tessel::ooxml

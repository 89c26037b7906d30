/*
 * Turns the main part of a word-processing package into sections of paragraphs and tables. The
 * constructor opens the package and hands the body to Reader, which gathers blocks in a pending
 * list and closes a section at each section properties element it meets. Styles have to be loaded
 * before the body is read, because paragraphs take their display names as they are built. Reader
 * also carries the header and footer in force from one section to the next, and one OutputBudget
 * through the whole read.
 */
#include "formats/ooxml/docx_document.hpp"

#include <map>

#include "formats/ooxml/docx_styles.hpp"
#include "formats/ooxml/namespaces.hpp"
#include "formats/ooxml/package.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::ooxml {

namespace {

// Appends what a run's direct children stand for, in order; children outside the W namespace or
// with other names add nothing.
void append_run_text(const xmlNode* run, std::string& out) {
    for (const xmlNode* c = run->children; c; c = c->next) {
        if (xml::ns_uri(c) != ns::W) continue;
        std::string_view name = xml::local_name(c);
        if (name == "t") {
            out += xml::text(c);
        } else if (name == "tab" || name == "ptab") {
            out += '\t';
        } else if (name == "br") {
            std::string type = xml::attr(c, ns::W, "type").value_or("textWrapping");
            // Page and column breaks carry their own type and add no text.
            if (type == "textWrapping") out += '\n';
        } else if (name == "cr") {
            out += '\n';
        } else if (name == "noBreakHyphen") {
            out += '-';
        }
    }
}

// Reads runs that are direct children of the paragraph or of a hyperlink in it; runs inside other
// wrappers are not part of the text.
std::string paragraph_text(const xmlNode* p) {
    std::string out;
    for (const xmlNode* c = p->children; c; c = c->next) {
        if (xml::is(c, ns::W, "r")) {
            append_run_text(c, out);
        } else if (xml::is(c, ns::W, "hyperlink")) {
            for (const xmlNode* r : xml::children(c, ns::W, "r")) append_run_text(r, out);
        }
    }
    return out;
}

std::optional<std::string> paragraph_style_id(const xmlNode* p) {
    const xmlNode* style = xml::path(p, ns::W, {"pPr", "pStyle"});
    return style ? xml::attr(style, ns::W, "val") : std::nullopt;
}

DocxParagraph read_paragraph(const xmlNode* p, const DocxStyles& styles) {
    return {paragraph_text(p), styles.paragraph_style_name(paragraph_style_id(p))};
}

// Joins the cell's direct paragraphs with newlines, so an empty paragraph between two others shows
// as a blank line. Text of a table nested in the cell is not included.
std::string cell_text(const xmlNode* tc) {
    std::string out;
    bool first = true;
    for (const xmlNode* p : xml::children(tc, ns::W, "p")) {
        if (!first) out += '\n';
        out += paragraph_text(p);
        first = false;
    }
    return out;
}

// Accepts plain digits: "3" gives 3, while "", "-1" or "2x" give the fallback. The cap inside the
// loop also keeps a long run of digits from overflowing n.
std::size_t parse_count(const std::optional<std::string>& value, std::size_t fallback) {
    if (!value || value->empty()) return fallback;
    std::size_t n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return fallback;
        n = n * 10 + static_cast<std::size_t>(c - '0');
        if (n > 10000) return 10000;  // more grid columns than Word allows
    }
    return n;
}

[[noreturn]] void table_too_large(const std::string& label) {
    throw PackageLimitError(label + ": a table would hold more than " + std::to_string(kMaxTableCharacters) +
                            " characters once merged cells are repeated, the limit for one table");
}

// Builds both views of a table in one pass. The rows of the grid view depend on the row before
// them, so rows must be read in order; the limits are checked as the table grows, not at the end.
DocxTable read_table(const xmlNode* tbl, const Package& package, const std::string& part, OutputBudget& budget) {
    const std::string label = package.label(part);
    DocxTable table;
    std::size_t characters = 0;  // of this table: every cell text and every repeated copy
    // Charges the table's own limit first, then the budget shared by the whole document.
    auto count = [&](std::size_t n) {
        characters += n;
        if (characters > kMaxTableCharacters) table_too_large(label);
        budget.add_characters(n, package, part);
    };
    // The text standing at each grid column in the row above, for vertical merges.
    std::vector<std::optional<std::string>> above;
    // Grid positions used so far in the whole table, spans included; this bounds tables with many
    // rows as well as wide ones.
    std::size_t positions = 0;
    for (const xmlNode* tr : xml::children(tbl, ns::W, "tr")) {
        DocxTableRow row;
        std::vector<std::string> grid;
        std::vector<std::optional<std::string>> current;
        bool grid_ok = true;
        std::size_t column = 0;
        if (const xmlNode* before = xml::path(tr, ns::W, {"trPr", "gridBefore"}))
            column = std::min(parse_count(xml::attr(before, ns::W, "val"), 0), kMaxTableColumns);
        // Columns skipped by gridBefore hold nullopt, so a vertical merge that continues below
        // them finds no text to repeat.
        current.resize(column);
        for (const xmlNode* tc : xml::children(tr, ns::W, "tc")) {
            const xmlNode* pr = xml::child(tc, ns::W, "tcPr");
            std::size_t span = std::max<std::size_t>(1, parse_count(xml::attr(xml::child(pr, ns::W, "gridSpan"), ns::W, "val"), 1));
            positions += span;
            // Checked before the cell's text is read and repeated, so a huge span is refused
            // before it costs memory.
            if (column + span > kMaxTableColumns || positions > kMaxTablePositions)
                throw ValueError(label + ": table larger than its limits (" + std::to_string(kMaxTableColumns) +
                                 " columns, " + std::to_string(kMaxTablePositions) + " cells)");
            const xmlNode* vmerge = xml::child(pr, ns::W, "vMerge");
            // A vMerge element without a value means that the merge continues; "restart" begins a
            // new one.
            bool continues = vmerge && xml::attr(vmerge, ns::W, "val").value_or("continue") == "continue";
            std::string own = cell_text(tc);
            // A cell of 5 bytes spanning 3 columns costs 5 here and 2 * 5 for each column below,
            // 35 in all.
            count(own.size());
            row.element_cells.push_back(own);
            for (std::size_t i = 0; i < span; ++i, ++column) {
                std::optional<std::string> value = own;
                // A continuing cell shows the text from above in place of its own, which stays in
                // element_cells. Past the end of a shorter row above there is nothing to take.
                if (continues) value = column < above.size() ? above[column] : std::nullopt;
                // Held twice: in the merge tracking and in the grid view.
                if (value) count(2 * value->size());
                // The inherited text is stored, not the cell's own, so a merge over three rows
                // hands the first row's text down to the third.
                current.push_back(value);
                if (value) grid.push_back(*value);
                else grid_ok = false;
            }
        }
        // One column without a value drops the grid view of the whole row; element_cells is still
        // filled.
        if (grid_ok) row.grid_cells = std::move(grid);
        above = std::move(current);
        table.rows.push_back(std::move(row));
    }
    return table;
}

// Holds the state of one read. The package is borrowed and must outlive the reader.
class Reader {
public:
    Reader(Package& package, std::string main_part) : package_(package), main_part_(std::move(main_part)) {}

    // Walks the body's direct children. A section properties element ends the section it
    // describes, so blocks wait in pending until one turns up.
    std::vector<DocxSection> read(const xmlNode* body) {
        std::vector<DocxSection> sections;
        std::vector<DocxBlock> pending;
        for (const xmlNode* c = body->children; c; c = c->next) {
            if (xml::is(c, ns::W, "p")) {
                pending.emplace_back(counted(read_paragraph(c, styles_)));
                // Section properties inside a paragraph close the section with that paragraph as
                // its last block, so it is added before the check.
                if (const xmlNode* sect = xml::path(c, ns::W, {"pPr", "sectPr"})) {
                    sections.push_back(finish_section(sect, std::move(pending)));
                    // A moved-from vector has no promised content; clearing it makes it empty for
                    // the next section.
                    pending.clear();
                }
            } else if (xml::is(c, ns::W, "tbl")) {
                pending.emplace_back(read_table(c, package_, main_part_, budget_));
            } else if (xml::is(c, ns::W, "sectPr")) {
                sections.push_back(finish_section(c, std::move(pending)));
                pending.clear();
            }
        }
        if (pending.empty()) return sections;
        // Content after the last section properties belongs to the last section. A body with
        // none at all (some generators write none) is one section with no header or footer:
        // read strictly, it would be no section and the document would load as nothing.
        if (sections.empty()) {
            sections.push_back(finish_section(nullptr, std::move(pending)));
        } else {
            auto& body = sections.back().body;
            body.insert(body.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        }
        return sections;
    }

    void load_styles() {
        for (const Relationship& rel : package_.relationships(main_part_)) {
            if (rel.kind() == "styles" && !rel.external) {
                std::string part = Package::resolve(main_part_, rel.target);
                // Without the part, styles_ keeps its default state and reading goes on.
                if (!package_.has_part(part)) return;
                PartReader bytes = package_.open(part);
                styles_ = DocxStyles(bytes);
                return;
            }
        }
    }

private:
    // Charges the budget for a body paragraph and passes it through. Margin paragraphs are charged
    // in margin() instead.
    DocxParagraph counted(DocxParagraph paragraph) {
        budget_.add_paragraph(package_, main_part_);
        budget_.add_characters(paragraph.text.size(), package_, main_part_);
        return paragraph;
    }

    // Must be called in document order, since margin() updates header_part_ and footer_part_ for
    // the sections that follow.
    DocxSection finish_section(const xmlNode* sect, std::vector<DocxBlock> body) {
        DocxSection section;
        section.body = std::move(body);
        section.header = margin(sect, "headerReference", header_part_, "Header");
        section.footer = margin(sect, "footerReference", footer_part_, "Footer");
        return section;
    }

    // The default header or footer in force for a section: its own, else the previous
    // section's; an empty one (one empty paragraph) when none was ever defined. `sect` is null
    // for a body without section properties.
    std::vector<DocxParagraph> margin(const xmlNode* sect, std::string_view reference,
                                      std::optional<std::string>& in_force, const char* style_id) {
        for (const xmlNode* ref : xml::children(sect, ns::W, reference)) {
            // References of another type, such as "first" or "even", do not change the margin in
            // force.
            if (xml::attr(ref, ns::W, "type").value_or("default") != "default") continue;
            auto id = xml::attr(ref, ns::R, "id");
            const Relationship* rel = id ? package_.relationship(main_part_, *id) : nullptr;
            if (!rel || rel->external)
                throw ValueError(package_.label(main_part_) + ": broken " + std::string(reference) + " relationship");
            // in_force refers to header_part_ or footer_part_, so the choice lasts until a later
            // section names its own part.
            in_force = Package::resolve(main_part_, rel->target);
            break;
        }
        if (!in_force) return {DocxParagraph{"", styles_.paragraph_style_name(std::string(style_id))}};
        // Every section holds its own copy of the margin in force: each copy counts.
        auto cached = margins_.find(*in_force);
        if (cached == margins_.end()) {
            XmlDocument doc = package_.read_xml(*in_force);
            std::vector<DocxParagraph> paragraphs;
            // Takes the paragraphs directly under the root; those inside tables of a header or
            // footer are left out.
            for (const xmlNode* p : xml::children(doc.root(), ns::W, "p")) paragraphs.push_back(read_paragraph(p, styles_));
            cached = margins_.emplace(*in_force, std::move(paragraphs)).first;
        }
        for (const DocxParagraph& p : cached->second) {
            budget_.add_paragraph(package_, *in_force);
            budget_.add_characters(p.text.size(), package_, *in_force);
        }
        return cached->second;
    }

    Package& package_;
    std::string main_part_;
    DocxStyles styles_;
    std::optional<std::string> header_part_, footer_part_;
    // Parsed paragraphs by part name, so a margin shared by many sections is read from the package
    // once.
    std::map<std::string, std::vector<DocxParagraph>> margins_;
    OutputBudget budget_;
};

}  // namespace

DocxDocument::DocxDocument(const std::string& path, PackageLimits limits) {
    Package package(path, limits);
    std::string main_part = package.main_part("officeDocument");
    XmlDocument doc = package.read_xml(main_part);
    if (!xml::is(doc.root(), ns::W, "document"))
        throw ValueError(path + ": not a word-processing document");
    const xmlNode* body = xml::child(doc.root(), ns::W, "body");
    // A document element without a body gives no sections and no error.
    if (!body) return;
    Reader reader(package, main_part);
    reader.load_styles();
    sections_ = reader.read(body);
}

}  // namespace zanth_tessel::ooxml

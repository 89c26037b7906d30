/*
 * Reads a whole word-processing document into a DocxReading: body, headers, footers, notes and
 * pictures. The builder first loads the styles and the main part's pictures, then walks the body,
 * the margins and the notes, and writes the results straight into the object under construction.
 * Text from these places goes through paragraph(), which turns links, note references and pictures
 * into inline markers. part_ has to name the part being read at that moment, because relationship
 * ids have a meaning only within their own part.
 */
#include "formats/ooxml/docx_reading.hpp"

#include <set>

#include "formats/ooxml/docx_document.hpp"
#include "formats/ooxml/docx_styles.hpp"
#include "formats/ooxml/namespaces.hpp"
#include "formats/ooxml/package.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::ooxml {

namespace {

// Depth-first search in document order that returns the first match below node; node itself is not
// tested.
const xmlNode* find_descendant(const xmlNode* node, std::string_view ns, std::string_view local) {
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (xml::is(c, ns, local)) return c;
        if (const xmlNode* found = find_descendant(c, ns, local)) return found;
    }
    return nullptr;
}

// The part after the last slash: "word/media/image1.png" gives "image1.png", and a name without a
// slash comes back whole.
std::string file_name(std::string_view part_name) {
    std::size_t slash = part_name.rfind('/');
    return std::string(slash == std::string_view::npos ? part_name : part_name.substr(slash + 1));
}

// Grid columns a cell covers, at least 1: a missing, empty, zero or non-numeric value counts as 1.
// The cap at 10000 stops the sum from overflowing and leaves the refusal to the column limit in
// table().
std::size_t parse_span(const xmlNode* tc_pr) {
    auto value = xml::attr(xml::child(tc_pr, ns::W, "gridSpan"), ns::W, "val");
    if (!value || value->empty()) return 1;
    std::size_t n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return 1;
        n = n * 10 + static_cast<std::size_t>(c - '0');
        if (n > 10000) return 10000;
    }
    return std::max<std::size_t>(n, 1);
}

}  // namespace

// Used for one build() call. Both the output object and the package are borrowed, and one budget
// covers the body, margins and notes together.
class DocxReadingBuilder {
public:
    DocxReadingBuilder(DocxReading& out, Package& package, bool duplicate)
        : out_(out), package_(package), duplicate_(duplicate) {}

    void build() {
        std::string main = package_.main_part("officeDocument");
        XmlDocument doc = package_.read_xml(main);
        if (!xml::is(doc.root(), ns::W, "document"))
            throw ValueError(package_.path() + ": not a word-processing document");
        // Styles come first, since paragraph() looks up display names while it builds each
        // paragraph.
        load_styles(main);
        // The main part's pictures are collected before those of margins and notes, so they lead
        // the image list.
        collect_images(main);
        const xmlNode* body = xml::child(doc.root(), ns::W, "body");
        if (body) {
            // Set before the walk: paragraph() resolves links and pictures, and labels its limit
            // errors, through part_.
            part_ = main;
            read_body(body);
            read_margins(body, main);
        }
        read_notes(main, "footnotes", "footnote", out_.footnotes_);
        read_notes(main, "endnotes", "endnote", out_.endnotes_);
    }

private:
    // Uses the first internal styles relationship. If its part is absent, styles_ keeps its
    // default state.
    void load_styles(const std::string& main) {
        for (const Relationship& rel : package_.relationships(main)) {
            if (rel.kind() != "styles" || rel.external) continue;
            std::string part = Package::resolve(main, rel.target);
            if (!package_.has_part(part)) return;
            PartReader bytes = package_.open(part);
            styles_ = DocxStyles(bytes);
            return;
        }
    }

    // Pictures of a part, in relationship order; one entry per image file.
    void collect_images(const std::string& part) {
        for (const Relationship& rel : package_.relationships(part)) {
            if (rel.kind() != "image" || rel.external) continue;
            std::string target = Package::resolve(part, rel.target);
            std::string name = file_name(target);
            // Keyed by file name, which is also what picture() puts in its marker, across the
            // parts read; the first picture under a name is the one kept.
            if (!seen_images_.insert(name).second || !package_.has_part(target)) continue;
            out_.images_.emplace_back(name, package_.read(target));
        }
    }

    // Gives body text and tables the same shape. A run of paragraphs between tables becomes a
    // section of one row with one cell, and a table becomes a section of its own: two paragraphs,
    // a table and a paragraph give three sections.
    void read_body(const xmlNode* body) {
        DocxReading::Cell free;
        auto flush = [&] {
            // Two tables in a row, or a table at the start of the body, leave nothing to flush and
            // add no empty section.
            if (free.empty()) return;
            out_.body_.push_back({DocxReading::Row{std::move(free)}});
            free.clear();
        };
        walk_blocks(body, [&](const xmlNode* block) {
            if (xml::is(block, ns::W, "p")) {
                free.push_back(paragraph(block));
            } else {
                flush();
                out_.body_.push_back(table(block));
            }
        });
        // Paragraphs after the last table are still waiting here.
        flush();
    }

    // Calls `visit` for every paragraph and table among the children of `container`,
    // looking through content controls and similar wrappers.
    template <class Visit>
    void walk_blocks(const xmlNode* container, Visit&& visit) {
        for (const xmlNode* c = container->children; c; c = c->next) {
            if (xml::ns_uri(c) != ns::W) continue;
            std::string_view name = xml::local_name(c);
            if (name == "p" || name == "tbl") {
                visit(c);
            } else if (name == "sdt") {
                // A content control keeps its blocks in sdtContent; its other children are
                // properties, not content.
                if (const xmlNode* content = xml::child(c, ns::W, "sdtContent")) walk_blocks(content, visit);
            } else if (name == "customXml" || name == "ins" || name == "smartTag") {
                // Inserted text counts as content. Elements not named here, w:del among them, are
                // passed over.
                walk_blocks(c, visit);
            }
        }
    }

    // Every paragraph inside `container`, tables flattened cell by cell.
    void flat_paragraphs(const xmlNode* container, std::vector<DocxReading::Paragraph>& out) {
        walk_blocks(container, [&](const xmlNode* block) {
            if (xml::is(block, ns::W, "p")) {
                out.push_back(paragraph(block));
                return;
            }
            // Cells are read through this same method, so a table nested in a cell adds its
            // paragraphs in place, in reading order.
            for (const xmlNode* tr : xml::children(block, ns::W, "tr"))
                for (const xmlNode* tc : xml::children(tr, ns::W, "tc")) flat_paragraphs(tc, out);
        });
    }

    // Builds the rows of a table with a cell for each grid column covered. With duplicate_ set,
    // the positions a merged cell covers repeat its paragraphs; otherwise they are empty, apart
    // from a vertically continued cell, which keeps its own content.
    DocxReading::Section table(const xmlNode* tbl) {
        DocxReading::Section section;
        // The paragraphs standing at each grid column in the row above, for vertical merges.
        std::vector<const DocxReading::Cell*> above;
        std::size_t positions = 0;
        std::size_t characters = 0;  // of this table, repeated copies included
        // Makes a repeated copy and charges for it before the copying is done, against the table's
        // limit and then the document's budget.
        auto copy = [&](const DocxReading::Cell& cell) {
            std::size_t n = cell_characters(cell);
            characters += n;
            if (characters > kMaxTableCharacters)
                throw PackageLimitError(package_.label(part_) + ": a table would hold more than " +
                                        std::to_string(kMaxTableCharacters) +
                                        " characters once merged cells are repeated, the limit for one table");
            budget_.add_characters(n, package_, part_);
            return cell;
        };
        for (const xmlNode* tr : xml::children(tbl, ns::W, "tr")) {
            DocxReading::Row row;
            std::vector<const DocxReading::Cell*> current;
            std::vector<std::size_t> origins;  // per grid column: index in `row` of its origin cell
            for (const xmlNode* tc : xml::children(tr, ns::W, "tc")) {
                const xmlNode* pr = xml::child(tc, ns::W, "tcPr");
                std::size_t span = parse_span(pr);
                positions += span;
                // Checked before the cell is read and its copies are made, so a span that is too
                // wide is refused first.
                if (origins.size() + span > kMaxTableColumns || positions > kMaxTablePositions)
                    throw ValueError(package_.label(part_) + ": table larger than its limits (" +
                                     std::to_string(kMaxTableColumns) + " columns, " +
                                     std::to_string(kMaxTablePositions) + " cells)");
                const xmlNode* vmerge = xml::child(pr, ns::W, "vMerge");
                // vMerge without a value means the cell continues the one above.
                bool continues = vmerge && xml::attr(vmerge, ns::W, "val").value_or("continue") == "continue";
                std::size_t column = origins.size();
                DocxReading::Cell own;
                flat_paragraphs(tc, own);
                // paragraph() has already charged this text to the budget, so here it goes to the
                // table's count alone.
                characters += cell_characters(own);
                // The copy replaces the cell's own paragraphs. Without a cell above in this
                // column, the cell keeps what it has.
                if (continues && duplicate_ && column < above.size() && above[column]) own = copy(*above[column]);
                row.push_back(std::move(own));
                std::size_t origin = row.size() - 1;
                // A span of 3 holding A gives A, A, A with duplicate_ and A, empty, empty without.
                // copy returns a new value, so the row may reallocate while growing without
                // harming the source.
                for (std::size_t i = 1; i < span; ++i) row.push_back(duplicate_ ? copy(row[origin]) : DocxReading::Cell{});
                // The three columns of such a span share one origin index, the column where its
                // text was read.
                for (std::size_t i = 0; i < span; ++i) origins.push_back(origin);
            }
            current.assign(origins.size(), nullptr);
            // Stored before the pointers are taken; pointers into the local row would dangle after
            // this iteration.
            section.push_back(std::move(row));
            // Pointers into the stored row stay valid: it is not touched again.
            const DocxReading::Row& stored = section.back();
            // In duplicate mode a continued cell already holds the copied text, so the next row
            // takes it from here and a long merge is handed down row by row.
            for (std::size_t c = 0; c < origins.size(); ++c) current[c] = &stored[origins[c]];
            above = std::move(current);
        }
        return section;
    }

    // Reads one paragraph of the part named by part_. The budget is charged for the finished text,
    // link markup and markers included.
    DocxReading::Paragraph paragraph(const xmlNode* p) {
        std::optional<std::string> style_id;
        if (const xmlNode* s = xml::path(p, ns::W, {"pPr", "pStyle"})) style_id = xml::attr(s, ns::W, "val");
        DocxReading::Paragraph out;
        // A style that does not resolve becomes an empty name, not an error.
        out.style = styles_.paragraph_style_name(style_id).value_or("");
        inline_content(p, out.text);
        budget_.add_paragraph(package_, part_);
        budget_.add_characters(out.text.size(), package_, part_);
        return out;
    }

    // Walks inline elements in order and looks through wrappers to the runs inside. Text under
    // elements not listed, such as w:del, is left out.
    void inline_content(const xmlNode* node, std::string& out) {
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (xml::ns_uri(c) != ns::W) continue;
            std::string_view name = xml::local_name(c);
            if (name == "r") {
                run(c, out);
            } else if (name == "hyperlink") {
                hyperlink(c, out);
            } else if (name == "sdt") {
                if (const xmlNode* content = xml::child(c, ns::W, "sdtContent")) inline_content(content, out);
            } else if (name == "ins" || name == "smartTag" || name == "fldSimple" || name == "customXml" ||
                       name == "dir" || name == "bdo") {
                inline_content(c, out);
            }
        }
    }

    void hyperlink(const xmlNode* link, std::string& out) {
        // The inner text is built first because it is kept whether or not the link has a target.
        std::string inner;
        inline_content(link, inner);
        auto id = xml::attr(link, ns::R, "id");
        const Relationship* rel = id ? package_.relationship(part_, *id) : nullptr;
        // Links to a place within the document usually have no r:id; they leave their plain text.
        if (!rel) {
            out += inner;
            return;
        }
        out += "<a href=\"" + rel->target + "\">" + inner + "</a>";
    }

    // Turns a run's direct children into text and markers. Children outside the W namespace are
    // ignored.
    void run(const xmlNode* r, std::string& out) {
        for (const xmlNode* c = r->children; c; c = c->next) {
            std::string_view uri = xml::ns_uri(c);
            std::string_view name = xml::local_name(c);
            if (uri == ns::W) {
                if (name == "t") out += xml::text(c);
                else if (name == "tab" || name == "ptab") out += '\t';
                else if (name == "br") {
                    if (xml::attr(c, ns::W, "type").value_or("textWrapping") == "textWrapping") out += '\n';
                } else if (name == "cr") out += '\n';
                else if (name == "noBreakHyphen") out += '-';
                else if (name == "footnoteReference") out += "----footnote" + xml::attr(c, ns::W, "id").value_or("") + "----";
                else if (name == "endnoteReference") out += "----endnote" + xml::attr(c, ns::W, "id").value_or("") + "----";
                else if (name == "drawing") {
                    // A drawing names its picture by r:embed on a DrawingML blip, older VML
                    // content by r:id on imagedata; in both the first match is used.
                    if (const xmlNode* blip = find_descendant(c, ns::A, "blip")) picture(xml::attr(blip, ns::R, "embed"), out);
                } else if (name == "pict" || name == "object") {
                    if (const xmlNode* data = find_descendant(c, ns::VML, "imagedata")) picture(xml::attr(data, ns::R, "id"), out);
                }
            }
        }
    }

    void picture(const std::optional<std::string>& id, std::string& out) {
        const Relationship* rel = id ? package_.relationship(part_, *id) : nullptr;
        // A picture linked from outside the package has no bytes among the images, so it leaves no
        // marker.
        if (!rel || rel->external) return;
        // A target that resolves to word/media/image1.png gives ----media/image1.png----.
        out += "----media/" + file_name(Package::resolve(part_, rel->target)) + "----";
    }

    // Headers and footers of every section, each part once, in the order sections name them.
    void read_margins(const xmlNode* body, const std::string& main) {
        std::vector<const xmlNode*> sect_prs;
        // The last section's properties stand directly in the body, those of earlier sections in
        // the paragraph that ends them; this order follows the document.
        for (const xmlNode* c = body->children; c; c = c->next) {
            if (xml::is(c, ns::W, "sectPr")) sect_prs.push_back(c);
            else if (xml::is(c, ns::W, "p"))
                if (const xmlNode* s = xml::path(c, ns::W, {"pPr", "sectPr"})) sect_prs.push_back(s);
        }
        // Shared by both calls below, so a part already read as a header is not read again as a
        // footer.
        std::set<std::string> done;
        auto read_refs = [&](std::string_view reference, std::vector<std::string>& into) {
            for (const xmlNode* sect : sect_prs) {
                // The reference type is not looked at: default, first-page and even-page margins
                // are all read.
                for (const xmlNode* ref : xml::children(sect, ns::W, reference)) {
                    auto id = xml::attr(ref, ns::R, "id");
                    const Relationship* rel = id ? package_.relationship(main, *id) : nullptr;
                    if (!rel || rel->external) continue;
                    std::string part = Package::resolve(main, rel->target);
                    if (!done.insert(part).second || !package_.has_part(part)) continue;
                    XmlDocument doc = package_.read_xml(part);
                    collect_images(part);
                    // The margin's links and pictures use ids from its own relationships, not the
                    // main part's.
                    part_ = part;
                    std::vector<DocxReading::Paragraph> paragraphs;
                    flat_paragraphs(doc.root(), paragraphs);
                    for (auto& p : paragraphs) into.push_back(std::move(p.text));
                }
            }
            // Back to the main part, so that no later step resolves ids against a margin.
            part_ = main;
        };
        read_refs("headerReference", out_.header_);
        read_refs("footerReference", out_.footer_);
    }

    // Fills the map from note id to text out of the first internal relationship of the given kind;
    // a document without one leaves the map empty.
    void read_notes(const std::string& main, std::string_view kind, std::string_view element,
                    std::map<std::string, std::string>& into) {
        for (const Relationship& rel : package_.relationships(main)) {
            if (rel.kind() != kind || rel.external) continue;
            std::string part = Package::resolve(main, rel.target);
            if (!package_.has_part(part)) return;
            XmlDocument doc = package_.read_xml(part);
            collect_images(part);
            part_ = part;
            for (const xmlNode* note : xml::children(doc.root(), ns::W, element)) {
                std::string type = xml::attr(note, ns::W, "type").value_or("normal");
                auto id = xml::attr(note, ns::W, "id");
                // Other types are separators that Word keeps among the notes, not text a reference
                // points to.
                if (type != "normal" || !id) continue;
                std::vector<DocxReading::Paragraph> paragraphs;
                flat_paragraphs(note, paragraphs);
                std::string joined;
                for (const auto& p : paragraphs) {
                    // Empty paragraphs are dropped before joining, so a note of "a", "" and "b"
                    // becomes two lines.
                    if (p.text.empty()) continue;
                    if (!joined.empty()) joined += '\n';
                    joined += p.text;
                }
                // If an id occurs twice, the later note replaces the earlier one.
                into[*id] = text::strip(joined);
            }
            part_ = main;
            return;
        }
    }

    // Adds up text sizes in bytes, the same measure paragraph() gives the budget; style names are
    // not counted.
    static std::size_t cell_characters(const DocxReading::Cell& cell) {
        std::size_t n = 0;
        for (const auto& p : cell) n += p.text.size();
        return n;
    }

    DocxReading& out_;
    Package& package_;
    OutputBudget budget_;
    // Whether merged cells repeat their content over the positions they cover.
    bool duplicate_;
    DocxStyles styles_;
    std::string part_;  // the part whose relationships resolve r:id references
    std::set<std::string> seen_images_;
};

DocxReading::DocxReading(const std::string& path, bool duplicate_merged_cells, PackageLimits limits) : path_(path) {
    Package package(path, limits);
    // The package closes when this constructor returns; the builder has stored strings and image
    // bytes in the object, not references into the package.
    DocxReadingBuilder(*this, package, duplicate_merged_cells).build();
}

}  // namespace zanth_tessel::ooxml

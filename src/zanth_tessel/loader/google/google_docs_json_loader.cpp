/*
 * Converts the JSON form of a Google Docs document into elements. load() parses the file and walks
 * the tabs recursively; each tab runs its headers, footers and body through one section walker,
 * which sends paragraphs, tables and tables of contents to their extractors. A Scope carries the
 * tab's lookup maps, list counters and nesting depth, while the table totals are created once per
 * load and span all tabs. Images are fetched while paragraph text is composed. A broken document
 * bound stops the load, whereas a failed image or an unrenderable table is logged and skipped.
 */
#include "zanth_tessel/loader/google/google_docs_json_loader.hpp"

#include <algorithm>

#include "formats/frame/frame.hpp"
#include "formats/frame/markdown.hpp"
#include "formats/text/text_decoding.hpp"
#include "net/http_client.hpp"
#include "net/http_errors.hpp"
#include "net/url.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/error_fields.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader {
namespace {

namespace gd = google_docs_json_loader;
namespace element = model::element;

// A static object gives object_at() something to return by reference when the key is absent; a
// local value would dangle.
const Value& empty_object() {
    static const Value value = Value::object();
    return value;
}
const Value& empty_array() {
    static const Value value = Value::array();
    return value;
}

// Gives the Python name of a value's type for error messages. The default branch serves the number
// types: anything there that is not a float reads as int, signed or unsigned.
const char* json_type(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return "bool";
        case Value::value_t::string: return "str";
        case Value::value_t::array: return "list";
        case Value::value_t::object: return "dict";
        default: return v.is_number_float() ? "float" : "int";
    }
}

// Marked noreturn because callers go on to use the value right after their type check, without a
// return of their own.
[[noreturn]] void wrong_type(std::string_view key, const Value& value, std::string_view expected) {
    throw TypeError("Google Docs key '" + std::string(key) + "' holds a " + json_type(value) + " where a " +
                    std::string(expected) + " is expected");
}

// Returns null for an absent key, which callers can tell from a key that is present and holds
// null. A node that is not an object raises TypeError. The pointer leads into the node, so it is
// valid only as long as the node is.
const Value* member(const Value& node, std::string_view key) {
    if (!node.is_object()) wrong_type(key, node, "dict holding it");
    auto it = node.find(key);
    return it == node.end() ? nullptr : &*it;
}

// The key's object; an empty object when absent (or null where `null_is_empty`).
const Value& object_at(const Value& node, std::string_view key, bool null_is_empty = false) {
    const Value* v = member(node, key);
    // Without null_is_empty a null value falls through to the type check and raises TypeError, so
    // callers must opt in where the document may hold null.
    if (v == nullptr || (null_is_empty && v->is_null())) return empty_object();
    if (!v->is_object()) wrong_type(key, *v, "dict");
    return *v;
}

// The list counterpart of object_at(), with the same treatment of absent and null keys.
const Value& array_at(const Value& node, std::string_view key, bool null_is_empty = false) {
    const Value* v = member(node, key);
    if (v == nullptr || (null_is_empty && v->is_null())) return empty_array();
    if (!v->is_array()) wrong_type(key, *v, "list");
    return *v;
}

// Text values: absent or null read as `fallback`.
std::string string_at(const Value& node, std::string_view key, std::string_view fallback = "") {
    const Value* v = member(node, key);
    // An empty string that is present is returned as it is; the fallback replaces only absent or
    // null values.
    if (v == nullptr || v->is_null()) return std::string(fallback);
    if (!v->is_string()) wrong_type(key, *v, "str");
    return v->get<std::string>();
}

std::int64_t int_at(const Value& node, std::string_view key, std::int64_t fallback) {
    const Value* v = member(node, key);
    if (v == nullptr || v->is_null()) return fallback;
    // Booleans and floats are refused, even a float without a fraction such as 2.0.
    if (!v->is_number_integer()) wrong_type(key, *v, "int");
    // An unsigned value above INT64_MAX is clamped to it; a plain cast would turn it into a
    // negative number, which later code reads as a missing level or span.
    if (v->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), INT64_MAX));
    return v->get<std::int64_t>();
}

// Unlike member(), this does not throw on a non-object, so it can test entries of unknown shape
// before they are dispatched.
bool has(const Value& node, std::string_view key) { return node.is_object() && node.contains(key); }

// The base fields, the document/tab/section keys, then the element's own keys; the three groups
// never share a key, and a key given twice fails the build as it would in a keyword call.
model::ElementMetadata make_metadata(const model::ElementMetadata& base, const Value& shared_extra, Value own) {
    model::ElementMetadata metadata = base;
    auto add = [&](const std::string& key, Value value) {
        // Checked before set(), which would otherwise hide a collision between the key groups.
        if (metadata.contains(key))
            throw TypeError("ElementMetadata() got multiple values for keyword argument '" + key + "'");
        metadata.set(key, std::move(value));
    };
    for (const auto& [key, value] : shared_extra.items()) add(key, value);
    for (auto& [key, value] : own.items()) add(key, std::move(value));
    return metadata;
}

// A bound of the document was exceeded; load() names the file in what reaches the caller.
ZT_DEFINE_ERROR(DocumentBoundError, ValueError)

void check_depth(int depth) {
    // The limit itself is allowed; the first level beyond it throws. This bounds the recursion
    // through tabs, tables of contents and nested tables, and with it the use of the call stack.
    if (depth > gd::MAX_NESTING)
        throw DocumentBoundError("Google Docs document nests tabs, tables of contents or tables deeper than " +
                         std::to_string(gd::MAX_NESTING) + " levels");
}

// Removes newlines only. Trailing spaces stay, since they are part of the linked text.
std::string rstrip_newlines(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A key's value as text where the document may hold a non-string (values are inserted as their
// string forms).
std::string text_of(const Value& v) { return v.is_string() ? v.get<std::string>() : json::dumps(v); }

std::shared_ptr<zanth_tessel::logging::Logger> module_logger() {
    return zanth_core::LoggerManager().get_logger(std::string(gd::LOGGER_NAME));
}

}  // namespace

GoogleDocsJSONLoader::GoogleDocsJSONLoader() : GoogleDocsJSONLoader(Options{}) {}

// The HTTP client is created only when no custom fetcher is given. With a fetcher client_ stays
// null, so the download step must test fetch_image first, and the limits set here do not apply to
// it.
GoogleDocsJSONLoader::GoogleDocsJSONLoader(Options options) : options_(std::move(options)) {
    if (!options_.fetch_image) {
        net::HttpClientOptions http;
        http.timeout = 0;  // the limit is per wait for data, not for the whole transfer
        http.connect_timeout = gd::REQUEST_TIMEOUT_SECONDS;
        http.max_redirects = 30;
        http.max_body_bytes = gd::MAX_IMAGE_BYTES;
        client_ = std::make_shared<net::HttpClient>(http);
    }
}

GoogleDocsJSONLoader::~GoogleDocsJSONLoader() = default;

// Reports whether a custom fetcher is set rather than the fetcher itself, because a callable has
// no JSON form.
Value GoogleDocsJSONLoader::settings() const {
    return {{"sheets_base_url", options_.sheets_base_url},
            {"custom_image_fetcher", bool(options_.fetch_image)},
            {"max_table_positions", options_.max_table_positions},
            {"max_document_table_positions", options_.max_document_table_positions},
            {"max_table_text_bytes", options_.max_table_text_bytes},
            {"max_document_table_text_bytes", options_.max_document_table_text_bytes}};
}

// Checks the extension, parses the file, walks the tabs or the document itself, then appends the
// new elements after those already loaded.
Value GoogleDocsJSONLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, std::string_view("json"), "Google Docs JSON Loader");
    Value document;
    try {
        // Decoding and parsing fail with different exceptions; both handlers below add the path,
        // because neither error knows which file it came from.
        document = json::loads(text::decode_text(fs::read_file(source), "utf-8"));
    } catch (const UnicodeDecodeError& e) {
        throw_in_context(e, source + ": ");
    } catch (const JSONDecodeError& e) {
        throw_in_context(e, source + ": ");
    }
    if (!document.is_object()) wrong_type("document", document, "dict");
    ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs),
                                                        std::string(model::element_metadata::GOOGLE_DOCS));
    // These keys are merged into the metadata of every element. An empty title or id is left out
    // instead of being stored as an empty string.
    Value doc_extra = Value::object();
    std::string title = string_at(document, "title");
    std::string document_id = string_at(document, "documentId");
    if (!title.empty()) doc_extra["document_title"] = title;
    if (!document_id.empty()) doc_extra["document_id"] = document_id;

    std::vector<Element> elements;
    // Declared outside the tab loop so that positions, text bytes and the render budget add up
    // over the whole document.
    TableTotals document_tables{.rendering = frame::RenderBudget(source)};
    try {
        // When tabs are listed, the content at the top level is not read. With an absent, null or
        // empty list the document object itself is handled like a single tab.
        const Value& tabs = array_at(document, "tabs", true);
        if (!tabs.empty()) {
            for (const Value& tab : tabs) {
                std::vector<Element> part = _extract_tab_elements(tab, base, doc_extra, document_tables, 0);
                elements.insert(elements.end(), std::make_move_iterator(part.begin()),
                                std::make_move_iterator(part.end()));
            }
        } else {
            elements = _extract_document_tab_elements(document, base, doc_extra, document_tables);
        }
    } catch (const DocumentBoundError& e) {
        // The bound error is raised deep in the walk, where the path is not known. It leaves as a
        // ValueError because its own type is local to this source file.
        throw ValueError(source + ": " + e.message());
    }
    Value result = Value::array();
    // Earlier elements come first and are copied unchanged; anything other than an array, null
    // included, is ignored.
    if (loaded_elements.is_array())
        for (const Value& e : loaded_elements) result.push_back(e);
    for (Value& e : Element::to_list_dict(elements)) result.push_back(std::move(e));
    return result;
}

// Emits a tab's own elements before those of its child tabs, depth first. The depth counted here
// is that of tabs alone and is separate from scope.depth, which counts tables and tables of
// contents inside one tab.
std::vector<model::Element> GoogleDocsJSONLoader::_extract_tab_elements(const Value& tab,
                                                                        const ElementMetadata& base_metadata,
                                                                        const Value& doc_extra,
                                                                        TableTotals& document_tables, int depth) {
    check_depth(depth);
    if (!tab.is_object()) wrong_type("tabs", tab, "dict");
    // A copy, so that the title set below stays with this tab. Children are given doc_extra, not
    // tab_extra: an untitled child has no tab_title rather than its parent's.
    Value tab_extra = doc_extra;
    std::string title = string_at(object_at(tab, "tabProperties"), "title");
    if (!title.empty()) tab_extra["tab_title"] = title;
    std::vector<Element> elements =
        _extract_document_tab_elements(object_at(tab, "documentTab"), base_metadata, tab_extra, document_tables);
    // Here a null list raises TypeError; only an absent key counts as no children.
    for (const Value& child : array_at(tab, "childTabs")) {
        std::vector<Element> part =
            _extract_tab_elements(child, base_metadata, doc_extra, document_tables, depth + 1);
        elements.insert(elements.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return elements;
}

// Collects headers, body and footers of one tab or of a document without tabs. Headers and footers
// are gathered in separate lists first, because the result has to put the body between them.
std::vector<model::Element> GoogleDocsJSONLoader::_extract_document_tab_elements(const Value& doc_or_tab,
                                                                                 const ElementMetadata& base_metadata,
                                                                                 const Value& shared_extra,
                                                                                 TableTotals& document_tables) {
    const Value& style = object_at(doc_or_tab, "documentStyle");
    // Lives for one call, so list numbering starts anew in each tab but runs on across its
    // headers, footers and body, in the order they are extracted.
    ListCounters counters;
    Scope scope{object_at(doc_or_tab, "inlineObjects"), object_at(doc_or_tab, "positionedObjects"),
                object_at(doc_or_tab, "footnotes"), object_at(doc_or_tab, "lists"), counters,
                document_tables};
    const Value& headers = object_at(doc_or_tab, "headers");
    const Value& footers = object_at(doc_or_tab, "footers");

    // A value of another type counts as not present instead of raising an error. Only ids that
    // pass this test are read as strings later.
    auto present = [&](const char* key) {
        const Value* v = member(style, key);
        return v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty();
    };
    auto flag = [&](const char* key) {
        const Value* v = member(style, key);
        return v != nullptr && v->is_boolean() && v->get<bool>();
    };
    struct Variant {
        bool runs;
        const char* id_key;
        bool header;
        std::string_view name;
    };
    // First-page and even-page ids take effect only when their flag is a true boolean; a leftover
    // id without its flag is ignored.
    const bool first = flag("useFirstPageHeaderFooter");
    const bool even = flag("useEvenPageHeaderFooter");
    // The order fixes the output order within the header and footer lists, and also the order in
    // which shared list counters advance.
    const Variant variants[] = {
        {present("defaultHeaderId"), "defaultHeaderId", true, gd::SECTION_VARIANT_DEFAULT},
        {present("defaultFooterId"), "defaultFooterId", false, gd::SECTION_VARIANT_DEFAULT},
        {first && present("firstPageHeaderId"), "firstPageHeaderId", true, gd::SECTION_VARIANT_FIRST_PAGE},
        {first && present("firstPageFooterId"), "firstPageFooterId", false, gd::SECTION_VARIANT_FIRST_PAGE},
        {even && present("evenPageHeaderId"), "evenPageHeaderId", true, gd::SECTION_VARIANT_EVEN_PAGE},
        {even && present("evenPageFooterId"), "evenPageFooterId", false, gd::SECTION_VARIANT_EVEN_PAGE},
    };
    std::vector<Element> header_list, footer_list;
    for (const Variant& variant : variants) {
        // Must come before the id is read: for a variant that does not run, the key may be missing
        // or hold something other than a string.
        if (!variant.runs) continue;
        const Value& map = variant.header ? headers : footers;
        const std::string id = style[variant.id_key].get<std::string>();
        const Value* section = member(map, id);
        // An id that names no listed section is skipped without an error.
        if (section == nullptr) continue;
        if (!section->is_object()) wrong_type(id, *section, "dict");
        // Copied for each variant so that section_variant does not leak into another variant or
        // the body.
        Value extra = shared_extra;
        extra["section_variant"] = std::string(variant.name);
        std::vector<Element> part =
            _extract_section_elements(array_at(*section, "content"), scope, base_metadata,
                                      variant.header ? element::HEADER : element::FOOTER, extra);
        auto& into = variant.header ? header_list : footer_list;
        into.insert(into.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    std::vector<Element> body = _extract_section_elements(array_at(object_at(doc_or_tab, "body"), "content"), scope,
                                                          base_metadata, element::UNCATEGORIZED_TEXT, shared_extra);
    std::vector<Element> result = std::move(header_list);
    result.insert(result.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
    result.insert(result.end(), std::make_move_iterator(footer_list.begin()),
                  std::make_move_iterator(footer_list.end()));
    return result;
}

// Walks content in document order and chooses by the key an item holds. Section breaks,
// non-objects and items of unknown kind yield nothing. The structure name is given to paragraph
// text only; tables and images carry their own.
std::vector<model::Element> GoogleDocsJSONLoader::_extract_section_elements(const Value& section_content, Scope& scope,
                                                                            const ElementMetadata& element_metadata,
                                                                            std::string_view section_structure,
                                                                            const Value& shared_extra) {
    std::vector<Element> elements;
    auto append = [&](std::vector<Element> part) {
        elements.insert(elements.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    };
    for (const Value& item : section_content) {
        if (!item.is_object() || item.contains("sectionBreak")) continue;
        if (item.contains("paragraph")) {
            append(_extract_paragraph_elements(item["paragraph"], scope, element_metadata, section_structure,
                                               shared_extra));
        } else if (item.contains("table")) {
            if (auto table = _extract_table_element(item["table"], scope, element_metadata, shared_extra))
                elements.push_back(std::move(*table));
        } else if (item.contains("tableOfContents")) {
            // Checked before the counter rises, so the limit is never passed. An exception in the
            // recursion leaves the counter raised, which has no effect because load() does not
            // resume the walk.
            check_depth(scope.depth + 1);
            ++scope.depth;
            append(_extract_section_elements(array_at(item["tableOfContents"], "content"), scope, element_metadata,
                                             section_structure, shared_extra));
            --scope.depth;
        }
    }
    return elements;
}

// Composes the text first, then attaches floating pictures, adds the list marker and finally
// splits text and images into separate elements. A paragraph can therefore give no element, one
// element, or a text element followed by one element per picture.
std::vector<model::Element> GoogleDocsJSONLoader::_extract_paragraph_elements(const Value& paragraph, Scope& scope,
                                                                              const ElementMetadata& element_metadata,
                                                                              std::string_view section_structure,
                                                                              const Value& shared_extra) {
    const Value& style = object_at(paragraph, "paragraphStyle");
    std::string named_style = string_at(style, "namedStyleType", gd::DEFAULT_NAMED_STYLE);
    std::string heading_id = string_at(style, "headingId");
    ParagraphText composed = _build_paragraph_text(array_at(paragraph, "elements"), scope);
    for (const Value& id : array_at(paragraph, "positionedObjectIds")) {
        // Positioned pictures are not part of the paragraph's element list, so their references
        // are appended after the text, in the order the ids are listed.
        ObjectResult object = _resolve_positioned_image(text_of(id), scope.positioned_objects);
        if (!object.placeholder) continue;
        composed.text += *object.placeholder;
        // A linked chart gives a placeholder without media: it adds text but no image element.
        if (object.media) composed.media.push_back(std::move(*object.media));
    }
    std::string text = text::rstrip(composed.text);
    // Tested before the bullet prefix is added. Otherwise a blank list item would become a lone
    // marker and would use up a number in its list.
    if (text.empty()) return {};
    const Value* bullet = member(paragraph, "bullet");
    const bool has_bullet = bullet != nullptr && py::truthy(*bullet);
    if (has_bullet) text = _apply_bullet_prefix(text, *bullet, scope.lists, scope.list_counters);

    // These keys describe the paragraph and go to its text element alone; image elements get only
    // the shared keys and their own media entry.
    Value own = {{"named_style_type", named_style}};
    if (!heading_id.empty()) own["heading_id"] = heading_id;
    if (has_bullet) {
        own["list_id"] = string_at(*bullet, "listId");
        own["list_nesting_level"] = int_at(*bullet, "nestingLevel", 0);
    }
    if (!composed.media.empty()) own["media"] = Value(composed.media);
    if (!composed.links.empty()) own["links"] = Value(composed.links);

    // The text stands beside its pictures unless it holds nothing but their references (a text
    // without pictures is never blank here: it was stripped and found not empty).
    std::vector<Element> images;
    // Each reference is removed from a copy of the text to see whether anything else is left. With
    // media id a1, the text "[a1]" leaves nothing and only the image is returned. The list item "-
    // [a1]" leaves "-", so its text element is kept as well.
    if (!composed.media.empty()) {
        std::string remaining = text;
        for (const Value& media : composed.media) {
            images.emplace_back(_build_image_element_text(media),
                                make_metadata(element_metadata, shared_extra, {{"media", Value::array({media})}}),
                                std::string(element::IMAGE));
            remaining = text::replace(remaining, "[" + media["media_id"].get<std::string>() + "]", "");
        }
        if (text::strip(remaining).empty()) return images;
    }
    std::vector<Element> result;
    result.reserve(images.size() + 1);
    result.emplace_back(std::move(text), make_metadata(element_metadata, shared_extra, std::move(own)),
                        std::string(section_structure));
    for (Element& image : images) result.push_back(std::move(image));
    return result;
}

// Joins the fragments without a separator, since the runs carry their own spaces and newlines.
// Media and links are collected in the same order as the text.
GoogleDocsJSONLoader::ParagraphText GoogleDocsJSONLoader::_build_paragraph_text(const Value& elements, Scope& scope) {
    ParagraphText out;
    for (const Value& element : elements) {
        Fragment fragment = _process_paragraph_element(element, scope);
        out.text += fragment.text;
        if (fragment.media) out.media.push_back(std::move(*fragment.media));
        // A link can be present but empty, for example from a rich link with an empty address;
        // such entries are left out of the metadata.
        if (fragment.link && !fragment.link->empty()) out.links.push_back(std::move(*fragment.link));
    }
    return out;
}

// Puts a marker and two spaces of indentation per level before the text. At level 2, an ordered
// item numbered 3 with text "Pay" becomes four spaces followed by "3. Pay". The level is capped at
// 1000 for the indentation, which limits it to 2000 spaces whatever the file says.
std::string GoogleDocsJSONLoader::_apply_bullet_prefix(const std::string& text, const Value& bullet,
                                                       const Value& lists, ListCounters& list_counters) {
    std::string list_id = string_at(bullet, "listId");
    std::int64_t level = int_at(bullet, "nestingLevel", 0);
    // A negative level counts as no level: the plain marker, no indentation.
    std::string indent = level > 0 ? std::string(static_cast<std::size_t>(std::min<std::int64_t>(level, 1000)) * 2, ' ') : "";
    const Value* list = member(lists, list_id);
    const Value& levels =
        list == nullptr ? empty_array() : array_at(object_at(*list, "listProperties"), "nestingLevels");
    // The negative test must come first, because the cast would turn -1 into a huge index. A list
    // that is unknown or has no definition for this level gets the plain marker.
    if (level < 0 || static_cast<std::uint64_t>(level) >= levels.size()) return indent + "- " + text;
    const Value& definition = levels[static_cast<std::size_t>(level)];
    std::string glyph_type = string_at(definition, "glyphType");
    std::string glyph_symbol = string_at(definition, "glyphSymbol");
    // Any glyph type not found in the unordered set counts as ordered, including types this code
    // has no knowledge of.
    bool ordered = std::find(gd::UNORDERED_GLYPH_TYPES.begin(), gd::UNORDERED_GLYPH_TYPES.end(), glyph_type) ==
                   gd::UNORDERED_GLYPH_TYPES.end();
    if (ordered) {
        // The counter belongs to a list and level together and starts at zero, so the first item
        // is 1. It does not restart under a new parent: items of one list at levels 0, 1, 0, 1 are
        // numbered 1, 1, 2, 2.
        std::int64_t number = ++list_counters[{list_id, level}];
        return indent + std::to_string(number) + ". " + text;
    }
    return indent + (glyph_symbol.empty() ? std::string("-") : glyph_symbol) + " " + text;
}

// Turns one paragraph entry into a fragment of text with optional media and link. The first
// matching key decides, and an entry that matches nothing yields empty text.
GoogleDocsJSONLoader::Fragment GoogleDocsJSONLoader::_process_paragraph_element(const Value& element, Scope& scope) {
    if (has(element, "textRun")) {
        LinkedText run = _format_text_run(element["textRun"]);
        return {std::move(run.text), std::nullopt, std::move(run.link)};
    }
    if (has(element, "inlineObjectElement")) {
        ObjectResult object = _resolve_inline_object(element, scope.inline_objects);
        // An object that could not be resolved leaves no trace in the text, so no reference points
        // to a missing picture.
        if (object.placeholder && !object.placeholder->empty())
            return {std::move(*object.placeholder), std::move(object.media), std::nullopt};
        return {};
    }
    if (has(element, "footnoteReference")) {
        const Value& reference = element["footnoteReference"];
        // The footnote's body is written into the text at the place of its reference; it does not
        // become an element of its own.
        return {_resolve_footnote_text(string_at(reference, "footnoteId"), string_at(reference, "footnoteNumber"),
                                       scope.footnotes),
                std::nullopt, std::nullopt};
    }
    LinkedText simple = _process_simple_element(element);
    return {std::move(simple.text), std::nullopt, std::move(simple.link)};
}

// Wraps linked text in Markdown link form. The destinations are tried in the order url, tab,
// heading, bookmark, and a link with none of them leaves the text as it was.
GoogleDocsJSONLoader::LinkedText GoogleDocsJSONLoader::_format_text_run(const Value& text_run) {
    std::string content = string_at(text_run, "content");
    const Value& link = object_at(object_at(text_run, "textStyle"), "link", true);
    // Blank text is returned unlinked, which keeps the newline that ends a paragraph and avoids a
    // link with nothing to show.
    if (link.empty() || text::strip(content).empty()) return {content, std::nullopt};
    // A newline before the closing bracket would split the Markdown link, so "Home\n" with url "u"
    // becomes "[Home](u)". The removed newline is not put back.
    std::string display = rstrip_newlines(content);
    auto linked = [&](const std::string& target) { return "[" + display + "](" + target + ")"; };
    // The first destination that holds a value wins.
    std::string url = string_at(link, "url");
    if (!url.empty()) return {linked(url), url};
    std::string tab_id = string_at(link, "tabId");
    // Targets inside the document become "#" plus the id and are not reported as links; only the
    // url branch fills that field.
    if (!tab_id.empty()) return {linked("#" + tab_id), std::nullopt};
    for (const char* kind : {"heading", "bookmark"}) {
        const Value& mapping = object_at(link, kind, true);
        // The destination may be nested, as heading.id, or flat, as headingId. The flat key is
        // read only when the nested object is absent, null or empty, not when it merely lacks an
        // id.
        std::string id = !mapping.empty() ? string_at(mapping, "id") : string_at(link, std::string(kind) + "Id");
        if (!id.empty()) return {linked("#" + id), std::nullopt};
    }
    return {content, std::nullopt};
}

// Handles the kinds that need no lookup in the tab's maps. Other kinds return empty text and so
// vanish from the paragraph.
GoogleDocsJSONLoader::LinkedText GoogleDocsJSONLoader::_process_simple_element(const Value& element) {
    if (has(element, "person")) return {_format_person_element(element["person"]), std::nullopt};
    if (has(element, "richLink")) return _format_rich_link_element(element["richLink"]);
    if (has(element, "equation")) return {std::string(gd::PLACEHOLDER_EQUATION), std::nullopt};
    if (has(element, "horizontalRule")) return {"---", std::nullopt};
    return {};
}

// Gives the name followed by the address in angle brackets when both are known, otherwise
// whichever exists, and an empty string when neither does.
std::string GoogleDocsJSONLoader::_format_person_element(const Value& person) {
    const Value& properties = object_at(person, "personProperties");
    std::string name = string_at(properties, "name");
    std::string email = string_at(properties, "email");
    if (!name.empty() && !email.empty()) return name + " <" + email + ">";
    return !name.empty() ? name : email;
}

// The properties and the uri are required: a missing one raises KeyError and ends the load, unlike
// the optional keys read through the helpers above.
GoogleDocsJSONLoader::LinkedText GoogleDocsJSONLoader::_format_rich_link_element(const Value& rich_link) {
    const Value* properties = member(rich_link, "richLinkProperties");
    if (properties == nullptr) throw KeyError("'richLinkProperties'");
    const Value* uri_value = member(*properties, "uri");
    if (uri_value == nullptr) throw KeyError("'uri'");
    std::string uri = text_of(*uri_value);
    std::string title = string_at(*properties, "title");
    // The uri doubles as the label when there is no title, and is also returned by itself so that
    // it reaches the paragraph's links.
    return {"[" + (title.empty() ? uri : title) + "](" + uri + ")", uri};
}

// Collects only text runs of the footnote's paragraphs; tables, pictures and link targets in it
// are dropped. Number 2 with body "See annex\n" gives "[^2: See annex]", and without a number the
// result is "[See annex]".
std::string GoogleDocsJSONLoader::_resolve_footnote_text(const std::string& footnote_id,
                                                         const std::string& footnote_number, const Value& footnotes) {
    const Value* footnote = member(footnotes, footnote_id);
    if (footnote == nullptr) return "";
    std::string body;
    for (const Value& item : array_at(*footnote, "content")) {
        if (!has(item, "paragraph")) continue;
        for (const Value& element : array_at(item["paragraph"], "elements"))
            if (has(element, "textRun")) body += string_at(element["textRun"], "content");
    }
    // Stripped before the emptiness test, so a footnote holding just a newline adds nothing.
    body = text::rstrip(body);
    if (body.empty()) return "";
    if (!footnote_number.empty()) return "[^" + footnote_number + ": " + body + "]";
    return "[" + body + "]";
}

// An id without an entry in the map is treated as an empty object, which the shared resolver below
// turns into an empty result.
GoogleDocsJSONLoader::ObjectResult GoogleDocsJSONLoader::_resolve_inline_object(const Value& element,
                                                                                const Value& inline_objects) {
    std::string object_id = string_at(object_at(element, "inlineObjectElement"), "inlineObjectId");
    const Value* object = member(inline_objects, object_id);
    const Value& embedded = object == nullptr
                                ? empty_object()
                                : object_at(object_at(*object, "inlineObjectProperties"), "embeddedObject");
    return _resolve_embedded_object(embedded, object_id);
}

// Differs from the inline case in the map it searches and the properties key it reads; the
// embedded object inside has the same shape.
GoogleDocsJSONLoader::ObjectResult GoogleDocsJSONLoader::_resolve_positioned_image(const std::string& object_id,
                                                                                   const Value& positioned_objects) {
    const Value* object = member(positioned_objects, object_id);
    const Value& embedded = object == nullptr
                                ? empty_object()
                                : object_at(object_at(*object, "positionedObjectProperties"), "embeddedObject");
    return _resolve_embedded_object(embedded, object_id);
}

// Resolves an embedded object to a placeholder and, for pictures, a media entry. An object that is
// neither a chart nor a downloadable image gives an empty result.
GoogleDocsJSONLoader::ObjectResult GoogleDocsJSONLoader::_resolve_embedded_object(const Value& embedded_obj,
                                                                                  const std::string& object_id) {
    const Value& chart = object_at(object_at(embedded_obj, "linkedContentReference"), "sheetsChartReference");
    // Charts are tested first, so a linked chart becomes a link to its spreadsheet and its picture
    // is not downloaded, even if it also has a contentUri.
    if (!chart.empty()) {
        std::string address = options_.sheets_base_url +
                              text::replace(gd::SHEETS_CHART_PATH, "{spreadsheet_id}", string_at(chart, "spreadsheetId"));
        std::string title = string_at(embedded_obj, "title");
        if (title.empty()) title = "Linked Chart";
        return {"[" + title + "](" + address + ")", std::nullopt};
    }
    std::string content_uri = string_at(object_at(embedded_obj, "imageProperties"), "contentUri");
    if (content_uri.empty()) return {};
    std::optional<std::string> base64 = _download_image_as_base64(content_uri, object_id);
    // A failed download and an empty body end the same way: neither a placeholder nor media is
    // produced.
    if (!base64 || base64->empty()) return {};
    Value media = model::Media(model::MediaType::IMAGE, std::move(*base64), model::MediaContentType::BASE64).to_dict();
    media["image_title"] = string_at(embedded_obj, "title");
    media["image_description"] = string_at(embedded_obj, "description");
    // The paragraph step removes references of exactly this form when it looks for remaining text,
    // so the two places have to change together.
    std::string placeholder = "[" + media["media_id"].get<std::string>() + "]";
    return {std::move(placeholder), std::move(media)};
}

// Builds the image element's text from its reference and whatever captions exist, for example
// "[a1] Title: Map Description: City centre". Empty captions are left out with their labels.
std::string GoogleDocsJSONLoader::_build_image_element_text(const Value& media_dict) {
    const Value* id = member(media_dict, "media_id");
    if (id == nullptr) throw KeyError("'media_id'");
    std::string text = "[" + text_of(*id) + "]";
    std::string title = string_at(media_dict, "image_title");
    std::string description = string_at(media_dict, "image_description");
    if (!title.empty()) text += " Title: " + title;
    if (!description.empty()) text += " Description: " + description;
    return text;
}

// Returns nothing for the failures caught below, so one unreachable picture costs a warning and
// not the document. Exceptions of other types pass through and end the load.
std::optional<std::string> GoogleDocsJSONLoader::_download_image_as_base64(const std::string& url,
                                                                           const std::string& object_id) {
    try {
        std::string body;
        if (options_.fetch_image) {
            body = options_.fetch_image(url);
        } else {
            net::HttpRequest request;
            request.url = url;
            // Limits each wait for data. The client's overall timeout is zero, so a slow transfer
            // that keeps delivering is not cut off by time.
            request.idle_timeout = gd::REQUEST_TIMEOUT_SECONDS;
            net::HttpResponse response = client_->request(request);
            // Must come before the body is taken, so that the body of a response rejected here is
            // not encoded as if it were an image.
            net::HttpClient::check(response);
            body = std::move(response.body);
        }
        return digest::base64_encode(body);
    } catch (const net::TransportError& e) {
        module_logger()->warning("Skipping image %s: request failed \u2014 %s", object_id, e.message());
    } catch (const net::TimeoutException& e) {
        module_logger()->warning("Skipping image %s: request failed \u2014 %s", object_id, e.message());
    } catch (const net::HTTPStatusError& e) {
        module_logger()->warning("Skipping image %s: request failed \u2014 %s", object_id, e.message());
    } catch (const ValueError& e) {
        // An address that is not http(s) is refused before anything is sent.
        module_logger()->warning("Skipping image %s: request failed \u2014 %s", object_id, e.message());
    }
    return std::nullopt;
}

// Builds the full grid, trims empty cells, separates the header row from the data and renders the
// rest. Returns nothing for a table without content or one too large to render.
std::optional<model::Element> GoogleDocsJSONLoader::_extract_table_element(const Value& table_data, Scope& scope,
                                                                           const ElementMetadata& element_metadata,
                                                                           const Value& shared_extra) {
    Grid trimmed = trim_table_empty_cells(_build_table_grid(table_data, scope));
    if (trimmed.empty()) return std::nullopt;
    std::size_t header_idx = _find_header_row_index(table_data);
    // The index was counted on the table as listed, while trimming may have shortened the grid.
    // With a header at index 2 and two rows left, the first row serves as header instead of an
    // access past the end.
    if (header_idx >= trimmed.size()) header_idx = 0;
    std::vector<frame::Frame::Row> data_rows;
    // The grid is known to be non-empty here, so the subtraction cannot wrap.
    data_rows.reserve(trimmed.size() - 1);
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (i == header_idx) continue;
        data_rows.emplace_back(trimmed[i].begin(), trimmed[i].end());
    }
    std::string markdown;
    try {
        markdown = frame::to_markdown(frame::Frame(trimmed[header_idx], std::move(data_rows)),
                                      {.index = true, .budget = &scope.document_tables.rendering});
    } catch (const frame::TableTooLargeError& e) {
        // One table too large to render fails alone.
        module_logger()->warning("Skipping a table: %s", e.what());
        return std::nullopt;
    }
    // Keeps every trimmed row in its original order, header included, although the rendering takes
    // the header separately.
    Value raw_table = Value::array();
    for (const auto& row : trimmed) raw_table.push_back(Value(row));
    return Element(std::move(markdown), make_metadata(element_metadata, shared_extra, {{"raw_table", std::move(raw_table)}}),
                   std::string(element::TABLE));
}

// Builds the expanded text grid of one table, nested ones included. It first checks depth and
// size, then fills the cells row by row, then checks the text volume, and only then copies texts
// to all merged positions.
GoogleDocsJSONLoader::Grid GoogleDocsJSONLoader::_build_table_grid(const Value& table_data, Scope& scope) {
    check_depth(scope.depth + 1);
    const Value& table_rows = array_at(table_data, "tableRows");
    // The grid is sized by the rows the table lists, never by a count the file states.
    const std::size_t n_rows = table_rows.size();
    std::size_t n_cols = 0;
    // The widest row sets the width, so rows that list fewer cells still fit in the grid.
    for (const Value& row : table_rows) n_cols = std::max(n_cols, array_at(row, "tableCells").size());
    const std::size_t table_positions = options_.max_table_positions;
    // Dividing the limit avoids multiplying two unchecked sizes, which could overflow. With a
    // limit of 2000 and 3 columns, 2000 / 3 gives 666 rows; 667 rows would need 2001 positions and
    // are refused. The test for zero columns prevents a division by zero.
    if (n_cols != 0 && n_rows > table_positions / n_cols)
        throw DocumentBoundError("Google Docs table of " + std::to_string(n_rows) + " by " + std::to_string(n_cols) +
                                 " cells exceeds " + std::to_string(table_positions) + " positions");
    // The totals never exceed their caps, so the differences below cannot wrap.
    const std::size_t document_positions = options_.max_document_table_positions;
    if (n_rows * n_cols > document_positions - scope.document_tables.positions)
        throw DocumentBoundError("Google Docs tables of the document hold more than " +
                                 std::to_string(document_positions) + " positions");
    // Charged before the cells are read, because nested tables met while filling add to the same
    // total and must see this table already counted.
    scope.document_tables.positions += n_rows * n_cols;
    TableCells cells(n_rows, n_cols, table_positions);
    // Raised around the fill step only, so that tables inside the cells are checked one level
    // deeper and sibling tables are not.
    ++scope.depth;
    for (std::size_t i = 0; i < n_rows; ++i) _fill_row_into_grid(table_rows[i], i, n_rows, n_cols, cells, scope);
    --scope.depth;
    // Merged cells repeat their anchor's text at every position they cover: the text is counted,
    // for this table and for the whole document, before any copy of it is made.
    const std::size_t table_cap = options_.max_table_text_bytes;
    const std::size_t bytes = cells.grid.text_bytes(cells.texts);
    if (bytes > table_cap)
        throw DocumentBoundError("Google Docs table expands its merged cells to more than " +
                                 std::to_string(table_cap) + " bytes of text");
    // The text of a nested table counts more than once: for its own grid, and again as part of the
    // outer cell that contains it.
    const std::size_t document_cap = options_.max_document_table_text_bytes;
    if (bytes > document_cap - scope.document_tables.text_bytes)
        throw DocumentBoundError("Google Docs tables of the document expand their merged cells to more than " +
                                 std::to_string(document_cap) + " bytes of text");
    scope.document_tables.text_bytes += bytes;
    return cells.grid.text_rows(cells.texts);
}

// Places one listed row. The position in the list is also the grid column, so a listed cell that
// lies under a merge still uses up its column and its own content is not read.
void GoogleDocsJSONLoader::_fill_row_into_grid(const Value& row, std::size_t row_idx, std::size_t /*n_rows*/,
                                               std::size_t n_cols, TableCells& cells, Scope& scope) {
    const Value& listed = array_at(row, "tableCells");
    const auto at_row = static_cast<std::int64_t>(row_idx);
    for (std::size_t j = 0; j < listed.size(); ++j) {
        if (j >= n_cols) break;
        const auto at_col = static_cast<std::int64_t>(j);
        // A span from a row above takes the position this row lists; one from earlier in this row
        // covers it already.
        if (const frame::SpanGrid::Cell pending = cells.carry.at(row_idx, j); pending != frame::SpanGrid::kEmpty) {
            // Copies the anchor's text index for this one position; the neighbours under the same
            // merge are handled as the loop reaches them.
            cells.grid.place(at_row, at_col, 1, 1, pending);
            continue;
        }
        if (cells.grid.at(row_idx, j) != frame::SpanGrid::kEmpty) continue;
        const Value& cell = listed[j];
        // The grid stores indexes into texts rather than strings, so a merged cell keeps a single
        // copy of its text until the size checks have passed.
        cells.texts.push_back(_extract_cell_text(array_at(cell, "content"), scope));
        const std::size_t text = cells.texts.size() - 1;
        const Value& style = object_at(cell, "tableCellStyle");
        // Absent, zero or negative spans count as 1, so a cell covers at least its own position.
        const std::int64_t col_span = std::max<std::int64_t>(int_at(style, "columnSpan", 1), 1);
        const std::int64_t row_span = std::max<std::int64_t>(int_at(style, "rowSpan", 1), 1);
        // The span is split in two: this row goes into the grid, the rows below into carry. A cell
        // at row 0, column 1 with 3 rows and 2 columns fills columns 1 and 2 of row 0 now, and
        // reserves the same columns of rows 1 and 2 until those rows are read. A row span of 1
        // leaves zero rows to reserve.
        cells.grid.place(at_row, at_col, 1, col_span, text);
        cells.carry.place(at_row + 1, at_col, row_span - 1, col_span, text);
    }
}

// Joins the cell's non-blank paragraphs and nested tables with newlines. Only the text is kept:
// picture references stay in it, but the media and link entries of the fragments are dropped, and
// list markers are not added.
std::string GoogleDocsJSONLoader::_extract_cell_text(const Value& cell_content, Scope& scope) {
    std::vector<std::string> parts;
    for (const Value& item : cell_content) {
        if (has(item, "paragraph")) {
            std::string text = text::rstrip(_build_paragraph_text(array_at(item["paragraph"], "elements"), scope).text);
            if (!text.empty()) parts.push_back(std::move(text));
        } else if (has(item, "table")) {
            // Recurses through the grid builder, whose depth check ends the chain. The nested
            // table is flattened to one line per row with " | " between its cells, and is not
            // rendered as Markdown.
            Grid nested = trim_table_empty_cells(_build_table_grid(item["table"], scope));
            if (nested.empty()) continue;
            std::vector<std::string> lines;
            lines.reserve(nested.size());
            for (const auto& row : nested) lines.push_back(text::join(row, " | "));
            parts.push_back(text::join(lines, "\n"));
        }
    }
    return text::join(parts, "\n");
}

// Returns the first row marked as a header in the table as listed, before any trimming. Row 0 is
// the answer both when it is marked and when no row is.
std::size_t GoogleDocsJSONLoader::_find_header_row_index(const Value& table_data) {
    const Value& rows = array_at(table_data, "tableRows");
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (py::truthy(object_at(rows[i], "tableRowStyle").value("tableHeader", Value(false)))) return i;
    return 0;
}

}  // namespace zanth_tessel::loader

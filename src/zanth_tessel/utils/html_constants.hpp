/*
 * Defines strings as compile-time constants, so that code writing a key and code reading it share
 * one spelling. The structs hold static members only and need no instance. Some texts occur in
 * several structs, for example "table" as a tag and as a content key; the struct chosen shows the
 * role of the string, not a different value. The two lookup functions return an empty optional for
 * an unknown tag, so a caller must test the result before using it.
 */
#pragma once
// The vocabulary shared by the HTML loaders and parsers: tag names, key names of head metadata,
// nested-tree nodes, parsed items and table results, formatting templates and fixed error texts.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace zanth_tessel::utils::html_constants {

// Inline formatting tag -> template, "{}" standing for the enclosed text.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 16> FORMATTING_TAGS = {{
    {"strong", "**{}**"}, {"cite", "*{}*"},  {"var", "*{}*"},       {"em", "*{}*"},
    {"mark", "=={}=="},   {"dfn", "*{}*"},   {"q", "\"{}\""},       {"b", "**{}**"},
    {"code", "```{}```"}, {"kbd", "```{}```"}, {"sub", "~{}~"},     {"sup", "^{}^"},
    {"s", "~~{}~~"},      {"del", "~~{}~~"}, {"samp", "```{}```"}, {"blockquote", "> {}"},
}};
// The template of a formatting tag, or nullopt when `tag` is none.
std::optional<std::string_view> formatting_template(std::string_view tag);

// One list nesting level.
inline constexpr std::string_view SPACING = "    ";

// Some keys repeat in the other key structs with the same text: CONTENT and SOURCE in
// ContentDataKeys, METADATA and URL in ItemDataKeys. Changing one copy alone could separate code
// that writes through one struct from code that reads through another.
struct MetaDataKeys {
    static constexpr std::string_view CHARSET = "charset";
    static constexpr std::string_view PROPERTY = "property";
    static constexpr std::string_view CONTENT = "content";
    static constexpr std::string_view NAME = "name";
    // The HTML attribute has a hyphen, which a C++ identifier cannot contain, hence the underscore
    // in the constant's name.
    static constexpr std::string_view HTTP_EQUIV = "http-equiv";
    static constexpr std::string_view URL = "url";
    static constexpr std::string_view TITLE = "title";
    static constexpr std::string_view METADATA = "metadata";
    static constexpr std::string_view SOURCE = "source";
    static constexpr std::string_view SOURCE_TYPE = "source_type";
    static constexpr std::string_view LOADED_DATETIME = "loaded_datetime";
};

// SRC, HREF, ALT, CLASS, PLACEHOLDER and VALUE are spelled like the HTML attributes of those
// names; another spelling would no longer match the markup.
struct ContentDataKeys {
    static constexpr std::string_view TAG = "tag";
    static constexpr std::string_view CONTENT = "content";
    static constexpr std::string_view SOURCE = "source";
    static constexpr std::string_view TYPE = "type";
    static constexpr std::string_view SRC = "src";
    static constexpr std::string_view PLACEHOLDER = "placeholder";
    static constexpr std::string_view TABLE = "table";
    static constexpr std::string_view HREF = "href";
    static constexpr std::string_view ALT = "alt";
    static constexpr std::string_view CLASS = "class";
    static constexpr std::string_view VALUE = "value";
};

struct ItemDataKeys {
    static constexpr std::string_view ELEMENTS = "elements";
    static constexpr std::string_view TEXT = "text";
    static constexpr std::string_view STRUCTURE = "structure";
    static constexpr std::string_view ELEMENT_ID = "element_id";
    static constexpr std::string_view INDEX = "index";
    static constexpr std::string_view LINK = "link";
    static constexpr std::string_view FORMATS = "formats";
    static constexpr std::string_view COMBINE_PREV = "combine_prev";
    static constexpr std::string_view LIST_TYPE = "list_type";
    static constexpr std::string_view IS_LIST_FIRST_ITEM = "is_list_first_item";
    static constexpr std::string_view METADATA = "metadata";
    static constexpr std::string_view URL = "url";
    static constexpr std::string_view GROUP_ID = "group_id";
    static constexpr std::string_view PARENT_ID = "parent_id";
    static constexpr std::string_view LINE_BREAK = "line_break";
    static constexpr std::string_view HTML_TAGS = "html_tags";
    static constexpr std::string_view ROW_ITEM = "row_item";
    // COLSPAN and ROWSPAN have the spelling of the HTML cell attributes.
    static constexpr std::string_view COLSPAN = "colspan";
    static constexpr std::string_view ROWSPAN = "rowspan";
};

// Tag names are in lower case and the lookups in this namespace compare them byte for byte, so a
// tag must already be in lower case when it is passed in.
struct HTMLTags {
    static constexpr std::string_view IMG = "img";
    static constexpr std::string_view INPUT = "input";
    static constexpr std::string_view SVG = "svg";
    static constexpr std::string_view SOURCE = "source";
    static constexpr std::string_view TABLE = "table";
    static constexpr std::string_view A = "a";
    static constexpr std::string_view VIDEO = "video";
    static constexpr std::string_view AUDIO = "audio";
    static constexpr std::string_view IFRAME = "iframe";
    static constexpr std::string_view EMBED = "embed";
    static constexpr std::string_view TEXT = "text";
    static constexpr std::string_view UL = "ul";
    static constexpr std::string_view OL = "ol";
    static constexpr std::string_view LI = "li";
    static constexpr std::string_view P = "p";
    static constexpr std::string_view BR = "br";
    // H[n] is the heading tag of level n; H[0] is none.
    static constexpr std::array<std::optional<std::string_view>, 7> H = {
        std::nullopt, "h1", "h2", "h3", "h4", "h5", "h6"};
    // Has the same text as TableConstants::HEADER, but here it is the page element that
    // get_structure() maps, not a table row type.
    static constexpr std::string_view HEADER = "header";
    static constexpr std::string_view TITLE = "title";
    static constexpr std::string_view FOOTER = "footer";
    // img and svg are in IMAGE_TAGS as well, so code that treats images apart from other media
    // must test IMAGE_TAGS first. iframe and embed have no structure name and give nullopt in
    // get_structure().
    static constexpr std::array<std::string_view, 6> MEDIA_TAGS = {"img", "video", "svg", "audio", "iframe", "embed"};
    static constexpr std::string_view TR = "tr";
    static constexpr std::string_view TD = "td";
    static constexpr std::string_view TH = "th";
    static constexpr std::string_view TBODY = "tbody";
    static constexpr std::string_view TFOOT = "tfoot";
    static constexpr std::string_view THEAD = "thead";
    static constexpr std::array<std::string_view, 2> IMAGE_TAGS = {"img", "svg"};
};

// Plain texts without placeholders: a detail such as the key concerned has to be added by the code
// that uses them.
struct ErrorMessage {
    static constexpr std::string_view ERROR_FAILED_SAVE_JSON = "Failed to save to JSON";
    static constexpr std::string_view ERROR_FAILED_SAVE_CSV = "Failed to save to CSV";
    static constexpr std::string_view ERROR_FAILED_EXTRACT_DATA = "Failed to extract data";
    static constexpr std::string_view ERROR_MISSING_KEY = "Missing key in dictionary";
    static constexpr std::string_view ERROR_FAILED_TO_PROCESS_ITEM = "Failed to process item";
    static constexpr std::string_view ERROR_FAILED_TO_OPEN_SPIDER = "Failed to open spider";
    static constexpr std::string_view ERROR_UNKNOWN_SOURCE = "unknown source";
};

// TABLE_META_KEY and TABLE_CONTENT_KEY are at the top of a table result, while TABLE_ROW_TYPE_KEY
// and MAX_CHAR_COUNT_PER_COLUMN are inside the meta mapping. text_tables() raises KeyError when
// one of the four is absent.
struct TableConstants {
    static constexpr std::string_view TABLE_META_KEY = "table_meta";
    static constexpr std::string_view TABLE_CONTENT_KEY = "table_content";
    // Row types are matched to content rows by index: entry 2 gives the type of row 2.
    static constexpr std::string_view TABLE_ROW_TYPE_KEY = "table_row_type";
    static constexpr std::string_view MAX_CHAR_COUNT_PER_COLUMN = "max_char_count_per_column";
    // Values of a row type, distinct from the tags thead, tbody and tfoot. In text_tables() a
    // header row can start a new text table, a footer row is held back, and a row of another type
    // prints in place.
    static constexpr std::string_view HEADER = "header";
    static constexpr std::string_view BODY = "body";
    static constexpr std::string_view FOOTER = "footer";
};

class Structure {
public:
    // The structure name of an HTML tag (h1..h6, audio, video, footer, header, title, table,
    // img, svg), looked up unchanged; nullopt for any other tag.
    static std::optional<std::string_view> get_structure(std::string_view tag);
};

}  // namespace zanth_tessel::utils::html_constants

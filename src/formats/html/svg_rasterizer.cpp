#include "formats/html/svg_rasterizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "formats/html/html_document.hpp"
#include "formats/image/image_file.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"

#ifdef ZT_WITH_SVG
#include "formats/html/svg_renderer.hpp"
#include "support/module.hpp"
#endif

namespace zanth_tessel::html {
namespace {

// SVG's mixed-case element names and attribute names, as the HTML parser lower-cases them.
constexpr std::array<std::string_view, 39> kSvgElements = {
    "altGlyph",         "altGlyphDef",       "altGlyphItem",        "animateColor",   "animateMotion",
    "animateTransform", "clipPath",          "feBlend",             "feColorMatrix",  "feComponentTransfer",
    "feComposite",      "feConvolveMatrix",  "feDiffuseLighting",   "feDisplacementMap", "feDistantLight",
    "feDropShadow",     "feFlood",           "feFuncA",             "feFuncB",        "feFuncG",
    "feFuncR",          "feGaussianBlur",    "feImage",             "feMerge",        "feMergeNode",
    "feMorphology",     "feOffset",          "fePointLight",        "feSpecularLighting", "feSpotLight",
    "feTile",           "feTurbulence",      "foreignObject",       "glyphRef",       "linearGradient",
    "radialGradient",   "textPath",          "solidColor",          "hatchPath"};
constexpr std::array<std::string_view, 58> kSvgAttributes = {
    "attributeName",     "attributeType",    "baseFrequency",    "baseProfile",        "calcMode",
    "clipPathUnits",     "diffuseConstant",  "edgeMode",         "filterUnits",        "glyphRef",
    "gradientTransform", "gradientUnits",    "kernelMatrix",     "kernelUnitLength",   "keyPoints",
    "keySplines",        "keyTimes",         "lengthAdjust",     "limitingConeAngle",  "markerHeight",
    "markerUnits",       "markerWidth",      "maskContentUnits", "maskUnits",          "numOctaves",
    "pathLength",        "patternContentUnits", "patternTransform", "patternUnits",    "pointsAtX",
    "pointsAtY",         "pointsAtZ",        "preserveAlpha",    "preserveAspectRatio", "primitiveUnits",
    "refX",              "refY",             "repeatCount",      "repeatDur",          "requiredExtensions",
    "requiredFeatures",  "specularConstant", "specularExponent", "spreadMethod",       "startOffset",
    "stdDeviation",      "stitchTiles",      "surfaceScale",     "systemLanguage",     "tableValues",
    "targetX",           "targetY",          "textLength",       "viewBox",            "viewTarget",
    "xChannelSelector",  "yChannelSelector", "zoomAndPan"};

template <std::size_t N>
std::unordered_map<std::string, std::string_view> by_lower_case(const std::array<std::string_view, N>& names) {
    std::unordered_map<std::string, std::string_view> out;
    for (std::string_view name : names) {
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.emplace(std::move(lower), name);
    }
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Copies the name starting at `pos` to `out`, in SVG's case when `names` knows it.
void copy_name(std::string_view s, std::size_t& pos, std::string& out,
               const std::unordered_map<std::string, std::string_view>& names) {
    std::size_t start = pos;
    while (pos < s.size() && !is_blank(s[pos]) && s[pos] != '>' && s[pos] != '/' && s[pos] != '=') ++pos;
    auto it = names.find(std::string(s.substr(start, pos - start)));
    out += it != names.end() ? it->second : s.substr(start, pos - start);
}

// Copies the rest of a start tag from `pos` (just after its name), attribute names in SVG's case.
void copy_attributes(std::string_view s, std::size_t& pos, std::string& out,
                     const std::unordered_map<std::string, std::string_view>& names) {
    while (pos < s.size()) {
        char c = s[pos];
        if (c == '>') {
            out += s[pos++];
            return;
        }
        if (is_blank(c) || c == '/') {
            out += s[pos++];
            continue;
        }
        copy_name(s, pos, out, names);
        while (pos < s.size() && is_blank(s[pos])) out += s[pos++];
        if (pos >= s.size() || s[pos] != '=') continue;
        out += s[pos++];
        while (pos < s.size() && is_blank(s[pos])) out += s[pos++];
        if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
            std::size_t close = s.find(s[pos], pos + 1);
            std::size_t end = close == std::string_view::npos ? s.size() : close + 1;
            out += s.substr(pos, end - pos);
            pos = end;
        } else {
            while (pos < s.size() && !is_blank(s[pos]) && s[pos] != '>') out += s[pos++];
        }
    }
}

// The bytes of a `data:` address, or nullopt when `uri` is not one.
std::optional<std::string> data_uri_bytes(std::string_view uri) {
    while (!uri.empty() && is_blank(uri.front())) uri.remove_prefix(1);
    if (uri.size() < 5) return std::nullopt;
    std::string scheme(uri.substr(0, 5));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "data:") return std::nullopt;
    std::size_t comma = uri.find(',');
    if (comma == std::string_view::npos) return std::string();
    std::string header(uri.substr(5, comma - 5));
    for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view payload = uri.substr(comma + 1);
    std::string bytes;
    bytes.reserve(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == '%' && i + 2 < payload.size() && std::isxdigit(static_cast<unsigned char>(payload[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(payload[i + 2]))) {
            bytes += static_cast<char>(std::stoi(std::string(payload.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            bytes += payload[i];
        }
    }
    if (header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0)
        return digest::base64_decode_skipping(bytes);
    return bytes;
}

// The pixels of a `data:` picture; refuses one that could cost more to decode than the image
// loader allows.
std::uint64_t check_embedded_picture(const std::string& uri) {
    std::optional<std::string> bytes = data_uri_bytes(uri);
    if (!bytes) return 0;  // an outside address: never loaded (no base file)
    image::ImageHeader header;
    try {
        header = image::identify(*bytes, "embedded picture");
    } catch (const std::exception& e) {
        throw ValueError(std::string("the SVG embeds a picture that is refused: ") + e.what());
    }
    if (header.width * header.height > image::MAX_IMAGE_PIXELS)
        throw ValueError("the SVG embeds a picture of " + std::to_string(header.width) + "x" +
                         std::to_string(header.height) + " pixels, over the limit of " +
                         std::to_string(image::MAX_IMAGE_PIXELS));
    return header.width * header.height;
}

// The work one picture asks for, read from its tree before librsvg sees it.
class SvgInspection {
public:
    explicit SvgInspection(const Node& root) {
        index(root);
        instances_ = count(root);
        if (instances_ > kMaxSvgInstances)
            throw ValueError("the SVG draws more than " + std::to_string(kMaxSvgInstances) +
                             " elements (counting what <use> repeats)");
    }
    int filter_primitives() const { return filter_primitives_; }
    long long embedded_pixels() const { return embedded_pixels_; }

private:
    static std::optional<std::string> href(const Node& node) {
        std::optional<std::string> value = node.attribute("href");
        return value ? value : node.attribute("xlink:href");
    }

    void index(const Node& node) {
        std::string name = node.name().value_or("");
        if (name.size() > 2 && name.compare(0, 2, "fe") == 0) ++filter_primitives_;
        if (name == "image" || name == "feimage")
            if (std::optional<std::string> uri = href(node))
                embedded_pixels_ += static_cast<long long>(check_embedded_picture(*uri));
        if (std::optional<std::string> id = node.attribute("id")) ids_.emplace(*id, node);
        for (const Node& child : node.element_children()) index(child);
    }

    // Elements drawn for `node`: itself, its children, and what a <use> repeats (a cycle counts
    // nothing; librsvg refuses it). Saturates just over the limit.
    long long count(const Node& node) {
        if (auto it = counted_.find(node.raw()); it != counted_.end()) return it->second;
        if (!in_progress_.insert(node.raw()).second) return 0;
        long long total = 1;
        for (const Node& child : node.element_children()) total = std::min(total + count(child), kMaxSvgInstances + 1);
        if (node.name() == "use") {
            std::optional<std::string> target = href(node);
            if (target && target->size() > 1 && target->front() == '#')
                if (auto it = ids_.find(target->substr(1)); it != ids_.end())
                    total = std::min(total + count(it->second), kMaxSvgInstances + 1);
        }
        in_progress_.erase(node.raw());
        counted_.emplace(node.raw(), total);
        return total;
    }

    std::unordered_map<std::string, Node> ids_;
    std::unordered_map<const void*, long long> counted_;
    std::unordered_set<const void*> in_progress_;
    long long instances_ = 0;
    int filter_primitives_ = 0;
    long long embedded_pixels_ = 0;
};

}  // namespace

std::string with_svg_case(std::string_view s) {
    static const auto elements = by_lower_case(kSvgElements);
    static const auto attributes = by_lower_case(kSvgAttributes);
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t open = s.find('<', pos);
        if (open == std::string_view::npos) open = s.size();
        out += s.substr(pos, open - pos);
        pos = open;
        if (pos >= s.size()) break;
        if (s.compare(pos, 4, "<!--") == 0) {
            std::size_t end = s.find("-->", pos + 4);
            end = end == std::string_view::npos ? s.size() : end + 3;
            out += s.substr(pos, end - pos);
            pos = end;
            continue;
        }
        out += s[pos++];
        if (pos < s.size() && s[pos] == '/') out += s[pos++];
        if (pos >= s.size() || !std::isalpha(static_cast<unsigned char>(s[pos]))) continue;
        copy_name(s, pos, out, elements);
        copy_attributes(s, pos, out, attributes);
    }
    return out;
}

#ifndef ZT_WITH_SVG

bool svg_rasterizer_available() { return false; }

std::string svg_to_png(std::string_view, PageBudget*) { throw RuntimeError("SVG rasteriser not built"); }

#else

namespace {

const SvgRenderer& svg_renderer() {
    using Entry = const SvgRenderer& (*)();
    static const Entry entry = reinterpret_cast<Entry>(support::module_entry("svg"));
    return entry();
}

}  // namespace

bool svg_rasterizer_available() { return true; }

std::string svg_to_png(std::string_view svg, PageBudget* page) {
    HtmlDocument tree = HtmlDocument::parse(svg);
    SvgInspection inspection(tree.root());
    const long long weight = 1 + inspection.filter_primitives();
    auto check = [&](double width, double height) {
        if (page != nullptr)
            page->start_svg(static_cast<long long>(width * height) * weight + inspection.embedded_pixels());
    };
    auto start = std::chrono::steady_clock::now();
    struct AddTime {
        PageBudget* page;
        std::chrono::steady_clock::time_point start;
        ~AddTime() {
            if (page != nullptr) page->add_svg_time(std::chrono::steady_clock::now() - start);
        }
    } add_time{page, start};
    return svg_renderer().to_png(with_svg_case(svg), check);
}

#endif

}  // namespace zanth_tessel::html

#include "formats/html/svg_rasterizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "formats/html/html_document.hpp"
#include "formats/image/image_file.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

#ifdef ZT_WITH_SVG
#include "formats/html/svg_render_process.hpp"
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
        out.emplace(text::ascii_lower(name), name);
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
    if (!text::ascii_istartswith(uri, "data:")) return std::nullopt;
    std::size_t comma = uri.find(',');
    if (comma == std::string_view::npos) return std::string();
    std::string header = text::ascii_lower(uri.substr(5, comma - 5));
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

// The leading integers of `text` (at most two, as in "3" or "3 5"); `fallback` for each missing.
std::pair<long long, long long> two_integers(const std::optional<std::string>& text, long long fallback) {
    long long values[2] = {fallback, fallback};
    if (text) {
        std::size_t pos = 0;
        for (int i = 0; i < 2; ++i) {
            while (pos < text->size() && !std::isdigit(static_cast<unsigned char>((*text)[pos]))) ++pos;
            if (pos >= text->size()) {
                if (i == 1) values[1] = values[0];
                break;
            }
            long long v = 0;
            while (pos < text->size() && std::isdigit(static_cast<unsigned char>((*text)[pos])))
                v = std::min<long long>(v * 10 + ((*text)[pos++] - '0'), 1'000'000);
            values[i] = v;
            if (i == 0) values[1] = v;
        }
    }
    return {values[0], values[1]};
}

// The id in the first "url(#id)" of `text`, or "".
std::string url_reference(std::string_view text) {
    std::size_t url = text.find("url(");
    if (url == std::string_view::npos) return "";
    std::size_t pos = url + 4;
    while (pos < text.size() && (text[pos] == '"' || text[pos] == '\'' || is_blank(text[pos]))) ++pos;
    if (pos >= text.size() || text[pos] != '#') return "";
    std::size_t start = ++pos;
    while (pos < text.size() && text[pos] != ')' && text[pos] != '"' && text[pos] != '\'' && !is_blank(text[pos])) ++pos;
    return std::string(text.substr(start, pos - start));
}

// The work one picture asks for, read from its tree before librsvg sees it.
class SvgInspection {
public:
    explicit SvgInspection(const Node& root) {
        index(root);
        Cost total = count(root);
        if (total.instances > kMaxSvgInstances)
            throw ValueError("the SVG draws more than " + std::to_string(kMaxSvgInstances) +
                             " elements (counting what <use> repeats)");
        filter_passes_ = total.filter_passes;
    }
    // Passes of filter work over at most the canvas: every filtered element drawn (each <use>
    // counting again) times the weight of its filter.
    long long filter_passes() const { return filter_passes_; }
    long long embedded_pixels() const { return embedded_pixels_; }

private:
    static constexpr long long kSaturated = 1LL << 40;

    struct Cost {
        long long instances = 0;
        long long filter_passes = 0;
        void add(const Cost& other) {
            instances = std::min(instances + other.instances, kMaxSvgInstances + 1);
            filter_passes = std::min(filter_passes + other.filter_passes, kSaturated);
        }
    };

    static std::optional<std::string> href(const Node& node) {
        std::optional<std::string> value = node.attribute("href");
        return value ? value : node.attribute("xlink:href");
    }

    // One filter primitive in passes over its region, from librsvg's measured costs: most are a
    // pass or two; a morphology costs about sixteen, turbulence one per octave, a convolution
    // one per eight taps.
    static long long primitive_weight(const Node& node) {
        std::string name = node.name().value_or("");
        if (name == "femorphology") return 16;
        if (name == "feturbulence") return std::max(1LL, two_integers(node.attribute("numoctaves"), 1).first);
        if (name == "feconvolvematrix") {
            auto [x, y] = two_integers(node.attribute("order"), 3);
            return std::max(1LL, x * y / 8);
        }
        return 1;
    }

    void index(const Node& node) {
        std::string name = node.name().value_or("");
        if (name == "image" || name == "feimage")
            if (std::optional<std::string> uri = href(node))
                embedded_pixels_ += static_cast<long long>(check_embedded_picture(*uri));
        if (name == "filter") {
            long long weight = 0;
            for (const Node& primitive : node.element_children())
                if (primitive.name().value_or("").rfind("fe", 0) == 0)
                    weight = std::min(weight + primitive_weight(primitive), kSaturated);
            heaviest_filter_ = std::max(heaviest_filter_, weight);
            if (std::optional<std::string> id = node.attribute("id")) filters_.emplace(*id, weight);
        }
        // A style sheet may give any element a filter: each then counts the heaviest one.
        if (name == "style" && node.text().find("filter") != std::string::npos) styled_filters_ = true;
        if (std::optional<std::string> id = node.attribute("id")) ids_.emplace(*id, node);
        for (const Node& child : node.element_children()) index(child);
    }

    long long filter_weight(const Node& node) const {
        long long weight = styled_filters_ ? heaviest_filter_ : 0;
        std::string reference;
        if (std::optional<std::string> filter = node.attribute("filter")) reference = url_reference(*filter);
        if (std::optional<std::string> style = node.attribute("style"); reference.empty() && style) {
            std::size_t at = style->find("filter");
            if (at != std::string::npos) reference = url_reference(std::string_view(*style).substr(at));
        }
        if (auto it = filters_.find(reference); !reference.empty() && it != filters_.end())
            weight = std::max(weight, it->second);
        return weight;
    }

    // What drawing `node` costs: itself, its children, and what a <use> repeats (a cycle counts
    // nothing; librsvg refuses it). Saturates just over the limits.
    Cost count(const Node& node) {
        if (auto it = counted_.find(node.raw()); it != counted_.end()) return it->second;
        if (!in_progress_.insert(node.raw()).second) return {};
        Cost total{1, filter_weight(node)};
        for (const Node& child : node.element_children()) total.add(count(child));
        if (node.name() == "use") {
            std::optional<std::string> target = href(node);
            if (target && target->size() > 1 && target->front() == '#')
                if (auto it = ids_.find(target->substr(1)); it != ids_.end()) total.add(count(it->second));
        }
        in_progress_.erase(node.raw());
        counted_.emplace(node.raw(), total);
        return total;
    }

    std::unordered_map<std::string, Node> ids_;
    std::unordered_map<std::string, long long> filters_;
    std::unordered_map<const void*, Cost> counted_;
    std::unordered_set<const void*> in_progress_;
    long long heaviest_filter_ = 0;
    bool styled_filters_ = false;
    long long filter_passes_ = 0;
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

std::string svg_to_png(std::string_view, PageBudget*, const SvgLimits&) {
    throw RuntimeError("SVG rasteriser not built");
}

#else

bool svg_rasterizer_available() { return true; }

namespace {

// The first second of a picture that ends the drawing program (starting it, the end itself) counts
// against the page's tries, not its time: a page of tiny pictures that crash it would otherwise
// spend its time on them, leaving none for the pictures after them.
constexpr std::chrono::seconds kSvgEndAllowance{1};

}  // namespace

std::string svg_to_png(std::string_view svg, PageBudget* page, const SvgLimits& limits) {
    std::unique_ptr<SvgRenderProcess> own;
    std::unique_ptr<SvgRenderProcess>& process = page != nullptr ? page->svg_process() : own;
    if (!process) process = std::make_unique<SvgRenderProcess>();
    // A spent page refuses at once: no program is started only to be stopped.
    if (page != nullptr && page->svg_time_left() <= std::chrono::steady_clock::duration::zero())
        throw ValueError(page->svg_time_spent_message());
    if (page != nullptr && process->spent())
        throw ValueError("the inline SVG of " + (page->name().empty() ? std::string("the page") : page->name()) +
                         " is over its budget of " + std::to_string(SvgRenderProcess::kMaxEnds) +
                         " pictures that end the drawing program");

    HtmlDocument tree = HtmlDocument::parse(svg);
    SvgInspection inspection(tree.root());
    const double passes = 1.0 + static_cast<double>(inspection.filter_passes());
    auto check = [&](double w, double h) {
        if (w > kMaxSvgSide || h > kMaxSvgSide || w * h > static_cast<double>(kMaxSvgPixels))
            throw ValueError("SVG picture of " + std::to_string(static_cast<long long>(w)) + "x" +
                             std::to_string(static_cast<long long>(h)) + " pixels exceeds the limit");
        if (page == nullptr) return;
        double work = w * h * passes + static_cast<double>(inspection.embedded_pixels());
        page->start_svg(static_cast<long long>(std::min(work, 9e18)));
    };

    auto start = std::chrono::steady_clock::now();
    auto deadline = start + limits.time;
    std::string overrun = "the SVG took longer than " + std::to_string(limits.time.count()) + " ms to draw";
    if (page != nullptr && start + page->svg_time_left() < deadline) {
        deadline = start + page->svg_time_left();
        overrun = page->svg_time_spent_message();
    }
    struct AddTime {
        PageBudget* page;
        const SvgRenderProcess& process;
        std::chrono::steady_clock::time_point start;
        ~AddTime() {
            if (page == nullptr) return;
            auto spent = std::chrono::steady_clock::now() - start;
            if (process.last_ended()) spent = std::max(spent - kSvgEndAllowance, std::chrono::steady_clock::duration::zero());
            page->add_svg_time(spent);
        }
    } add_time{page, *process, start};

    // The program's CPU time for the picture: a little over its wall time on each processor it
    // may draw with (librsvg draws some filters on several threads), so that no picture meets it
    // before its deadline while a program left drawing without its host still meets it.
    const auto cpu = (std::chrono::ceil<std::chrono::seconds>(limits.time) + std::chrono::seconds(2)) *
                     static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
    return process->render(with_svg_case(svg), check, deadline, overrun, limits.memory_bytes, cpu);
}

#endif

}  // namespace zanth_tessel::html

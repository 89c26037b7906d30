#include "net/crawl/sitemap.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <memory>

#include "net/url.hpp"
#include "support/errors.hpp"
#include "support/libxml_messages.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::crawl {

namespace {

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::string local_name(const xmlNode* node) { return node->name ? reinterpret_cast<const char*>(node->name) : ""; }

// The text before the element's first child element (lxml's `.text`).
std::string leading_text(const xmlNode* node) {
    std::string out;
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) break;
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
    }
    return out;
}

}  // namespace

Sitemap::Sitemap(std::string_view body) {
    if (body.size() > static_cast<std::size_t>(INT32_MAX)) throw ValueError("sitemap too large");
    int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
                  XML_PARSE_NOCDATA | XML_PARSE_COMPACT;
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        logging::read_xml_memory(body, nullptr, nullptr, options, "zanth_tessel.net.crawl.sitemap"));
    if (!doc) return;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return;
    type_ = local_name(root);
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        SitemapEntry entry;
        for (const xmlNode* el = child->children; el; el = el->next) {
            if (el->type != XML_ELEMENT_NODE) continue;
            std::string tag = local_name(el);
            if (tag == "link") {
                xmlChar* href = xmlGetProp(el, reinterpret_cast<const xmlChar*>("href"));
                if (href) {
                    entry.alternate.emplace_back(reinterpret_cast<const char*>(href));
                    xmlFree(href);
                }
            } else {
                entry.fields[tag] = text::strip(leading_text(el));
            }
        }
        if (entry.fields.count("loc")) entries_.push_back(std::move(entry));
    }
}

std::vector<std::string> iterloc(const std::vector<SitemapEntry>& entries, bool alternate) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        out.push_back(entry.fields.at("loc"));
        if (alternate)
            for (const auto& a : entry.alternate) out.push_back(a);
    }
    return out;
}

std::vector<std::string> sitemap_urls_from_robots(std::string_view text, const std::string& base_url) {
    std::vector<std::string> out;
    for (const auto& line : text::splitlines(text)) {
        if (!text::startswith(text::lower(text::lstrip(line)), "sitemap:")) continue;
        std::string url = text::strip(line.substr(line.find(':') + 1));
        out.push_back(urljoin(base_url, url));
    }
    return out;
}

std::optional<std::string> gunzip(std::string_view body, std::size_t max_size) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buffer, sizeof buffer - z.avail_out);
        if (max_size > 0 && out.size() > max_size) {
            rc = Z_DATA_ERROR;
            break;
        }
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // truncated input
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace zanth_tessel::net::crawl

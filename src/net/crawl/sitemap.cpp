#include "net/crawl/sitemap.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <zlib.h>

#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "net/url.hpp"
#include "support/errors.hpp"
#include "support/libxml_messages.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::crawl {

namespace {

constexpr const char* kSitemapLogger = "zanth_tessel.net.crawl.sitemap";  // libxml2's own messages
constexpr std::size_t kSitemapChunk = 64 * 1024;

struct SitemapCtxtDeleter {
    void operator()(xmlParserCtxt* ctxt) const {
        if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
        xmlFreeParserCtxt(ctxt);
    }
};

// libxml2 hands the bytes of a document that declares no encoding through as they are, UTF-8
// or not: a field that is not UTF-8 is read as Latin-1, the usual encoding of such a document,
// so an entry never holds invalid text.
std::string sitemap_text(std::string bytes) {
    if (text::is_valid_utf8(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) text::append_utf8(out, byte);
    return out;
}

}  // namespace

// What the SAX handlers build: the root's name, the entry being read, and the entries read but
// not yet pulled.
struct Sitemap::State {
    std::unique_ptr<xmlParserCtxt, SitemapCtxtDeleter> ctxt;
    std::optional<logging::LibxmlMessages> messages;
    z_stream zip{};
    bool zip_open = false;
    std::deque<SitemapEntry> ready;
    std::string root;
    bool root_seen = false;
    int depth = 0;  // elements open; the root is 1, entries 2, their fields 3
    SitemapEntry entry;
    std::size_t entry_bytes = 0;
    bool entry_too_large = false;
    std::size_t skipped = 0;
    std::string field;      // the open field's name
    std::string text;       // its text before its first child element
    bool collecting = false;
    // An exception a handler threw (an allocation failure): libxml2 is stopped, and it is
    // rethrown once libxml2 has returned, never unwound through its frames.
    std::exception_ptr failure;

    ~State() {
        if (zip_open) inflateEnd(&zip);
    }

    void add_bytes(std::size_t n) {
        entry_bytes += n;
        if (entry_bytes > kMaxEntryBytes) entry_too_large = true;
    }

    static State& of(void* ctx) { return *static_cast<State*>(ctx); }

    static void read_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
                         int nb_attributes, int, const xmlChar** attributes) {
        State& s = of(ctx);
        ++s.depth;
        std::string name = localname ? reinterpret_cast<const char*>(localname) : "";
        if (s.depth == 1) {
            s.root = name;
            s.root_seen = true;
        } else if (s.depth == 2) {
            s.entry = SitemapEntry{};
            s.entry_bytes = 0;
            s.entry_too_large = false;
        } else if (s.depth == 3) {
            if (name == "link") {
                // attributes: localname, prefix, URI, value, end for each
                for (int i = 0; i < nb_attributes; ++i) {
                    const xmlChar** a = attributes + 5 * i;
                    if (std::strcmp(reinterpret_cast<const char*>(a[0]), "href") != 0) continue;
                    std::string href(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
                    s.add_bytes(href.size() + kFieldCost);
                    if (!s.entry_too_large) s.entry.alternate.push_back(sitemap_text(std::move(href)));
                    break;
                }
            } else {
                s.add_bytes(name.size() + kFieldCost);
                s.field = std::move(name);
                s.text.clear();
                s.collecting = true;
            }
        } else if (s.depth == 4) {
            s.collecting = false;  // a field's text is what comes before its first child element
        }
    }

    static void read_end(void* ctx) {
        State& s = of(ctx);
        if (s.depth == 3 && !s.field.empty()) {
            s.collecting = false;
            bool room = s.entry.fields.size() < kMaxEntryFields || s.entry.fields.count(s.field);
            if (!s.entry_too_large && room) s.entry.fields[s.field] = sitemap_text(text::strip(s.text));
            s.field.clear();
            s.text.clear();
        } else if (s.depth == 2) {
            if (s.entry_too_large) ++s.skipped;
            else if (s.entry.fields.count("loc")) s.ready.push_back(std::move(s.entry));
            s.entry = SitemapEntry{};
        }
        --s.depth;
    }

    static void read_text(void* ctx, const xmlChar* chars, int len) {
        State& s = of(ctx);
        if (!s.collecting || s.depth != 3 || len <= 0) return;
        s.add_bytes(static_cast<std::size_t>(len));
        if (!s.entry_too_large) s.text.append(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(len));
    }

    void fail() noexcept {
        if (!failure) failure = std::current_exception();
        xmlStopParser(ctxt.get());
    }

    // libxml2's handlers: each catches what the reading above throws.
    static void on_start(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                         int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                         const xmlChar** attributes) noexcept {
        try {
            read_start(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted, attributes);
        } catch (...) {
            of(ctx).fail();
        }
    }
    static void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {
        try {
            read_end(ctx);
        } catch (...) {
            of(ctx).fail();
        }
    }
    static void on_text(void* ctx, const xmlChar* chars, int len) noexcept {
        try {
            read_text(ctx, chars, len);
        } catch (...) {
            of(ctx).fail();
        }
    }
};

Sitemap::Sitemap(std::string_view body, bool gzip, std::size_t max_decoded, std::string name)
    : body_(body), gzip_(gzip), max_decoded_(max_decoded), name_(std::move(name)), state_(std::make_unique<State>()) {
    if (gzip_) {
        if (inflateInit2(&state_->zip, 16 + MAX_WBITS) != Z_OK) throw RuntimeError("zlib could not start inflating");
        state_->zip_open = true;
        state_->zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body_.data()));
        state_->zip.avail_in = 0;
    }
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &State::on_start;
    sax.endElementNs = &State::on_end;
    sax.characters = &State::on_text;
    sax.cdataBlock = &State::on_text;
    sax.ignorableWhitespace = &State::on_text;
    state_->ctxt.reset(xmlCreatePushParserCtxt(&sax, state_.get(), nullptr, 0, nullptr));
    if (!state_->ctxt) throw RuntimeError("out of memory creating the sitemap parser");
    xmlCtxtUseOptions(state_->ctxt.get(), XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                              XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_COMPACT);
    state_->messages.emplace(state_->ctxt.get(), kSitemapLogger);
    while (!state_->root_seen && feed()) {
    }
    type_ = state_->root;
}

Sitemap::~Sitemap() = default;

std::size_t Sitemap::skipped() const { return state_->skipped; }

void Sitemap::stop(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    input_done_ = true;
}

std::size_t Sitemap::next_input(char* out, std::size_t room) {
    if (!gzip_) {
        std::size_t n = std::min(room, body_.size() - consumed_);
        std::memcpy(out, body_.data() + consumed_, n);
        consumed_ += n;
        if (consumed_ >= body_.size()) input_done_ = true;
        return n;
    }
    z_stream& z = state_->zip;
    // The next slice of the body starts where inflate stopped, so bytes left in one slice come
    // again at the head of the next (a gzip header split across two slices is seen whole).
    auto refill = [&] {
        std::size_t at = z.avail_in > 0 ? static_cast<std::size_t>(reinterpret_cast<const char*>(z.next_in) - body_.data())
                                        : consumed_;
        std::size_t n = std::min<std::size_t>(body_.size() - at, 1u << 20);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body_.data() + at));
        z.avail_in = static_cast<uInt>(n);
        consumed_ = at + n;
    };
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(room);
    while (z.avail_out > 0 && !input_done_) {
        if (z.avail_in == 0) {
            if (consumed_ >= body_.size()) {
                stop("its gzip data ends early");
                break;
            }
            refill();
        }
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // Another gzip member may follow; anything else after the data is left, and counted.
            if (z.avail_in < 2 && consumed_ < body_.size()) refill();
            if (z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b && inflateReset(&z) == Z_OK) continue;
            ignored_tail_ = z.avail_in + (body_.size() - consumed_);
            input_done_ = true;
            break;
        }
        if (rc != Z_OK) stop("its gzip data is damaged");
    }
    std::size_t n = room - z.avail_out;
    decoded_ += n;
    if (max_decoded_ > 0 && decoded_ > max_decoded_) {
        stop("it decodes to more than " + std::to_string(max_decoded_) + " bytes (DOWNLOAD_MAXSIZE)");
        return 0;
    }
    return n;
}

bool Sitemap::feed() {
    if (finished_) return false;
    if (deadline_ && !input_done_ && std::chrono::steady_clock::now() >= *deadline_)
        stop("the crawl's time bound (CLOSESPIDER_TIMEOUT) passed");
    xmlParserCtxt* ctxt = state_->ctxt.get();
    buffer_.resize(kSitemapChunk);
    std::size_t n = input_done_ ? 0 : next_input(buffer_.data(), buffer_.size());
    bool last = input_done_;
    int rc = xmlParseChunk(ctxt, buffer_.data(), static_cast<int>(n), last ? 1 : 0);
    if (state_->messages) state_->messages->rethrow_failure();
    if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
    if (!last && ctxt->instate == XML_PARSER_EOF) {
        const xmlError& e = ctxt->lastError;
        std::string message = e.message ? text::strip(e.message) : "error " + std::to_string(rc);
        stop("the XML parser stopped at line " + std::to_string(e.line) + ": " + message);
        last = true;
    }
    if (last) finished_ = true;
    return !finished_;
}

Generator<SitemapEntry> Sitemap::entries() {
    while (true) {
        while (!state_->ready.empty()) {
            SitemapEntry entry = std::move(state_->ready.front());
            state_->ready.pop_front();
            co_yield std::move(entry);
        }
        if (!feed() && state_->ready.empty()) break;
    }
}

Generator<std::string> iterloc(Generator<SitemapEntry> entries, bool alternate) {
    for (auto& entry : entries) {
        co_yield entry.fields.at("loc");
        if (alternate)
            for (auto& a : entry.alternate) co_yield a;
    }
}

Generator<std::string> sitemap_urls_from_robots(std::string_view text, std::string base_url) {
    // Python's splitlines, a '\n'-separated piece at a time: '\n' is one of its line boundaries,
    // so the pieces split the same way and no list of the whole text is built.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view piece = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        for (const auto& line : text::splitlines(piece)) {
            if (!text::startswith(text::lower(text::lstrip(line)), "sitemap:")) continue;
            std::string url = text::strip(line.substr(line.find(':') + 1));
            co_yield urljoin(base_url, url);
        }
    }
}

}  // namespace zanth_tessel::net::crawl

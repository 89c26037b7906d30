#pragma once
// Sitemap documents, read as a stream: libxml2's push parser with our own SAX handlers (RECOVER,
// NONET, no entity substitution, no DTD), fed a chunk at a time, gzip data inflated as it is
// read. The type is the root element's local name, and each child element with a "loc" is one
// entry whose child texts are stripped; link@href children are its alternate-language URLs.
// Nothing holds more than one chunk's entries, so a crawl that stops taking entries (a cap)
// stops reading too, and a sitemap of millions of entries costs what its body costs.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/generator.hpp"

namespace zanth_tessel::net::crawl {

struct SitemapEntry {
    std::map<std::string, std::string> fields;  // "loc", "lastmod", ...
    std::vector<std::string> alternate;
};

class Sitemap {
public:
    // Bytes of text one entry may hold (its fields and alternates together); a larger entry is
    // skipped with a warning. Sitemap URLs are at most 2,048 characters.
    static constexpr std::size_t kMaxEntryBytes = 1u << 20;
    // What each field element counts against that bound besides its name and text: the room a
    // kept field takes, so millions of empty fields cannot pass for a small entry.
    static constexpr std::size_t kFieldCost = 64;
    // Fields of distinct names one entry keeps (a sitemap <url> has four; extensions add a few):
    // those past it are left out.
    static constexpr std::size_t kMaxEntryFields = 32;

    // Reads `body` (which must outlive this) far enough to know the root element. `gzip`: the body
    // is gzip data, inflated as it is read, at most `max_decoded` bytes (0: no bound). `name` is
    // what warnings call the sitemap.
    Sitemap(std::string_view body, bool gzip, std::size_t max_decoded, std::string name);
    ~Sitemap();
    Sitemap(const Sitemap&) = delete;
    Sitemap& operator=(const Sitemap&) = delete;

    const std::string& type() const { return type_; }
    // The entries in document order, read as they are pulled; one pass. Reading that stops early
    // (damaged gzip data, the decoded-bytes bound, a parser stop) ends the sequence, and error()
    // says why; the entries before it stand.
    Generator<SitemapEntry> entries();
    // Reading stops once `at` has passed (the crawl's time bound), checked between chunks.
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> at) { deadline_ = at; }
    // Why reading stopped before the document's end ("" when it did not).
    const std::string& error() const { return error_; }
    // Entries left out for holding more than kMaxEntryBytes.
    std::size_t skipped() const;
    // Bytes after the last gzip member that begin no other member: left unread.
    std::size_t ignored_tail() const { return ignored_tail_; }
    const std::string& name() const { return name_; }

    struct State;

private:
    // Feeds the parser its next chunk; false once the input has ended.
    bool feed();
    std::size_t next_input(char* out, std::size_t room);
    void stop(std::string why);

    std::string_view body_;
    bool gzip_;
    std::size_t max_decoded_;
    std::string name_;
    std::size_t consumed_ = 0;  // bytes of body_ handed on (plain) or inflated (gzip)
    std::size_t decoded_ = 0;
    std::size_t ignored_tail_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::unique_ptr<State> state_;
    std::string type_;
    std::string error_;
    std::string buffer_;
    bool input_done_ = false;  // the last chunk has been read (or reading stopped)
    bool finished_ = false;    // the parser has been told the input ended
};

// Each entry's location, followed by its alternates when `alternate`, pulled from `entries`.
Generator<std::string> iterloc(Generator<SitemapEntry> entries, bool alternate);

// The URLs of robots.txt lines whose lstrip().lower() starts with "sitemap:", joined to
// `base_url`, in the order of the text (which must outlive the sequence).
Generator<std::string> sitemap_urls_from_robots(std::string_view text, std::string base_url);

}  // namespace zanth_tessel::net::crawl

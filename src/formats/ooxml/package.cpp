/*
 * Opens a ZIP-based document package and hands out its parts as streams, strings or XML trees,
 * within the given limits. The constructor checks the file and indexes its entry names; part
 * lookups then go through locate(). Part data passes through PartReader::read, which adds to a
 * counter on the reader and to one on the package, so reading a part twice counts twice towards
 * the total. Relationships are parsed on first request for a source part and cached, and resolve()
 * turns their targets into part names.
 */
#include "formats/ooxml/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "formats/ooxml/namespaces.hpp"
#include "formats/ooxml/zip_layout.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/fs.hpp"
#include "support/unique_fd.hpp"

namespace zanth_tessel::ooxml {

namespace {

// "/word/document.xml" -> "word/document.xml"
std::string_view entry_name(std::string_view part_name) {
    while (!part_name.empty() && part_name.front() == '/') part_name.remove_prefix(1);
    return part_name;
}

// "/word/document.xml" -> "/word/_rels/document.xml.rels"; "/" -> "/_rels/.rels"
std::string rels_part_of(std::string_view source_part) {
    // For "/" the slash is at 0, so both the directory and the leaf are empty and the result is
    // "/_rels/.rels". A name without a slash is taken as a leaf at the root.
    std::size_t slash = source_part.rfind('/');
    std::string dir(source_part.substr(0, slash == std::string_view::npos ? 0 : slash));
    std::string leaf(slash == std::string_view::npos ? source_part : source_part.substr(slash + 1));
    return dir + "/_rels/" + leaf + ".rels";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the sign: "%20" gives 2 * 16 + 0 = 32, a space. A
        // cut-off or malformed one such as "%4" or "%zz" is copied as it stands. Output is not
        // decoded again, so "%2541" becomes "%41".
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Refuses a package whose entries overlap (check_zip_layout), reading the file piece by piece.
void check_layout(const std::string& path, std::uint64_t size) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw_os_error(errno, path);
    auto read_at = [&](std::uint64_t offset, std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        // pread may return fewer bytes than asked, so the loop goes on until the piece is full.
        // End of file or a read error ends it early, and check_zip_layout then gets a string
        // shorter than n.
        while (got < n) {
            ssize_t r = ::pread(fd.get(), out.data() + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    };
    check_zip_layout(read_at, size, path + ": not a valid Office Open XML package");
}

}  // namespace

// The last segment of the type URI, so a type ending in "/officeDocument" gives "officeDocument"
// whatever stands before it. The view points into `type` and must not outlive this relationship.
std::string_view Relationship::kind() const {
    std::string_view t = type;
    std::size_t slash = t.rfind('/');
    return slash == std::string_view::npos ? t : t.substr(slash + 1);
}

Package::Package(std::string path, PackageLimits limits) : path_(std::move(path)), limits_(limits) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) throw_os_error(errno, path_);
    if (S_ISDIR(st.st_mode)) throw IsADirectoryError(path_ + ": is a directory");
    if (!S_ISREG(st.st_mode)) fs::require_regular_file(path_);
    int error = 0;
    zip_t* zip = zip_library().open(path_.c_str(), ZIP_RDONLY, &error);
    if (!zip) throw ValueError(path_ + ": not a valid Office Open XML package (" + zip_open_reason(error) + ")");
    // The member takes the handle before the checks below, since these can throw.
    zip_.reset(zip);
    zip_int64_t count = zip_library().get_num_entries(zip, 0);
    // Tested before the loop, so the entry limit also bounds the two name maps. Exactly
    // max_entries entries are still accepted.
    if (count < 0 || static_cast<std::size_t>(count) > limits_.max_entries)
        throw PackageLimitError(path_ + ": too many entries in the package");
    check_layout(path_, static_cast<std::uint64_t>(st.st_size));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_library().get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name) continue;
        // Readers disagree on which copy of a repeated name counts (the first or the last): the
        // package has no one meaning.
        if (!entries_.emplace(name, static_cast<zip_uint64_t>(i)).second)
            throw ValueError(path_ + ": not a valid Office Open XML package: the entry name '" + std::string(name) +
                             "' appears twice, so which copy is meant is ambiguous");
        // Names that differ only in case are not refused: emplace keeps the first of them here,
        // and each is still found by its exact spelling, which locate() tries first.
        folded_entries_.emplace(text::ascii_lower(name), static_cast<zip_uint64_t>(i));
    }
}

std::optional<zip_uint64_t> Package::locate(std::string_view part_name) const {
    std::string_view name = entry_name(part_name);
    if (auto it = entries_.find(name); it != entries_.end()) return it->second;
    // Part names compare without regard to ASCII case.
    if (auto it = folded_entries_.find(text::ascii_lower(name)); it != folded_entries_.end()) return it->second;
    return std::nullopt;
}

bool Package::has_part(std::string_view part_name) const { return locate(part_name).has_value(); }

void OutputBudget::add_characters(std::size_t n, const Package& package, std::string_view part, std::size_t cap) {
    // Compares against cap - n because characters_ + n could wrap around, and tests n > cap first
    // so that the subtraction cannot. With a cap of 100 and 60 characters used, 40 more pass (60 >
    // 60 is false) and 41 fail (60 > 59).
    if (n > cap || characters_ > cap - n)
        throw PackageLimitError(package.label(part) + ": the text read would exceed " + std::to_string(cap) +
                                " characters (merged cells repeated), the limit for one document");
    characters_ += n;
}

void OutputBudget::add_paragraph(const Package& package, std::string_view part) {
    if (++paragraphs_ > package.limits().max_paragraphs)
        throw PackageLimitError(package.label(part) + ": more than " + std::to_string(package.limits().max_paragraphs) +
                                " paragraphs, the limit for one document");
}

std::string Package::label(std::string_view part_name) const {
    return path_ + ": " + std::string(entry_name(part_name));
}

// The reader keeps a pointer to this package and updates its total, so the package must outlive
// it.
PartReader Package::open(std::string_view part_name) {
    auto index = locate(part_name);
    if (!index) throw ValueError(path_ + ": missing part " + std::string(entry_name(part_name)));
    zip_stat_t st;
    zip_library().stat_init(&st);
    if (zip_library().stat_index(zip_.get(), *index, 0, &st) != 0)
        throw ValueError(label(part_name) + ": cannot read the part (" + zip_reason(*zip_library().get_error(zip_.get())) + ")");
    zip_file_t* file = zip_library().fopen_index(zip_.get(), *index, 0);
    if (!file)
        throw ValueError(label(part_name) + ": cannot open the part (" + zip_reason(*zip_library().get_error(zip_.get())) + ")");
    PartReader reader(*this, label(part_name), file);
    // A declared size over a cap fails before anything is inflated.
    if (st.valid & ZIP_STAT_SIZE) {
        // Clamped because on a platform with a 32-bit size_t the cast would drop the high bits,
        // and a huge declared size could pass as a small one.
        count(reader, static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, SIZE_MAX)));
        reader.declared_ = st.size;
    }
    return reader;
}

// Checks whether n more bytes would fit but adds nothing, so open() can test the declared size
// without charging it. The caller adds the bytes to both counters once they are read. As in
// add_characters, the subtractions are ordered so that they cannot wrap.
void Package::count(const PartReader& reader, std::size_t n) {
    if (n > limits_.max_part_size || reader.read_ > limits_.max_part_size - n)
        throw PackageLimitError(reader.label() + ": part exceeds the size limit of " +
                                std::to_string(limits_.max_part_size) + " bytes");
    if (n > limits_.max_total_size || total_read_ > limits_.max_total_size - n)
        throw PackageLimitError(path_ + ": package exceeds the total size limit of " +
                                std::to_string(limits_.max_total_size) + " bytes");
}

// Returns 0 at the end of the part. With a declared size of 10, reads of 6 and 4 pass and a
// further byte throws; an end after 6 throws as well, because 6 is not 10. A part that is too
// short is therefore noticed only by a caller that reads on until 0.
std::size_t PartReader::read(char* buffer, std::size_t size) {
    zip_int64_t n = zip_library().fread(file_.get(), buffer, size);
    if (n < 0) throw ValueError(label_ + ": damaged part (" + zip_reason(*zip_library().file_get_error(file_.get())) + ")");
    // The stored size may lie; the bytes actually inflated are what count, and data of another
    // size than the directory's are damage.
    if (declared_ && (n > 0 ? read_ + static_cast<zip_uint64_t>(n) > *declared_ : read_ != *declared_))
        throw ValueError(label_ + ": damaged part (its data are not the " + std::to_string(*declared_) +
                         " bytes the zip directory gives)");
    // Must come before the two additions: count() expects counters that do not yet include n, and
    // would otherwise count these bytes twice.
    package_->count(*this, static_cast<std::size_t>(n));
    read_ += static_cast<std::size_t>(n);
    package_->total_read_ += static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
}

std::string Package::read(std::string_view part_name) {
    PartReader reader = open(part_name);
    std::string out;
    char buffer[65536];
    while (std::size_t n = reader.read(buffer, sizeof buffer)) out.append(buffer, n);
    return out;
}

XmlDocument Package::read_xml(std::string_view part_name) {
    std::string content = read(part_name);
    return XmlDocument::parse(content, label(part_name));
}

// The cache key is source_part exactly as spelled, so another spelling of the same part is parsed
// and charged again. A source without a relationships part gets an empty list, which is cached
// too. Absent attributes become empty strings.
const std::vector<Relationship>& Package::relationships(std::string_view source_part) {
    std::string key(source_part);
    if (auto it = rels_.find(key); it != rels_.end()) return it->second;
    std::vector<Relationship> list;
    std::string rels_part = source_part == "/" ? "/_rels/.rels" : rels_part_of(source_part);
    if (has_part(rels_part)) {
        XmlDocument doc = read_xml(rels_part);
        for (const xmlNode* n : xml::children(doc.root(), ns::PACKAGE_RELS, "Relationship")) {
            Relationship rel;
            rel.id = xml::attr(n, "Id").value_or("");
            rel.type = xml::attr(n, "Type").value_or("");
            rel.target = xml::attr(n, "Target").value_or("");
            rel.external = xml::attr(n, "TargetMode").value_or("") == "External";
            list.push_back(std::move(rel));
        }
    }
    return rels_.emplace(key, std::move(list)).first->second;
}

// Returns the first match, as a pointer into the cached list, or null when no id matches. An empty
// id matches a relationship that has no Id.
const Relationship* Package::relationship(std::string_view source_part, std::string_view id) {
    for (const Relationship& rel : relationships(source_part))
        if (rel.id == id) return &rel;
    return nullptr;
}

// A relative target starts from the source part's folder, while one with a leading slash ignores
// the source. From "/word/document.xml", "../media/a.png" starts with the segment "word", drops it
// at ".." and gives "/media/a.png".
std::string Package::resolve(std::string_view source_part, std::string_view target) {
    std::string decoded = percent_decode(target);
    std::vector<std::string> segments;
    if (decoded.empty() || decoded.front() != '/') {
        std::string_view base = source_part;
        std::size_t slash = base.rfind('/');
        base = slash == std::string_view::npos ? std::string_view{} : base.substr(0, slash);
        std::size_t start = 0;
        while (start <= base.size()) {
            std::size_t end = base.find('/', start);
            if (end == std::string_view::npos) end = base.size();
            if (end > start) segments.emplace_back(base.substr(start, end - start));
            start = end + 1;
        }
    }
    std::size_t start = 0;
    std::string_view t = decoded;
    while (start <= t.size()) {
        std::size_t end = t.find('/', start);
        if (end == std::string_view::npos) end = t.size();
        std::string_view seg = t.substr(start, end - start);
        if (seg == "..") {
            // A ".." at the root has nothing to remove and is ignored, so the result never climbs
            // above "/".
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.emplace_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& seg : segments) out += "/" + seg;
    return out.empty() ? "/" : out;
}

// Takes the first matching relationship of the package root. External ones are skipped because
// their targets do not name parts of the package.
std::string Package::main_part(std::string_view kind) {
    for (const Relationship& rel : relationships("/"))
        if (rel.kind() == kind && !rel.external) return resolve("/", rel.target);
    throw ValueError(path_ + ": not a valid Office Open XML package (no " + std::string(kind) + " relationship)");
}

}  // namespace zanth_tessel::ooxml

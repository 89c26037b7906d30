/*
 * Streams the file behind a URL into a temporary file and renames it once an extension is chosen.
 * download runs execute_download under the retry policy, handing each attempt the same temporary
 * path and the same Attempts record, so the size on disk and the remembered validators decide
 * whether an attempt resumes or starts over. The reply's head is examined before the file is
 * opened, and body pieces are then counted and written as they arrive. The extension comes from
 * the caller first, then the headers, then the content. Both callbacks run inside the request and
 * share local state with it.
 */
#include "zanth_tessel/downloader/direct_file_url_downloader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "formats/mime/mime.hpp"
#include "formats/mime/mime_types.hpp"
#include "net/requests_errors.hpp"
#include "net/url.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"
#include "zanth_tessel/downloader/requests_client_options.hpp"
#include "zanth_tessel/loader/html/utils/page_text.hpp"

namespace zanth_tessel::downloader {

namespace rq = net::requests;
namespace fs = std::filesystem;
using namespace direct_file_url_downloader;

namespace direct_file_url_downloader {
// Compares exactly, so callers lower-case the type first; nullopt sends them on to the general
// MIME lookup.
std::optional<std::string> office_extension(std::string_view mime_type) {
    if (mime_type == "application/vnd.openxmlformats-officedocument.wordprocessingml.document") return ".docx";
    if (mime_type == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") return ".xlsx";
    if (mime_type == "application/vnd.openxmlformats-officedocument.presentationml.presentation") return ".pptx";
    return std::nullopt;
}
}  // namespace direct_file_url_downloader

namespace {

std::string strip(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Path.with_suffix(".tmp" -> extension): a valid suffix starts with ".", is longer than "." and
// holds no "/" (nor a NUL).
std::string replace_tmp(const std::string& path, const std::string& extension) {
    // The shortest suffix accepted is a dot and one character. A slash is refused because the
    // result would name a file in another directory.
    if (extension.size() < 2 || extension.front() != '.' || extension.find('/') != std::string::npos)
        throw ValueError("Invalid suffix '" + extension + "'");
    if (extension.find('\0') != std::string::npos) throw ValueError("embedded null character in extension");
    // Cuts the last four characters without looking at them, so the path must end in ".tmp":
    // "out/a.tmp" with ".pdf" gives "out/a.pdf".
    return path.substr(0, path.size() - TMP_EXTENSION.size()) + extension;
}

// The part of a file name from its last "." (os.path.splitext on the last component).
std::string suffix_of(std::string_view name) {
    auto slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = base.rfind('.');
    // A leading dot marks a hidden name, not a suffix: ".profile" gives nothing, while "a.tar.gz"
    // gives ".gz".
    if (dot == std::string_view::npos || dot == 0) return "";
    if (base.find_first_not_of('.') > dot) return "";  // only dots before it
    return std::string(base.substr(dot));
}

// A file opened for the body: appended to or truncated, never through a symbolic link.
class BodyFile {
public:
    void open(const std::string& path, bool append) {
        // Closes a file left open by an earlier use, so the same object can be opened again when a
        // request is repeated.
        fd_.reset();
        // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. O_APPEND
        // keeps the bytes of earlier attempts; O_TRUNC drops them for a whole new body.
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
        fd_.reset(::open(path.c_str(), flags, 0644));
        if (!fd_) throw_os_error(errno, path);
        path_ = path;
    }
    void write(std::string_view piece) {
        // One write may take fewer bytes than offered, so the loop goes on with the rest. An
        // interrupted call is repeated with the same bytes.
        while (!piece.empty()) {
            ssize_t n = ::write(fd_.get(), piece.data(), piece.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw_os_error(errno, path_);
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close() {
        // Some file systems report a failed write as late as close, so the result is checked
        // before the download counts as complete.
        if (fd_.close() != 0) throw_os_error(errno, path_);
    }

private:
    UniqueFd fd_;
    std::string path_;
};

// A leading decimal number of `v` (at most 18 digits), consumed; -1 when there is none.
long long take_number(std::string_view& v) {
    // Eighteen digits fit in a long long, so the sum cannot overflow. A longer number leaves its
    // remaining digits in the view, where the callers' checks of what follows reject it.
    long long n = 0;
    std::size_t digits = 0;
    while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9' && digits < 18) n = n * 10 + (v[digits++] - '0');
    v.remove_prefix(digits);
    return digits == 0 ? -1 : n;
}

// Content-Range "bytes START-END/TOTAL" (TOTAL may be "*": -1); nullopt when malformed.
struct ContentRange {
    // The end is inclusive: a whole body of 200 bytes is 0 to 199 with total 200.
    long long start, end, total;
};
std::optional<ContentRange> content_range(const std::string& value) {
    std::string_view v(value);
    if (v.rfind("bytes ", 0) != 0) return std::nullopt;
    v.remove_prefix(6);
    ContentRange range{take_number(v), -1, -1};
    if (range.start < 0 || v.empty() || v.front() != '-') return std::nullopt;
    v.remove_prefix(1);
    range.end = take_number(v);
    if (range.end < range.start || v.empty() || v.front() != '/') return std::nullopt;
    v.remove_prefix(1);
    if (v == "*") return range;
    range.total = take_number(v);
    // As the end is inclusive, the total must be larger than it: "bytes 100-199/199" is refused,
    // and so is trailing text.
    if (range.total <= range.end || !v.empty()) return std::nullopt;
    return range;
}

long long content_length(const std::string& value) {
    std::string_view v(value);
    long long n = take_number(v);
    // The whole value must be a number: "512" gives 512, while an empty value, "512x" or one of
    // more than 18 digits gives -1, for an unknown length.
    return v.empty() ? n : -1;
}

// Whether a 206 continues the version the file holds from byte `saved` to its end: the same
// validator and total, and the range asked for. Anything else would join two versions.
bool continues(const net::HttpResponse& head, long long saved, const std::string& etag, const std::string& last_modified,
               long long total) {
    auto range = content_range(head.header("content-range"));
    // The first byte sent must be the one right after those on disk; any other start would leave a
    // gap or repeat bytes.
    if (!range || range->start != saved) return false;
    // With 1000 bytes saved, "bytes 1000-4999/5000" reaches the end because 4999 is 5000 - 1. A
    // range that stops earlier would leave the file incomplete.
    if (range->total >= 0 && range->end != range->total - 1) return false;
    // A total of "*" was parsed as -1, so it fails here when the first reply gave a length.
    if (total >= 0 && range->total != total) return false;
    // The ETag decides alone when there is one; Last-Modified is compared only without it. If
    // neither was recorded, the range checks above are all there is to go by.
    if (!etag.empty()) return head.header("etag") == etag;
    return last_modified.empty() || head.header("last-modified") == last_modified;
}

// Thrown by the head callback before the file is opened, so the bytes on disk are untouched.
// execute_download catches it around the request and asks again without a Range.
struct RestartFromZero {};

}  // namespace

DirectFileURLDownloader::DirectFileURLDownloader(std::size_t stream_buffer_size, const RetryConfigArg& retry_config,
                                                 std::size_t max_bytes)
    : RetryableDownloader(retry_config, requests_network_kinds(),
                          "zanth_tessel.downloader.direct_file_url_downloader"),
      stream_buffer_size_(stream_buffer_size),
      max_bytes_(max_bytes),
      session_(requests_client_options()) {}

Value DirectFileURLDownloader::settings() const {
    Value s = RetryableDownloader::settings();
    s["stream_buffer_size"] = stream_buffer_size_;
    s["max_bytes"] = max_bytes_;
    // Built from the same base_request as a download, so the limits shown include the idle timeout
    // taken from the retry configuration. The URL plays no part in that value.
    s["transfer_limits"] = transfer_limits_settings(session_.limits(base_request("")));
    return s;
}

bool DirectFileURLDownloader::should_retry(const std::exception& error) const {
    return retries_status_or_network_error<rq::HTTPError>(error);
}

std::vector<std::string> DirectFileURLDownloader::download(const std::string& source, const std::string& output,
                                                           const Kwargs& kwargs) {
    // The paths reach system calls as C strings, which end at the first NUL, so a name holding one
    // would be cut short.
    if (output.find('\0') != std::string::npos || source.find('\0') != std::string::npos)
        throw ValueError("embedded null character");
    fs::create_directories(output);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The random part keeps two downloads that start in the same second in one folder apart.
    std::string name = "download_" + std::to_string(seconds.count()) + "_" + digest::uuid4() + std::string(TMP_EXTENSION);
    std::string temporary = (fs::path(output) / name).string();
    std::string current = temporary;
    try {
        // Lives outside the lambda so that what one attempt learns about the version and coding is
        // there for the next.
        Attempts attempts;
        std::string final_path = run_with_retry([&] { return execute_download(source, temporary, kwargs, attempts); });
        fs::rename(temporary, final_path);
        // From here the file has its final name, so a later failure must clean up that path and
        // not the temporary one.
        current = final_path;
        return {join_normalised(output, fs::path(final_path).filename().string())};
    } catch (...) {
        // Reached once no attempt is left. Between attempts the partial file stays, because the
        // next one resumes from it.
        cleanup_file_on_error(current);
        throw;
    }
}

net::HttpRequest DirectFileURLDownloader::base_request(const std::string& source) const {
    net::HttpRequest request;
    request.url = source;
    // Set as the idle limit and not as a limit on the whole transfer, so a large file may take
    // longer than this while data keeps arriving.
    request.idle_timeout = retry_config().timeout;
    request.accept_encoding = "identity";
    request.max_bytes = max_bytes_;
    return request;
}

std::string DirectFileURLDownloader::execute_download(const std::string& source, const std::string& saved_path,
                                                      const Kwargs& kwargs, Attempts& attempts) {
    net::HttpRequest request = base_request(source);
    const Value* ca = kwargs.find("ca_certs_path");
    if (ca && ca->is_string() && !ca->get<std::string>().empty()) {
        request.ca_file = ca->get<std::string>();
        logger().info("Using CA certificates file: %s", request.ca_file);
    }
    // On the first attempt there is no file yet; the error code overload turns that into a size of
    // 0 instead of an exception.
    std::error_code ec;
    auto size = fs::file_size(saved_path, ec);
    std::uintmax_t saved = ec ? 0 : size;
    if (attempts.restart_from_zero) saved = 0;

    BodyFile file;
    std::uintmax_t in_file = 0;  // what the file holds: a resumed body counts what came before
    // Runs at most twice: the second pass asks for the whole file after a range that did not fit.
    for (int pass = 0;; ++pass) {
        request.headers.clear();
        if (saved > 0) {
            // The offset is the size on disk, counted from zero: with 1000 bytes saved,
            // "bytes=1000-" asks for the byte after the last one held.
            request.headers.emplace_back("Range", "bytes=" + std::to_string(saved) + "-");
            // A server that has a new version sends it whole instead of a part of it.
            const std::string& validator = attempts.etag.rfind("W/", 0) == 0 || attempts.etag.empty()
                                               ? attempts.last_modified : attempts.etag;
            // If-Range needs a strong validator, so a weak ETag ("W/...") gives way to the
            // Last-Modified date. With neither, the range is asked for unconditionally and
            // continues checks the reply.
            if (!validator.empty()) request.headers.emplace_back("If-Range", validator);
            logger().info("Attempting to resume from %s bytes", std::to_string(saved));
        }
        request.sink = net::BodySink{[&](const net::HttpResponse& head) {
                                         std::string coding = text::ascii_lower(head.header("content-encoding"));
                                         // Decoded bytes do not line up with encoded offsets.
                                         attempts.restart_from_zero = !coding.empty() && coding != "identity";
                                         bool append = head.status == 206;
                                         if (append && !continues(head, static_cast<long long>(saved), attempts.etag,
                                                                  attempts.last_modified, attempts.total))
                                             throw RestartFromZero{};
                                         // A reply other than 206 replaces the file, so its
                                         // validators and length replace those remembered. A 206
                                         // leaves them alone, since it was just checked against
                                         // them.
                                         if (!append) {
                                             attempts.etag = head.header("etag");
                                             attempts.last_modified = head.header("last-modified");
                                             attempts.total = content_length(head.header("content-length"));
                                         }
                                         file.open(saved_path, append);
                                         in_file = append ? saved : 0;
                                     },
                                     [&](std::string_view piece) {
                                         in_file += piece.size();
                                         // Checked before writing, so the file does not grow past
                                         // the limit. Resumed bytes count too: with a limit of 100
                                         // and 60 saved, the new body may add 40.
                                         if (in_file > max_bytes_)
                                             throw rq::RequestException("Reply body larger than " + std::to_string(max_bytes_) +
                                                                        " bytes from " + net::redact_url(source));
                                         file.write(piece);
                                     },
                                     stream_buffer_size_};
        net::HttpResponse response;
        try {
            response = session_.request(request);
        } catch (const RestartFromZero&) {
            // Without a Range in the request a second try would be the same request, so the
            // mismatch becomes an ordinary request error.
            if (pass > 0 || saved == 0) throw rq::RequestException("Server answered a range that does not fit (" + net::redact_url(source) + ")");
            saved = 0;
            continue;
        }
        rq::raise_for_status(response);
        file.close();
        // The attribute is set on the temporary file and stays with it through the rename in
        // download.
        keep_charset(saved_path, response);

        const Value* extension = kwargs.find("extension");
        if (extension && extension->is_string() && !extension->get<std::string>().empty()) {
            std::string ext = extension->get<std::string>();
            // Lets callers pass "pdf" as well as ".pdf"; replace_tmp refuses a suffix without its
            // dot.
            if (ext.front() != '.') ext.insert(ext.begin(), '.');
            logger().debug("File extension provided from kwargs: %s", ext);
            return replace_tmp(saved_path, ext);
        }
        std::string ext = extension_from_response(response);
        if (ext != UNKNOWN_EXTENSION) {
            logger().debug("File extension detected from response: %s", ext);
            return replace_tmp(saved_path, ext);
        }
        std::string detected = detect_extension_from_content(saved_path);
        logger().debug("File extension detected from content: %s", suffix_of(detected));
        return detected;
    }
}

void DirectFileURLDownloader::keep_charset(const std::string& saved_path, const net::HttpResponse& response) const {
    using loader::PageText;
    const std::string charset = PageText::charset_parameter(response.header("content-type"));
    // No charset, or one longer than 40 characters, is not kept, and an attribute from an earlier
    // attempt must go so that it does not describe this body.
    if (charset.empty() || charset.size() > 40) {
        ::removexattr(saved_path.c_str(), PageText::CHARSET_ATTRIBUTE);  // one an earlier attempt left
        return;
    }
    // The saved bytes are the served ones; the header's word on how to read them stays beside.
    if (::setxattr(saved_path.c_str(), PageText::CHARSET_ATTRIBUTE, charset.data(), charset.size(), 0) != 0)
        logger().debug("The charset %s of %s is not kept beside it: %s", charset, saved_path, std::strerror(errno));
}

std::string DirectFileURLDownloader::extension_from_response(const net::HttpResponse& response) const {
    static const Regex filename(R"re(filename\*?=(?:UTF-8\'\')?(?:"([^"]*)"|\'([^\']*)\'|([^;,\s]+)))re",
                                Regex::IGNORECASE);
    std::string disposition = response.header("content-disposition");
    logger().debug("Response header Content-Disposition: %s", disposition);
    std::string lowered = text::ascii_lower(disposition);
    if (lowered.find("attachment") != std::string::npos || lowered.find("inline") != std::string::npos) {
        if (auto match = filename.search(disposition)) {
            std::string name;
            // The three groups are the double-quoted, single-quoted and bare forms; the first that
            // is not empty is the name. For example, filename="Report.PDF" gives ".pdf" in the
            // end.
            for (int g = 1; g <= 3 && name.empty(); ++g) name = match->str(g);
            std::string ext = suffix_of(strip(name));
            if (!ext.empty()) return text::ascii_lower(ext);
        }
    }
    std::string type = response.header("content-type");
    logger().debug("Response header Content-Type: %s", type);
    if (type.empty()) return std::string(UNKNOWN_EXTENSION);
    // Drops the parameters: "text/html; charset=utf-8" becomes "text/html". Without a semicolon,
    // find gives npos and the whole value is kept.
    std::string main = strip(std::string_view(type).substr(0, type.find(';')));
    // This generic type says nothing about the format, so the answer is left to the content check.
    if (main == "application/octet-stream") return std::string(UNKNOWN_EXTENSION);
    if (auto office = office_extension(text::ascii_lower(main))) return *office;
    if (auto ext = formats::mime::guess_extension(main)) return text::ascii_lower(*ext);
    return std::string(UNKNOWN_EXTENSION);
}

std::string DirectFileURLDownloader::detect_extension_from_content(const std::string& file_path) const {
    std::string head;
    {
        UniqueFd fd(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) throw_os_error(errno, file_path);
        head.resize(8192);
        ssize_t n = ::read(fd.get(), head.data(), head.size());
        if (n < 0) throw_os_error(errno, file_path);
        // Shrinks the buffer to what was read; otherwise a short file would be judged with padding
        // zeros behind it.
        head.resize(static_cast<std::size_t>(n));
    }
    std::string type = zanth_tessel::mime::from_buffer(head);
    logger().debug("Detected mime type: %s for %s", type, file_path);
    std::string ext;
    if (auto office = office_extension(text::ascii_lower(type))) ext = *office;
    else if (auto guessed = formats::mime::guess_extension(type)) ext = *guessed;
    if (!ext.empty()) {
        logger().debug("Corrected extension from %s to %s", suffix_of(file_path), ext);
        return replace_tmp(file_path, ext);
    }
    logger().debug("Failed to detect file extension from content of %s", file_path);
    auto slash = type.rfind('/');
    if (slash != std::string::npos) {
        // The subtype stands in when no lookup knows the type: "application/x-foo" gives ".x-foo".
        // A type without a slash gets the fixed fallback below.
        ext = "." + type.substr(slash + 1);
        logger().debug("Fallback to last segment of the mime type as extension: %s", ext);
        return replace_tmp(file_path, ext);
    }
    logger().debug("Fallback to %s as extension", std::string(FALLBACK_EXTENSION));
    return replace_tmp(file_path, std::string(FALLBACK_EXTENSION));
}

}  // namespace zanth_tessel::downloader

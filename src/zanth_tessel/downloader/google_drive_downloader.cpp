/*
 * Downloads a Google Drive or Docs file through a connector service and writes what it returns to
 * the output folder. The constructor signs in and connects, and download later uses that user's
 * token and connector. download turns the source into a file id, asks the service for the file and
 * writes each returned item under a prefixed name. A failure while items are being written
 * triggers cleanup and is passed on to the caller.
 */
#include "zanth_tessel/downloader/google_drive_downloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "net/url.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/regex.hpp"
#include "support/unique_fd.hpp"

namespace zanth_tessel::downloader {

namespace {

// The Drive web application's and the Docs editors' hosts, dots escaped.
const std::array<Regex, 5>& id_patterns() {
    // Tried in order, with the link forms first. The last pattern must match the whole source and
    // needs at least 20 characters, so a short word is not taken for a bare id.
    static const std::array<Regex, 5> patterns{
        Regex(R"(https?://drive\.google\.com/file/d/([a-zA-Z0-9_-]+))"),
        Regex(R"(https?://drive\.google\.com/open\?id=([a-zA-Z0-9_-]+))"),
        Regex(R"(https?://drive\.google\.com/uc\?id=([a-zA-Z0-9_-]+))"),
        Regex(R"(https?://docs\.google\.com/(?:document|spreadsheets|presentation|drawings)/d/([a-zA-Z0-9_-]+))"),
        Regex(R"(^([a-zA-Z0-9_-]{20,})$)"),
    };
    return patterns;
}

// Writes `content` to a new or emptied file, never through a symbolic link, with one write.
void write_whole(const std::string& path, const std::string& content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) throw_os_error(errno, path);
    std::string_view rest(content);
    // A write may take only part of the data; the loop continues with what is left and repeats an
    // interrupted call.
    while (!rest.empty()) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_os_error(errno, path);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // A write error can surface as late as close, so its result is checked too.
    if (fd.close() != 0) throw_os_error(errno, path);
}

}  // namespace

// The initialisers depend on the member order in the class: the connector client must exist before
// user_ is filled by signing in through it. A user without the integration makes construction
// fail, so an object that exists has a connected google_drive_.
GoogleDriveDownloader::GoogleDriveDownloader(const std::string& api_key, const std::string& identifier,
                                             const std::string& secret, const std::string& api_base_url)
    : api_base_url_(api_base_url),
      identifier_(identifier),
      kv_connectors_(std::make_unique<kvconnectors::KVConnectors>(api_key, api_base_url)),
      user_(kv_connectors_->authenticate(identifier, secret)) {
    if (!kv_connectors_->user_has_integration("google_drive", user_.token))
        throw ValueError("KV Connectors user " + identifier + " does not have Google Drive integration.");
    google_drive_ = kv_connectors_->connect("google_drive");
    logger_ = zanth_core::LoggerManager().get_logger("zanth_tessel.downloader.google_drive_downloader");
}

Value GoogleDriveDownloader::settings() const {
    // The API key and the secret are left out, and the base URL goes through redact_url, so that
    // the settings can be shown.
    return Value{{"api_base_url", net::redact_url(api_base_url_)},
                 {"identifier", identifier_},
                 {"transfer_limits", transfer_limits_settings(kv_connectors_->limits())}};
}

std::optional<std::string> GoogleDriveDownloader::extract_file_id_from_source(const std::string& source) const {
    for (const auto& pattern : id_patterns()) {
        if (auto match = pattern.search(source)) {
            std::string id = match->str(1);
            logger_->debug("Extracted file ID: %s from source: %s", id, net::redact_url(source));
            return id;
        }
    }
    logger_->debug("Could not extract Google Drive file ID from source: %s", net::redact_url(source));
    return std::nullopt;
}

void GoogleDriveDownloader::cleanup_files_on_error(const std::vector<std::string>& saved_paths) const {
    for (const auto& path : saved_paths) {
        if (path.empty() || !std::filesystem::exists(path)) continue;
        // With an error code, remove does not throw, so one file that cannot be deleted is logged
        // and the loop goes on to the others.
        std::error_code ec;
        if (std::filesystem::remove(path, ec)) logger_->debug("Cleaned up file: %s", path);
        else if (ec) logger_->warning("Failed to clean up file %s: %s", path, ec.message());
    }
}

std::vector<std::string> GoogleDriveDownloader::download(const std::string& source, const std::string& output,
                                                         const Kwargs& kwargs) {
    if (output.find('\0') != std::string::npos) throw ValueError("embedded null character in path");
    auto file_id = extract_file_id_from_source(source);
    // Checked before the folder is created or the service is called, so an unusable source leaves
    // nothing behind.
    if (!file_id) throw ValueError("Could not extract Google Drive file ID from source: " + net::redact_url(source));
    logger_->info("Downloading file from Google Drive with ID: %s", *file_id);
    std::filesystem::create_directories(output);
    logger_->debug("Calling KV Connectors to download file from Google Drive with ID: %s", *file_id);
    std::map<std::string, std::string> params{{"id", *file_id}};
    Value format = kwargs.get("export_format");
    // Sent only when it is a non-empty string; otherwise the request carries the id alone.
    if (format.is_string() && !format.get<std::string>().empty()) params["export_format"] = format.get<std::string>();
    auto response = google_drive_->action("download_file").params(params).token(user_.token).run();
    const auto& items = response.get_all_items();
    logger_->debug("Received %s item(s) from Google Drive", std::to_string(items.size()));
    // An empty answer is an error, so a normal return holds at least one path.
    if (items.empty()) throw ValueError("No files returned from Google Drive for file ID: " + *file_id);

    std::vector<std::string> paths;
    std::vector<std::string> written;
    try {
        for (const auto& item : items) {
            // An item without data ends the whole call: no paths are returned, even for items
            // already saved.
            if (!item.data) throw KeyError("data");
            // The name comes from the service: it must stay a plain name inside the folder.
            fs::check_plain_file_name(item.data->filename);
            // The random prefix keeps items with the same name, or repeated downloads of one file,
            // from overwriting each other: "a.pdf" becomes something like "1b9d6bcd_a.pdf".
            std::string name = digest::uuid4().substr(0, 8) + "_" + item.data->filename;
            std::string path = (std::filesystem::path(output) / name).string();
            write_whole(path, item.data->file);
            logger_->info("Successfully downloaded file: %s", path);
            paths.push_back(path);
            written.push_back(path);
        }
    } catch (...) {
        cleanup_files_on_error(written);
        throw;
    }
    return paths;
}

}  // namespace zanth_tessel::downloader

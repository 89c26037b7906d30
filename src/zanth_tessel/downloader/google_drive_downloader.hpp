#pragma once
// GoogleDriveDownloader: a Drive or Docs file, named by a link or a bare file id, downloaded
// through the connector service (signed in once, at construction) and saved as
// "<8 hex digits>_<the file's own name>" in the output folder. No retries.
#include <memory>
#include <optional>
#include <string>

#include "platform/kvconnectors/kv_connectors.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/downloader/base_downloader.hpp"

namespace zanth_tessel::downloader {

class GoogleDriveDownloader : public BaseDownloader {
public:
    // Signs in and checks the Google Drive integration (ValueError without it).
    GoogleDriveDownloader(const std::string& api_key, const std::string& identifier, const std::string& secret,
                          const std::string& api_base_url = kvconnectors::DEFAULT_API_BASE_URL);

    // Options: "export_format". A returned file name that is empty, "." or "..", or holds "/" or
    // NUL fails the download (files of this call removed).
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs = {}) override;

    std::optional<std::string> extract_file_id_from_source(const std::string& source) const;
    void cleanup_files_on_error(const std::vector<std::string>& saved_paths) const;

    std::string class_name() const override { return "GoogleDriveDownloader"; }
    Value settings() const override;

private:
    std::string api_base_url_;
    std::string identifier_;
    std::unique_ptr<kvconnectors::KVConnectors> kv_connectors_;
    kvconnectors::User user_;
    std::optional<kvconnectors::Connector> google_drive_;
    std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::downloader

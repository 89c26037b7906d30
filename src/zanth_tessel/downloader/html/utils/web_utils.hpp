#pragma once
// URL helpers shared by the page fetchers and the crawler.
#include <string>
#include <string_view>

namespace zanth_tessel::downloader::html::utils {

// Whether `url` has both a scheme and a network location; false when the splitter rejects it.
bool is_valid_url(std::string_view url);
// `url` with each of < > : " / \ | ? * replaced by "_", then runs of "_" collapsed into one.
std::string clean_url(std::string_view url);
// The first max(1, max_filename_len - 9) code points of clean_url(url), then "_" and 8 random
// hex digits. The cleaned part is also cut at a code-point boundary to at most 240 UTF-8 bytes,
// so that a non-ASCII URL still gives a name the file system takes.
std::string generate_filename_from_url(std::string_view url, int max_filename_len = 128);
// `url` without the user info of its authority ("user:password@"), the rest as written: page
// records, their file names and the elements made from them never carry a credential.
std::string without_user_info(std::string_view url);

}  // namespace zanth_tessel::downloader::html::utils

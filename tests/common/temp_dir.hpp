#pragma once
// A fresh folder under the system temporary directory, removed with everything in it.
#include <filesystem>
#include <string>

namespace zt_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // path()/name as a string.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes `content` to path()/name and returns that path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

}  // namespace zt_test

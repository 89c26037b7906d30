/*
 * Makes a uniquely named folder with mkdtemp, writes files into it and deletes the tree when the
 * object goes.
 */
#include "common/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace zt_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zt-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards pattern holds the real name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Taking an error_code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    auto target = path_ / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out << content;
    return target.string();
}

}  // namespace zt_test

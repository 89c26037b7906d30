#pragma once
// Where the committed fixtures and the media clips made at test time live.
#include <cstdlib>
#include <string>

namespace zt_test {

namespace pdf {
inline const std::string kFixtures = std::string(ZT_FIXTURES_DIR) + "/pdf/";
inline std::string fixture(const std::string& name) { return kFixtures + name; }
}  // namespace pdf

namespace media {
inline std::string clip(const std::string& name) { return std::string(ZT_MEDIA_DIR) + "/" + name; }
}  // namespace media

// Whether /usr/bin/python3 can import `module`: comparisons with a Python reference skip without it.
inline bool python_can_import(const std::string& module) {
    const std::string command = "/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace zt_test

#pragma once
// A multipart/form-data body: text fields and file parts, in the order added.
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::net {

class MultipartBody {
public:
    MultipartBody();
    void add_field(std::string name, std::string value);
    void add_file(std::string name, std::string filename, std::string content_type, std::string bytes);
    // "multipart/form-data; boundary=..."; the boundary never occurs in any part.
    std::string content_type() const;
    std::string body() const;

private:
    struct Part {
        std::string name, filename, content_type, data;
        bool is_file = false;
    };
    std::vector<Part> parts_;
    mutable std::string boundary_;
};

}  // namespace zanth_tessel::net

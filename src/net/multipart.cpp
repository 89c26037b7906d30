/*
 * Builds a multipart/form-data body in memory from the parts added so far, separated by a random
 * boundary. body() settles the boundary through content_type(), and both may replace it although
 * they are const, so concurrent calls on one object need a lock. Take the header value and the
 * body with no part added in between, or their boundaries may differ.
 */
#include "net/multipart.hpp"

#include <random>

namespace zanth_tessel::net {
namespace {

// Quotes and line breaks cannot end a header parameter early.
std::string header_parameter(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out.push_back(c);
    }
    return out;
}

std::string random_boundary() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string b = "zt-boundary-";
    for (int i = 0; i < 32; ++i) b.push_back(hex[rd() % 16]);
    return b;
}

}  // namespace

MultipartBody::MultipartBody() : boundary_(random_boundary()) {}

void MultipartBody::add_field(std::string name, std::string value) {
    parts_.push_back({std::move(name), "", "", std::move(value), false});
}

void MultipartBody::add_file(std::string name, std::string filename, std::string content_type, std::string bytes) {
    parts_.push_back({std::move(name), std::move(filename), std::move(content_type), std::move(bytes), true});
}

std::string MultipartBody::content_type() const {
    for (;;) {
        bool clash = false;
        for (const auto& p : parts_) clash = clash || p.data.find(boundary_) != std::string::npos;
        if (!clash) break;
        // The new boundary has been compared with no part yet, so the search starts over from the
        // first one.
        boundary_ = random_boundary();
    }
    return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartBody::body() const {
    content_type();  // settles a boundary that no part contains
    std::string out;
    for (const auto& p : parts_) {
        out += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + header_parameter(p.name) + "\"";
        if (p.is_file) out += "; filename=\"" + header_parameter(p.filename) + "\"\r\nContent-Type: " + header_parameter(p.content_type);
        // The line break after the data belongs to the delimiter that follows, not to the part's
        // content.
        out += "\r\n\r\n" + p.data + "\r\n";
    }
    out += "--" + boundary_ + "--\r\n";
    return out;
}

}  // namespace zanth_tessel::net

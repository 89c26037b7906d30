#pragma once
// HTTP headers of crawl requests and responses: names compared without case, several values per
// name kept in arrival order, get() giving the last one.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanth_tessel::net::crawl {

class Headers {
public:
    // Replaces every value of `name`.
    void set(std::string_view name, std::string value);
    void add(std::string_view name, std::string value);
    // A folded line's text continues the value added last, after one space.
    void continue_last(std::string_view more);
    void erase(std::string_view name);
    bool contains(std::string_view name) const;
    // The last value of `name`.
    std::optional<std::string> get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

bool equals_ignore_case(std::string_view a, std::string_view b);

}  // namespace zanth_tessel::net::crawl

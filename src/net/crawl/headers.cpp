#include "net/crawl/headers.hpp"

#include <algorithm>

namespace zanth_tessel::net::crawl {

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void Headers::set(std::string_view name, std::string value) {
    erase(name);
    items_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string_view name, std::string value) { items_.emplace_back(std::string(name), std::move(value)); }

void Headers::erase(std::string_view name) {
    std::erase_if(items_, [&](const auto& item) { return equals_ignore_case(item.first, name); });
}

bool Headers::contains(std::string_view name) const { return get(name).has_value(); }

std::optional<std::string> Headers::get(std::string_view name) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (equals_ignore_case(it->first, name)) return it->second;
    return std::nullopt;
}

}  // namespace zanth_tessel::net::crawl

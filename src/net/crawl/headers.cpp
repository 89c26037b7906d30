/*
 * Stores headers as a flat list of name and value pairs, so each lookup is a linear scan and
 * repeated names keep their own entries. Reading starts at the back, which makes the value added
 * last win.
 */
#include "net/crawl/headers.hpp"

#include <algorithm>

#include "support/text.hpp"
namespace zanth_tessel::net::crawl {

bool equals_ignore_case(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

void Headers::set(std::string_view name, std::string value) {
    // Erasing first removes every spelling of the name. The new pair goes to the end, so a
    // replaced header loses its old position.
    erase(name);
    items_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string_view name, std::string value) { items_.emplace_back(std::string(name), std::move(value)); }

void Headers::continue_last(std::string_view more) {
    // With no header yet there is nothing to continue.
    if (items_.empty() || more.empty()) return;
    std::string& value = items_.back().second;
    if (!value.empty()) value += ' ';
    value += more;
}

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

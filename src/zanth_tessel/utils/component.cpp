/*
 * Derives a component's name from its runtime type, falling back to the mangled name when
 * demangling fails.
 */
#include "zanth_tessel/utils/component.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zanth_tessel {

std::string Component::class_name() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // Template arguments go first because they may contain "::" themselves: a::Box<b::Item> must
    // give Box, not Item>.
    auto template_start = name.find('<');
    std::string head = template_start == std::string::npos ? name : name.substr(0, template_start);
    auto colon = head.rfind("::");
    return colon == std::string::npos ? head : head.substr(colon + 2);
}

}  // namespace zanth_tessel

#pragma once
// PromptBuilder: a system and a user template with {name} placeholders. Filling is one pass over
// the template: {name} is replaced for each name given, "{{" and "}}" become single braces, any
// other brace text (an unknown name, a lone brace) stays as written, and inserted values are
// never scanned again, so a value holding "{text}" is sent as it is.
#include <map>
#include <string>

namespace zanth_inference {

class PromptBuilder {
public:
    PromptBuilder(std::string system_template, std::string user_template);

    using Values = std::map<std::string, std::string, std::less<>>;
    std::string system_prompt(const Values& values = {}) const { return fill(system_template_, values); }
    std::string user_prompt(const Values& values = {}) const { return fill(user_template_, values); }

    const std::string& system_template() const { return system_template_; }
    const std::string& user_template() const { return user_template_; }

    static std::string fill(const std::string& templ, const Values& values);

private:
    std::string system_template_;
    std::string user_template_;
};

}  // namespace zanth_inference

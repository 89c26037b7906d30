#include "formats/frame/yaml_writer.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "formats/frame/yaml_library.hpp"
#include "support/errors.hpp"
#include "support/regex.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"

namespace zanth_tessel::frame {

namespace {

constexpr const char* kStrTag = "tag:yaml.org,2002:str";
constexpr const char* kIntTag = "tag:yaml.org,2002:int";
constexpr const char* kFloatTag = "tag:yaml.org,2002:float";
constexpr const char* kBoolTag = "tag:yaml.org,2002:bool";
constexpr const char* kNullTag = "tag:yaml.org,2002:null";
constexpr const char* kSeqTag = "tag:yaml.org,2002:seq";
constexpr const char* kMapTag = "tag:yaml.org,2002:map";

// The implicit resolvers of YAML 1.1 as the Python dumper applies them to plain scalars.
const std::vector<Regex>& implicit_resolvers() {
    static const std::vector<Regex> resolvers = [] {
        std::vector<Regex> list;
        list.emplace_back("^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$");
        // A float needs a dot, and an exponent needs a sign: "1.0e+20" matches, "1e+20" does not.
        // float_text() relies on this.
        list.emplace_back(
            "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?"
            "|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
            "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
            "|[-+]?\\.(?:inf|Inf|INF)"
            "|\\.(?:nan|NaN|NAN))$");
        // The last alternative takes base-60 numbers, so the string "12:30" counts as an int and
        // gets quoted. "08" matches no alternative, being neither octal nor a decimal that starts
        // with 1 to 9, and stays plain.
        list.emplace_back(
            "^(?:[-+]?0b[0-1_]+"
            "|[-+]?0[0-7_]+"
            "|[-+]?(?:0|[1-9][0-9_]*)"
            "|[-+]?0x[0-9a-fA-F_]+"
            "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$");
        list.emplace_back("^(?:<<)$");
        // The empty last alternative claims the empty string as null, which is why an empty string
        // value is written in quotes.
        list.emplace_back("^(?:~|null|Null|NULL|)$");
        // A date alone needs a two-digit month and day; one-digit forms count only when a time
        // follows.
        list.emplace_back(
            "^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
            "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
            "(?:[Tt]|[ \\t]+)[0-9][0-9]?"
            ":[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
            "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$");
        list.emplace_back("^(?:=)$");
        return list;
    }();
    return resolvers;
}

// libyaml escapes code points beyond U+FFFF and writes an empty mapping key as a simple key;
// the Python dumper does neither. Such code points, and empty keys, are written as private-use
// stand-ins (one code point each, so line folding is unchanged) and put back afterwards.
class Substitutes {
public:
    explicit Substitutes(const std::vector<std::string>& texts) {
        for (const auto& t : texts)
            for (char32_t cp : text::decode(t)) used_.push_back(cp);
        // fresh() looks code points up by binary search, so the list must be sorted. Duplicates do
        // no harm.
        std::sort(used_.begin(), used_.end());
    }

    std::string apply(const std::string& s) {
        bool astral = false;
        // In UTF-8 a byte of 0xF0 or more starts a four-byte sequence, that is, a code point above
        // U+FFFF. The loop variable must be unsigned, or such bytes could compare as negative.
        for (unsigned char c : s) astral = astral || c >= 0xF0;
        if (!astral) return s;
        std::u32string cps = text::decode(s);
        for (auto& cp : cps) {
            if (cp <= 0xFFFF) continue;
            auto known = std::find_if(astral_.begin(), astral_.end(), [&](const auto& p) { return p.first == cp; });
            if (known == astral_.end()) {
                astral_.emplace_back(cp, fresh());
                known = astral_.end() - 1;
            }
            cp = known->second;
        }
        return text::encode(cps);
    }
    std::string empty_key() {
        if (!empty_key_) empty_key_ = fresh();
        return text::encode(*empty_key_);
    }

    std::string restore(std::string out) const {
        if (empty_key_) {
            std::string marker = text::encode(*empty_key_) + ":";
            for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) {
                std::size_t line_start = out.rfind('\n', at);
                line_start = line_start == std::string::npos ? 0 : line_start + 1;
                std::size_t column = text::length(std::string_view(out).substr(line_start, at - line_start));
                std::string complex_key = "? ''\n" + std::string(column, ' ') + ":";
                out.replace(at, marker.size(), complex_key);
                at += complex_key.size();
            }
        }
        for (const auto& [original, stand_in] : astral_)
            out = text::replace(out, text::encode(stand_in), text::encode(original));
        return out;
    }

private:
    char32_t fresh() {
        while (next_ < 0xF8FF && std::binary_search(used_.begin(), used_.end(), next_)) ++next_;
        if (next_ >= 0xF8FF) throw ValueError("too many distinct characters to write as YAML");
        return next_++;
    }

    std::vector<char32_t> used_;
    std::vector<std::pair<char32_t, char32_t>> astral_;
    std::optional<char32_t> empty_key_;
    char32_t next_ = 0xE000;
};

void collect_texts(const Value& v, std::vector<std::string>& out) {
    if (v.is_string()) {
        out.push_back(v.get<std::string>());
    } else if (v.is_object()) {
        for (const auto& [key, item] : v.items()) {
            out.push_back(key);
            collect_texts(item, out);
        }
    } else if (v.is_array()) {
        for (const auto& item : v) collect_texts(item, out);
    }
}

class Emitter {
public:
    explicit Emitter(Substitutes& substitutes) : substitutes_(substitutes) {
        if (!yaml_library().emitter_initialize(&emitter_)) throw RuntimeError("cannot initialise the YAML emitter");
        // libyaml keeps the address of out_ and appends through it, so an Emitter must stay where
        // it was built; the deleted copy operations also rule out moving.
        yaml_library().emitter_set_output(&emitter_, &Emitter::write, &out_);
        yaml_library().emitter_set_unicode(&emitter_, 1);
        yaml_library().emitter_set_width(&emitter_, 80);
        yaml_library().emitter_set_indent(&emitter_, 2);
    }
    ~Emitter() { yaml_library().emitter_delete(&emitter_); }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    void begin() {
        yaml_event_t event;
        yaml_library().stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        emit(event);
        // The final 1 marks the document start as implicit, so no "---" line is written.
        yaml_library().document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        emit(event);
    }
    std::string end() {
        yaml_event_t event;
        yaml_library().document_end_event_initialize(&event, 1);
        emit(event);
        // Buffered output is flushed by the time the stream end is processed; out_ is complete
        // only after that.
        yaml_library().stream_end_event_initialize(&event);
        emit(event);
        return substitutes_.restore(std::move(out_));
    }

    void sequence_start() {
        yaml_event_t event;
        // The 1 makes the tag implicit, so it is not printed. libyaml writes an empty collection
        // in flow form, "[]" or "{}", even when block style is asked for.
        yaml_library().sequence_start_event_initialize(&event, nullptr, tag(kSeqTag), 1, YAML_BLOCK_SEQUENCE_STYLE);
        emit(event);
    }
    void sequence_end() {
        yaml_event_t event;
        yaml_library().sequence_end_event_initialize(&event);
        emit(event);
    }
    void mapping_start() {
        yaml_event_t event;
        yaml_library().mapping_start_event_initialize(&event, nullptr, tag(kMapTag), 1, YAML_BLOCK_MAPPING_STYLE);
        emit(event);
    }
    void mapping_end() {
        yaml_event_t event;
        yaml_library().mapping_end_event_initialize(&event);
        emit(event);
    }

    // Recurses once per nesting level. Floats are tested before the last branch, which treats
    // whatever remains as an integer.
    void value(const Value& v) {
        if (v.is_object()) {
            mapping_start();
            for (const auto& [key, item] : v.items()) {
                key_value(Value(key));
                value(item);
            }
            mapping_end();
        } else if (v.is_array()) {
            sequence_start();
            for (const auto& item : v) value(item);
            sequence_end();
        } else if (v.is_string()) {
            scalar_text(v.get<std::string>(), kStrTag);
        } else if (v.is_boolean()) {
            scalar_text(v.get<bool>() ? "true" : "false", kBoolTag);
        } else if (v.is_null()) {
            scalar_text("null", kNullTag);
        } else if (v.is_number_float()) {
            scalar_text(float_text(v.get<double>()), kFloatTag);
        } else {
            scalar_text(py::str(v), kIntTag);
        }
    }

    // A mapping key: as any value, but an empty string goes out as a complex key.
    void key_value(const Value& key) {
        if (key.is_string() && key.get_ref<const std::string&>().empty())
            scalar_text(substitutes_.empty_key(), kStrTag, false);
        else
            value(key);
    }

private:
    // Called by libyaml whenever it flushes its buffer, possibly several times per document;
    // returning 1 reports success.
    static int write(void* data, unsigned char* buffer, size_t size) {
        static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    }
    // The cast only satisfies libyaml's non-const parameter: the event initialisers copy the tag.
    static yaml_char_t* tag(const char* name) {
        return reinterpret_cast<yaml_char_t*>(const_cast<char*>(name));
    }
    static std::string float_text(double d) {
        if (std::isnan(d)) return ".nan";
        if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
        std::string text = py::repr(d);
        for (auto& c : text) c = static_cast<char>(c == 'E' ? 'e' : c);
        // Python's repr of 1e20 is "1e+20", which has no dot and would load as a string. It
        // becomes "1.0e+20"; "1.5e+20" already has a dot and is kept.
        if (text.find('.') == std::string::npos && text.find('e') != std::string::npos)
            text.replace(text.find('e'), 1, ".0e");
        return text;
    }

    // A scalar of the given type. Plain style is allowed only when the plain text reads back as
    // that type; the quoted forms always read back as a string.
    void scalar_text(const std::string& raw, const char* type, bool substitute = true) {
        bool plain_is_string = yaml_plain_is_string(raw);
        std::string text = substitute ? substitutes_.apply(raw) : raw;
        bool is_string = std::string_view(type) == kStrTag;
        // The two flags say whether the tag may be left out in plain and in quoted style. The
        // string "true" gives 0 and 1, so libyaml quotes it; the boolean true gives 1 and 0 and
        // stays plain.
        int plain_implicit = is_string ? plain_is_string : !plain_is_string;
        int quoted_implicit = is_string ? 1 : 0;
        yaml_event_t event;
        auto* value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
        // libyaml copies the text into the event, so the local string may go away. The call fails
        // when the text is not valid UTF-8 or memory runs out.
        if (!yaml_library().scalar_event_initialize(&event, nullptr, tag(type), value, static_cast<int>(text.size()),
                                                    plain_implicit, quoted_implicit, YAML_ANY_SCALAR_STYLE))
            throw RuntimeError("cannot build a YAML scalar event");
        emit(event);
    }

    // libyaml takes over the event's contents and frees them even on failure, so callers must not
    // delete the event. It may hold events back until it has seen what follows, so an error can
    // concern an earlier event.
    void emit(yaml_event_t& event) {
        if (!yaml_library().emitter_emit(&emitter_, &event))
            throw ValueError(std::string("YAML emitter error: ") +
                             (emitter_.problem ? emitter_.problem : "unknown"));
    }

    // Not owned: the Substitutes must outlive the Emitter, so both yaml_dump functions declare it
    // first.
    Substitutes& substitutes_;
    yaml_emitter_t emitter_;
    std::string out_;
};

}  // namespace

bool yaml_plain_is_string(const std::string& value) {
    for (const auto& resolver : implicit_resolvers())
        if (resolver.match(value)) return false;
    return true;
}

std::string yaml_dump(const std::vector<YamlMapping>& records) {
    std::vector<std::string> texts;
    for (const auto& record : records)
        for (const auto& [key, item] : record) {
            // Keys are Values too and may hold text, so they are collected like the items.
            collect_texts(key, texts);
            collect_texts(item, texts);
        }
    Substitutes substitutes(texts);
    Emitter emitter(substitutes);
    emitter.begin();
    emitter.sequence_start();
    for (const auto& record : records) {
        emitter.mapping_start();
        for (const auto& [key, item] : record) {
            // An integer key goes through value() and is written as a plain number, while a string
            // key such as "1" is quoted.
            emitter.key_value(key);
            emitter.value(item);
        }
        emitter.mapping_end();
    }
    emitter.sequence_end();
    return emitter.end();
}

std::string yaml_dump(const Value& value) {
    std::vector<std::string> texts;
    collect_texts(value, texts);
    Substitutes substitutes(texts);
    Emitter emitter(substitutes);
    emitter.begin();
    // The root may be a bare scalar, since value() accepts any kind of Value.
    emitter.value(value);
    return emitter.end();
}

}  // namespace zanth_tessel::frame

#include "formats/frame/yaml_writer.hpp"

#include <yaml.h>

#include <cmath>
#include <memory>

#include "support/errors.hpp"
#include "support/regex.hpp"
#include "support/repr.hpp"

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
        list.emplace_back(
            "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?"
            "|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
            "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
            "|[-+]?\\.(?:inf|Inf|INF)"
            "|\\.(?:nan|NaN|NAN))$");
        list.emplace_back(
            "^(?:[-+]?0b[0-1_]+"
            "|[-+]?0[0-7_]+"
            "|[-+]?(?:0|[1-9][0-9_]*)"
            "|[-+]?0x[0-9a-fA-F_]+"
            "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$");
        list.emplace_back("^(?:<<)$");
        list.emplace_back("^(?:~|null|Null|NULL|)$");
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

class Emitter {
public:
    Emitter() {
        if (!yaml_emitter_initialize(&emitter_)) throw RuntimeError("cannot initialise the YAML emitter");
        yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
        yaml_emitter_set_unicode(&emitter_, 1);
        yaml_emitter_set_width(&emitter_, 80);
        yaml_emitter_set_indent(&emitter_, 2);
    }
    ~Emitter() { yaml_emitter_delete(&emitter_); }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    void begin() {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        emit(event);
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        emit(event);
    }
    std::string end() {
        yaml_event_t event;
        yaml_document_end_event_initialize(&event, 1);
        emit(event);
        yaml_stream_end_event_initialize(&event);
        emit(event);
        return std::move(out_);
    }

    void sequence_start() {
        yaml_event_t event;
        yaml_sequence_start_event_initialize(&event, nullptr, tag(kSeqTag), 1, YAML_BLOCK_SEQUENCE_STYLE);
        emit(event);
    }
    void sequence_end() {
        yaml_event_t event;
        yaml_sequence_end_event_initialize(&event);
        emit(event);
    }
    void mapping_start() {
        yaml_event_t event;
        yaml_mapping_start_event_initialize(&event, nullptr, tag(kMapTag), 1, YAML_BLOCK_MAPPING_STYLE);
        emit(event);
    }
    void mapping_end() {
        yaml_event_t event;
        yaml_mapping_end_event_initialize(&event);
        emit(event);
    }

    void value(const Value& v) {
        if (v.is_object()) {
            mapping_start();
            for (const auto& [key, item] : v.items()) {
                scalar_text(key, kStrTag);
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

private:
    static int write(void* data, unsigned char* buffer, size_t size) {
        static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    }
    static yaml_char_t* tag(const char* name) {
        return reinterpret_cast<yaml_char_t*>(const_cast<char*>(name));
    }
    static std::string float_text(double d) {
        if (std::isnan(d)) return ".nan";
        if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
        std::string text = py::repr(d);
        for (auto& c : text) c = static_cast<char>(c == 'E' ? 'e' : c);
        if (text.find('.') == std::string::npos && text.find('e') != std::string::npos)
            text.replace(text.find('e'), 1, ".0e");
        return text;
    }

    // A scalar of the given type. Plain style is allowed only when the plain text reads back as
    // that type; the quoted forms always read back as a string.
    void scalar_text(const std::string& text, const char* type) {
        bool plain_is_string = yaml_plain_is_string(text);
        bool is_string = std::string_view(type) == kStrTag;
        int plain_implicit = is_string ? plain_is_string : !plain_is_string;
        int quoted_implicit = is_string ? 1 : 0;
        yaml_event_t event;
        if (!yaml_scalar_event_initialize(&event, nullptr, tag(type),
                                          reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                          static_cast<int>(text.size()), plain_implicit, quoted_implicit,
                                          YAML_ANY_SCALAR_STYLE))
            throw RuntimeError("cannot build a YAML scalar event");
        emit(event);
    }

    void emit(yaml_event_t& event) {
        if (!yaml_emitter_emit(&emitter_, &event))
            throw ValueError(std::string("YAML emitter error: ") +
                             (emitter_.problem ? emitter_.problem : "unknown"));
    }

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
    Emitter emitter;
    emitter.begin();
    emitter.sequence_start();
    for (const auto& record : records) {
        emitter.mapping_start();
        for (const auto& [key, item] : record) {
            emitter.value(key);
            emitter.value(item);
        }
        emitter.mapping_end();
    }
    emitter.sequence_end();
    return emitter.end();
}

std::string yaml_dump(const Value& value) {
    Emitter emitter;
    emitter.begin();
    emitter.value(value);
    return emitter.end();
}

}  // namespace zanth_tessel::frame

/*
 * Converts segments and their keyframes between JSON-like mappings and structs, checking types on
 * the way in. Segment::from_dict gathers problems from its fields into one message and throws
 * after the last check, while Keyframe::from_dict throws at its first problem and has that text
 * folded into the segment's. Unknown keys travel through extra and are written back by to_dict.
 */
#include "platform/zanth_multimodal/segment.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::zanth_multimodal {
namespace {

// Booleans are shut out explicitly so that true cannot pass as a time of 1.
bool is_number(const Value& v) { return v.is_number() && !v.is_boolean(); }

// An absent or null key leaves the output unset and is no problem; a wrong type adds a line to
// problems instead of throwing, so later fields are still checked.
void optional_time(const Value& mapping, const char* key, std::optional<double>& out, std::string& problems) {
    auto it = mapping.find(key);
    if (it == mapping.end() || it->is_null()) return;
    if (!is_number(*it)) problems += std::string("\n") + key + ": input should be a valid number";
    else out = it->get<double>();
}

}  // namespace

Keyframe Keyframe::from_dict(const Value& mapping) {
    if (!mapping.is_object()) throw ValidationError("validation error for Keyframe\ninput should be a valid mapping");
    auto it = mapping.find("time_offset");
    if (it == mapping.end()) throw ValidationError("validation error for Keyframe\ntime_offset: field required");
    if (!is_number(*it)) throw ValidationError("validation error for Keyframe\ntime_offset: input should be a valid number");
    Keyframe k{*it};
    for (auto e = mapping.begin(); e != mapping.end(); ++e)
        if (e.key() != "time_offset") k.extra[e.key()] = e.value();
    return k;
}

Value Keyframe::to_dict() const {
    Value out = Value::object();
    out["time_offset"] = time_offset;
    for (auto e = extra.begin(); e != extra.end(); ++e) out[e.key()] = e.value();
    return out;
}

Segment Segment::from_dict(const Value& mapping) {
    if (!mapping.is_object()) throw ValidationError("validation error for Segment\ninput should be a valid mapping");
    Segment s;
    std::string problems;
    optional_time(mapping, "start_time", s.start_time, problems);
    optional_time(mapping, "end_time", s.end_time, problems);
    auto captions = mapping.find("segment_caption");
    if (captions == mapping.end()) {
        problems += "\nsegment_caption: field required";
    } else if (!captions->is_array()) {
        problems += "\nsegment_caption: input should be a valid list";
    } else {
        for (const auto& c : *captions) {
            if (!c.is_string()) {
                problems += "\nsegment_caption: every item should be a valid string";
                // One bad item is enough for the report; stopping here keeps the same line from
                // being repeated.
                break;
            }
            s.segment_caption.push_back(c.get<std::string>());
        }
    }
    auto keyframes = mapping.find("keyframes");
    if (keyframes != mapping.end() && !keyframes->is_null()) {
        if (!keyframes->is_array()) {
            problems += "\nkeyframes: input should be a valid list";
        } else {
            // The list is created before its items are read, so an empty list stays distinct from
            // an absent one: [] is written back as [], and a missing key as null.
            s.keyframes.emplace();
            for (const auto& k : *keyframes) {
                try {
                    s.keyframes->push_back(Keyframe::from_dict(k));
                } catch (const ValidationError& e) {
                    // The inner prefix is cut so the message has one heading; a missing offset
                    // adds "keyframes: Keyframe" and then "time_offset: field required" on the
                    // next line.
                    problems += "\nkeyframes: " + std::string(e.what()).substr(std::string("validation error for ").size());
                    break;
                }
            }
        }
    }
    if (!problems.empty()) throw ValidationError("validation error for Segment" + problems);
    for (auto e = mapping.begin(); e != mapping.end(); ++e) {
        const std::string& key = e.key();
        if (key != "start_time" && key != "end_time" && key != "segment_caption" && key != "keyframes")
            s.extra[key] = e.value();
    }
    return s;
}

Value Segment::to_dict() const {
    Value out = Value::object();
    out["start_time"] = start_time ? Value(*start_time) : Value(nullptr);
    out["end_time"] = end_time ? Value(*end_time) : Value(nullptr);
    out["segment_caption"] = segment_caption;
    if (keyframes) {
        Value list = Value::array();
        for (const auto& k : *keyframes) list.push_back(k.to_dict());
        out["keyframes"] = std::move(list);
    } else {
        out["keyframes"] = nullptr;
    }
    // Extras are written last and would replace a field of the same name; from_dict keeps the four
    // known keys out of them.
    for (auto e = extra.begin(); e != extra.end(); ++e) out[e.key()] = e.value();
    return out;
}

}  // namespace zanth_tessel::zanth_multimodal

/*
 * Builds the prompts for a chat model, reads the triplets out of its answer and turns them into
 * graph entities and relations. extract() takes one text through that path: prompt, model call,
 * parse(), then graph_of(). The prompt only asks for the limits; parse() enforces the cap, and
 * keeps() the type rules of strict mode. extract_all() spreads extract() over threads and stores
 * each failure beside its text, so one bad answer does not stop the others. The options do not
 * change after construction, and the threads share them without a lock.
 */
#include "platform/zanth_datastore/graph_data_store/triplet_extractor.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/zanth_inference/lm_invoker.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;
using zanth_tessel::ValueError;

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The JSON inside an optional ``` fence.
std::string unfenced(const std::string& answer) {
    const auto open = answer.find("```");
    if (open == std::string::npos) return answer;
    // Skips the rest of the opening line, such as a "json" tag. For "```json\n{}\n```" the newline
    // is at 7 and the closing fence at 11, so the three characters "{}\n" are returned.
    auto start = answer.find('\n', open);
    const auto close = answer.find("```", open + 3);
    // Without a complete fence the answer goes back whole, and parse() decides whether it is JSON.
    if (start == std::string::npos || close == std::string::npos || close < start) return answer;
    return answer.substr(start + 1, close - start - 1);
}

// A missing or null value gives "" for an optional key and an error for a required one. `index`
// counts from 0 in the model's own list.
std::string field(const Value& item, const char* key, bool required, std::size_t index) {
    auto found = item.find(key);
    if (found == item.end() || found->is_null()) {
        if (required) throw ValueError("triplet " + std::to_string(index) + " has no \"" + key + "\"");
        return "";
    }
    if (!found->is_string()) throw ValueError("triplet " + std::to_string(index) + ": \"" + key + "\" is not a string");
    std::string s = found->get<std::string>();
    if (required && s.empty()) throw ValueError("triplet " + std::to_string(index) + ": \"" + key + "\" is empty");
    // Measured in bytes, not characters: 512 bytes pass and 513 do not.
    if (s.size() > TripletExtractor::kMaxLabelBytes)
        throw ValueError("triplet " + std::to_string(index) + ": \"" + key + "\" is longer than " +
                         std::to_string(TripletExtractor::kMaxLabelBytes) + " bytes");
    return s;
}

// The match is exact, including case. The list must be set, as it is dereferenced unchecked.
bool listed(const std::optional<std::vector<std::string>>& list, const std::string& name) {
    return std::find(list->begin(), list->end(), name) != list->end();
}

}  // namespace

TripletExtractor::TripletExtractor(std::shared_ptr<zanth_inference::LMInvoker> lm, ExtractorOptions options)
    : lm_(std::move(lm)), options_(std::move(options)) {
    if (!lm_) throw ValueError("TripletExtractor needs a language model");
    if (options_.num_workers < 1) throw ValueError("num_workers must be at least 1");
    // The cap and the worker count are cast to std::size_t later, where a negative number would
    // turn into a huge one.
    if (options_.max_triplets_per_chunk < 1) throw ValueError("max_triplets_per_chunk must be at least 1");
}

std::string TripletExtractor::system_prompt() const {
    std::string prompt =
        "You extract a knowledge graph from text. Answer with JSON only, in this form: "
        "{\"triplets\": [{\"head\": \"entity\", \"head_type\": \"TYPE\", \"relation\": \"RELATION\", "
        "\"tail\": \"entity\", \"tail_type\": \"TYPE\"}]}. Give at most " +
        std::to_string(options_.max_triplets_per_chunk) + " triplets.";
    // Strictness changes only the wording here; a list that is unset or empty adds no sentence.
    if (options_.allowed_entity_types && !options_.allowed_entity_types->empty())
        prompt += std::string(options_.strict ? " Use only" : " Prefer") + " these entity types: " +
                  joined(*options_.allowed_entity_types) + ".";
    if (options_.allowed_relation_types && !options_.allowed_relation_types->empty())
        prompt += std::string(options_.strict ? " Use only" : " Prefer") + " these relation types: " +
                  joined(*options_.allowed_relation_types) + ".";
    if (options_.strict && options_.kg_validation_schema.is_object())
        prompt += " Relations allowed per entity type: " + zanth_tessel::json::dumps(options_.kg_validation_schema) + ".";
    return prompt;
}

std::string TripletExtractor::user_prompt(const std::string& text) const { return "Text:\n" + text; }

std::vector<Triplet> TripletExtractor::parse(const std::string& answer) const {
    Value doc;
    try {
        doc = Value::parse(unfenced(answer));
    } catch (const std::exception&) {
        throw ValueError("the model's answer is not JSON");
    }
    // A bare list is read as it stands; an object must carry the list under "triplets".
    const Value* list = &doc;
    if (doc.is_object()) {
        auto found = doc.find("triplets");
        if (found == doc.end()) throw ValueError("the model's answer has no \"triplets\"");
        list = &*found;
    }
    if (!list->is_array()) throw ValueError("the model's triplets are not a list");
    std::vector<Triplet> out;
    std::size_t index = 0;
    for (const Value& item : *list) {
        if (!item.is_object()) throw ValueError("triplet " + std::to_string(index) + " is not an object");
        // The braces evaluate the fields from left to right, so an error names the first bad one.
        // It rejects the whole answer, including triplets already kept.
        Triplet t{field(item, "head", true, index), field(item, "head_type", false, index),
                  field(item, "relation", true, index), field(item, "tail", true, index),
                  field(item, "tail_type", false, index)};
        // Counted before the filter, so that dropped triplets do not shift the numbers in later
        // error messages.
        ++index;
        if (!keeps(t)) continue;
        out.push_back(std::move(t));
        // Only kept triplets count towards the cap. With a cap of 2 and items kept, dropped, kept,
        // reading ends at the third, and a malformed fourth raises nothing.
        if (out.size() >= static_cast<std::size_t>(options_.max_triplets_per_chunk)) break;
    }
    return out;
}

bool TripletExtractor::keeps(const Triplet& t) const {
    if (!options_.strict) return true;
    const auto& entities = options_.allowed_entity_types;
    // A type the model left out is "" here, so it fails unless the list itself contains "".
    if (entities && (!listed(entities, t.head_type) || !listed(entities, t.tail_type))) return false;
    const auto& relations = options_.allowed_relation_types;
    if (relations && !listed(relations, t.relation)) return false;
    const Value& schema = options_.kg_validation_schema;
    if (schema.is_object()) {
        auto allowed = schema.find(t.head_type);
        // A head type the schema does not mention allows no relation at all. With {"PERSON":
        // ["WORKS_AT"]}, a PERSON head keeps WORKS_AT and loses LIKES, and a COMPANY head loses
        // everything. The tail type is not looked up.
        if (allowed == schema.end() || !allowed->is_array()) return false;
        if (std::find(allowed->begin(), allowed->end(), Value(t.relation)) == allowed->end()) return false;
    }
    return true;
}

Extraction TripletExtractor::extract(const std::string& text) const {
    const auto output = lm_->invoke(system_prompt(), user_prompt(text));
    if (!output.text) throw ValueError("the model gave no answer");
    return graph_of(parse(*output.text));
}

Extraction TripletExtractor::graph_of(const std::vector<Triplet>& triplets) {
    Extraction out;
    // The name alone identifies an entity, and its first label wins. If "Notes" first appears
    // without a type, it stays "entity" even when a later triplet calls it DOCUMENT. Relations are
    // not deduplicated.
    auto add_entity = [&](const std::string& name, const std::string& label) {
        for (const auto& e : out.entities)
            if (e.name == name) return;
        out.entities.push_back({name, label.empty() ? "entity" : label, "", {}});
    };
    for (const Triplet& t : triplets) {
        add_entity(t.head, t.head_type);
        add_entity(t.tail, t.tail_type);
        out.relations.push_back({t.head, t.tail, t.relation, ""});
    }
    return out;
}

std::vector<TripletExtractor::Outcome> TripletExtractor::extract_all(const std::vector<std::string>& texts) const {
    std::vector<Outcome> outcomes(texts.size());
    // Each worker claims the next index from this counter, so no text is taken twice, and slow
    // answers do not hold up a fixed share of texts. The slots exist beforehand and each has one
    // writer, so they need no lock.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < texts.size(); i = next++) {
            try {
                outcomes[i].extraction = extract(texts[i]);
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is stored
                // for the caller to inspect.
                outcomes[i].error = std::current_exception();
            }
        }
    };
    // Never more threads than texts: with 4 workers, 3 texts get 3 threads. A single worker, or no
    // text, runs on the calling thread. Otherwise the model object receives invoke() calls from
    // several threads at once.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(options_.num_workers), texts.size());
    if (workers <= 1) {
        work();
        return outcomes;
    }
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    // The join must come before the return, or `outcomes` could be moved out while workers still
    // write to it.
    threads.clear();  // joins
    return outcomes;
}

}  // namespace zanth_datastore

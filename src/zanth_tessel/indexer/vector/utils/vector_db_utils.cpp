/*
 * Builds a ready data store from two option mappings and the parameter lists that the embedding
 * and store classes declare. The embedding options are checked and turned into an invoker first,
 * because that invoker then counts as one of the store's options. The store's options are checked
 * as one set, then filtered separately for the constructor, with_vector and with_fulltext, which
 * run in that order. Problems are reported by throwing, so a caller gets either a store with both
 * steps applied or an exception. Apart from this, a pair of recursive functions converts JSON
 * values to Hashable and back.
 */
#include "zanth_tessel/indexer/vector/utils/vector_db_utils.hpp"

#include <algorithm>
#include <set>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::indexer::vector::utils {

using zanth_datastore::BaseDataStore;
using zanth_datastore::DataStoreClass;
using zanth_inference::BaseEMInvoker;
using zanth_inference::EMInvokerClass;
using zanth_inference::ParameterKind;
using zanth_inference::ParameterList;
using Names = std::set<std::string>;

namespace {

// Key under which the built invoker joins the options; a parameter receives the invoker only if it
// is declared with exactly this name.
constexpr const char* kEmInvoker = "em_invoker";

std::shared_ptr<zanth_tessel::logging::Logger> module_logger() {
    return zanth_core::LoggerManager().get_logger("zanth_tessel.indexer.vector.utils.vector_db_utils");
}

// Options as the entry points see them: JSON values plus, for the store, the built invoker.
struct Options {
    // Held by reference, so the mapping passed in must outlive the Options.
    const Value& values;
    std::shared_ptr<BaseEMInvoker> em_invoker;

    Names keys() const {
        Names out;
        for (auto it = values.begin(); it != values.end(); ++it) out.insert(it.key());
        // A set, so an entry of the same name in the mapping and the built invoker count once.
        if (em_invoker) out.insert(kEmInvoker);
        return out;
    }
    bool has(const std::string& name) const {
        return (em_invoker && name == kEmInvoker) || values.contains(name);
    }
};

// Names come out sorted, as the set keeps them: b and a give {'a', 'b'}.
std::string render(const Names& names) {
    if (names.empty()) return "set()";
    std::string out = "{";
    bool first = true;
    for (const auto& n : names) {
        if (!first) out += ", ";
        out += "'" + n + "'";
        first = false;
    }
    return out + "}";
}

struct Analysis {
    bool accepts_var_keyword = false;
    Names valid;
};

Analysis analyze_signature(const ParameterList& parameters) {
    Analysis a;
    for (const auto& p : parameters) {
        if (p.kind == ParameterKind::var_keyword) a.accepts_var_keyword = true;
        if (p.name != "self") a.valid.insert(p.name);
    }
    return a;
}

// A var_keyword parameter is never required, nor is one with a default; "self" is already absent
// from `valid`.
Names required_params(const ParameterList& parameters, const Names& valid) {
    Names out;
    for (const auto& p : parameters)
        if (valid.count(p.name) && !p.has_default && p.kind == ParameterKind::ordinary) out.insert(p.name);
    return out;
}

// Throws when a required parameter has no option, and leaves out options the list does not name,
// so one db_config can serve several calls. With parameters a (no default) and b (default), the
// options a=1, c=2 pass on a alone, while b=1 by itself throws and names a.
Kwargs filter_kwargs_by_signature(const ParameterList& parameters, const Options& options) {
    Names valid = analyze_signature(parameters).valid;
    Names required = required_params(parameters, valid);
    Names missing;
    for (const auto& name : required)
        if (!options.has(name)) missing.insert(name);
    if (!missing.empty())
        throw ValueError("Missing required parameters: " + render(missing) + ". Required parameters: " +
                         render(required) + ", Provided: " + render(options.keys()));
    Kwargs out;
    // The mapping's own entry is skipped once an invoker was built, which leaves the slot to the
    // object set below.
    for (auto it = options.values.begin(); it != options.values.end(); ++it)
        if (valid.count(it.key()) && !(options.em_invoker && it.key() == kEmInvoker)) out.set(it.key(), it.value());
    if (options.em_invoker && valid.count(kEmInvoker)) out.set_object(kEmInvoker, options.em_invoker);
    return out;
}

// Has to run before filter_kwargs_by_signature, which would drop a misspelled key without a word.
void validate_embedding_kwargs(const EMInvokerClass& embedding_class, const Value& vectorizer_kwargs) {
    Analysis a = analyze_signature(embedding_class.parameters);
    if (a.accepts_var_keyword) {
        module_logger()->debug("Embedding class %s accepts **kwargs", embedding_class.name);
        return;
    }
    Names extra;
    for (auto it = vectorizer_kwargs.begin(); it != vectorizer_kwargs.end(); ++it)
        if (!a.valid.count(it.key())) extra.insert(it.key());
    if (!extra.empty())
        throw ValueError("Invalid parameters for " + embedding_class.name + ": " + render(extra) +
                         ". Valid parameters are: " + render(a.valid));
}

// Accepts a key that only with_fulltext() declares, too: refusing an option that an entry point
// of the store declares would make that option unusable.
void validate_datastore_kwargs(const DataStoreClass& data_store_class, const Options& db_config) {
    Analysis store = analyze_signature(data_store_class.parameters);
    // Checked before the dereference below; create_datastore_instance relies on it too when it
    // dereferences with_vector.
    if (!data_store_class.with_vector) throw ValueError(data_store_class.name + " must have a 'with_vector' method");
    Analysis vector = analyze_signature(*data_store_class.with_vector);
    if (store.accepts_var_keyword || vector.accepts_var_keyword) {
        module_logger()->debug("Data store class %s or with_vector() method accepts **kwargs", data_store_class.name);
        return;
    }
    Names fulltext;
    if (data_store_class.with_fulltext) fulltext = analyze_signature(*data_store_class.with_fulltext).valid;
    Names allowed = store.valid;
    allowed.insert(vector.valid.begin(), vector.valid.end());
    allowed.insert(fulltext.begin(), fulltext.end());
    Names extra;
    // The keys include the built invoker, so even an empty db_config is refused when none of the
    // three parameter lists declares "em_invoker".
    for (const auto& key : db_config.keys())
        if (!allowed.count(key)) extra.insert(key);
    if (!extra.empty())
        throw ValueError("Invalid parameters for " + data_store_class.name + " or with_vector(): " + render(extra) +
                         ". Valid parameters for datastore class: " + render(store.valid) +
                         ". Valid parameters for with_vector(): " + render(vector.valid));
}

}  // namespace

std::shared_ptr<BaseDataStore> create_datastore_instance(const Value& vectorizer_kwargs, const Value& db_config,
                                                         const EMInvokerClass& embedding_class,
                                                         const DataStoreClass& data_store_class) {
    if (!vectorizer_kwargs.is_object()) throw TypeError("vectorizer_kwargs must be a mapping");
    if (!db_config.is_object()) throw TypeError("db_config must be a mapping");
    validate_embedding_kwargs(embedding_class, vectorizer_kwargs);
    // No invoker exists yet, so an "em_invoker" key here is treated as a plain option.
    Kwargs invoker_kwargs = filter_kwargs_by_signature(embedding_class.parameters, Options{vectorizer_kwargs, nullptr});
    std::shared_ptr<BaseEMInvoker> invoker = embedding_class.construct(invoker_kwargs);
    if (!invoker) throw RuntimeError(embedding_class.name + " built no embedding invoker");

    Options config{db_config, invoker};  // the caller's "em_invoker" entry, if any, is replaced
    validate_datastore_kwargs(data_store_class, config);
    auto store = data_store_class.construct(filter_kwargs_by_signature(data_store_class.parameters, config));
    if (!store) throw RuntimeError(data_store_class.name + " built no data store");
    store->with_vector(filter_kwargs_by_signature(*data_store_class.with_vector, config));
    if (!data_store_class.with_fulltext)
        throw AttributeError("'" + data_store_class.name + "' object has no attribute 'with_fulltext'");
    // Required parameters are checked call by call: one missing for with_fulltext throws only
    // after the constructor and with_vector have run.
    store->with_fulltext(filter_kwargs_by_signature(*data_store_class.with_fulltext, config));
    return store;
}

// Pairs are sorted by key at every level, so two objects that differ only in key order give the
// same structure, while arrays keep their order. For example, b=[1, 2], a=null becomes a mapping
// of a (scalar null), then b (a sequence of 1 and 2). Empty objects and arrays stay an empty
// mapping and an empty sequence.
Hashable dict_to_hashable(const Value& dict_obj) {
    if (dict_obj.is_object()) {
        std::vector<std::pair<std::string, Hashable>> pairs;
        pairs.reserve(dict_obj.size());
        for (auto it = dict_obj.begin(); it != dict_obj.end(); ++it)
            pairs.emplace_back(it.key(), dict_to_hashable(it.value()));
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return Hashable::mapping(std::move(pairs));
    }
    if (dict_obj.is_array()) {
        std::vector<Hashable> items;
        items.reserve(dict_obj.size());
        for (const auto& item : dict_obj) items.push_back(dict_to_hashable(item));
        return Hashable::sequence(std::move(items));
    }
    return Hashable::scalar(dict_obj);
}

// Rebuilds the value by the kind stored at each node, so an empty mapping returns as an object and
// not as null. Key order from before dict_to_hashable is not recorded and cannot be restored.
Value hashable_to_dict(const Hashable& hashable) {
    switch (hashable.kind()) {
        case Hashable::Kind::mapping: {
            Value out = Value::object();
            for (const auto& [key, value] : hashable.pairs()) out[key] = hashable_to_dict(value);
            return out;
        }
        case Hashable::Kind::sequence: {
            Value out = Value::array();
            for (const auto& item : hashable.items()) out.push_back(hashable_to_dict(item));
            return out;
        }
        case Hashable::Kind::scalar: break;
    }
    return hashable.value();
}

}  // namespace zanth_tessel::indexer::vector::utils

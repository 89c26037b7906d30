/*
 * Tests how create_datastore_instance shares two option mappings out between an invoker class, a
 * store constructor, with_vector() and with_fulltext(), and how dict_to_hashable and
 * hashable_to_dict freeze and thaw values. The fakes do no real work: their factories and methods
 * write the option names they receive into a Calls object that the test owns and then inspects.
 * Parameter lists are handed in by each test, so one pair of fakes can stand for classes with
 * different signatures. Refusals are checked by their full message text.
 */
#include "zanth_tessel/indexer/vector/utils/vector_db_utils.hpp"

#include <gtest/gtest.h>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/value_ops.hpp"

using namespace zanth_tessel::indexer::vector::utils;
using namespace zanth_inference;
using zanth_datastore::BaseDataStore;
using zanth_datastore::DataStoreClass;
using zanth_tessel::Kwargs;
using zanth_tessel::Value;

namespace {

// What each entry point of the store received, by option name.
struct Calls {
    // Each call overwrites its list. An empty list means either that the entry point was not
    // reached or that it received no options.
    std::vector<std::string> invoker, store, vector, fulltext;
    // Filled by the store's constructor alone: an invoker handed to with_vector() shows up there
    // by name and leaves this null.
    std::shared_ptr<BaseEMInvoker> invoker_seen_by_store;
};

class NullInvoker : public BaseEMInvoker {
public:
    // Count-and-value construction: two texts give two copies of the one-element embedding {1.0f}.
    std::vector<Embedding> embed(const std::vector<std::string>& texts) override { return {texts.size(), {1.0f}}; }
    const std::string& model_name() const override { return name_; }

private:
    // A member because model_name() returns a reference, which must stay valid after the call.
    std::string name_ = "null";
};

// Holds a reference to the test's Calls, so that object must outlive the store.
class RecordingStore : public BaseDataStore {
public:
    RecordingStore(const Kwargs& kwargs, Calls& calls) : calls_(calls) {
        calls.store = kwargs.names();
        if (auto* invoker = kwargs.object<std::shared_ptr<BaseEMInvoker>>("em_invoker")) calls.invoker_seen_by_store = *invoker;
    }
    void with_vector(const Kwargs& kwargs) override { calls_.vector = kwargs.names(); }
    void with_fulltext(const Kwargs& kwargs) override { calls_.fulltext = kwargs.names(); }
    long get_size(const zanth_datastore::Filter&) override { return 0; }

private:
    Calls& calls_;
};

// The factory captures `calls` by reference and checks nothing itself, so any refusal seen in a
// test comes from the code under test, working from `parameters`.
EMInvokerClass invoker_class(Calls& calls, ParameterList parameters) {
    return {"RecordingInvoker", std::move(parameters), [&calls](const Kwargs& kwargs) {
                calls.invoker = kwargs.names();
                return std::make_shared<NullInvoker>();
            }};
}

// For the two methods, std::nullopt means the class has no such method, while an empty
// ParameterList means the method exists and declares no options.
DataStoreClass store_class(Calls& calls, ParameterList constructor, std::optional<ParameterList> with_vector,
                           std::optional<ParameterList> with_fulltext) {
    return {"RecordingStore", std::move(constructor), std::move(with_vector), std::move(with_fulltext),
            [&calls](const Kwargs& kwargs) { return std::make_shared<RecordingStore>(kwargs, calls); }};
}

using Names = std::vector<std::string>;

TEST(HashableTest, FreezingIgnoresKeyOrderButNotListOrder) {
    Value a = Value::parse(R"({"model": "local/x", "nested": {"b": 1, "a": [1, {"z": 2, "y": 3}]}})");
    Value b = Value::parse(R"({"nested": {"a": [1, {"y": 3, "z": 2}], "b": 1}, "model": "local/x"})");
    EXPECT_TRUE(dict_to_hashable(a) == dict_to_hashable(b));
    EXPECT_EQ(dict_to_hashable(a).hash(), dict_to_hashable(b).hash());
    // The same elements as in `a`, with the two entries of the inner list swapped.
    Value c = Value::parse(R"({"model": "local/x", "nested": {"b": 1, "a": [{"z": 2, "y": 3}, 1]}})");
    EXPECT_FALSE(dict_to_hashable(a) == dict_to_hashable(c));
    // Numbers compare by value, so an integer and a float that are equal freeze to equal keys.
    EXPECT_TRUE(dict_to_hashable(Value::parse(R"({"n": 1})")) == dict_to_hashable(Value::parse(R"({"n": 1.0})")));

    for (const char* text : {R"({"s": "x", "l": [1, {"m": null}], "d": {"e": true}})", "{}", "[1, 2]", "5", "\"s\""}) {
        Value v = Value::parse(text);
        Value back = hashable_to_dict(dict_to_hashable(v));
        EXPECT_TRUE(zanth_tessel::py::equal(back, v)) << text;  // thawed mappings come back in key order
        // Checked apart from equality so that a mapping, even the empty one, does not thaw into an
        // array, nor a list into a mapping.
        EXPECT_EQ(back.is_array(), v.is_array()) << text;
    }
    EXPECT_EQ(dict_to_hashable(Value::parse("[1]")).kind(), Hashable::Kind::sequence);
    // Binary values have no frozen form and are refused with a TypeError.
    EXPECT_THROW(dict_to_hashable(Value::binary({1, 2})), zanth_tessel::TypeError);
}

TEST(CreateDatastoreInstanceTest, EachEntryPointGetsExactlyWhatItDeclares) {
    Calls calls;
    Value vectorizer = {{"model_name", "m"}};
    Value config = {{"collection_name", "c"}, {"shared", 1}, {"em_invoker", "caller's"}, {"ft_only", 2}};
    auto store = create_datastore_instance(
        vectorizer, config, invoker_class(calls, {required("model_name"), optional("timeout")}),
        store_class(calls, {required("collection_name"), optional("shared")},
                    ParameterList{required("em_invoker"), optional("shared")}, ParameterList{optional("ft_only")}));
    ASSERT_TRUE(store);
    EXPECT_EQ(calls.invoker, Names{"model_name"});
    EXPECT_EQ(calls.store, (Names{"collection_name", "shared"}));
    // Names are compared in order: "shared" comes first although the declaration lists em_invoker
    // first. "shared" also reached the constructor, since both declare it.
    EXPECT_EQ(calls.vector, (Names{"shared", "em_invoker"}));
    EXPECT_EQ(calls.fulltext, Names{"ft_only"});  // declared by with_fulltext() alone, and accepted
    EXPECT_EQ(config["em_invoker"], "caller's");  // the caller's mapping is left as it was
}

TEST(CreateDatastoreInstanceTest, UndeclaredAndMissingOptionsAreRefused) {
    Calls calls;
    auto invoker = invoker_class(calls, {required("model_name")});
    // with_fulltext() exists here but declares nothing, so it widens no set of accepted names.
    auto store = store_class(calls, {required("collection_name")}, ParameterList{required("em_invoker")}, ParameterList{});
    struct Case {
        Value vectorizer, config;
        std::string message;
    } cases[] = {
        {{{"model_name", "m"}, {"colour", "red"}}, {{"collection_name", "c"}},
         "Invalid parameters for RecordingInvoker: {'colour'}. Valid parameters are: {'model_name'}"},
        {Value::object(), {{"collection_name", "c"}},
         "Missing required parameters: {'model_name'}. Required parameters: {'model_name'}, Provided: set()"},
        {{{"model_name", "m"}, {"self", 1}}, {{"collection_name", "c"}},
         "Invalid parameters for RecordingInvoker: {'self'}. Valid parameters are: {'model_name'}"},
        {{{"model_name", "m"}}, {{"collection_name", "c"}, {"bogus", 1}},
         "Invalid parameters for RecordingStore or with_vector(): {'bogus'}. Valid parameters for datastore class: "
         "{'collection_name'}. Valid parameters for with_vector(): {'em_invoker'}"},
        {{{"model_name", "m"}}, {{"other", 1}},
         "Invalid parameters for RecordingStore or with_vector(): {'other'}. Valid parameters for datastore class: "
         "{'collection_name'}. Valid parameters for with_vector(): {'em_invoker'}"},
    };
    // The last case both lacks collection_name and carries an unknown name; the expected message
    // shows that unknown names are reported before missing ones.
    for (const auto& c : cases) {
        try {
            create_datastore_instance(c.vectorizer, c.config, invoker, store);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const zanth_tessel::ValueError& e) {
            // A std::string on one side makes this compare text; below, both sides are C strings,
            // hence EXPECT_STREQ.
            EXPECT_EQ(e.what(), c.message);
        }
    }
    try {
        create_datastore_instance({{"model_name", "m"}}, {{"collection_name", "c"}}, invoker,
                                  store_class(calls, {required("collection_name")}, std::nullopt, ParameterList{}));
        ADD_FAILURE() << "no error";
    } catch (const zanth_tessel::ValueError& e) {
        EXPECT_STREQ(e.what(), "RecordingStore must have a 'with_vector' method");
    }
}

TEST(CreateDatastoreInstanceTest, VariadicKeywordTargetsAcceptAnyOptionButReceiveOnlyDeclaredOnes) {
    // Created before the calls, so that it is in place when their debug messages are logged.
    zanth_core::LogCapture logs;
    Calls calls;
    create_datastore_instance({{"model_name", "m"}, {"extra", 1}}, {{"collection_name", "c"}, {"loose", 2}},
                              invoker_class(calls, {required("model_name"), var_keyword("kwargs")}),
                              store_class(calls, {required("collection_name"), var_keyword("kwargs")},
                                          ParameterList{required("em_invoker")}, ParameterList{}));
    EXPECT_EQ(calls.invoker, Names{"model_name"});
    // "loose" passes because the constructor is variadic, though with_vector() is not, and is then
    // dropped instead of forwarded.
    EXPECT_EQ(calls.store, Names{"collection_name"});
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::debug, "Embedding class RecordingInvoker accepts **kwargs"));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::debug,
                              "Data store class RecordingStore or with_vector() method accepts **kwargs"));

    // A required with_fulltext() option that is missing fails after the store and its vector side exist.
    Calls late;
    EXPECT_THROW(create_datastore_instance({{"model_name", "m"}}, {{"collection_name", "c"}},
                                           invoker_class(late, {required("model_name")}),
                                           store_class(late, {required("collection_name")},
                                                       ParameterList{required("em_invoker")}, ParameterList{required("must")})),
                 zanth_tessel::ValueError);
    // A Calls of its own for this case means the name can only come from the call that threw,
    // which proves with_vector() had already run.
    EXPECT_EQ(late.vector, Names{"em_invoker"});
}

}  // namespace

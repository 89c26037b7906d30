/*
 * Checks how element dictionaries become records and back, and how a metadata record behaves when
 * it is copied, edited or taken apart. Most tests start from a small valid dictionary, change one
 * thing, convert it, and compare the dumped text, because the dump shows key order as well as
 * values. The metadata tests then take copies before and after writes and read both sides, so that
 * storage shared between records cannot leak a change from one to another. Failure cases pin which
 * exception type each kind of bad input raises.
 */
#include "zanth_tessel/model/element.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

using namespace zanth_tessel;
using model::Element;
using model::ElementMetadata;

namespace {

// Holds just the three declared metadata fields, so a test can erase one to provoke a validation
// failure or add keys that must count as extras.
Value metadata_dict() {
    return Value::parse(R"({"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"})");
}

// Accepts any Value as metadata, which lets a test pass a string where a mapping belongs.
Value element_dict(Value metadata = metadata_dict()) {
    Value element = Value::object();
    element["text"] = "hello";
    element["structure"] = "paragraph";
    element["metadata"] = std::move(metadata);
    return element;
}

}  // namespace

TEST(Element, RoundTripKeepsFieldsAndOrdersDeclaredMetadataFirst) {
    // The declared keys are scrambled on purpose: they must come out as source, source_type,
    // loaded_datetime, followed by page_number and note in input order. The null note survives,
    // while the unknown top-level key added below is dropped.
    Value metadata = Value::parse(
        R"({"loaded_datetime": "t", "page_number": 3, "source_type": "pdf", "source": "a.pdf", "note": null})");
    Value dict = element_dict(metadata);
    dict["extra_top_level"] = 1;
    Element element = Element::from_dict(dict);
    Value back = element.to_dict();
    EXPECT_EQ(back.dump(), R"({"text":"hello","structure":"paragraph","metadata":{"source":"a.pdf","source_type":"pdf","loaded_datetime":"t","page_number":3,"note":null}})");
}

TEST(Element, MissingStructureTakesDefault) {
    Value dict = element_dict();
    dict.erase("structure");
    EXPECT_EQ(Element::from_dict(dict).to_dict()["structure"], "uncategorized");
}

TEST(Element, UnknownStructureIsKept) {
    Value dict = element_dict();
    dict["structure"] = "sidebar";
    EXPECT_EQ(Element::from_dict(dict).structure, "sidebar");
}

TEST(Element, ConversionFailures) {
    // An explicit null is not the same as a missing key: the missing structure takes the default,
    // this one is rejected.
    Value null_structure = element_dict();
    null_structure["structure"] = nullptr;
    EXPECT_THROW(Element::from_dict(null_structure), ValidationError);

    // Text and metadata are both absent here, and the error has to mention text.
    Value no_text_no_metadata = Value::object();
    try {
        Element::from_dict(no_text_no_metadata);
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_NE(std::string(e.what()).find("text"), std::string::npos);
    }

    Value no_metadata = element_dict();
    no_metadata.erase("metadata");
    EXPECT_THROW(Element::from_dict(no_metadata), KeyError);

    EXPECT_THROW(Element::from_dict(element_dict(Value("not a mapping"))), TypeError);

    // A missing key inside the metadata is a ValidationError naming the field and the record type,
    // whereas a missing metadata key on the element itself is a KeyError.
    Value missing_datetime = metadata_dict();
    missing_datetime.erase("loaded_datetime");
    try {
        Element::from_dict(element_dict(missing_datetime));
        FAIL();
    } catch (const ValidationError& e) {
        EXPECT_NE(std::string(e.what()).find("loaded_datetime"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("ElementMetadata"), std::string::npos);
    }

    Value numeric_text = element_dict();
    numeric_text["text"] = 5;
    EXPECT_THROW(Element::from_dict(numeric_text), ValidationError);
}

// A dictionary handed over (a loader's result) gives the record a copy would, grid included, and
// fails as a copy does.
TEST(Element, MovedDictionariesConvertAsCopiesDo) {
    // The grid sits between the declared fields and the extra key n, so a conversion that lost its
    // place would show in the comparison.
    Value metadata = Value::parse(R"({"source":"s","source_type":"csv","loaded_datetime":"t","raw_table":[["a"],["1"]],"n":2})");
    Value list = Value::array({element_dict(metadata), element_dict()});
    std::vector<Element> copied = Element::from_list_dict(list);
    // Value(list) makes a temporary that may be consumed, leaving list itself intact.
    std::vector<Element> moved = Element::from_list_dict(Value(list));
    // Must be an ASSERT, since the loop and the lines after it index into the vector.
    ASSERT_EQ(moved.size(), 2u);
    for (std::size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(moved[i].to_dict(), copied[i].to_dict());
    EXPECT_EQ(moved[0].metadata.at("raw_table"), metadata["raw_table"]);

    Value numeric_text = element_dict();
    numeric_text["text"] = 5;
    EXPECT_THROW(Element::from_dict(std::move(numeric_text)), ValidationError);
    // The first entry is valid and the second is empty, so the whole call fails instead of
    // returning the one good record.
    EXPECT_THROW(Element::from_list_dict(Value::array({element_dict(), Value::object()})), KeyError);
    EXPECT_THROW(Element::from_list_dict(Value(3)), TypeError);
}

TEST(Element, ListConversionsStopAtFirstFailure) {
    EXPECT_TRUE(Element::from_list_dict(Value::array()).empty());
    EXPECT_EQ(Element::to_list_dict({}), Value::array());
    Value list = Value::array({element_dict(), Value::object()});
    EXPECT_THROW(Element::from_list_dict(list), KeyError);
}

TEST(Element, ListConversionIteratesAsPythonDoes) {
    // Only the empty forms of a mapping and a string convert; scalars cannot be iterated.
    EXPECT_TRUE(Element::from_list_dict(Value::object()).empty());
    EXPECT_TRUE(Element::from_list_dict(Value("")).empty());
    for (const Value& bad : {Value({{"text", "t"}}), Value("ab"), Value(3), Value(1.5), Value(true), Value(nullptr)})
        EXPECT_THROW(Element::from_list_dict(bad), TypeError) << bad.dump();
    EXPECT_EQ(Element::from_list_dict(Value::array({element_dict(), element_dict()})).size(), 2u);
}

TEST(Element, DictionaryFormSharesNothingWithTheRecord) {
    Element element = Element::from_dict(element_dict());
    element.metadata.set("media", Value::array({1}));
    Value list = Element::to_list_dict({element});
    // Writes into a nested array, where a shallow copy would let the new entry reach the record;
    // its media list must still hold one item.
    list[0]["metadata"]["media"].push_back(2);
    EXPECT_EQ(element.metadata.at("media").size(), 1u);
}

TEST(ElementMetadata, SetKeepsPositionAndAppendsNewKeys) {
    ElementMetadata metadata("s", "txt", "t");
    // Setting b again changes its value but not its position, so b:3 still precedes a:2. The
    // declared source is overwritten in place and does not become an extra key.
    metadata.set("b", 1);
    metadata.set("a", 2);
    metadata.set("b", 3);
    metadata.set("source", "other");
    EXPECT_EQ(metadata.to_dict().dump(), R"({"source":"other","source_type":"txt","loaded_datetime":"t","b":3,"a":2})");
    EXPECT_EQ(metadata.declared_fields().size(), 3u);
    // The three ways of missing differ: get returns the fallback, at throws AttributeError, and
    // erase refuses a declared field with KeyError.
    EXPECT_EQ(metadata.get("missing", 7), 7);
    EXPECT_THROW(metadata.at("missing"), AttributeError);
    EXPECT_THROW(metadata.erase("source"), KeyError);
}

TEST(ElementMetadata, CopiesAreIndependentThoughTheyShareUntilChanged) {
    ElementMetadata original("s", "txt", "t");
    original.set("tags", Value::array({1}));
    ElementMetadata copy = original;
    copy.set("tags", Value::array({2}));
    copy.set("new", 1);
    ElementMetadata assigned("x", "pdf", "u");
    // Assignment replaces all the previous content, x, pdf and u included. The first erase then
    // removes tags from this record alone, and the second reports that nothing was there.
    assigned = original;
    EXPECT_TRUE(assigned.erase("tags"));
    EXPECT_FALSE(assigned.erase("tags"));
    EXPECT_EQ(original.to_dict().dump(), R"({"source":"s","source_type":"txt","loaded_datetime":"t","tags":[1]})");
    EXPECT_EQ(copy.to_dict().dump(), R"({"source":"s","source_type":"txt","loaded_datetime":"t","tags":[2],"new":1})");
    EXPECT_FALSE(assigned.contains("tags"));

    // A writable pointer writes only into its own record, before and after a copy is taken.
    Value* tags = original.find("tags");
    ElementMetadata later = original;
    // The pointer was obtained before the copy was taken, so later needs its own list by now. The
    // original goes from [1] to [1,3], then to [1,3,4] through a fresh find, while later stays at
    // [1].
    tags->push_back(3);
    original.find("tags")->push_back(4);
    EXPECT_EQ(original.at("tags").dump(), "[1,3,4]");
    EXPECT_EQ(later.at("tags").dump(), "[1]");
    EXPECT_EQ(copy.at("tags").dump(), "[2]");

    // Taking the dictionary out of one of two sharing records leaves the other whole.
    ElementMetadata shared = later;
    // Converting an rvalue may move the contents out, so shared is not read again; later must
    // still own a complete set of values.
    Value taken = std::move(shared).to_dict();
    EXPECT_EQ(taken, later.to_dict());
    EXPECT_EQ(later.at("tags").dump(), "[1]");
}

// The declared fields and the extra keys are shared and unshared on their own: a writable
// pointer into one block writes into no copy, and a record taken apart leaves its sharers whole.
TEST(ElementMetadata, DeclaredFieldsAndExtraKeysAreUnsharedApart) {
    ElementMetadata original("s", "html", "2024-01-01 00:00:00.000000");
    original.set("tags", Value::array({"p"}));
    // find also reaches declared fields, and the pointer is taken before the copy so that the
    // write happens when both records exist.
    Value* source = original.find("source");
    ElementMetadata copy = original;
    *source = "changed";
    EXPECT_EQ(copy.source(), "s");
    EXPECT_EQ(original.source(), "changed");

    // copy still has the tags it got from original, so asking for a writable pointer must give it
    // a list of its own.
    Value* tags = copy.find("tags");
    ElementMetadata later = copy;
    tags->push_back("div");
    EXPECT_EQ(later.at("tags").dump(), R"(["p"])");
    EXPECT_EQ(copy.at("tags").dump(), R"(["p","div"])");

    ElementMetadata sharer = later;
    // extra yields the undeclared keys only, which is why no source or loaded_datetime appears in
    // the result.
    Value extra = std::move(sharer).extra();
    EXPECT_EQ(extra.dump(), R"({"tags":["p"]})");
    EXPECT_EQ(later.to_dict().dump(),
              R"({"source":"s","source_type":"html","loaded_datetime":"2024-01-01 00:00:00.000000","tags":["p"]})");

    // Setting a declared field keeps it in its place, before the extra keys.
    later.set("loaded_datetime", "t");
    later.set("more", 1);
    EXPECT_EQ(later.to_dict().dump(), R"({"source":"s","source_type":"html","loaded_datetime":"t","tags":["p"],"more":1})");
    // later was copied from copy, so its new loaded_datetime must not show here.
    EXPECT_EQ(copy.loaded_datetime(), "2024-01-01 00:00:00.000000");
}

// update() sets keys as set() does one by one, whether the record has extra keys yet or not.
TEST(ElementMetadata, UpdateSetsEachKeyInOrder) {
    ElementMetadata empty("s", "html", "t");
    // Copied while there are no extra keys, so it must still have none after the update below.
    ElementMetadata sharer = empty;
    empty.update(Value::parse(R"({"b":1,"a":[2]})"));
    EXPECT_EQ(empty.to_dict().dump(), R"({"source":"s","source_type":"html","loaded_datetime":"t","b":1,"a":[2]})");
    EXPECT_EQ(sharer.to_dict().dump(), R"({"source":"s","source_type":"html","loaded_datetime":"t"})");

    ElementMetadata filled = empty;
    // Mixes the cases in one call: c and raw_table are new and go to the end in order, b gets 4 in
    // its old place, and source lands in the declared field. The result is b, a, c, raw_table.
    filled.update(Value::parse(R"({"c":3,"b":4,"source":"u","raw_table":[["x"]]})"));
    EXPECT_EQ(filled.to_dict().dump(),
              R"({"source":"u","source_type":"html","loaded_datetime":"t","b":4,"a":[2],"c":3,"raw_table":[["x"]]})");
    EXPECT_EQ(empty.at("b"), 1);

    // Here the grid arrives through the first update of a record without extras, and erasing it
    // from a copy must leave this record's grid and its position before page.
    ElementMetadata grid("s", "csv", "t");
    grid.update(Value::parse(R"({"raw_table":[["y"]],"page":1})"));
    ElementMetadata copy = grid;
    copy.erase("raw_table");
    EXPECT_EQ(grid.to_dict().dump(), R"({"source":"s","source_type":"csv","loaded_datetime":"t","raw_table":[["y"]],"page":1})");
    EXPECT_EQ(copy.extra().dump(), R"({"page":1})");
    // Even an empty array is refused, because update needs a mapping.
    EXPECT_THROW(grid.update(Value::array()), TypeError);
}

// A table's grid is held apart from the other fields: it keeps its place among the keys in every
// form, and copies stay independent of it.
TEST(ElementMetadata, TableGridKeepsItsPlaceAndCopiesStayApart) {
    // The grid stands between sheet and page, so moving it to either end of the extra keys would
    // be noticed.
    Value mapping = Value::parse(R"({"source":"s","source_type":"csv","loaded_datetime":"t","sheet":"A",)"
                                 R"("raw_table":[["a","b"],["1","2"]],"page":1})");
    ElementMetadata original = ElementMetadata::from_dict(mapping);
    EXPECT_EQ(original.to_dict(), mapping);
    EXPECT_EQ(original.extra().dump(), R"({"sheet":"A","raw_table":[["a","b"],["1","2"]],"page":1})");
    EXPECT_EQ(original.at("raw_table")[1][1], "2");

    ElementMetadata copy = original;
    copy.set("table_id", "x");                    // another field: the grid stays shared and unchanged
    // Asking for a writable grid has to separate it first: the copy grows to three rows and the
    // original keeps two. The table_id set earlier follows page, as a new key.
    copy.find("raw_table")->push_back(Value::array({"3", "4"}));
    EXPECT_EQ(original.at("raw_table").size(), 2u);
    EXPECT_EQ(copy.to_dict().dump(), R"({"source":"s","source_type":"csv","loaded_datetime":"t","sheet":"A",)"
                                     R"("raw_table":[["a","b"],["1","2"],["3","4"]],"page":1,"table_id":"x"})");

    // A copy taken after a writable pointer to the grid was handed out does not share it.
    Value* grid = original.find("raw_table");
    ElementMetadata later = original;
    // Empties the original's grid through the old pointer; later must keep both rows.
    grid->clear();
    EXPECT_EQ(later.at("raw_table").size(), 2u);

    ElementMetadata without = later;
    EXPECT_TRUE(without.erase("raw_table"));
    EXPECT_FALSE(without.contains("raw_table"));
    EXPECT_EQ(without.get("raw_table", 7), 7);
    EXPECT_EQ(without.to_dict().dump(), R"({"source":"s","source_type":"csv","loaded_datetime":"t","sheet":"A","page":1})");
    // A null grid is a present key with a null value, unlike an erased one, for which get returned
    // the fallback. Having been erased, raw_table comes back at the end, after page, and not in
    // its former place.
    without.set("raw_table", nullptr);
    EXPECT_TRUE(without.contains("raw_table"));
    EXPECT_TRUE(without.at("raw_table").is_null());
    EXPECT_EQ(std::move(without).to_dict().dump(),
              R"({"source":"s","source_type":"csv","loaded_datetime":"t","sheet":"A","page":1,"raw_table":null})");
    // The record that without was copied from still equals the input mapping, after the erase, the
    // null and the move on the other side.
    EXPECT_EQ(std::move(later).to_dict(), mapping);
}

TEST(StructureNames, HeadingTable) {
    // The heading level is the index: slot 0 holds the plain name and the highest level fills the
    // last slot, so levels 0 to 6 need seven entries.
    EXPECT_EQ(model::element::HEADING[0], "heading");
    EXPECT_EQ(model::element::HEADING[model::element::MAX_HEADING_LEVEL], "heading 6");
    EXPECT_EQ(model::element::HEADING.size(), 7u);
    EXPECT_EQ(model::element::AUDIO, model::element_metadata::AUDIO);
}

// The model package: Element, ElementMetadata and Media records, the routing and media
// enumerations (str enumerations: a member is its string value), the structure names and the
// source types.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bind_stage_base.hpp"
#include "bindings.hpp"
#include "core/core.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/model/downloader_type.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/model/loader_type.hpp"
#include "zanth_tessel/model/media.hpp"
#include "zanth_tessel/model/parser_type.hpp"

namespace zt_py {
namespace {

namespace zt = zanth_tessel;
namespace model = zanth_tessel::model;
using zt::Value;

using Metadata = std::shared_ptr<model::ElementMetadata>;

// A list or dict value read from a metadata record is the record's own: the Python object handed
// out is kept in the instance's attribute dictionary (where later reads find it first), so a
// change made through it (`md.tags.append(x)`) is the record's. The record takes the live
// values back before anything reads it from C++ (`synced`).
py::handle metadata_instance(const model::ElementMetadata& record) {
    // Looks up the Python object that pybind11 has registered for this C++ address, without
    // creating one. The result is a borrowed handle, and it is null when the record has no Python
    // object. The address decides, so a copy of a record does not find the original's object.
    return py::detail::get_object_handle(&record, py::detail::get_type_info(typeid(model::ElementMetadata)));
}

// Gives the instance's real __dict__, not a copy: what is stored in it is found by the next
// attribute read. It exists because the class is bound with py::dynamic_attr.
py::dict live_values(py::handle instance) {
    return py::reinterpret_borrow<py::dict>(instance.attr("__dict__"));
}

// Needs the GIL. The record with the values its Python object handed out written back.
const model::ElementMetadata& synced(const model::ElementMetadata& record) {
    py::handle instance = metadata_instance(record);
    // Without a Python object no list or dict can be live, so the record is already current.
    if (!instance) return record;
    // The caller sees a const record, yet the write-back has to change it. The cast is valid
    // because the records made here are created as non-const objects by make_shared.
    auto& writable = const_cast<model::ElementMetadata&>(record);
    // Example: the record holds tags ["a"], Python reads md.tags and appends "b". Until this line
    // the record still has ["a"], and afterwards ["a", "b"]. The live dict is left in place, so
    // later changes are picked up by the next call.
    for (auto [key, value] : live_values(instance)) writable.set(key.cast<std::string>(), to_value(value));
    return record;
}

// A copy of the record; a shallow one shares the live values (a list appended to through the
// copy is the original's list), as a shallow copy of a Python record shares its values.
py::object copied(const model::ElementMetadata& record, bool deep) {
    // The record is brought up to date before it is copied, otherwise changes made through
    // handed-out lists would be missing. The copy gets a new Python object with an empty __dict__.
    py::object copy = py::cast(std::make_shared<model::ElementMetadata>(synced(record)));
    // For a shallow copy the same Python objects are put into the new __dict__, so both records
    // write back from one shared list. A deep copy skips this and makes its own objects when they
    // are read.
    if (!deep)
        if (py::handle instance = metadata_instance(record))
            for (auto [key, value] : live_values(instance)) live_values(copy)[key] = value;
    return copy;
}

// An element as Python holds it: its metadata is a record of its own that several elements
// may share (a key set through one is seen through the other). The element keeps the record's
// Python object once made, and with it the values that object handed out.
struct ElementRecord {
    std::string text;
    std::string structure;
    // Must not be null, since dict() and the copies dereference it unchecked. make_element and the
    // metadata setter throw before a null pointer could stay here.
    Metadata metadata;
    // Mutable so that the const reader can fill it. Without this reference the Python object could
    // be freed between two reads, and the changed lists in its __dict__ would go with it. When the
    // caller supplies a record object, that object is stored right away.
    mutable py::object python_metadata;  // made at the first read

    // Builds a temporary model element from the current values, so the dictionary form has one
    // definition. It goes through synced and therefore needs the GIL.
    Value dict() const {
        return model::Element(text, synced(*metadata), structure).to_dict();
    }

    // Needs the GIL.
    py::object metadata_object() const {
        // When the record already has a Python object, pybind11 returns that one for the shared
        // pointer, so two elements sharing a record also share the object and its live values.
        if (!python_metadata) python_metadata = py::cast(metadata);
        return python_metadata;
    }
};

// `Element.from_dict` takes metadata keys as keyword names: a key that is not a str is a
// TypeError, as `ElementMetadata(**mapping)` gives (JSON conversion would make it text).
void refuse_non_text_keys(py::handle element) {
    // This and the next two early returns pass over input of the wrong shape without an error; the
    // conversion that follows in from_dict deals with it.
    if (!py::isinstance<py::dict>(element)) return;
    py::dict fields = py::reinterpret_borrow<py::dict>(element);
    if (!fields.contains("text") || !fields.contains("metadata")) return;
    py::object metadata = fields["metadata"];
    if (!py::isinstance<py::dict>(metadata)) return;
    // The check has to look at the Python dict itself, since after to_value the type of a key can
    // no longer be seen.
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(metadata))
        if (!py::isinstance<py::str>(key)) throw zt::TypeError("keywords must be strings");
}

// The str enumeration `name` of `module` with `members` (name, value) in their order.
template <class Enum>
py::object str_enum(py::module_& module, const char* name, const std::vector<std::pair<const char*, Enum>>& members) {
    py::list items;
    // An Enum turns a member with a repeated value into an alias of the first, so the to_string
    // results must differ for the members to stay distinct. The values come from to_string, which
    // keeps the Python and C++ spellings the same.
    for (const auto& [member, value] : members) items.append(py::make_tuple(member, std::string(model::to_string(value))));
    // A class made by calling StrEnum cannot reliably tell where it was defined. Pickle finds its
    // members by module and qualified name, so both are given.
    py::object type = py::module_::import("enum").attr("StrEnum")(name, items, py::arg("module") = module.attr("__name__"),
                                                                 py::arg("qualname") = name);
    // The attribute name must equal the qualname above, as unpickling looks the type up under it.
    module.attr(name) = type;
    return type;
}

// The metadata of Element(metadata=...): a record itself, or a new record from a mapping.
Metadata metadata_of(py::handle value, std::string& problems) {
    // A record is taken as it is, not copied: two elements built from one ElementMetadata share
    // it, and a key set through one shows in the other.
    if (py::isinstance<model::ElementMetadata>(value)) return value.cast<Metadata>();
    if (py::isinstance<py::dict>(value)) return std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_dict(to_value(value)));
    // The problem is added to the text instead of thrown, so that the caller can report several at
    // once. A null result therefore goes together with a non-empty problems string.
    problems += "\nmetadata: input should be a valid dictionary or instance of ElementMetadata";
    return nullptr;
}

// Checks the fields one after another and throws once at the end. Element(text=1) reports two
// lines, "text: input should be a valid string" and "metadata: field required", while the missing
// structure silently takes its default.
ElementRecord make_element(const py::kwargs& fields) {
    std::string problems;
    // A null fallback marks the field as required. On a problem an empty string is returned merely
    // to go on checking; it does not reach a caller, because the throw below discards the element.
    auto text_of = [&](const char* name, const char* fallback) -> std::string {
        if (!fields.contains(name)) {
            if (fallback) return fallback;
            problems += std::string("\n") + name + ": field required";
            return {};
        }
        py::handle value = fields[name];
        // Subclasses of str pass this check too, among them members of a StrEnum. Numbers and None
        // are refused, not converted.
        if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
        problems += std::string("\n") + name + ": input should be a valid string";
        return {};
    };
    ElementRecord element;
    element.text = text_of("text", nullptr);
    // data() is used as a C string here, so the constant has to be a view of a whole,
    // null-terminated literal.
    element.structure = text_of("structure", model::element::UNCATEGORIZED_TEXT.data());
    if (fields.contains("metadata")) {
        py::object given = fields["metadata"];
        element.metadata = metadata_of(given, problems);
        // Keeping the caller's own object means that element.metadata is the very object passed
        // in, with the lists already read from it. For a dict the slot stays empty until the first
        // read.
        if (py::isinstance<model::ElementMetadata>(given)) element.python_metadata = given;
    } else {
        problems += "\nmetadata: field required";
    }
    if (!problems.empty()) throw zt::ValidationError("validation error for Element" + problems);
    return element;
}

// Takes the model element apart by moving its members. The metadata becomes a new record that
// nothing else shares, and its Python object is made at the first read.
ElementRecord record_of(model::Element&& element) {
    return {std::move(element.text), std::move(element.structure),
            std::make_shared<model::ElementMetadata>(std::move(element.metadata)), {}};
}

ElementRecord element_copy(const ElementRecord& element, bool deep) {
    // Copying the struct copies the shared pointer and the Python reference, so metadata is common
    // to both elements, while text and structure are separate strings from then on.
    if (!deep) return element;
    // The record is synced before it is copied, and the Python object is left empty: with the old
    // one in place, reads of the copy would return the original's metadata.
    return {element.text, element.structure, std::make_shared<model::ElementMetadata>(synced(*element.metadata)), {}};
}

// Extra keys of a record are read and set as attributes; the declared members are found first.
std::string repr_fields(const Value& fields, const char* type) {
    // Writes Type(key=value, ...) in the order of the fields. Values go through Python's repr, so
    // a source of a.txt appears as source='a.txt'; with no fields the result is the type name and
    // an empty pair of parentheses.
    std::string text = std::string(type) + "(";
    bool first = true;
    for (const auto& [key, value] : fields.items()) {
        if (!first) text += ", ";
        first = false;
        text += key + "=" + std::string(py::repr(to_python(value)));
    }
    return text + ")";
}

// Shared by the keyword constructor and by unpickling, so both apply the checks of
// ElementMetadata::from_dict.
Metadata metadata_from(const py::dict& fields) {
    return std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_dict(to_value(fields)));
}

void bind_element_metadata(py::module_& module) {
    // py::dynamic_attr is required, not a convenience: it gives instances the __dict__ in which
    // live_values keeps the lists and dicts handed out.
    py::class_<model::ElementMetadata, Metadata>(module, "ElementMetadata", py::dynamic_attr(),
        "The metadata of an element: source, source_type and loaded_datetime (required strings), then "
        "any further keys in the order each was first set.")
        .def(py::init([](const py::kwargs& fields) { return metadata_from(fields); }))
        .def("__getattr__", [](py::object self, const std::string& key) {
            // Python calls __getattr__ after the normal lookup has failed. A list that was read
            // before is found in __dict__ and does not come here again, which is why repeated
            // reads give the same object.
            const Value& value = self.cast<const model::ElementMetadata&>().at(key);
            py::object out = to_python(value);
            // Just lists and dicts are kept, as they can be changed in place. Strings, numbers,
            // booleans and None cannot, so the record's own value stays right for them.
            if (value.is_array() || value.is_object()) live_values(self)[py::str(key)] = out;
            return out;
        })
        .def("__setattr__", [](py::object self, const std::string& key, const py::object& value) {
            // Converted before anything is stored: if to_value throws, both the record and the
            // live values are as they were.
            Value converted = to_value(value);
            self.cast<model::ElementMetadata&>().set(key, std::move(converted));
            py::dict live = live_values(self);
            // An old live value has to be replaced or removed. If md.tags was read as a list and
            // is then set to "x", a list left behind would still be found first by reads, and the
            // next synced would write it over the new string.
            if (live.contains(key)) {
                // The new value is the record's own when it is a list or dict, as in Python.
                if (py::isinstance<py::list>(value) || py::isinstance<py::dict>(value)) live[py::str(key)] = value;
                else PyDict_DelItemString(live.ptr(), key.c_str());
            } else if (py::isinstance<py::list>(value) || py::isinstance<py::dict>(value)) {
                // The caller's own object is kept, so after md.tags = x a later x.append("b")
                // changes the record at its next sync.
                live[py::str(key)] = value;
            }
        })
        .def("__delattr__", [](py::object self, const std::string& key) {
            // erase reports whether it removed the key; when it did not, the live values are left
            // alone and Python sees an AttributeError.
            if (!self.cast<model::ElementMetadata&>().erase(key)) throw zt::AttributeError(key);
            py::dict live = live_values(self);
            // A live value left here would be written back by the next synced and bring the
            // deleted key back.
            if (live.contains(key)) PyDict_DelItemString(live.ptr(), key.c_str());
        })
        .def("model_dump", [](const model::ElementMetadata& self) { return to_python(synced(self).to_dict()); },
             "The fields as a new dict: the declared fields, then the extra keys in their order.")
        .def("model_copy", [](const model::ElementMetadata& self, bool deep) { return copied(self, deep); },
             py::kw_only(), py::arg("deep") = false,
             "A copy: the same keys in the same order, a record of its own; a shallow one shares the values.")
        .def("__copy__", [](const model::ElementMetadata& self) { return copied(self, false); })
        .def("__deepcopy__", [](const model::ElementMetadata& self, py::handle) { return copied(self, true); },
             py::arg("memo"))
        .def(py::pickle([](const model::ElementMetadata& self) { return to_python(synced(self).to_dict()); },
                        [](const py::object& fields) { return metadata_from(py::dict(fields)); }))
        .def("__eq__", [](const model::ElementMetadata& self, const py::object& other) -> py::object {
            // NotImplemented lets Python ask the other operand and then fall back to identity, so
            // comparing a record with a plain dict gives False instead of an error.
            if (!py::isinstance<model::ElementMetadata>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            // Both sides are synced, otherwise a pending change to a list on either side would be
            // missed by the comparison.
            return py::bool_(synced(self).to_dict() == synced(other.cast<const model::ElementMetadata&>()).to_dict());
        })
        .def("__repr__", [](const model::ElementMetadata& self) { return repr_fields(synced(self).to_dict(), "ElementMetadata"); });
}

void bind_element(py::module_& module) {
    py::class_<ElementRecord>(module, "Element",
        "One piece of a loaded document: text, structure (default \"uncategorized\") and metadata.")
        .def(py::init(&make_element),
             "Element(*, text: str, structure: str = 'uncategorized', metadata: ElementMetadata | dict)")
        .def_readwrite("text", &ElementRecord::text)
        .def_readwrite("structure", &ElementRecord::structure)
        .def_property("metadata", [](const ElementRecord& self) { return self.metadata_object(); },
                      [](ElementRecord& self, const py::object& value) {
                          std::string problems;
                          Metadata metadata = metadata_of(value, problems);
                          // Thrown before the element is touched, so a refused assignment leaves
                          // the former metadata in place.
                          if (!metadata) throw zt::ValidationError("validation error for Element" + problems);
                          self.metadata = std::move(metadata);
                          // Record and Python object must change together; with the old object
                          // kept, metadata_object would go on returning the former record. An
                          // assigned dict clears the slot, and the new record gets its object at
                          // the next read.
                          self.python_metadata = py::isinstance<model::ElementMetadata>(value) ? value : py::object();
                      })
        .def("model_dump", [](const ElementRecord& self) { return to_python(self.dict()); },
             "{\"text\", \"structure\", \"metadata\"} as a new dict.")
        .def("model_copy", [](const ElementRecord& self, bool deep) { return element_copy(self, deep); },
             py::kw_only(), py::arg("deep") = false,
             "A copy; a shallow one shares the metadata record, a deep one has a record of its own.")
        .def("__copy__", [](const ElementRecord& self) { return element_copy(self, false); })
        .def("__deepcopy__", [](const ElementRecord& self, py::handle) { return element_copy(self, true); },
             py::arg("memo"))
        .def(py::pickle([](const ElementRecord& self) { return to_python(self.dict()); },
                        [](const py::object& fields) { return record_of(model::Element::from_dict(to_value(fields))); }))
        .def_static("from_dict", [](const py::object& element) {
            refuse_non_text_keys(element);
            return record_of(model::Element::from_dict(to_value(element)));
        }, py::arg("element"), "The element of a dictionary form {\"text\", \"structure\", \"metadata\"}.")
        .def_static("from_list_dict", [](const py::object& elements) {
            // The whole list is checked before any element is built, so a bad key in the last item
            // fails before the conversion starts. Input that is not a list goes straight to
            // from_list_dict.
            if (py::isinstance<py::list>(elements))
                for (py::handle element : elements) refuse_non_text_keys(element);
            std::vector<model::Element> converted = model::Element::from_list_dict(to_value(elements));
            std::vector<ElementRecord> records;
            records.reserve(converted.size());
            // The converted elements are not used again, so their strings and metadata are moved
            // out, not copied.
            for (model::Element& element : converted) records.push_back(record_of(std::move(element)));
            return records;
        }, py::arg("elements"), "The elements of a list of dictionary forms.")
        .def_static("to_list_dict", [](const py::iterable& elements) {
            Value out = Value::array();
            for (py::handle item : elements) {
                // The message names the type of the item found: to_list_dict([1]) gives "'int'
                // object has no attribute 'text'". The error ends the call, and the entries
                // gathered so far are dropped.
                if (!py::isinstance<ElementRecord>(item))
                    throw zt::AttributeError("'" + std::string(Py_TYPE(item.ptr())->tp_name) + "' object has no attribute 'text'");
                out.push_back(item.cast<const ElementRecord&>().dict());
            }
            return to_python(out);
        }, py::arg("elements"), "The dictionary forms of a list of elements, as new dicts.")
        .def("__eq__", [](const ElementRecord& self, const py::object& other) -> py::object {
            if (!py::isinstance<ElementRecord>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            // Compares the dictionary forms, so two elements with separate but equal metadata
            // records are equal; sharing a record is not required.
            return py::bool_(self.dict() == other.cast<const ElementRecord&>().dict());
        })
        .def("__repr__", [](const ElementRecord& self) {
            // Text and structure are made into Python strings first, so that quotes and line
            // breaks in them are escaped as in any Python repr. The metadata is synced to show
            // pending changes.
            return "Element(text=" + std::string(py::repr(py::str(self.text))) + ", structure=" +
                   std::string(py::repr(py::str(self.structure))) + ", metadata=" +
                   repr_fields(synced(*self.metadata).to_dict(), "ElementMetadata") + ")";
        });

    namespace names = model::element;
    module.attr("PAGE") = names::PAGE;
    module.attr("HEADER") = names::HEADER;
    module.attr("TITLE") = names::TITLE;
    // A tuple, so Python code cannot change the heading names in place. Its size is taken from the
    // C++ array, and a level added there appears here without an edit.
    py::tuple heading(names::HEADING.size());
    // Each name is passed with its length, so it need not end in a null character.
    for (std::size_t i = 0; i < names::HEADING.size(); ++i) heading[i] = py::str(names::HEADING[i].data(), names::HEADING[i].size());
    module.attr("HEADING") = heading;
    module.attr("MAX_HEADING_LEVEL") = names::MAX_HEADING_LEVEL;
    module.attr("PARAGRAPH") = names::PARAGRAPH;
    module.attr("FOOTER") = names::FOOTER;
    module.attr("FOOTNOTE") = names::FOOTNOTE;
    module.attr("TABLE") = names::TABLE;
    module.attr("IMAGE") = names::IMAGE;
    module.attr("AUDIO") = names::AUDIO;
    module.attr("VIDEO") = names::VIDEO;
    module.attr("UNCATEGORIZED_TEXT") = names::UNCATEGORIZED_TEXT;
}

void bind_source_types(py::module_& module) {
    namespace types = model::element_metadata;
    // The first entry spells out std::pair so that the type of the braced list can be deduced; the
    // others are converted to that type.
    for (const auto& [name, value] : {std::pair{"PDF", types::PDF}, {"DOCX", types::DOCX}, {"XLSX", types::XLSX},
                                      {"PPTX", types::PPTX}, {"CSV", types::CSV}, {"TXT", types::TXT},
                                      {"HTML", types::HTML}, {"AUDIO", types::AUDIO}, {"IMAGE", types::IMAGE},
                                      {"VIDEO", types::VIDEO}, {"GOOGLE_DOCS", types::GOOGLE_DOCS},
                                      {"VETRA_CRAWL", types::VETRA_CRAWL}})
        module.attr(name) = value;
}

model::Media media_of(const py::kwargs& fields) { return model::Media::from_dict(to_value(fields)); }

void bind_media(py::module_& module) {
    using model::MediaContentType;
    using model::MediaType;
    // The two enumeration types are kept in variables because the property getters below capture
    // them. A C++ value without a row here would make its getter fail with a ValueError, since the
    // Python type would not know it.
    py::object media_type = str_enum<MediaType>(module, "MediaType",
        {{"IMAGE", MediaType::IMAGE}, {"AUDIO", MediaType::AUDIO}, {"VIDEO", MediaType::VIDEO}, {"YOUTUBE", MediaType::YOUTUBE}});
    py::object content_type = str_enum<MediaContentType>(module, "MediaContentType",
        {{"BASE64", MediaContentType::BASE64}, {"URL", MediaContentType::URL}});
    py::class_<model::Media>(module, "Media",
        "A media item of an element: media_type, media_content (Base64 text or a URL), media_content_type, "
        "any further keys, and the computed media_id.")
        .def(py::init(&media_of),
             "Media(*, media_type: MediaType | str, media_content: str, media_content_type: MediaContentType | str, **extra)")
        .def_property("media_type", [media_type](const model::Media& self) { return media_type(std::string(model::to_string(self.media_type))); },
                      [](model::Media& self, const std::string& value) {
                          // The parameter is a string, and members of a StrEnum are strings, so
                          // both media.media_type = "image" and MediaType.IMAGE work. Reading the
                          // property gives the enumeration member in either case.
                          const auto parsed = model::parse_media_type(value);
                          // An unknown name throws before the assignment, so the old type is kept.
                          if (!parsed) throw zt::ValidationError("validation error for Media\nmedia_type: input should be 'image', 'audio', 'video' or 'youtube'");
                          self.media_type = *parsed;
                      })
        .def_readwrite("media_content", &model::Media::media_content)
        .def_property("media_content_type", [content_type](const model::Media& self) { return content_type(std::string(model::to_string(self.media_content_type))); },
                      [](model::Media& self, const std::string& value) {
                          const auto parsed = model::parse_media_content_type(value);
                          // Same rule as for media_type: nothing is stored unless the name was
                          // recognised.
                          if (!parsed) throw zt::ValidationError("validation error for Media\nmedia_content_type: input should be 'base64' or 'url'");
                          self.media_content_type = *parsed;
                      })
        .def_property_readonly("media_id", &model::Media::media_id)
        .def("__getattr__", [](const model::Media& self, const std::string& key) {
            // Reached after the normal lookup fails, so the bound properties come first and just
            // the extra keys are searched. The converted value is not remembered as in
            // ElementMetadata, so a change made to a returned list is not written back to the
            // media item.
            const auto found = self.extra.find(key);
            if (found == self.extra.end()) throw zt::AttributeError("'Media' object has no attribute '" + key + "'");
            return to_python(*found);
        })
        .def("model_dump", [](const model::Media& self) { return to_python(self.to_dict()); },
             "media_type, media_content, media_content_type, the extra keys, then media_id, as a new dict.")
        .def("__eq__", [](const model::Media& self, const py::object& other) -> py::object {
            if (!py::isinstance<model::Media>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(self.to_dict() == other.cast<const model::Media&>().to_dict());
        })
        .def("__repr__", [](const model::Media& self) { return repr_fields(self.to_dict(), "Media"); });
}

// The member lists are written out by hand: an enumerator added in C++ must be added here before
// Python can name it. The order of the rows is the order in which Python iterates over the
// members.
void bind_routing_types(py::module_& root) {
    using model::DownloaderType;
    using model::LoaderType;
    using model::ParserType;
    py::module_ downloader = module_at(root, "model.downloader_type");
    str_enum<DownloaderType>(downloader, "DownloaderType",
        {{"LOCAL_FILE", DownloaderType::LOCAL_FILE}, {"YOUTUBE_URL", DownloaderType::YOUTUBE_URL},
         {"GOOGLE_DRIVE_URL", DownloaderType::GOOGLE_DRIVE_URL}, {"DIRECT_FILE_URL", DownloaderType::DIRECT_FILE_URL},
         {"WEB_PAGE_URL", DownloaderType::WEB_PAGE_URL}, {"VETRA_CRAWL", DownloaderType::VETRA_CRAWL},
         {"UNCATEGORIZED", DownloaderType::UNCATEGORIZED}});
    // The key constant is set on the same submodule as its enumeration and is not exported to the
    // model package; the two modules below follow the same pattern.
    downloader.attr("DOWNLOADER_TYPE_KEY") = model::downloader_type::DOWNLOADER_TYPE_KEY;

    py::module_ loader = module_at(root, "model.loader_type");
    str_enum<LoaderType>(loader, "LoaderType",
        {{"AUDIO_LOADER", LoaderType::AUDIO_LOADER}, {"CSV_LOADER", LoaderType::CSV_LOADER},
         {"DOCX_LOADER", LoaderType::DOCX_LOADER}, {"GOOGLE_DOCS_LOADER", LoaderType::GOOGLE_DOCS_LOADER},
         {"HTML_LOADER", LoaderType::HTML_LOADER}, {"IMAGE_LOADER", LoaderType::IMAGE_LOADER},
         {"JSON_ELEMENTS_LOADER", LoaderType::JSON_ELEMENTS_LOADER}, {"PDF_LOADER", LoaderType::PDF_LOADER},
         {"PPTX_LOADER", LoaderType::PPTX_LOADER}, {"TXT_LOADER", LoaderType::TXT_LOADER},
         {"VIDEO_LOADER", LoaderType::VIDEO_LOADER}, {"XLSX_LOADER", LoaderType::XLSX_LOADER},
         {"UNCATEGORIZED", LoaderType::UNCATEGORIZED}, {"KEY", LoaderType::KEY}});
    loader.attr("LOADER_TYPE_KEY") = model::loader_type::LOADER_TYPE_KEY;

    py::module_ parser = module_at(root, "model.parser_type");
    str_enum<ParserType>(parser, "ParserType",
        {{"AUDIO_PARSER", ParserType::AUDIO_PARSER}, {"CSV_PARSER", ParserType::CSV_PARSER},
         {"DOCX_PARSER", ParserType::DOCX_PARSER}, {"GOOGLE_DOCS_PARSER", ParserType::GOOGLE_DOCS_PARSER},
         {"HTML_PARSER", ParserType::HTML_PARSER}, {"IMAGE_PARSER", ParserType::IMAGE_PARSER},
         {"PDF_PARSER", ParserType::PDF_PARSER}, {"PPTX_PARSER", ParserType::PPTX_PARSER},
         {"TXT_PARSER", ParserType::TXT_PARSER}, {"VIDEO_PARSER", ParserType::VIDEO_PARSER},
         {"XLSX_PARSER", ParserType::XLSX_PARSER}, {"UNCATEGORIZED", ParserType::UNCATEGORIZED},
         {"KEY", ParserType::KEY}});
    parser.attr("PARSER_TYPE_KEY") = model::parser_type::PARSER_TYPE_KEY;
}

}  // namespace

// The way for other binding code to read a metadata object: the record comes back with the live
// values written in. It needs the GIL, and the reference is good as long as something, such as the
// Python object, keeps the record alive. A handle of another type makes the cast throw.
const model::ElementMetadata& metadata_record(py::handle metadata) {
    return synced(metadata.cast<const model::ElementMetadata&>());
}

void bind_model(py::module_& root) {
    // The metadata class is registered before Element. Reading an element's metadata and finding a
    // record's Python object both depend on pybind11 knowing this type.
    py::module_ metadata = module_at(root, "model.element_metadata");
    bind_element_metadata(metadata);
    bind_source_types(metadata);
    py::module_ element = module_at(root, "model.element");
    bind_element(element);
    py::module_ media = module_at(root, "model.media");
    bind_media(media);
    bind_routing_types(root);

    py::module_ package = module_at(root, "model");
    // bind_routing_types keeps its submodules to itself, so the three are fetched again by path.
    // That function must have run before, as the enumerations are set there.
    export_names(package, module_at(root, "model.downloader_type"), {"DownloaderType"});
    export_names(package, element, {"Element"});
    export_names(package, metadata, {"ElementMetadata"});
    export_names(package, module_at(root, "model.loader_type"), {"LoaderType"});
    // MediaType and MediaContentType are not exported with Media; Python code takes them from
    // model.media.
    export_names(package, media, {"Media"});
    export_names(package, module_at(root, "model.parser_type"), {"ParserType"});
    set_all(package, {"DownloaderType", "Element", "ElementMetadata", "LoaderType", "Media", "ParserType"});
}

}  // namespace zt_py

// The model package: Element, ElementMetadata and Media records, the routing and media
// enumerations (str enumerations: a member is its string value), the structure names and the
// source types.
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// An element as Python holds it: its metadata is a record of its own that several elements
// may share (a key set through one is seen through the other).
struct ElementRecord {
    std::string text;
    std::string structure;
    Metadata metadata;

    Value dict() const {
        return model::Element(text, *metadata, structure).to_dict();
    }
};

// The str enumeration `name` of `module` with `members` (name, value) in their order.
template <class Enum>
py::object str_enum(py::module_& module, const char* name, const std::vector<std::pair<const char*, Enum>>& members) {
    py::list items;
    for (const auto& [member, value] : members) items.append(py::make_tuple(member, std::string(model::to_string(value))));
    py::object type = py::module_::import("enum").attr("StrEnum")(name, items, py::arg("module") = module.attr("__name__"),
                                                                 py::arg("qualname") = name);
    module.attr(name) = type;
    return type;
}

py::object metadata_object(Metadata metadata) { return py::cast(std::move(metadata)); }

// The metadata of Element(metadata=...): a record itself, or a new record from a mapping.
Metadata metadata_of(py::handle value, std::string& problems) {
    if (py::isinstance<model::ElementMetadata>(value)) return value.cast<Metadata>();
    if (py::isinstance<py::dict>(value)) return std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_dict(to_value(value)));
    problems += "\nmetadata: input should be a valid dictionary or instance of ElementMetadata";
    return nullptr;
}

ElementRecord make_element(const py::kwargs& fields) {
    std::string problems;
    auto text_of = [&](const char* name, const char* fallback) -> std::string {
        if (!fields.contains(name)) {
            if (fallback) return fallback;
            problems += std::string("\n") + name + ": field required";
            return {};
        }
        py::handle value = fields[name];
        if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
        problems += std::string("\n") + name + ": input should be a valid string";
        return {};
    };
    ElementRecord element;
    element.text = text_of("text", nullptr);
    element.structure = text_of("structure", model::element::UNCATEGORIZED_TEXT.data());
    if (fields.contains("metadata")) element.metadata = metadata_of(fields["metadata"], problems);
    else problems += "\nmetadata: field required";
    if (!problems.empty()) throw zt::ValidationError("validation error for Element" + problems);
    return element;
}

ElementRecord record_of(model::Element&& element) {
    return {std::move(element.text), std::move(element.structure),
            std::make_shared<model::ElementMetadata>(std::move(element.metadata))};
}

// Extra keys of a record are read and set as attributes; the declared members are found first.
std::string repr_fields(const Value& fields, const char* type) {
    std::string text = std::string(type) + "(";
    bool first = true;
    for (const auto& [key, value] : fields.items()) {
        if (!first) text += ", ";
        first = false;
        text += key + "=" + std::string(py::repr(to_python(value)));
    }
    return text + ")";
}

void bind_element_metadata(py::module_& module) {
    py::class_<model::ElementMetadata, Metadata>(module, "ElementMetadata",
        "The metadata of an element: source, source_type and loaded_datetime (required strings), then "
        "any further keys in the order each was first set.")
        .def(py::init([](const py::kwargs& fields) {
            return std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_dict(to_value(fields)));
        }))
        .def("__getattr__", [](const model::ElementMetadata& self, const std::string& key) {
            return to_python(self.at(key));
        })
        .def("__setattr__", [](model::ElementMetadata& self, const std::string& key, const py::object& value) {
            self.set(key, to_value(value));
        })
        .def("__delattr__", [](model::ElementMetadata& self, const std::string& key) {
            if (!self.erase(key)) throw zt::AttributeError(key);
        })
        .def("model_dump", [](const model::ElementMetadata& self) { return to_python(self.to_dict()); },
             "The fields as a new dict: the declared fields, then the extra keys in their order.")
        .def("model_copy", [](const model::ElementMetadata& self) { return std::make_shared<model::ElementMetadata>(self); },
             "A shallow copy: the same keys in the same order.")
        .def("__eq__", [](const model::ElementMetadata& self, const py::object& other) -> py::object {
            if (!py::isinstance<model::ElementMetadata>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(self.to_dict() == other.cast<const model::ElementMetadata&>().to_dict());
        })
        .def("__repr__", [](const model::ElementMetadata& self) { return repr_fields(self.to_dict(), "ElementMetadata"); });
}

void bind_element(py::module_& module) {
    py::class_<ElementRecord>(module, "Element",
        "One piece of a loaded document: text, structure (default \"uncategorized\") and metadata.")
        .def(py::init(&make_element),
             "Element(*, text: str, structure: str = 'uncategorized', metadata: ElementMetadata | dict)")
        .def_readwrite("text", &ElementRecord::text)
        .def_readwrite("structure", &ElementRecord::structure)
        .def_property("metadata", [](const ElementRecord& self) { return metadata_object(self.metadata); },
                      [](ElementRecord& self, const py::object& value) {
                          std::string problems;
                          Metadata metadata = metadata_of(value, problems);
                          if (!metadata) throw zt::ValidationError("validation error for Element" + problems);
                          self.metadata = std::move(metadata);
                      })
        .def("model_dump", [](const ElementRecord& self) { return to_python(self.dict()); },
             "{\"text\", \"structure\", \"metadata\"} as a new dict.")
        .def_static("from_dict", [](const py::object& element) { return record_of(model::Element::from_dict(to_value(element))); },
                    py::arg("element"), "The element of a dictionary form {\"text\", \"structure\", \"metadata\"}.")
        .def_static("from_list_dict", [](const py::object& elements) {
            std::vector<model::Element> converted = model::Element::from_list_dict(to_value(elements));
            std::vector<ElementRecord> records;
            records.reserve(converted.size());
            for (model::Element& element : converted) records.push_back(record_of(std::move(element)));
            return records;
        }, py::arg("elements"), "The elements of a list of dictionary forms.")
        .def_static("to_list_dict", [](const py::iterable& elements) {
            Value out = Value::array();
            for (py::handle item : elements) {
                if (!py::isinstance<ElementRecord>(item))
                    throw zt::AttributeError("'" + std::string(Py_TYPE(item.ptr())->tp_name) + "' object has no attribute 'text'");
                out.push_back(item.cast<const ElementRecord&>().dict());
            }
            return to_python(out);
        }, py::arg("elements"), "The dictionary forms of a list of elements, as new dicts.")
        .def("__eq__", [](const ElementRecord& self, const py::object& other) -> py::object {
            if (!py::isinstance<ElementRecord>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(self.dict() == other.cast<const ElementRecord&>().dict());
        })
        .def("__repr__", [](const ElementRecord& self) {
            return "Element(text=" + std::string(py::repr(py::str(self.text))) + ", structure=" +
                   std::string(py::repr(py::str(self.structure))) + ", metadata=" +
                   repr_fields(self.metadata->to_dict(), "ElementMetadata") + ")";
        });

    namespace names = model::element;
    module.attr("PAGE") = names::PAGE;
    module.attr("HEADER") = names::HEADER;
    module.attr("TITLE") = names::TITLE;
    py::tuple heading(names::HEADING.size());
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
                          const auto parsed = model::parse_media_type(value);
                          if (!parsed) throw zt::ValidationError("validation error for Media\nmedia_type: input should be 'image', 'audio', 'video' or 'youtube'");
                          self.media_type = *parsed;
                      })
        .def_readwrite("media_content", &model::Media::media_content)
        .def_property("media_content_type", [content_type](const model::Media& self) { return content_type(std::string(model::to_string(self.media_content_type))); },
                      [](model::Media& self, const std::string& value) {
                          const auto parsed = model::parse_media_content_type(value);
                          if (!parsed) throw zt::ValidationError("validation error for Media\nmedia_content_type: input should be 'base64' or 'url'");
                          self.media_content_type = *parsed;
                      })
        .def_property_readonly("media_id", &model::Media::media_id)
        .def("__getattr__", [](const model::Media& self, const std::string& key) {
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

void bind_model(py::module_& root) {
    py::module_ metadata = module_at(root, "model.element_metadata");
    bind_element_metadata(metadata);
    bind_source_types(metadata);
    py::module_ element = module_at(root, "model.element");
    bind_element(element);
    py::module_ media = module_at(root, "model.media");
    bind_media(media);
    bind_routing_types(root);

    py::module_ package = module_at(root, "model");
    export_names(package, module_at(root, "model.downloader_type"), {"DownloaderType"});
    export_names(package, element, {"Element"});
    export_names(package, metadata, {"ElementMetadata"});
    export_names(package, module_at(root, "model.loader_type"), {"LoaderType"});
    export_names(package, media, {"Media"});
    export_names(package, module_at(root, "model.parser_type"), {"ParserType"});
    set_all(package, {"DownloaderType", "Element", "ElementMetadata", "LoaderType", "Media", "ParserType"});
}

}  // namespace zt_py

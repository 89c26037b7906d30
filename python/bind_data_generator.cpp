// The data generator packages: zanth_tessel.data_generator and its sub-packages
// image_data_generator, pii_data_generator and text_rewrite_data_generator.
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bind_data_generator_clients.hpp"
#include "bind_stage_base.hpp"
#include "bindings.hpp"
#include "core/collected.hpp"
#include "zanth_tessel/data_generator/base_data_generator.hpp"
#include "zanth_tessel/data_generator/chunk_relation_metadata_data_generator.hpp"
#include "zanth_tessel/data_generator/image_data_generator/image_caption_data_generator.hpp"
#include "zanth_tessel/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"
#include "zanth_tessel/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"
#include "zanth_tessel/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"

namespace zt_py {

using namespace zanth_tessel;
using data_generator::BaseDataGenerator;

namespace {

// A host-defined generator: generate(elements, **kwargs) runs in Python.
class PyBaseDataGenerator : public HostComponent<BaseDataGenerator> {
public:
    // The body of a Python subclass's generate, as the library calls it. Elements and options
    // become Python objects inside the callback, which gets the Python method as its argument. The
    // callback hands back a plain Python object, and turning that into the Value returned here is
    // left to call_override.
    Value generate(const Value& elements, const Kwargs& kwargs) override {
        return call_override("generate", [&](py::function method) {
            return method(to_python(elements), **host_kwargs(kwargs));
        });
    }
};

// Each class bound through this alias has BaseDataGenerator as its pybind11 base and is held by a
// std::shared_ptr. The holder has to be of the same kind as the one bind_base registers, because
// pybind11 refuses a class whose holder kind differs from its base's.
template <class Generator>
using GeneratorClass = py::class_<Generator, BaseDataGenerator, std::shared_ptr<Generator>>;

// Gives a concrete generator its Python generate(elements, **kwargs). Without it the class would
// inherit the generate that bind_base defines, which ignores its arguments and answers None, so a
// newly bound generator has to go through here or define its own.
template <class Generator>
void def_generate(GeneratorClass<Generator>& cls) {
    cls.def(
        "generate",
        [](Generator& self, py::handle elements, const py::kwargs& kwargs) {
            // Reading Python objects needs the GIL, so elements and options are converted before
            // call_released gives it up. The generator then works on these two locals, which
            // outlive the call.
            Value input = to_value(elements);
            Kwargs options = generator_kwargs(kwargs);
            // to_python stands outside the released call because it builds Python objects from the
            // result and needs the GIL back for that.
            return to_python(call_released([&] { return self.generate(input, options); }));
        },
        py::arg("elements"));
}

// A mapping of text to text, or None for an empty one.
std::map<std::string, std::string> text_mapping(const std::optional<std::map<std::string, std::string>>& given) {
    // None and an explicit {} both come out as an empty map, so a generator built from the result
    // can't tell the two apart.
    return given ? *given : std::map<std::string, std::string>{};
}

// Returns the registered class so that bind_data_generator can publish the same class object on
// the package.
py::object bind_base(py::module_& root) {
    py::module_ m = module_at(root, "data_generator.base_data_generator");
    py::class_<BaseDataGenerator, PyBaseDataGenerator, std::shared_ptr<BaseDataGenerator>> base(
        m, "BaseDataGenerator", "A data generator generates data or metadata for a list of elements, usually chunks.");
    def_host_init<PyBaseDataGenerator>(base, {"generate"});
    // This is what a subclass reaches with super().generate(elements). It takes self as a plain
    // object and returns None without touching the C++ virtual method, so such a call can't lead
    // back into the Python override.
    base.def(
        "generate", [](py::object, py::handle, const py::kwargs&) -> py::object { return py::none(); }, py::arg("elements"),
        "The elements with their generated data; a subclass provides it.");
    return base;
}

py::object bind_chunk_relation(py::module_& root) {
    using data_generator::ChunkRelationMetadataDataGenerator;
    py::module_ m = module_at(root, "data_generator.chunk_relation_metadata_data_generator");
    GeneratorClass<ChunkRelationMetadataDataGenerator> cls(
        m, "ChunkRelationMetadataDataGenerator",
        "Treats every element as one chunk and writes its relation metadata and order.");
    cls.def(py::init([] { return std::make_shared<ChunkRelationMetadataDataGenerator>(); }));
    def_generate(cls);
    // The names are copied into a new Python list at import. Changing that list from Python leaves
    // the library's own constants as they were.
    py::list fields;
    for (auto name : data_generator::chunk_relation_metadata_data_generator::_CHUNK_RELATION_FIELDS)
        fields.append(py::str(std::string(name)));
    m.attr("_CHUNK_RELATION_FIELDS") = fields;
    return cls;
}

// The host's converter a generator holds.
void caption_host_refs(const data_generator::ImageCaptionDataGenerator& generator, HostRefs& refs) {
    // For a converter that doesn't wrap a Python object client_host gives a null handle, which
    // goes to refs.add as it is.
    refs.add(client_host(generator.image_to_caption()));
}

// Registers the two captioning classes in modules of their own, sets both on the image package and
// returns them as (single, multi). bind_data_generator unpacks the pair in that order. Both halves
// are plain py::object, so swapping them would still compile and would publish each class under
// the other's name.
std::pair<py::object, py::object> bind_image(py::module_& root) {
    using data_generator::ImageCaptionDataGenerator;
    using data_generator::MultiModelImageCaptionDataGenerator;
    py::module_ single_module = module_at(root, "data_generator.image_data_generator.image_caption_data_generator");
    // The converter is a Python object held from C++, which Python's cycle collector can't see by
    // itself. The collected option gives it caption_host_refs to find that reference; without it,
    // a converter that refers back to its generator would keep both alive.
    GeneratorClass<ImageCaptionDataGenerator> single(
        single_module, "ImageCaptionDataGenerator", collected<ImageCaptionDataGenerator, &caption_host_refs>(),
        "Captions every image element through one image-to-caption converter, with its page as context.");
    // image_to_caption_client raises TypeError for an object without a convert method, so a wrong
    // argument fails here and not at the first caption. None has no such method either and is
    // refused the same way.
    single.def(py::init([](py::handle image_to_caption) {
                   return std::make_shared<ImageCaptionDataGenerator>(image_to_caption_client(image_to_caption));
               }),
               py::arg("image_to_caption"));
    def_generate(single);
    // Gives back the very Python object passed to the constructor, or None when the held converter
    // is not a wrapped Python one.
    single.def_property_readonly("image_to_caption", [](const ImageCaptionDataGenerator& self) {
        return client_object(self.image_to_caption());
    });
    single.attr("DEFAULT_ELEMENT_PROCESSING_LIMIT") = ImageCaptionDataGenerator::DEFAULT_ELEMENT_PROCESSING_LIMIT;

    py::module_ multi_module =
        module_at(root, "data_generator.image_data_generator.multi_model_image_caption_data_generator");
    multi_module.attr("DEFAULT_MODEL_ID") = data_generator::multi_model_image_caption_data_generator::DEFAULT_MODEL_ID;
    GeneratorClass<MultiModelImageCaptionDataGenerator> multi(
        multi_module, "MultiModelImageCaptionDataGenerator",
        "Captions image elements with a model, prompts and settings chosen per call.");
    // The constructor is given text keys and no Python object to hold on to, so this class is
    // bound without the collected option that the single-converter class needs.
    multi.def(py::init([](std::optional<std::map<std::string, std::string>> model_api_keys) {
                  return std::make_shared<MultiModelImageCaptionDataGenerator>(text_mapping(model_api_keys));
              }),
              py::arg("model_api_keys") = py::none());
    def_generate(multi);

    py::module_ package = module_at(root, "data_generator.image_data_generator");
    package.attr("ImageCaptionDataGenerator") = single;
    package.attr("MultiModelImageCaptionDataGenerator") = multi;
    set_all(package, {"ImageCaptionDataGenerator", "MultiModelImageCaptionDataGenerator"});
    return {single, multi};
}

// Returns nothing, unlike the other bind functions here: bind_data_generator doesn't set this
// class on the top package, so Python reaches it through pii_data_generator or its own module.
void bind_pii(py::module_& root) {
    using data_generator::PIITextAnonymizationDataGenerator;
    py::module_ m = module_at(root, "data_generator.pii_data_generator.pii_text_anonymization_data_generator");
    GeneratorClass<PIITextAnonymizationDataGenerator> cls(
        m, "PIITextAnonymizationDataGenerator",
        "Replaces personal data in every element's text by placeholders and records what was found.");
    // With text_analyzer=None the client is null and the generator makes its own analyser; another
    // object must have an analyze method or TypeError is raised. The two lists stay optional on
    // their way in, so the generator can tell None from an empty list.
    cls.def(py::init([](py::handle text_analyzer, std::optional<std::vector<std::string>> pii_entities,
                        std::string default_language, std::optional<std::vector<std::string>> supported_languages,
                        long long element_processing_limit) {
                return std::make_shared<PIITextAnonymizationDataGenerator>(
                    text_analyzer_client(text_analyzer), std::move(pii_entities), std::move(default_language),
                    std::move(supported_languages), element_processing_limit);
            }),
            py::arg("text_analyzer") = py::none(), py::arg("pii_entities") = py::none(),
            py::arg("default_language") = "id", py::arg("supported_languages") = py::none(),
            py::arg("element_processing_limit") = 100);
    def_generate(cls);
    cls.def_property_readonly("element_processing_limit", &PIITextAnonymizationDataGenerator::element_processing_limit);

    py::module_ package = module_at(root, "data_generator.pii_data_generator");
    package.attr("PIITextAnonymizationDataGenerator") = cls;
    set_all(package, {"PIITextAnonymizationDataGenerator"});
}

// The constructor gathers its arguments in one LLMTextRewriteOptions and moves it into the
// generator; the properties below read from that same object through options(). A new option
// therefore needs a parameter, a py::arg, an assignment and, if Python should see it, a property.
py::object bind_rewrite(py::module_& root) {
    namespace defaults = data_generator::llm_text_rewrite_data_generator;
    using data_generator::LLMTextRewriteDataGenerator;
    py::module_ m = module_at(root, "data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator");
    // These constants are published here and also serve as constructor defaults below. pybind11
    // stores the defaults when the constructor is registered, so assigning to a module attribute
    // from Python later doesn't change what the constructor uses.
    m.attr("DEFAULT_MODEL_ID") = defaults::DEFAULT_MODEL_ID;
    m.attr("DEFAULT_SYSTEM_PROMPT") = defaults::DEFAULT_SYSTEM_PROMPT;
    m.attr("DEFAULT_USER_PROMPT") = defaults::DEFAULT_USER_PROMPT;
    m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = defaults::DEFAULT_MAX_CONCURRENT_REQUESTS;

    GeneratorClass<LLMTextRewriteDataGenerator> cls(
        m, "LLMTextRewriteDataGenerator",
        "A language model cleans the text of chosen elements, optionally with their images as context.");
    // pybind11 pairs these parameters with the py::arg list by position, not by name: model_id is
    // what Python calls default_model_id. Swapping two of the same type on one side only, such as
    // the prompts, would compile and silently exchange their values.
    cls.def(py::init([](std::optional<std::map<std::string, std::string>> model_api_keys, std::string model_id,
                        std::string system_prompt, std::string user_prompt, bool rewrite_enabled,
                        py::handle structures, py::handle hyperparameters, py::handle retry_config,
                        bool include_images, long long max_concurrent_requests) {
                data_generator::LLMTextRewriteOptions options;
                options.model_api_keys = text_mapping(model_api_keys);
                options.default_model_id = std::move(model_id);
                options.default_system_prompt = std::move(system_prompt);
                options.default_user_prompt = std::move(user_prompt);
                options.default_text_rewrite_enabled = rewrite_enabled;
                // None is not replaced here, unlike in the two settings below, so the generator
                // can tell that no structures were chosen from an empty choice.
                options.default_structures_to_rewrite = to_value(structures);
                // None becomes an empty object, so the generator gets a mapping in either case and
                // the matching property shows an empty mapping where the caller passed None.
                options.default_hyperparameters = hyperparameters.is_none() ? Value::object() : to_value(hyperparameters);
                options.default_retry_config = retry_config.is_none() ? Value::object() : to_value(retry_config);
                options.default_include_media_images_as_context = include_images;
                options.max_concurrent_requests = max_concurrent_requests;
                return std::make_shared<LLMTextRewriteDataGenerator>(std::move(options));
            }),
            py::arg("model_api_keys") = py::none(), py::arg("default_model_id") = defaults::DEFAULT_MODEL_ID,
            py::arg("default_system_prompt") = defaults::DEFAULT_SYSTEM_PROMPT,
            py::arg("default_user_prompt") = defaults::DEFAULT_USER_PROMPT,
            py::arg("default_text_rewrite_enabled") = true, py::arg("default_structures_to_rewrite") = py::none(),
            py::arg("default_hyperparameters") = py::none(), py::arg("default_retry_config") = py::none(),
            py::arg("default_include_media_images_as_context") = true,
            py::arg("max_concurrent_requests") = defaults::DEFAULT_MAX_CONCURRENT_REQUESTS);
    def_generate(cls);
    // The properties have no setters, so Python can't change the options after construction.
    // model_api_keys is left without a property, so the keys can't be read back this way.
    cls.def_property_readonly("default_model_id",
                              [](const LLMTextRewriteDataGenerator& self) { return self.options().default_model_id; });
    cls.def_property_readonly("default_system_prompt", [](const LLMTextRewriteDataGenerator& self) {
        return self.options().default_system_prompt;
    });
    cls.def_property_readonly("default_user_prompt", [](const LLMTextRewriteDataGenerator& self) {
        return self.options().default_user_prompt;
    });
    cls.def_property_readonly("default_text_rewrite_enabled", [](const LLMTextRewriteDataGenerator& self) {
        return self.options().default_text_rewrite_enabled;
    });
    // Structures, hyperparameters and retry settings are held as library Values, so these getters
    // convert them at each read.
    cls.def_property_readonly("default_structures_to_rewrite", [](const LLMTextRewriteDataGenerator& self) {
        return to_python(self.options().default_structures_to_rewrite);
    });
    cls.def_property_readonly("default_hyperparameters", [](const LLMTextRewriteDataGenerator& self) {
        return to_python(self.options().default_hyperparameters);
    });
    cls.def_property_readonly("default_retry_config", [](const LLMTextRewriteDataGenerator& self) {
        return to_python(self.options().default_retry_config);
    });
    cls.def_property_readonly("default_include_media_images_as_context", [](const LLMTextRewriteDataGenerator& self) {
        return self.options().default_include_media_images_as_context;
    });
    // The name differs from the constructor's keyword, which is max_concurrent_requests without
    // the prefix.
    cls.def_property_readonly("default_max_concurrent_requests", [](const LLMTextRewriteDataGenerator& self) {
        return self.options().max_concurrent_requests;
    });

    py::module_ package = module_at(root, "data_generator.text_rewrite_data_generator");
    package.attr("LLMTextRewriteDataGenerator") = cls;
    set_all(package, {"LLMTextRewriteDataGenerator"});
    return cls;
}

}  // namespace

void bind_data_generator(py::module_& root) {
    // The base goes first: pybind11 looks up a class's base when the class is registered, and the
    // import would fail if BaseDataGenerator were still unknown then.
    py::object base = bind_base(root);
    py::object relation = bind_chunk_relation(root);
    auto [single, multi] = bind_image(root);
    bind_pii(root);
    py::object rewrite = bind_rewrite(root);

    // The package gets the same class objects as the inner modules, so isinstance checks agree
    // whichever path a class was imported from.
    py::module_ package = module_at(root, "data_generator");
    package.attr("BaseDataGenerator") = base;
    package.attr("ChunkRelationMetadataDataGenerator") = relation;
    package.attr("ImageCaptionDataGenerator") = single;
    package.attr("LLMTextRewriteDataGenerator") = rewrite;
    package.attr("MultiModelImageCaptionDataGenerator") = multi;
    set_all(package, {"BaseDataGenerator", "ChunkRelationMetadataDataGenerator", "ImageCaptionDataGenerator",
                      "LLMTextRewriteDataGenerator", "MultiModelImageCaptionDataGenerator"});
}

}  // namespace zt_py

"""The data generators through Python: the packages' names, the generators that need no model on
fixtures giving the same elements as `ingest --generate` (the same C++ generators called from
C++), the clients a host passes (a Python converter, sync or async; a Python text analyser), the
caption formatting callable, and the errors."""
import json

import pytest

from stage_fixtures import FIXTURES, run_program, without_load_time

import zanth_tessel.data_generator as generator_package
import zanth_tessel.data_generator.image_data_generator as image_package
import zanth_tessel.data_generator.pii_data_generator as pii_package
import zanth_tessel.data_generator.text_rewrite_data_generator as rewrite_package
from zanth_tessel.data_generator import (
    BaseDataGenerator,
    ChunkRelationMetadataDataGenerator,
    ImageCaptionDataGenerator,
    LLMTextRewriteDataGenerator,
    MultiModelImageCaptionDataGenerator,
)
from zanth_tessel.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator

NOTES = FIXTURES / "ingest" / "notes.txt"


def ingest(*args):
    return json.loads(run_program("ingest", *args))


def meta(**more):
    return {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00", **more}


IMAGE = {"text": "[image_1]", "structure": "image",
         "metadata": meta(media=[{"media_id": "image_1", "media_type": "image", "media_content": "aGVsbG8=",
                                  "media_content_type": "image/png"}])}
TEXT = {"text": "Call Ann at ann@example.com", "structure": "paragraph", "metadata": meta()}


def test_package_names_and_module_paths():
    assert generator_package.__all__ == ["BaseDataGenerator", "ChunkRelationMetadataDataGenerator",
                                         "ImageCaptionDataGenerator", "LLMTextRewriteDataGenerator",
                                         "MultiModelImageCaptionDataGenerator"]
    assert image_package.__all__ == ["ImageCaptionDataGenerator", "MultiModelImageCaptionDataGenerator"]
    assert pii_package.__all__ == ["PIITextAnonymizationDataGenerator"]
    assert rewrite_package.__all__ == ["LLMTextRewriteDataGenerator"]
    assert PIITextAnonymizationDataGenerator.__module__ == \
        "zanth_tessel.data_generator.pii_data_generator.pii_text_anonymization_data_generator"
    assert BaseDataGenerator.__module__ == "zanth_tessel.data_generator.base_data_generator"


@pytest.mark.parametrize("generator,make", [
    ("ChunkRelationMetadataDataGenerator", ChunkRelationMetadataDataGenerator),
    ("PIITextAnonymizationDataGenerator", PIITextAnonymizationDataGenerator),
])
def test_generators_match_ingest(generator, make):
    parsed = ingest(NOTES, "--stage", "parse", "--loader", "TXTLoader")
    expected = ingest(NOTES, "--stage", "parse", "--loader", "TXTLoader", "--generate", generator)
    # ingest hands each generator the file's path as its file id.
    got = make().generate(parsed, file_id=str(NOTES))
    assert without_load_time(got) == without_load_time(expected)


class Converter:
    def __init__(self):
        self.calls = []

    def convert(self, image_source, **request):
        self.calls.append((image_source, request))
        return {"result": "A red square\nA plain picture", "metadata": {"caption_model": "host"}}


class AsyncConverter:
    async def convert(self, image_source, **request):
        return type("Result", (), {"result": "An async caption", "metadata": None})()


def test_image_captions_through_a_python_converter():
    converter = Converter()
    generator = ImageCaptionDataGenerator(image_to_caption=converter)
    assert generator.image_to_caption is converter
    out = generator.generate([TEXT, IMAGE])
    assert out[0] == TEXT
    assert converter.calls[0][0] == "aGVsbG8="
    assert out[1]["metadata"]["caption_model"] == "host"
    assert out[1]["metadata"]["media"][0]["captions"] == ["A red square", "A plain picture"]
    assert out[1]["text"].startswith("A red square\nA plain picture")

    formatted = generator.generate([IMAGE], image_format_func=lambda caption, element: f"{element.text}: {caption}")
    assert formatted[0]["text"] == "[image_1]: A red square\nA plain picture"
    assert ImageCaptionDataGenerator(AsyncConverter()).generate([IMAGE])[0]["metadata"]["media"][0]["captions"] == [
        "An async caption"]


def test_errors_of_python_clients_leave_as_themselves():
    raised = ConnectionResetError("model went away")

    class Failing:
        def convert(self, image_source, **request):
            raise raised

    with pytest.raises(ConnectionResetError) as caught:
        ImageCaptionDataGenerator(Failing()).generate([IMAGE, IMAGE])
    assert caught.value is raised
    with pytest.raises(TypeError):
        ImageCaptionDataGenerator(object())


def test_pii_through_a_python_analyzer():
    class Finding:
        def __init__(self, entity_type, start, end):
            self.entity_type, self.start, self.end = entity_type, start, end

    class Analyzer:
        def analyze(self, text, language, entities):
            start = text.index("Zoë")
            return [Finding("PERSON", start, start + 3)]

    element = {"text": "Café «Zoë» paid", "structure": "paragraph", "metadata": meta()}
    out = PIITextAnonymizationDataGenerator(text_analyzer=Analyzer(), default_language="en",
                                            supported_languages=["en"]).generate([element])
    assert "Zoë" not in out[0]["text"] and out[0]["text"].startswith("Café «") and out[0]["text"].endswith("» paid")
    assert out[0]["metadata"]["entities"] == ["Zoë"]
    assert PIITextAnonymizationDataGenerator().generate([element], pii_enabled=False) == [element]


def test_model_generators_without_a_model():
    with pytest.raises(ValueError, match="^max_concurrent_requests must be >= 1, got 0. "):
        LLMTextRewriteDataGenerator(max_concurrent_requests=0)
    rewrite = LLMTextRewriteDataGenerator(default_structures_to_rewrite=["table"])
    assert rewrite.default_max_concurrent_requests == 25 and rewrite.default_hyperparameters == {}
    # Nothing is chosen, so no model is reached.
    assert rewrite.generate([TEXT]) == [TEXT]
    assert rewrite.generate([TEXT], text_rewrite_enabled=False) == [TEXT]
    assert MultiModelImageCaptionDataGenerator().generate([TEXT]) == [TEXT]


def test_python_generator_subclass():
    with pytest.raises(TypeError, match="abstract"):
        BaseDataGenerator()

    class Count(BaseDataGenerator):
        def generate(self, elements, **kwargs):
            return [{**e, "count": len(elements)} for e in elements]

    assert Count().generate([TEXT])[0]["count"] == 1

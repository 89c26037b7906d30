"""The validators through Python: the packages' names, the input record, each validator's result
on fixtures measured independently here, the pipeline with a Python validator inside, and the
errors."""
import io
import os

import pytest

from stage_fixtures import FIXTURES

import zanth_tessel.validator as validator_package
import zanth_tessel.validator.model as model_package
from zanth_tessel.validator import (
    CharacterCountValidator,
    FileSizeValidator,
    MediaDurationValidator,
    PageCountValidator,
    PipelineValidator,
)
from zanth_tessel.validator.base_validator import BaseValidator
from zanth_tessel.validator.model import ValidatorInput, ValidatorResult

NOTES = FIXTURES / "ingest" / "notes.txt"
HUNDRED = FIXTURES / "pdf" / "hundred_pages.pdf"


def test_package_names_and_module_paths():
    assert validator_package.__all__ == ["CharacterCountValidator", "FileSizeValidator", "MediaDurationValidator",
                                         "PageCountValidator", "PipelineValidator"]
    assert model_package.__all__ == ["ValidatorInput", "ValidatorResult"]
    assert BaseValidator.__module__ == "zanth_tessel.validator.base_validator"
    assert ValidatorInput.__module__ == "zanth_tessel.validator.model.validator_input"
    assert PipelineValidator.__module__ == "zanth_tessel.validator.pipeline_validator"


def test_input_from_path_and_scope(tmp_path):
    report = tmp_path / "Report.PDF"
    report.write_bytes(HUNDRED.read_bytes())
    with ValidatorInput.from_path(str(report)) as record:
        assert (record.name, record.extension, record.size) == ("Report.PDF", "pdf", report.stat().st_size)
        assert record.content_type == "application/pdf"
        assert not record.file.closed
    assert record.file.closed
    record.close()
    for name in ["..pdf", "notes.", "README"]:
        (tmp_path / name).write_text("x")
        assert ValidatorInput.from_path(str(tmp_path / name)).extension == ""
    with pytest.raises(FileNotFoundError):
        ValidatorInput.from_path(str(tmp_path / "missing.pdf"))
    with pytest.raises(IsADirectoryError):
        ValidatorInput.from_path(str(tmp_path))


def test_results_match_the_files():
    size = NOTES.stat().st_size
    characters = len(NOTES.read_text(encoding="utf-8"))
    cases = [
        (FileSizeValidator(max_file_size=size), NOTES, True,
         {"file_size_input_file_size": size, "file_size_max_file_size": size}),
        (FileSizeValidator(max_file_size=size - 1), NOTES, False,
         {"file_size_input_file_size": size, "file_size_max_file_size": size - 1}),
        (CharacterCountValidator(max_character_length=characters), NOTES, True,
         {"character_count_input_character_count": characters, "character_count_max_character_length": characters}),
        (PageCountValidator(max_pages=99), HUNDRED, False,
         {"page_count_input_page_count": 100, "page_count_max_pages": 99}),
        (PageCountValidator(max_pages=1, applicable_extensions=["docx"]), HUNDRED, True, {}),
    ]
    for validator, path, valid, params in cases:
        with ValidatorInput.from_path(str(path)) as record:
            result = validator.validate(record)
        assert (result.is_valid, result.params, result.source_validator) == (
            valid, params, type(validator).__name__), validator
        assert (result.message == "") == valid
    failing = FileSizeValidator(max_file_size=1).validate(ValidatorInput.from_path(str(NOTES)))
    assert failing.message == "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes."


def test_input_from_a_host_file():
    f = open(NOTES, "rb")
    record = ValidatorInput(name="notes.txt", extension="txt", size=os.path.getsize(NOTES), file=f)
    assert record.file is f
    assert not CharacterCountValidator(max_character_length=10).validate(record).is_valid
    record.close()
    assert f.closed
    record.close()
    with open(NOTES, "rb") as g, pytest.raises(ValueError):
        ValidatorInput(name="a", extension="txt", size=-1, file=g)


def replaced(path, f):
    other = path.with_name("other.txt")
    other.write_text("a much longer text that replaced the file under its old name")
    os.replace(other, path)


def removed(path, f):
    path.unlink()


def moved_away_from(path, f):
    os.chdir(path.parent.parent)


@pytest.mark.parametrize("change", [replaced, removed, moved_away_from])
def test_a_host_file_is_read_as_it_is_open(tmp_path, monkeypatch, change):
    (tmp_path / "d").mkdir()
    path = tmp_path / "d" / "short.txt"
    path.write_text("0123456789")
    monkeypatch.chdir(path.parent)
    with open("short.txt", "rb") as f:
        f.read(3)
        change(path, f)
        record = ValidatorInput(name="short.txt", extension="txt", size=10, file=f)
        counted = CharacterCountValidator(max_character_length=100).validate(record)
        assert counted.params["character_count_input_character_count"] == 10
        assert (f.tell(), f.read()) == (3, b"3456789")


def test_a_host_stream_in_memory():
    buffer = io.BytesIO(HUNDRED.read_bytes())
    buffer.seek(5)
    record = ValidatorInput(name="hundred.pdf", extension="pdf", size=len(buffer.getvalue()), file=buffer)
    assert record.file is buffer
    assert PageCountValidator(max_pages=200).validate(record).params["page_count_input_page_count"] == 100
    assert buffer.tell() == 5
    text = io.BytesIO("héllo".encode())
    assert CharacterCountValidator(max_character_length=9).validate(ValidatorInput(
        name="h.txt", extension="txt", size=6, file=text)).params["character_count_input_character_count"] == 5
    record.close()
    assert buffer.closed
    with pytest.raises(ValueError, match="closed file"):
        ValidatorInput(name="h.txt", extension="txt", size=6, file=buffer)
    with pytest.raises(TypeError, match="fileno"):
        ValidatorInput(name="h.txt", extension="txt", size=6, file=object())


def test_pipeline_with_a_python_validator():
    seen = []

    class NameValidator(BaseValidator):
        def _validate(self, file_validation_input):
            seen.append(file_validation_input.name)
            result = ValidatorResult(is_valid=False, source_validator="NameValidator", message="bad {name}")
            result.params["name"] = file_validation_input.name
            return result

    pipeline = PipelineValidator()
    assert pipeline.validate(ValidatorInput.from_path(str(NOTES))) == []
    python_validator = NameValidator(stop_on_failure=True)
    assert pipeline.add_validator(FileSizeValidator()).add_validator(python_validator) is pipeline
    pipeline.add_validator(FileSizeValidator(max_file_size=1))
    with ValidatorInput.from_path(str(NOTES)) as record:
        results = pipeline.validate(record)
        assert [r.source_validator for r in results] == ["FileSizeValidator", "NameValidator"]
        assert results[1].params == {"name": "notes.txt"} and seen == ["notes.txt"]
        python_validator.stop_on_failure = False
        assert len(pipeline.validate(record)) == 3
    assert pipeline.validators[1] is python_validator


def test_result_records():
    a, b = ValidatorResult(is_valid=True, source_validator="A"), ValidatorResult(is_valid=True, source_validator="A")
    a.params["k"] = 1
    assert (a.message, a.params, b.params) == ("", {"k": 1}, {})
    assert a.to_dict() == {"is_valid": True, "source_validator": "A", "message": "", "params": {"k": 1}}
    assert a != b
    b.params = {"k": 1}
    assert a == b


def test_errors():
    with pytest.raises(TypeError, match="abstract"):
        BaseValidator()
    for make, message in [
        (lambda: FileSizeValidator(max_file_size=0), "max_file_size must be greater than 0"),
        (lambda: PageCountValidator(max_pages=-1), "max_pages must be greater than 0"),
        (lambda: CharacterCountValidator(max_character_length=0), "max_character_length must be greater than 0"),
        (lambda: MediaDurationValidator(max_duration_seconds=0), "max_duration_seconds must be greater than 0"),
    ]:
        with pytest.raises(ValueError, match=f"^{message}$"):
            make()
    with pytest.raises(NotImplementedError):
        PageCountValidator().validate(ValidatorInput.from_path(str(NOTES)))
    raised = PermissionError("denied by the host")

    class Raising(BaseValidator):
        def _validate(self, file_validation_input):
            raise raised

    with pytest.raises(PermissionError) as caught:
        PipelineValidator().add_validator(Raising()).validate(ValidatorInput.from_path(str(NOTES)))
    assert caught.value is raised

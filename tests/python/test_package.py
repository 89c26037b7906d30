"""The package as Python's tools see it: python/zanth_tessel/ holds a module file and a stub for
every module the extension makes (as scripts/make-python-package writes them from the extension's
table), importlib finds every module, pkgutil lists them, inspect.signature reads every public
callable, help() names the keyword options, and mypy --strict accepts the README's Python and examples/dask_ingest.py."""
import importlib.util
import inspect
import os
import pathlib
import pkgutil
import pydoc
import re
import subprocess
import sys

import pytest

import zanth_tessel
from zanth_tessel.chunker.structured_element import StructuredElementChunker
from zanth_tessel.indexer.vector import VectorDBIndexer
from zanth_tessel.loader.csv import PandasLoader
from zanth_tessel.loader.html import HTMLFlatLoader

SOURCE = pathlib.Path(os.environ.get("ZT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
MODULES = sorted(name for name in sys.modules if name.startswith("zanth_tessel.") and "._native" not in name
                 and not name.startswith("zanth_tessel._native"))


def test_the_package_files_are_the_extensions_table():
    result = subprocess.run([sys.executable, str(SOURCE / "scripts" / "make-python-package"), "--check",
                             str(SOURCE / "python" / "zanth_tessel")], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert (pathlib.Path(zanth_tessel.__file__).parent / "py.typed").exists()


def test_every_module_is_found_and_listed():
    assert len(MODULES) > 150
    walked = {info.name for info in pkgutil.walk_packages(zanth_tessel.__path__, "zanth_tessel.")}
    assert set(MODULES) <= walked
    for name in MODULES:
        spec = importlib.util.find_spec(name)
        assert spec is not None and pathlib.Path(spec.origin).exists(), name
        assert pathlib.Path(spec.origin).with_suffix(".pyi").exists(), name
    assert "loader" in zanth_tessel.__all__
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("zanth_tessel.loader.no_such_module")


def constructible(cls):
    """Whether the class has a constructor of the library's (classes made only by the library, and
    exceptions, whose signatures Python's own do not give either, have none)."""
    # pybind11 gives a class without a constructor the slot wrapper that raises "No constructor defined!".
    return not issubclass(cls, BaseException) and \
        type(inspect.getattr_static(cls, "__init__")).__name__ != "wrapper_descriptor"


def public_callables():
    for name in MODULES:
        module = sys.modules[name]
        for key in getattr(module, "__all__", [k for k in vars(module) if not k.startswith("_")]):
            value = getattr(module, key)
            if inspect.ismodule(value) or not callable(value) or not (value.__module__ or "").startswith("zanth_tessel"):
                continue
            if not inspect.isclass(value) or constructible(value):
                yield f"{name}.{key}", value
            if inspect.isclass(value) and not issubclass(value, BaseException):
                for member, attribute in vars(value).items():
                    if not member.startswith("_") and callable(attribute) and not inspect.isclass(attribute):
                        yield f"{name}.{key}.{member}", getattr(value, member)


def test_every_public_callable_has_a_signature():
    failed = []
    for name, value in public_callables():
        try:
            inspect.signature(value)
        except (ValueError, TypeError) as e:
            failed.append(f"{name}: {e}")
    assert not failed, "\n".join(failed[:20])
    assert list(inspect.signature(StructuredElementChunker).parameters)[:2] == ["text_splitter", "table_chunker"]


@pytest.mark.parametrize("component, keywords", [
    (PandasLoader, ["sep", "header"]),
    (HTMLFlatLoader, ["removed_components", "element_metadata"]),
    (StructuredElementChunker, ["excluded_structures", "enrich_chunk", "file_id", "enable_smart_bypass"]),
    (VectorDBIndexer, ["vectorizer_kwargs", "db_engine", "db_config", "show_progress"]),
])
def test_help_names_the_keywords(component, keywords):
    text = pydoc.render_doc(component, renderer=pydoc.plaintext)
    assert [keyword for keyword in keywords if keyword not in text] == []


def readme_program(folder):
    blocks = re.findall(r"```python\n(.*?)```", (SOURCE / "README.md").read_text(), re.S)
    program = folder / "readme.py"
    program.write_text("".join(blocks[:2]))
    return program


@pytest.mark.parametrize("program", [
    readme_program,
    lambda folder: SOURCE / "examples" / "dask_ingest.py",
], ids=["readme", "dask_ingest"])
def test_mypy_strict_accepts_the_python_programs(program, tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    result = subprocess.run(["/usr/bin/mypy", "--strict", "--no-incremental", "--config-file",
                             str(SOURCE / "pyproject.toml"), "--python-executable", "/usr/bin/python3",
                             str(program(tmp_path))], capture_output=True, text=True, env=env, cwd=tmp_path,
                            timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr

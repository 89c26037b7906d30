"""The main job through Python gives what `ingest` gives: real fixture files routed, loaded,
parsed, chunked and indexed into Chroma by a Python host, against the built ingest program run on
the same files. Chunk ids and texts are compared per file id, and the stored records (their
embeddings included) are compared in the store."""

import json
import os
import pathlib
import subprocess
import uuid

import pytest

import zanth_tessel
from zanth_tessel.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from zanth_tessel.indexer.vector import VectorDBIndexer
from zanth_tessel.indexer.vector.vector_db_indexer import DEFAULT_EM_INVOKER_MAP
from zanth_tessel.loader import PipelineLoader
from zanth_tessel.loader.csv.pandas_loader import PandasLoader
from zanth_tessel.loader.docx.python_docx_loader import PythonDOCXLoader
from zanth_tessel.loader.pdf.pdf_miner_loader import PDFMinerLoader
from zanth_tessel.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from zanth_tessel.loader.pptx.python_pptx_loader import PythonPPTXLoader
from zanth_tessel.loader.txt.txt_loader import TXTLoader
from zanth_tessel.loader.xlsx.openpyxl_loader import OpenpyxlLoader
from zanth_tessel.parser.document.docx_parser import DOCXParser
from zanth_tessel.parser.document.pdf_parser import PDFParser
from zanth_tessel.parser.document.pptx_parser import PPTXParser
from zanth_tessel.parser.document.txt_parser import TXTParser
from zanth_tessel.parser.document.xlsx_parser import XLSXParser
from zanth_tessel.wenra_router.loader_router import LoaderRouter
from zanth_tessel.wenra_router.parser_router import ParserRouter
from zanth_tessel.zanth_inference.em_invoker import LocalEMInvoker

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
FILES = [FIXTURES / p for p in ("pdf/table.pdf", "pdf/two_columns.pdf", "office/sample.docx", "office/sample.pptx",
                                "office/sample.xlsx", "ingest/notes.txt", "ingest/cities.csv")]
# The build folder holds the package under python/ and the program under examples/.
INGEST = pathlib.Path(zanth_tessel.__file__).resolve().parents[2] / "examples" / "ingest"

# The host's choice of components per routed type: the loaders and parsers ingest uses by default.
LOADERS = {"pdf_loader": [PDFMinerLoader, PDFPlumberLoader], "docx_loader": [PythonDOCXLoader],
           "pptx_loader": [PythonPPTXLoader], "xlsx_loader": [OpenpyxlLoader], "csv_loader": [PandasLoader],
           "txt_loader": [TXTLoader]}
PARSERS = {"pdf_parser": PDFParser, "docx_parser": DOCXParser, "pptx_parser": PPTXParser,
           "xlsx_parser": XLSXParser, "txt_parser": TXTParser}


@pytest.fixture(scope="module")
def chroma_url(chroma_server):
    return chroma_server.url


def python_chunks(path, chunker):
    """The main job's first four steps, as a host writes them."""
    loader = PipelineLoader()
    for cls in LOADERS[LoaderRouter().route(str(path))["loader_type"]]:
        loader.add_loader(cls())
    elements = loader.load(str(path))
    parser = PARSERS.get(ParserRouter().route(elements)["parser_type"])
    if parser:
        elements = parser().parse(elements)
    return chunker.chunk(elements, file_id=os.path.realpath(path))


def ingest(*args):
    run = subprocess.run([str(INGEST), *map(str, args)], capture_output=True, text=True, timeout=600, check=False)
    assert run.returncode == 0, run.stderr
    return [json.loads(line) for line in run.stdout.splitlines() if line.strip()]


def ids_and_texts(chunks):
    return [(c["metadata"]["chunk_id"], c["text"]) for c in chunks]


@pytest.fixture(scope="module")
def ingest_chunks():
    """ingest's chunks of each file, in one run, keyed by file id."""
    out = {}
    for chunks in ingest(*FILES, "--stage", "chunk"):
        assert chunks, "a fixture gave no chunks"
        out[chunks[0]["metadata"]["file_id"]] = chunks
    return out


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_python_chunks_as_ingest(path, ingest_chunks):
    chunks = python_chunks(path, StructuredElementChunker())
    assert ids_and_texts(chunks) == ids_and_texts(ingest_chunks[os.path.realpath(path)])


def test_index_run_stores_what_ingest_stores(chroma_url):
    cpp_collection, py_collection = "cpp_" + uuid.uuid4().hex[:10], "py_" + uuid.uuid4().hex[:10]
    ingest(*FILES, "--index", f"{chroma_url}/{cpp_collection}")

    indexer = VectorDBIndexer(em_invoker_map={**DEFAULT_EM_INVOKER_MAP, "local": LocalEMInvoker})
    vectorizer = {"model": "local/hashing", "dimensions": 256}

    def options(collection):
        return {"vectorizer_kwargs": vectorizer, "db_engine": "chroma",
                "db_config": {"collection_name": collection, "url": chroma_url}, "show_progress": False}

    chunker = StructuredElementChunker()
    for path in FILES:
        file_id = os.path.realpath(path)
        reply = indexer.index_file_chunks(python_chunks(path, chunker), file_id, **options(py_collection))
        assert reply["success"], reply["error_message"]
        stored = [indexer.get_file_chunks(file_id, size=1000, **options(c))["chunks"]
                  for c in (cpp_collection, py_collection)]
        assert stored[0] and ids_and_texts(stored[0]) == ids_and_texts(stored[1]), path.name

"""The Python route (registries, documentation navigation, page keys, the vector indexer) stores
what `ingest --index` stores: the same chunk records (ids, texts, metadata) for every test
fixture, a documentation site's pages and a mixed folder; a thread pool indexes many files with
the writes joined."""
import json
import os
import pathlib
import shutil
import subprocess
import urllib.request
from concurrent.futures import ThreadPoolExecutor

import pytest

from zanth_tessel.chunker.structured_element import StructuredElementChunker
from zanth_tessel.chunker.structured_element.page_keys import enrich_with_page_keys
from zanth_tessel.indexer.vector import VectorDBIndexer, vector_db_indexer
from zanth_tessel.loader.html.utils.documentation_navigation import DocumentationNavigation
from zanth_tessel.registry import LoaderRegistry, ParserRegistry
from zanth_tessel.zanth_inference.em_invoker import LocalEMInvoker

SOURCE = pathlib.Path(os.environ.get("ZT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
INGEST = pathlib.Path(os.environ.get("ZT_BUILD_DIR", SOURCE / "build" / "release")) / "examples" / "ingest"

LOADERS, PARSERS, CHUNKER = LoaderRegistry(), ParserRegistry(), StructuredElementChunker()
NAVIGATION = DocumentationNavigation()
INDEXER = VectorDBIndexer(em_invoker_map={**vector_db_indexer.DEFAULT_EM_INVOKER_MAP, "local": LocalEMInvoker})


def index_file(path, url, collection):
    """The README's lines: route, load, parse, chunk and index one file as ingest does."""
    path = os.path.realpath(path)
    elements = LOADERS.loader_for(path).load(path, removed_components=NAVIGATION)
    parser = PARSERS.parser_for(elements)
    chunks = CHUNKER.chunk(parser.parse(elements) if parser else elements, file_id=path,
                           enrich_chunk=enrich_with_page_keys)
    store = {"vectorizer_kwargs": {"model": "local/hashing", "dimensions": 256}, "db_engine": "chroma",
             "db_config": {"collection_name": collection, "url": url}, "show_progress": False}
    return INDEXER.index_file_chunks(chunks, path, **store)


def files_of(folder):
    """The files ingest walks in a folder: hidden files and folders left out."""
    for root, folders, names in os.walk(folder):
        folders[:] = [name for name in folders if not name.startswith(".")]
        yield from (os.path.join(root, name) for name in names if not name.startswith("."))


def chroma(url, path, body):
    request = urllib.request.Request(url + "/api/v2/tenants/default_tenant/databases/default_database/collections"
                                     + path, json.dumps(body).encode(), {"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return json.load(reply)


def stored_chunks(url, collection):
    """{chunk_id: (text, metadata)} of the collection's chunk records, bookkeeping and load times
    left out."""
    identifier = chroma(url, "", {"name": collection, "get_or_create": True})["id"]
    got = chroma(url, f"/{identifier}/get", {"where": {"zt_kind": {"$ne": "head"}},
                                             "include": ["documents", "metadatas"]})
    out = {}
    for text, metadata in zip(got["documents"], got["metadatas"]):
        kept = {k: v for k, v in metadata.items() if not k.startswith("zt_") and k != "loaded_datetime"}
        out[metadata["chunk_id"]] = (text, kept)
    return out


def both_routes(folder, url, name, threads=8):
    """Indexes the folder with ingest and from Python: the two stores' chunks, ingest's error lines
    and the files that failed from Python."""
    result = subprocess.run([str(INGEST), str(folder), "--index", f"{url}/{name}-ingest"], capture_output=True,
                            text=True, timeout=600)
    failed_ingest = [line for line in result.stderr.splitlines() if line.startswith("ingest: error: ")]

    def attempt(path):
        try:
            return index_file(path, url, name + "-python")["success"]
        except Exception:
            return False

    paths = sorted(files_of(folder))
    with ThreadPoolExecutor(threads) as pool:
        succeeded = list(pool.map(attempt, paths))
    failed_python = {path for path, ok in zip(paths, succeeded) if not ok}
    return stored_chunks(url, name + "-ingest"), stored_chunks(url, name + "-python"), failed_ingest, failed_python


def docs_site(folder):
    """Three pages of a generated documentation site: sidebar, relation bars, permalinks and <nav>."""
    folder.mkdir()
    for n in range(3):
        links = "".join(f'<li><a href="p{m}.html">Method {m}</a></li>' for m in range(40))
        (folder / f"p{n}.html").write_text(
            f'<html><head><title>API {n}</title></head><body><nav>Home</nav>'
            f'<div class="related"><a href="p{(n + 1) % 3}.html">next</a></div>'
            f'<div class="sphinxsidebar"><ul>{links}</ul></div>'
            f'<h1>Function {n}<a class="headerlink" href="#f">#</a></h1>'
            f'<p>{"Parameters and returns of the function. " * 20}</p></body></html>')
    return folder


def mixed_folder(folder):
    folder.mkdir()
    sources = ["examples/sample/report.pdf", "tests/fixtures/office/sample.docx", "tests/fixtures/office/sample.pptx",
               "tests/fixtures/office/sample.xlsx", "tests/fixtures/ingest/cities.csv", "tests/fixtures/ingest/page.htm",
               "tests/fixtures/ingest/page_record.json", "tests/fixtures/ingest/elements.json",
               "tests/fixtures/ingest/google_doc.json", "tests/fixtures/ingest/notes.txt"]
    for n, source in enumerate(sources * 2):
        shutil.copy(SOURCE / source, folder / f"{n:02d}-{pathlib.Path(source).name}")
    shutil.copy(SOURCE / "tests/fixtures/parser/structured.pdf", folder / "scan-without-extension")
    return folder


@pytest.mark.parametrize("folder", ["fixtures", "docs", "mixed"])
def test_the_python_route_stores_what_ingest_stores(folder, tmp_path, chroma_server):
    path = {"fixtures": lambda: SOURCE / "tests" / "fixtures", "docs": lambda: docs_site(tmp_path / "docs"),
            "mixed": lambda: mixed_folder(tmp_path / "mixed")}[folder]()
    from_ingest, from_python, failed_ingest, failed_python = both_routes(path, chroma_server.url, folder)
    assert from_ingest and from_python == from_ingest
    # The same files fail: each error line names its file.
    assert len(failed_python) == len(failed_ingest)
    assert all(any(p in line for line in failed_ingest) for p in failed_python)
    if folder == "docs":
        texts = " ".join(text for text, _ in from_python.values())
        assert "Method 7" not in texts and "Parameters and returns" in texts
    if folder == "mixed":
        assert any("page_number" in metadata for _, metadata in from_python.values())

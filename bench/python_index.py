#!/usr/bin/python3
"""A folder indexed from Python against `ingest --index` on the same folder, in one run.

  PYTHONPATH=build/release/python /usr/bin/python3 bench/python_index.py [--build build/release]
      [--files 200] [--threads 1,8,64,256] [--folder DIR]

The folder is bench/dask_ingest_index.py's mixed one (FILES files cycling through the test
fixtures) unless --folder names one (a documentation site's pages, say). Each run writes a
collection of its own on one Chroma server (ZT_CHROMA_URL, or one started from tools/chroma).
The Python route is the README's: the registries' loader and parser, the documentation
navigation rules, the page-key enricher and one VectorDBIndexer shared by a thread pool of
THREADS threads, whose concurrent writes the indexer joins into shared requests as it joins
ingest's. Prints one row per run: seconds, the ratio to ingest's time and the records stored.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dask_ingest_index import ROOT, Chroma, make_mixed_folder  # noqa: E402

from zanth_tessel.chunker.structured_element import StructuredElementChunker  # noqa: E402
from zanth_tessel.chunker.structured_element.page_keys import enrich_with_page_keys  # noqa: E402
from zanth_tessel.indexer.vector import VectorDBIndexer, vector_db_indexer  # noqa: E402
from zanth_tessel.loader.html.utils.documentation_navigation import DocumentationNavigation  # noqa: E402
from zanth_tessel.registry import LoaderRegistry, ParserRegistry  # noqa: E402
from zanth_tessel.zanth_inference.em_invoker import LocalEMInvoker  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--threads", default="1,8,64,256")
    parser.add_argument("--folder")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zt-bench-python-index-")
    folder = args.folder or os.path.join(work, "mixed")
    if not args.folder:
        make_mixed_folder(folder, args.files)
    paths = sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names)
    loaders, parsers, chunker = LoaderRegistry(), ParserRegistry(), StructuredElementChunker()
    navigation = DocumentationNavigation()
    indexer = VectorDBIndexer(em_invoker_map={**vector_db_indexer.DEFAULT_EM_INVOKER_MAP, "local": LocalEMInvoker})
    chroma = Chroma(work)

    def index_file(path, collection):
        path = os.path.realpath(path)
        elements = loaders.loader_for(path).load(path, removed_components=navigation)
        found = parsers.parser_for(elements)
        chunks = chunker.chunk(found.parse(elements) if found else elements, file_id=path,
                               enrich_chunk=enrich_with_page_keys)
        store = {"vectorizer_kwargs": {"model": "local/hashing", "dimensions": 256}, "db_engine": "chroma",
                 "db_config": {"collection_name": collection, "url": chroma.url}, "show_progress": False}
        return indexer.index_file_chunks(chunks, path, **store)

    try:
        ingest = os.path.join(args.build, "examples", "ingest")
        start = time.monotonic()
        subprocess.run([ingest, folder, "--index", chroma.url + "/ingest"], check=True, capture_output=True)
        baseline = time.monotonic() - start
        print(f"ingest --index, {len(paths)} files: {baseline:.2f} s, {chroma.count('ingest')} records")
        for threads in (int(n) for n in args.threads.split(",")):
            collection = f"python-{threads}"
            start = time.monotonic()
            with ThreadPoolExecutor(threads) as pool:
                list(pool.map(lambda path: index_file(path, collection), paths))
            seconds = time.monotonic() - start
            print(f"Python, {threads} threads: {seconds:.2f} s ({seconds / baseline:.2f}x ingest), "
                  f"{chroma.count(collection)} records")
    finally:
        chroma.close()


if __name__ == "__main__":
    main()

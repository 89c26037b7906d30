"""The Python module against the Python stack it stands in for, in one process and one run.

1. A folder of FILES mixed files (default 200: PDF, DOCX, XLSX, CSV, HTML and text files; the text
   files made as bench/ingest_index.cpp makes its folder) loaded through the module, and loaded by
   pdfminer.six, python-docx, openpyxl, pandas and BeautifulSoup (Debian's python3-* packages);
   the HTML pages are made here too, the other kinds copied from tests/fixtures;
   then the module's whole main job on it (route, load, parse, chunk).
2. The module's cost over its C++ calls: for one ordinary document of each kind, a load and a
   parse call against converting their values (the values both ways, which is what the binding
   adds to the C++ call).
3. N threads loading N PDFs against one thread loading them in turn (the GIL released).

Run with the release build: PYTHONPATH=build/release/python /usr/bin/python3 bench/python_ingest.py
(scripts/bench-python does). Prints one line per figure.
"""
import argparse
import os
import pathlib
import shutil
import statistics
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import zanth_tessel
from zanth_tessel import _native
from zanth_tessel.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from zanth_tessel.loader import PipelineLoader
from zanth_tessel.loader.csv.pandas_loader import PandasLoader
from zanth_tessel.loader.docx.python_docx_loader import PythonDOCXLoader
from zanth_tessel.loader.html.flat.html_flat_loader import HTMLFlatLoader
from zanth_tessel.loader.pdf.pdf_miner_loader import PDFMinerLoader
from zanth_tessel.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from zanth_tessel.loader.txt.txt_loader import TXTLoader
from zanth_tessel.loader.xlsx.openpyxl_loader import OpenpyxlLoader
from zanth_tessel.parser.document.docx_parser import DOCXParser
from zanth_tessel.parser.document.pdf_parser import PDFParser
from zanth_tessel.parser.document.txt_parser import TXTParser
from zanth_tessel.parser.document.xlsx_parser import XLSXParser
from zanth_tessel.parser.html.flat.html_flat_parser import HTMLFlatParser
from zanth_tessel.wenra_router.loader_router import LoaderRouter
from zanth_tessel.wenra_router.parser_router import ParserRouter

SOURCE = pathlib.Path(__file__).resolve().parents[1]
FIXTURES = SOURCE / "tests" / "fixtures"
KINDS = [  # (extension, fixture or None for a file made here)
    ("pdf", FIXTURES / "pdf" / "two_columns.pdf"),
    ("docx", FIXTURES / "office" / "sample.docx"),
    ("xlsx", FIXTURES / "office" / "sample.xlsx"),
    ("csv", FIXTURES / "ingest" / "cities.csv"),
    ("html", None),
    ("txt", None),
]
LOADERS = {"pdf_loader": [PDFMinerLoader, PDFPlumberLoader], "docx_loader": [PythonDOCXLoader],
           "xlsx_loader": [OpenpyxlLoader], "csv_loader": [PandasLoader], "txt_loader": [TXTLoader]}
PARSERS = {"pdf_parser": PDFParser, "docx_parser": DOCXParser, "xlsx_parser": XLSXParser, "txt_parser": TXTParser,
           "html_parser": HTMLFlatParser}
WORDS = ["retrieval", "augmented", "generation", "ingests", "documents", "into", "chunks", "that", "keep", "their",
         "headings", "and", "neighbours", "for", "vector", "search", "over", "long", "reports", "quarterly"]


def text_file(index):
    """About 11,000 characters of paragraphs, as bench/ingest_index.cpp writes them."""
    state = 7 + index
    text = ""
    while len(text) < 11000:
        paragraph = ""
        while len(paragraph) < 300:
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            paragraph += WORDS[(state >> 16) % 20] + " "
        text += paragraph + "\n\n"
    return text


def html_file(index):
    """An article page of about 20 KB: headings, paragraphs with links, a table."""
    paragraphs = text_file(index).split("\n\n")[:24]
    body = ["<h1>Quarterly report</h1>"]
    for n, paragraph in enumerate(paragraphs):
        if n % 6 == 0:
            body.append(f"<h2>Section {n // 6 + 1}</h2>")
        body.append(f"<p>{paragraph} <a href='/page/{n}'>more</a></p>")
    rows = "".join(f"<tr><td>{WORDS[r]}</td><td>{r * 17}</td><td>{r * 3.5}</td></tr>" for r in range(20))
    body.append(f"<table><tr><th>name</th><th>count</th><th>share</th></tr>{rows}</table>")
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Report</title></head><body>" +
            "".join(body) + "</body></html>")


def make_folder(folder, files):
    paths = []
    for i in range(files):
        extension, fixture = KINDS[i % len(KINDS)]
        path = folder / f"file-{i:03d}.{extension}"
        if fixture:
            shutil.copyfile(fixture, path)
        elif extension == "html":
            path.write_text(html_file(i), encoding="utf-8")
        else:
            path.write_text(text_file(i), encoding="utf-8")
        paths.append(path)
    return paths


class PageLoader:
    """A saved page: the flat HTML loader takes the page's text."""

    def load(self, path):
        return HTMLFlatLoader().load(pathlib.Path(path).read_text(encoding="utf-8"))


def module_loader(path):
    if path.suffix in (".htm", ".html"):
        return PageLoader()
    loader = PipelineLoader()
    for cls in LOADERS[LoaderRouter().route(str(path))["loader_type"]]:
        loader.add_loader(cls())
    return loader


def module_load(paths):
    return [module_loader(p).load(str(p)) for p in paths]


def module_main_job(paths):
    chunker = StructuredElementChunker()
    chunks = 0
    for path in paths:
        elements = module_loader(path).load(str(path))
        parser = PARSERS.get(ParserRouter().route(elements)["parser_type"])
        if parser:
            elements = parser().parse(elements)
        chunks += len(chunker.chunk(elements, file_id=str(path)))
    return chunks


def python_stack_load(paths):
    """What the reference libraries do for the same files: every layout object, paragraph, cell
    and text node visited."""
    import docx
    import openpyxl
    import pandas
    from bs4 import BeautifulSoup
    from pdfminer.high_level import extract_pages

    for path in paths:
        kind = path.suffix[1:]
        if kind == "pdf":
            for page in extract_pages(str(path)):
                for _ in page:
                    pass
        elif kind == "docx":
            document = docx.Document(str(path))
            _ = [p.text for p in document.paragraphs]
            _ = [[c.text for c in row.cells] for t in document.tables for row in t.rows]
        elif kind == "xlsx":
            workbook = openpyxl.load_workbook(str(path), data_only=True)
            _ = [[c.value for c in row] for sheet in workbook.worksheets for row in sheet.iter_rows()]
        elif kind == "csv":
            pandas.read_csv(str(path)).to_markdown(index=False)
        elif kind == "html":
            BeautifulSoup(path.read_text(encoding="utf-8"), "lxml").get_text()
        else:
            path.read_text(encoding="utf-8").split("\n\n")


def timed(f, *args):
    start = time.perf_counter()
    result = f(*args)
    return time.perf_counter() - start, result


def best_of(repeats, f, *args):
    return min(timed(f, *args)[0] for _ in range(repeats))


def conversion_cost(paths, repeats):
    """Per kind: a load call and a parse call against the binding's conversions of their values."""
    round_trip = _native._testing.round_trip
    for extension, _ in KINDS:
        path = next(p for p in paths if p.suffix == "." + extension)
        loader = module_loader(path)
        elements = loader.load(str(path))
        load = statistics.median(timed(loader.load, str(path))[0] for _ in range(repeats))
        convert = statistics.median(timed(round_trip, elements)[0] for _ in range(repeats))
        line = f"convert/{extension}: {len(elements)} elements, load {load * 1e3:.3f} ms, values both ways " \
               f"{convert * 1e3:.3f} ms ({convert / load:.3f} of the load call)"
        parser = PARSERS.get(ParserRouter().route(elements)["parser_type"])
        if parser:
            p = parser()
            parse = statistics.median(timed(p.parse, elements)[0] for _ in range(repeats))
            line += f"; parse {parse * 1e3:.3f} ms ({convert / parse:.3f} of the parse call)"
        print(line, flush=True)


def threads(folder, n):
    pdf = FIXTURES / "pdf" / "hundred_pages.pdf"
    copies = []
    for i in range(n):
        copy = folder / f"pages-{i}.pdf"
        shutil.copyfile(pdf, copy)
        copies.append(str(copy))
    loader = PDFMinerLoader()
    loader.load(copies[0])  # warm
    one = best_of(3, lambda: [loader.load(c) for c in copies])
    with ThreadPoolExecutor(n) as pool:
        many = best_of(3, lambda: list(pool.map(loader.load, copies)))
    print(f"threads: {n} PDFs of 100 pages by PDFMinerLoader: one thread {one:.3f} s, {n} threads {many:.3f} s, "
          f"speed-up {one / many:.2f}x", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=20)
    parser.add_argument("--threads", type=int, default=min(4, os.cpu_count() or 1))
    args = parser.parse_args()
    print(f"module: {zanth_tessel.__file__}", flush=True)
    with tempfile.TemporaryDirectory(prefix="zt-bench-python-") as temporary:
        folder = pathlib.Path(temporary)
        paths = make_folder(folder, args.files)
        module_load(paths[:len(KINDS)])  # warm: first use of each library
        python_stack_load(paths[:len(KINDS)])
        t_module, _ = timed(module_load, paths)
        t_python, _ = timed(python_stack_load, paths)
        print(f"folder/load: {args.files} mixed files: module {t_module:.3f} s, Python stack {t_python:.3f} s, "
              f"{t_python / t_module:.2f}x", flush=True)
        t_job, chunks = timed(module_main_job, paths)
        print(f"folder/main_job: route, load, parse, chunk through the module: {t_job:.3f} s, {chunks} chunks",
              flush=True)
        conversion_cost(paths, args.repeats)
        threads(folder, args.threads)


if __name__ == "__main__":
    main()

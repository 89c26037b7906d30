#!/usr/bin/python3
"""The span loader as a Python caller meets it: PyMuPDFSpanLoader().load of the module (the
library's load and its result turned into Python dictionaries) beside the span loader over
python3-fitz of bench/pdf_render_fitz.py (get_text("dict") and the same element dictionaries),
in one process, the two taking turns RUNS times (default 5) per file. Each run is timed from the
call to its result freed, a collection of what it made included. Prints per file and summed the
medians of processor time (time.process_time) and their ratio, ours over python3-fitz's.
Files: the PDFs named, else the three TeX Live manuals of bench/pdf_parser.cpp.

Usage: PYTHONPATH=build/release/python taskset -c N bench/pdf_span_python.py [--runs N] [PDF...]"""
import argparse
import gc
import os
import statistics
import sys
import time

import fitz

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdf_render_fitz import span_elements  # noqa: E402
from zanth_tessel.loader.pdf import PyMuPDFSpanLoader  # noqa: E402

MANUALS = ["/usr/share/doc/texlive-doc/pdftex/manual/pdftex-a.pdf",
           "/usr/share/doc/texlive-doc/dvipdfmx/dvipdfmx.pdf",
           "/usr/share/doc/texlive-doc/luatex/base/luatex.pdf"]


def fitz_spans(path):
    kept = []
    for number, page in enumerate(fitz.open(path), 1):
        kept += span_elements(path, page, number)
    return kept


def timed(load, path):
    """(processor seconds, elements) of one load, the collector's pass over what it made and
    the freeing of its result included (each side pays them once)."""
    gc.collect()
    start = time.process_time()
    result = load(path)
    count = len(result)
    gc.collect()
    del result
    return time.process_time() - start, count


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("pdfs", nargs="*")
    args = parser.parse_args()
    ours_total = theirs_total = 0.0
    loader = PyMuPDFSpanLoader()
    for path in args.pdfs or [p for p in MANUALS if os.path.exists(p)]:
        ours, theirs = [], []
        for _ in range(args.runs):
            seconds, count = timed(loader.load, path)
            ours.append(seconds)
            seconds, fitz_count = timed(fitz_spans, path)
            theirs.append(seconds)
        a, b = statistics.median(ours), statistics.median(theirs)
        ours_total += a
        theirs_total += b
        print("%s: ours %.3f s (%d elements), python3-fitz %.3f s (%d), %.2fx" % (
            os.path.basename(path), a, count, b, fitz_count, a / b), flush=True)
    if theirs_total:
        print("all: ours %.3f s, python3-fitz %.3f s, %.2fx" % (ours_total, theirs_total, ours_total / theirs_total))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""examples/dask_ingest.py on a local cluster beside `ingest --index`, each pinned to the same cores.

  bench/dask_ingest_index.py [--build build/release] [--files 200] [--pdfs 40] [--workers 1,2,4]
      [--cores 0-3] [--repeat 1] [--folders text,mixed,pdf]

Three folders: bench_ingest_index's (bench/ingest_index.cpp: FILES text files of about 11,000
characters of paragraphs, 9 chunks a file, made the same way); a mixed one of FILES files cycling
through the test fixtures (PDFs, DOCX, PPTX, XLSX, CSV, HTML, JSON, text), each copy under a name
of its own; and PDFS PDFs of 50 to 300 pages of headings and lines of text. For each N of
--workers, the first N cores of --cores run `taskset -c CORES ingest FOLDER --index URL` and
`taskset -c CORES dask_ingest.py FOLDER --workers N --threads 1 --index URL`, one after the other
(--repeat pairs, interleaved, so that the other work on the machine weighs on both alike), and
then the Dask run without --index. Every run writes a collection of its own on one Chroma server
(ZT_CHROMA_URL, or one started from tools/chroma, not pinned) and is timed from the command's
start to its exit, so a Dask run includes the start and stop of its cluster. Prints one row per
folder and N: the median seconds of each, the ratio Dask / ingest, the Dask run without the
store and its speed-up over N = 1, with the lowest and highest ratio of the pairs.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = ("retrieval", "augmented", "generation", "ingests", "documents", "into", "chunks", "that", "keep", "their",
         "headings", "and", "neighbours", "for", "vector", "search", "over", "long", "reports", "quarterly")


def make_folder(path, files):
    """bench_ingest_index's folder: the same generator, so the same texts."""
    os.makedirs(path, exist_ok=True)
    state = 7
    for f in range(files):
        text = ""
        while len(text) < 11000:
            paragraph = ""
            while len(paragraph) < 300:
                state = (state * 1103515245 + 12345) & 0xFFFFFFFF
                paragraph += WORDS[(state >> 16) % 20] + " "
            text += paragraph + "\n\n"
        with open(os.path.join(path, "note-%d.txt" % f), "w") as out:
            out.write(text)


MIXED = ("examples/sample/report.pdf", "tests/fixtures/pdf/two_columns.pdf", "tests/fixtures/pdf/ruled_tables.pdf",
         "tests/fixtures/office/sample.docx", "tests/fixtures/office/sample.pptx", "tests/fixtures/office/sample.xlsx",
         "tests/fixtures/ingest/cities.csv", "tests/fixtures/ingest/page.htm", "tests/fixtures/ingest/page_record.json",
         "tests/fixtures/ingest/elements.json", "tests/fixtures/ingest/google_doc.json",
         "tests/fixtures/ingest/notes.txt")


def make_mixed_folder(path, files):
    os.makedirs(path, exist_ok=True)
    for f in range(files):
        source = os.path.join(ROOT, MIXED[f % len(MIXED)])
        shutil.copy(source, os.path.join(path, "%03d-%s" % (f, os.path.basename(source))))


def make_pdf_folder(path, files):
    """PDFs of 50 to 300 pages (spread evenly by a fixed sequence): a heading and 40 lines of
    words on each page."""
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    os.makedirs(path, exist_ok=True)
    state = 11
    for f in range(files):
        pages = 50 + (f * 97) % 251
        pdf = canvas.Canvas(os.path.join(path, "report-%02d.pdf" % f), pagesize=A4)
        for page in range(pages):
            pdf.setFont("Helvetica-Bold", 16)
            pdf.drawString(72, 780, "Section %d.%d" % (f + 1, page + 1))
            pdf.setFont("Helvetica", 10)
            for line in range(40):
                words = []
                for _ in range(12):
                    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
                    words.append(WORDS[(state >> 16) % 20])
                pdf.drawString(72, 750 - 16 * line, " ".join(words))
            pdf.showPage()
        pdf.save()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Chroma:
    def __init__(self, folder):
        self.process = None
        self.url = os.environ.get("ZT_CHROMA_URL")
        if self.url:
            return
        binary = os.path.join(ROOT, "tools/chroma/node_modules/.bin/chroma")
        if not os.access(binary, os.X_OK):
            subprocess.run(["bash", os.path.join(ROOT, "scripts/install-chroma")], check=True)
        port = free_port()
        self.url = "http://127.0.0.1:%d" % port
        log = open(os.path.join(folder, "chroma.log"), "w")
        self.process = subprocess.Popen(
            [binary, "run", "--path", os.path.join(folder, "data"), "--host", "127.0.0.1", "--port", str(port)],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(self.url + "/api/v2/heartbeat", timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("Chroma did not start")

    def count(self, collection):
        base = self.url + "/api/v2/tenants/default_tenant/databases/default_database/collections"
        request = urllib.request.Request(base, data=json.dumps({"name": collection, "get_or_create": True}).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request) as reply:
            identifier = json.load(reply)["id"]
        with urllib.request.urlopen(base + "/" + identifier + "/count") as reply:
            return json.load(reply)

    def close(self):
        if self.process:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(30)


def timed(command, env):
    start = time.monotonic()
    result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (" ".join(command), result.returncode, result.stderr[-2000:]))
    return seconds, result.stderr.strip().splitlines()[-1]


def core_list(text):
    cores = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.extend(range(int(first), int(last or first) + 1))
    return cores


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--files", type=int, default=int(os.environ.get("ZT_BENCH_INDEX_FILES", "200")))
    parser.add_argument("--pdfs", type=int, default=40)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--cores", default="0-3", help="the cores to pin to, the first N for N workers")
    parser.add_argument("--repeat", type=int, default=1, help="pairs of runs per folder and N (the median counts)")
    parser.add_argument("--folders", default="text,mixed,pdf")
    args = parser.parse_args()
    ingest = os.path.join(args.build, "examples", "ingest")
    if not os.access(ingest, os.X_OK):
        ingest = os.path.join(args.build, "ingest")
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    program = os.path.join(ROOT, "examples", "dask_ingest.py")
    cores = core_list(args.cores)
    counts = [int(n) for n in args.workers.split(",")]
    if max(counts) > len(cores):
        parser.error("--cores names fewer cores than the most workers")
    work = tempfile.mkdtemp(prefix="zt-bench-dask-")
    chroma = None
    makers = {"text": lambda path: make_folder(path, args.files),
              "mixed": lambda path: make_mixed_folder(path, args.files),
              "pdf": lambda path: make_pdf_folder(path, args.pdfs)}
    try:
        folders = {}
        for kind in args.folders.split(","):
            folders[kind] = os.path.join(work, kind)
            makers[kind](folders[kind])
        chroma = Chroma(work)
        print("%s; %d cores, runs pinned to cores %s; seconds from each command's start to its exit, median of %d"
              % (os.uname().machine, os.cpu_count(), args.cores, args.repeat))
        print("%-6s %2s %12s %12s %7s %11s %14s %9s  %s" % ("folder", "N", "ingest (s)", "dask (s)", "ratio", "pairs",
                                                            "no store (s)", "speed-up", "closing lines (ingest | dask)"))
        runs = 0
        for kind, folder in folders.items():
            base = None
            for n in counts:
                pin = ["taskset", "-c", ",".join(str(c) for c in cores[:n])]
                times = {"ingest": [], "dask": [], "bare": []}
                lines = {}
                for _ in range(args.repeat):
                    for name in ("ingest", "dask"):
                        runs += 1
                        url = "%s/bench-%d-%s-%s-%d" % (chroma.url, runs, kind, name, n)
                        command = [ingest, folder, "--index", url] if name == "ingest" else \
                            ["/usr/bin/python3", program, folder, "--workers", str(n), "--threads", "1", "--index", url]
                        seconds, lines[name] = timed(pin + command, env)
                        times[name].append(seconds)
                        records = chroma.count(url.rsplit("/", 1)[1])
                        lines[name] += " (%d records)" % records
                    seconds, _ = timed(pin + ["/usr/bin/python3", program, folder, "--workers", str(n), "--threads", "1"],
                                       env)
                    times["bare"].append(seconds)
                one, dask, bare = (statistics.median(times[k]) for k in ("ingest", "dask", "bare"))
                base = base or bare
                pairs = [d / i for i, d in zip(times["ingest"], times["dask"])]  # the spread of the pairs
                print("%-6s %2d %12.2f %12.2f %7.2f %11s %14.2f %9.2f  %s | %s" % (
                    kind, n, one, dask, dask / one, "%.2f-%.2f" % (min(pairs), max(pairs)), bare, base / bare,
                    lines["ingest"], lines["dask"]), flush=True)
    finally:
        if chroma:
            chroma.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

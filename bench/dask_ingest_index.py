#!/usr/bin/python3
"""examples/dask_ingest.py on one machine with 1, 2 and 4 workers, beside `ingest --index`, in one run.

  bench/dask_ingest_index.py [--build build/release] [--files 200] [--workers 1,2,4]

Two folders of FILES files each: bench_ingest_index's (bench/ingest_index.cpp: text files of
about 11,000 characters of paragraphs, 9 chunks a file, made the same way), and a mixed one whose
files cycle through the test fixtures (PDFs, DOCX, PPTX, XLSX, CSV, HTML, JSON, text), each copy
under a name of its own. Every run indexes a folder into a collection of its own on one Chroma
server (ZT_CHROMA_URL, or one started from tools/chroma) and is timed from the command's start to
its exit, so a Dask run includes the start and stop of its local cluster; a run of one file
beside each shows about what that start and stop cost, and a run without --index what the
stages cost without the store. Prints one row per run: seconds, files per second, the ratio of
the 1-worker time to this run's, the collection's record count and the run's closing line.
"""

import argparse
import json
import os
import shutil
import signal
import socket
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
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    seconds = time.monotonic() - start
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (command[0], result.returncode, result.stderr[-2000:]))
    return seconds, result.stderr.strip().splitlines()[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--files", type=int, default=int(os.environ.get("ZT_BENCH_INDEX_FILES", "200")))
    parser.add_argument("--workers", default="1,2,4")
    args = parser.parse_args()
    ingest = os.path.join(args.build, "examples", "ingest")
    if not os.access(ingest, os.X_OK):
        ingest = os.path.join(args.build, "ingest")
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    program = os.path.join(ROOT, "examples", "dask_ingest.py")
    work = tempfile.mkdtemp(prefix="zt-bench-dask-")
    chroma = None
    try:
        folders = {"text": os.path.join(work, "text"), "mixed": os.path.join(work, "mixed")}
        make_folder(folders["text"], args.files)
        make_mixed_folder(folders["mixed"], args.files)
        one = os.path.join(work, "one")
        make_folder(one, 1)
        chroma = Chroma(work)
        print("%d files a folder, %d cores; times from each command's start to its exit" % (args.files, os.cpu_count()))
        for kind, folder in folders.items():
            rows = []
            collection = "bench-%s-ingest" % kind
            seconds, line = timed([ingest, folder, "--index", chroma.url + "/" + collection], env)
            rows.append(("ingest --index", args.files, seconds, line, chroma.count(collection)))
            for workers in [int(n) for n in args.workers.split(",")]:
                many = "%d worker%s" % (workers, "" if workers == 1 else "s")
                dask = ["/usr/bin/python3", program, "--workers", str(workers)]
                if kind == "text":
                    collection = "bench-one-%d" % workers
                    seconds, line = timed(dask + [one, "--index", chroma.url + "/" + collection], env)
                    rows.append(("dask_ingest, %s, 1 file" % many, 1, seconds, line, chroma.count(collection)))
                seconds, line = timed(dask + [folder], env)
                rows.append(("dask_ingest, %s, no store" % many, args.files, seconds, line, 0))
                collection = "bench-%s-dask-%d" % (kind, workers)
                seconds, line = timed(dask + [folder, "--index", chroma.url + "/" + collection], env)
                rows.append(("dask_ingest, %s" % many, args.files, seconds, line, chroma.count(collection)))
            print("\n%s folder" % kind)
            print("%-34s %8s %8s %12s %8s  %s" % ("run", "seconds", "files/s", "1 worker/it", "records", "closing line"))
            base = {name.replace("1 worker", ""): seconds for name, _, seconds, _, _ in rows if "1 worker" in name}
            for name, files, seconds, line, records in rows:
                one_worker = base.get(name.replace("1 worker", "").replace("2 workers", "").replace("4 workers", ""))
                ratio = "%.2f" % (one_worker / seconds) if one_worker and files > 1 else "-"
                print("%-34s %8.2f %8.1f %12s %8d  %s" % (name, seconds, files / seconds, ratio, records, line))
    finally:
        if chroma:
            chroma.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

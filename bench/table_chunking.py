#!/usr/bin/python3
"""Time and peak memory of `ingest` loading and chunking delimited text and sheets, beside the
reader a Python user would pick, in the same run: pandas.read_csv(dtype=str) for delimited text,
openpyxl's read-only mode for a workbook. Each run is one process under /usr/bin/time -v.

Usage: bench/table_chunking.py INGEST DIR [CASE...] [--keep] [--digests FILE]
  INGEST  the ingest program (build/release/examples/ingest)
  DIR     where the generated files go (they are made once and deleted unless --keep)
  CASE    csv50 csv400 survey survey4 csv1g xlsx (default: all but csv1g)
  --digests FILE  write the SHA-256 of each file's chunk output to FILE (to compare two builds)

The goal it checks: the chunk stage within 3x the yardstick's peak memory and 5x its time."""
import hashlib
import os
import random
import re
import subprocess
import sys
import tempfile

QUESTION = ("How satisfied were you with the way our staff handled your request during your most "
            "recent visit to the office, q{:02d}")


def write_short_cells(path, rows, columns, width):
    """`rows` rows of `columns` cells, each a word or a number of about `width` characters."""
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(",".join("col%d" % c for c in range(columns)) + "\n")
        block = []
        for r in range(rows):
            cells = []
            for c in range(columns):
                if c % 2 == 0:
                    cells.append(str(rng.randrange(10 ** (width - 1), 10 ** width)))
                else:
                    w = words[rng.randrange(len(words))]
                    cells.append((w * (width // len(w) + 1))[:width])
            block.append(",".join(cells))
            if len(block) == 10000:
                f.write("\n".join(block) + "\n")
                block = []
        if block:
            f.write("\n".join(block) + "\n")


def write_survey(path, repeats):
    """A survey export: 25 questions of 115 characters over 30,000 rows of one-digit answers."""
    assert len(QUESTION.format(0)) == 115
    rng = random.Random(11)
    rows = [",".join(str(rng.randrange(1, 6)) for _ in range(25)) for _ in range(30000)]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(",".join(QUESTION.format(q) for q in range(25)) + "\n")
        for _ in range(repeats):
            f.write("\n".join(rows) + "\n")


def write_xlsx(path, rows, columns):
    import openpyxl
    rng = random.Random(5)
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Data")
    sheet.append(["col%d" % c for c in range(columns)])
    for _ in range(rows):
        sheet.append([rng.randrange(100000, 1000000) if c % 2 == 0 else "name%04d" % rng.randrange(10000)
                      for c in range(columns)])
    book.save(path)


CASES = {
    # name: (file name, generator)
    "csv50": ("rows750k.csv", lambda p: write_short_cells(p, 750000, 8, 8)),
    "csv400": ("cells14m.csv", lambda p: write_short_cells(p, 1460000, 10, 26)),
    "survey": ("survey.csv", lambda p: write_survey(p, 1)),
    "survey4": ("survey4.csv", lambda p: write_survey(p, 4)),
    # 1 GB within the delimited-text reader's 20,000,000-cell cap (kCsvMaxCells): the same size in
    # shorter cells is refused by that cap before anything is chunked.
    "csv1g": ("rows1g.csv", lambda p: write_short_cells(p, 1990000, 10, 49)),
    "xlsx": ("rows200k.xlsx", lambda p: write_xlsx(p, 200000, 8)),
}

PANDAS = """import sys, pandas
frame = pandas.read_csv(sys.argv[1], dtype=str, keep_default_na=False)
print(frame.shape)"""
OPENPYXL = """import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = [list(row) for sheet in book.worksheets for row in sheet.iter_rows(values_only=True)]
print(len(rows))"""


def timed(argv, out):
    """Runs argv under /usr/bin/time -v with its output to `out`; returns (seconds, peak MiB)."""
    with tempfile.NamedTemporaryFile("r") as report, open(out, "wb") as sink:
        done = subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + argv, stdout=sink,
                              stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            raise SystemExit("failed (%d): %s" % (done.returncode, " ".join(argv)))
        fields = dict(line.strip().rsplit(": ", 1) for line in report if ": " in line)
    clock = fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":")
    seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(clock)))
    return seconds, int(fields["Maximum resident set size (kbytes)"]) / 1024


STAMP = re.compile(rb'"loaded_datetime": "[^"]*"')


def digest(path):
    """SHA-256 of an output with its load times blanked (they differ from run to run)."""
    h = hashlib.sha256()
    carry = b""
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 24), b""):
            buf = carry + block
            # A field that may reach past the cut waits for the next block.
            cut = max(len(buf) - 64, 0)
            start = buf.find(b'"loaded_datetime"', max(cut - 64, 0))
            if start != -1 and start < cut:
                cut = start
            h.update(STAMP.sub(b'"loaded_datetime": ""', buf[:cut]))
            carry = buf[cut:]
    h.update(STAMP.sub(b'"loaded_datetime": ""', carry))
    return h.hexdigest()


def main():
    args = sys.argv[1:]
    keep = "--keep" in args
    args = [a for a in args if a != "--keep"]
    digests = None
    if "--digests" in args:
        i = args.index("--digests")
        digests = args[i + 1]
        del args[i:i + 2]
    if len(args) < 2:
        raise SystemExit(__doc__)
    ingest, folder = args[0], args[1]
    names = args[2:] or [n for n in CASES if n != "csv1g"]
    os.makedirs(folder, exist_ok=True)
    lines = []
    print("%-8s %8s | %-14s %9s %9s | %9s %9s | %-8s %9s %9s | %6s %6s" % (
        "case", "MiB", "yardstick", "s", "peak MiB", "load s", "peak MiB", "", "chunk s", "peak MiB",
        "x time", "x mem"), flush=True)
    for name in names:
        file_name, generate = CASES[name]
        path = os.path.join(folder, file_name)
        made = not os.path.exists(path)
        if made:
            generate(path)
        size = os.path.getsize(path) / 2 ** 20
        script = OPENPYXL if path.endswith(".xlsx") else PANDAS
        out = os.path.join(folder, name + ".out")
        y_time, y_mem = timed(["/usr/bin/python3", "-c", script, path], out)
        l_time, l_mem = timed([ingest, path, "--stage", "load"], out)
        c_time, c_mem = timed([ingest, path, "--stage", "chunk"], out)
        lines.append("%s %s" % (name, digest(out)))
        os.remove(out)
        yard = "openpyxl r/o" if path.endswith(".xlsx") else "pandas str"
        print("%-8s %8.1f | %-14s %9.2f %9.0f | %9.2f %9.0f | %-8s %9.2f %9.0f | %6.2f %6.2f" % (
            name, size, yard, y_time, y_mem, l_time, l_mem, "chunk", c_time, c_mem, c_time / y_time,
            c_mem / y_mem), flush=True)
        if made and not keep:
            os.remove(path)
    if digests:
        with open(digests, "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

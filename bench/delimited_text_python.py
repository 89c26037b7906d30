#!/usr/bin/python3
"""Python's csv reader over the file bench_delimited_text writes (the first argument, default the
temporary file it names): the reference figure for the C++ reader, in MB/s. With python3-pandas
and python3-tabulate installed, also the data-frame path PandasLoader stands for (read_csv with
every column as text, to_markdown, the cells as lists), once, in a child process whose peak
resident memory is given as a multiple of the file's size."""
import csv
import os
import resource
import sys
import tempfile
import time

path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "zt_bench_delimited_text.csv")
size = os.path.getsize(path)
best = None
for _ in range(3):
    start = time.perf_counter()
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f, strict=True))
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(f"python csv.reader: {len(rows)} rows, {size / 2**20:.1f} MiB, best {best * 1000:.0f} ms, "
      f"{size / 2**20 / best:.1f} MiB/s", flush=True)
del rows

child = os.fork()
if child == 0:
    try:
        import pandas
    except ImportError:
        os._exit(3)
    start = time.perf_counter()
    frame = pandas.read_csv(path, header=0, dtype=str, keep_default_na=False)
    markdown = frame.to_markdown()
    raw_table = [list(frame.columns)] + frame.values.tolist()
    elapsed = time.perf_counter() - start
    print(f"pandas read_csv + to_markdown + values: {len(raw_table)} rows, {elapsed * 1000:.0f} ms, "
          f"{size / 2**20 / elapsed:.1f} MiB/s", flush=True)
    os._exit(0)
_, status, usage = os.wait4(child, 0)
if os.waitstatus_to_exitcode(status) == 3:
    print("pandas: not installed")
else:
    peak = usage.ru_maxrss * 1024
    print(f"pandas peak resident memory: {peak / 2**20:.0f} MiB, {peak / size:.1f} times the file")

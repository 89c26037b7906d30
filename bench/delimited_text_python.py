#!/usr/bin/python3
"""Python's csv reader over the file bench_delimited_text writes (the first argument, default the
temporary file it names): the reference figure for the C++ reader, in MB/s."""
import csv
import os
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
      f"{size / 2**20 / best:.1f} MiB/s")

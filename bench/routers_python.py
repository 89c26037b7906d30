#!/usr/bin/python3
"""The parser router's yardstick: Python's json.load over the element-list file bench_routers
writes (the first argument), then a loop that checks each element's keys. Prints the best of
three runs in ms."""
import json
import sys
import time

path = sys.argv[1]
best = None
for _ in range(3):
    start = time.perf_counter()
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    for element in data:
        if not isinstance(element["text"], str) or not isinstance(element.get("structure", ""), str):
            raise ValueError("bad element")
        metadata = element["metadata"]
        for key in ("source", "source_type", "loaded_datetime"):
            if not isinstance(metadata[key], str):
                raise ValueError("bad metadata")
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(f"{best * 1000:.1f}")

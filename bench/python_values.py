#!/usr/bin/python3
"""A dict of many keys through the module and back (dict -> Value -> dict, the conversion every
call taking a dict makes), beside json.dumps + json.loads of the same dict, in one process.

Usage: PYTHONPATH=build/release/python bench/python_values.py [KEYS...]   (default 1000 16000 64000)"""
import json
import sys
import time

from zanth_tessel.indexer.vector.utils.vector_db_utils import hashable_to_dict


def best(f, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    for keys in [int(a) for a in sys.argv[1:]] or [1000, 16000, 64000]:
        d = {"key%06d" % i: i for i in range(keys)}
        assert hashable_to_dict(d) == d
        yardstick = best(lambda: json.loads(json.dumps(d)))
        ours = best(lambda: hashable_to_dict(d))
        print("%6d keys: json.dumps + json.loads %.4f s, dict -> Value -> dict %.4f s (%.2fx)" % (
            keys, yardstick, ours, ours / yardstick), flush=True)


if __name__ == "__main__":
    main()

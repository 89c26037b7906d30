# Python's incremental strict UTF-8 decoder over the benchmark's text file in 128 KiB blocks, as
# the character-count validator reads it. Run: /usr/bin/python3 bench/validators_python.py [FILE]
import codecs, os, sys, time

path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/zt-bench-text.txt"
size = os.path.getsize(path)
best = None
for _ in range(3):
    start = time.perf_counter()
    decoder = codecs.getincrementaldecoder("utf-8")("strict")
    total = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(131072)
            if not block:
                break
            total += len(decoder.decode(block, final=False))
    decoder.decode(b"", final=True)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(f"python incremental utf-8: {size / best / 1e6:.0f} MB/s ({total} characters)")

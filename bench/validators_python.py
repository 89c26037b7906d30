# Python's incremental strict UTF-8 decoder over the benchmark's text file in 128 KiB blocks, as
# the character-count validator reads it; pymediainfo's duration of the 30-minute WAV (by path)
# and python3-fitz's page count of the large PDF, the files bench_validators writes.
# Run: /usr/bin/python3 bench/validators_python.py [TEXT_FILE]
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

def best_of(runs, work):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        value = work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, value

wav = "/tmp/zt-bench-30min.wav"
if os.path.exists(wav):
    from pymediainfo import MediaInfo
    seconds, duration = best_of(10, lambda: float(MediaInfo.parse(wav).general_tracks[0].duration) / 1000)
    print(f"pymediainfo duration of {wav}: {seconds * 1000:.1f} ms ({duration} s)")
pdf = "/tmp/zt-bench-large.pdf"
if os.path.exists(pdf):
    import fitz
    def count():
        with open(pdf, "rb") as f:
            return fitz.open(stream=f.read(), filetype="pdf").page_count
    seconds, pages = best_of(10, count)
    print(f"python3-fitz page count of {pdf} (read whole, as the validator's reference does): {seconds * 1000:.1f} ms ({pages} pages)")
    seconds, pages = best_of(10, lambda: fitz.open(pdf).page_count)
    print(f"python3-fitz page count of {pdf} (by path): {seconds * 1000:.1f} ms ({pages} pages)")

"""Times pdfminer.six's extract_pages over a PDF (every layout object visited); prints seconds."""
import sys
import time

from pdfminer.high_level import extract_pages

start = time.perf_counter()
pages = 0
for page in extract_pages(sys.argv[1]):
    for _ in page:
        pass
    pages += 1
print(time.perf_counter() - start, pages)

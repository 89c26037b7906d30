"""Prints, as a JSON list with one entry per PDF named on the command line (all read in one run),
the text containers that pdfminer.six finds on each page with its default layout parameters:
text, box, and each character's text, size and font name."""
import json
import sys

from pdfminer.high_level import extract_pages
from pdfminer.layout import LTChar, LTTextContainer


def chars_of(container):
    out = []
    for child in container:
        if isinstance(child, LTChar):
            out.append([child.get_text(), child.size, child.fontname, "bare"])
        elif isinstance(child, LTTextContainer):
            for c in child:
                if isinstance(c, LTChar):
                    out.append([c.get_text(), c.size, c.fontname, "line"])
    return out


def layout(path):
    pages = []
    for page in extract_pages(path):
        containers = []
        for item in page:
            if isinstance(item, LTTextContainer):
                containers.append({"text": item.get_text(), "bbox": [item.x0, item.y0, item.x1, item.y1],
                                   "chars": chars_of(item)})
        pages.append({"width": page.bbox[2] - page.bbox[0], "height": page.bbox[3] - page.bbox[1],
                      "containers": containers})
    return {"pages": pages}


json.dump([layout(path) for path in sys.argv[1:]], sys.stdout)

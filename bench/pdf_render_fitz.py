"""Times python3-fitz over a PDF and prints "seconds count": MODE is "dict" (get_text("dict") of
every page; count = pages), "spans" (a span loader: one element dictionary per non-blank span
with its font, colour, box, links and page size; count = spans) or "png" (get_pixmap at 150 dpi
and tobytes("png") of every page; count = pages)."""
import sys
import time

import fitz


def span_elements(page, number):
    links = [link for link in page.get_links() if link.get("uri")]
    width, height = round(page.rect.width), round(page.rect.height)
    out = []
    for block in page.get_text("dict")["blocks"]:
        for line in block.get("lines", []):
            for span in line["spans"]:
                if not span["text"].strip():
                    continue
                x0, y0, x1, y1 = span["bbox"]
                box = fitz.Rect(span["bbox"])
                out.append({"text": span["text"], "structure": "uncategorized_text",
                            "metadata": {"font_size": round(span["size"]), "font_family": span["font"],
                                         "font_color": "#%06x" % span["color"],
                                         "coordinates": [round(x0), round(x1), round(y1), round(y0)],
                                         "links": [l["uri"] for l in links if box.intersects(l["from"])],
                                         "layout_width": width, "layout_height": height,
                                         "page_number": number}})
    return out


def main(mode, path):
    start = time.perf_counter()
    count = 0
    doc = fitz.open(path)
    for number, page in enumerate(doc, 1):
        if mode == "dict":
            page.get_text("dict")
            count += 1
        elif mode == "spans":
            count += len(span_elements(page, number))
        else:
            page.get_pixmap(dpi=150).tobytes("png")
            count += 1
    print(time.perf_counter() - start, count)


main(sys.argv[1], sys.argv[2])

"""Times python3-fitz over a PDF and prints "seconds count growth_mib": MODE is "dict"
(get_text("dict") of every page; count = pages), "spans" (a span loader: one element dictionary
per non-blank span with its font, colour, box, links and page size, all kept in one list as a
loader returns them; count = spans), "blocks" (the block loader's work: one element dictionary
per text block with its lines joined and its styles counted, all kept; count = blocks) or "png"
(get_pixmap at 150 dpi and tobytes("png") of every page; count = pages). growth_mib is how far
the peak resident size grew beyond what the process held before the work."""
import resource
import sys
import time

import fitz


def resident_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 2**20


def page_links(page):
    return [link for link in page.get_links() if link.get("uri")]


def base_metadata(path):
    return {"source": path, "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def span_elements(path, page, number):
    links = page_links(page)
    width, height = round(page.rect.width), round(page.rect.height)
    out = []
    for block in page.get_text("dict")["blocks"]:
        for line in block.get("lines", []):
            for span in line["spans"]:
                if not span["text"].strip():
                    continue
                x0, y0, x1, y1 = span["bbox"]
                box = fitz.Rect(span["bbox"])
                metadata = base_metadata(path)
                metadata.update({"font_size": round(span["size"]), "font_family": span["font"],
                                 "font_color": "#%06x" % span["color"],
                                 "coordinates": [round(x0), round(x1), round(y1), round(y0)],
                                 "links": [l["uri"] for l in links if box.intersects(l["from"])],
                                 "layout_width": width, "layout_height": height, "page_number": number})
                out.append({"text": span["text"], "structure": "uncategorized_text", "metadata": metadata})
    return out


def block_elements(path, page, number):
    links = page_links(page)
    width, height = round(page.rect.width), round(page.rect.height)
    out = []
    for block in page.get_text("dict")["blocks"]:
        if block["type"] != 0:
            continue
        styles = {}
        joined = ""
        used = []
        for line in block["lines"]:
            text = ""
            for span in line["spans"]:
                box = fitz.Rect(span["bbox"])
                used += [l["uri"] for l in links if box.intersects(l["from"])]
                text += span["text"]
                key = (round(span["size"]), span["font"], "#%06x" % span["color"])
                styles[key] = styles.get(key, 0) + len(span["text"])
            if joined and not joined[-1].isspace() and not (text and text[0].isspace()):
                joined += " "
            joined += text
        if not joined.strip():
            continue
        ranked = [list(k) for k, _ in sorted(styles.items(), key=lambda item: -item[1])]
        x0, y0, x1, y1 = block["bbox"]
        metadata = base_metadata(path)
        metadata.update({"font_size": ranked[0][0], "font_family": ranked[0][1], "font_color": ranked[0][2],
                         "coordinates": [round(x0), round(x1), round(y1), round(y0)], "links": used,
                         "layout_width": width, "layout_height": height, "page_number": number,
                         "sorted_element_format": ranked})
        out.append({"text": joined.strip(), "structure": "uncategorized_text", "metadata": metadata})
    return out


def main(mode, path):
    before = resident_mib()
    start = time.perf_counter()
    count = 0
    kept = []
    doc = fitz.open(path)
    for number, page in enumerate(doc, 1):
        if mode == "dict":
            page.get_text("dict")
            count += 1
        elif mode == "spans":
            kept += span_elements(path, page, number)
            count = len(kept)
        elif mode == "blocks":
            kept += block_elements(path, page, number)
            count = len(kept)
        else:
            page.get_pixmap(dpi=150).tobytes("png")
            count += 1
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(seconds, count, peak - before)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

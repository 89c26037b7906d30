#!/usr/bin/python3
"""Prints, as one JSON document, what python3-fitz reads of a PDF: per page the size, the rotation
matrix, the text dictionary (boxes, fonts, span texts from the raw characters), the pictures'
digests, the links and the digests of the page pictures at 72 and 150 dpi.

Usage: /usr/bin/python3 fitz_reference.py FILE.pdf
"""
import hashlib
import json
import sys

import fitz


def rect(r):
    return [float(v) for v in r]


def main(path):
    doc = fitz.open(path)
    pages = []
    for page in doc:
        text = page.get_text("dict")
        raw = page.get_text("rawdict")
        blocks = []
        for block, raw_block in zip(text["blocks"], raw["blocks"]):
            item = {"number": block["number"], "type": block["type"], "bbox": rect(block["bbox"])}
            if block["type"] == 1:
                item.update(width=block["width"], height=block["height"], ext=block["ext"],
                            transform=[float(v) for v in block["transform"]], size=len(block["image"]),
                            sha256=hashlib.sha256(block["image"]).hexdigest())
            else:
                lines = []
                for line, raw_line in zip(block["lines"], raw_block["lines"]):
                    spans = []
                    for span, raw_span in zip(line["spans"], raw_line["spans"]):
                        spans.append({"bbox": rect(span["bbox"]), "size": span["size"], "flags": span["flags"],
                                      "font": span["font"], "color": span["color"],
                                      "origin": [float(v) for v in span["origin"]],
                                      "text": "".join(c["c"] for c in raw_span["chars"])})
                    lines.append({"bbox": rect(line["bbox"]), "wmode": line["wmode"], "spans": spans})
                item["lines"] = lines
            blocks.append(item)
        links = [{"from": rect(link["from"]), "uri": link.get("uri", "")} for link in page.get_links()]
        png = {}
        for dpi in (72, 150):
            pixmap = page.get_pixmap(matrix=fitz.Matrix(dpi / 72, dpi / 72))
            png[str(dpi)] = hashlib.sha256(pixmap.tobytes("png")).hexdigest()
        pages.append({"width": page.rect.width, "height": page.rect.height, "rotation": page.rotation,
                      "rotation_matrix": [float(v) for v in page.rotation_matrix], "blocks": blocks,
                      "links": links, "png": png})
    json.dump({"pages": pages}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])

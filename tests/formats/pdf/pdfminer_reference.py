"""Prints, as a JSON list with one entry per PDF named on the command line (all read in one run),
the text containers that pdfminer.six finds on each page with its default layout parameters:
text, box, and each character's text, size and font name.

With --mark-fallbacks first, a character that pdfminer.six takes from the base encoding for a
/Differences glyph name it cannot read is preceded by U+E000 (blanks excepted): it is no reading
of the glyph, and the layout is unchanged by the mark."""
import json
import sys

from pdfminer.encodingdb import EncodingDB, name2unicode
from pdfminer.high_level import extract_pages
from pdfminer.layout import LTChar, LTTextContainer
from pdfminer.pdffont import PDFFont, PDFUnicodeNotDefined
from pdfminer.psparser import PSLiteral

FALLBACK = "\ue000"


def mark_fallbacks():
    read_encoding = EncodingDB.get_encoding.__func__

    def get_encoding(cls, name, diff=None):
        table = read_encoding(cls, name, diff)
        cid = 0
        for x in diff or []:
            if isinstance(x, int):
                cid = x
            elif isinstance(x, PSLiteral):
                try:
                    name2unicode(x.name)
                except (KeyError, ValueError):
                    if cid in table and not table[cid].startswith(FALLBACK) and not table[cid].isspace():
                        table[cid] = FALLBACK + table[cid]
                cid += 1
        return table

    def char_width(self, cid):
        try:
            return self.widths[cid] * self.hscale
        except KeyError:
            try:
                return self.widths[self.to_unichr(cid).replace(FALLBACK, "")] * self.hscale
            except (KeyError, PDFUnicodeNotDefined):
                return self.default_width * self.hscale

    EncodingDB.get_encoding = classmethod(get_encoding)
    PDFFont.char_width = char_width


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


paths = sys.argv[1:]
if paths[:1] == ["--mark-fallbacks"]:
    mark_fallbacks()
    paths = paths[1:]
json.dump([layout(path) for path in paths], sys.stdout)

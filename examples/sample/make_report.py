#!/usr/bin/python3
"""Writes report.pdf, the sample document of scripts/demo (Debian: python3-reportlab): three
pages with a title, numbered sections and subsections, body text, a ruled table, and a running
header and page number on every page. Run from this folder: /usr/bin/python3 make_report.py"""
from reportlab.lib.pagesizes import letter
from reportlab.lib.utils import simpleSplit
from reportlab.pdfgen import canvas

WIDTH, HEIGHT = letter
LEFT, RIGHT = 72, WIDTH - 72

SECTIONS = [
    ("1 Loading", [
        ("1.1 Sources", "A source is a file on disk or an address on the web. The loader that fits "
         "its kind reads it into a flat list of elements: each element holds a piece of text, a "
         "structure name and metadata such as the page number and the position on the page. "
         "Nothing is interpreted yet; the loader only keeps what the file says."),
        ("1.2 Tables", "Ruled tables are found from the lines drawn on a page. Each table becomes "
         "one element whose text is a Markdown rendering and whose metadata keeps the grid of "
         "cells, so later stages can cut it by rows."),
    ]),
    ("2 Parsing", [
        ("2.1 Structure from layout", "The parser reads the fonts and positions that the loader "
         "recorded. Lines that recur near the top or bottom of most pages become headers and "
         "footers, large or bold styles become the title and the headings, and everything else "
         "becomes paragraphs. Small text low on a page becomes a footnote."),
    ]),
    ("3 Chunking", [
        ("3.1 Heading-aware pieces", "The chunker renders the parsed elements with their heading "
         "marks, splits the text into pieces of about eighteen hundred characters with some "
         "overlap, and records for every piece the title and headings it falls under. Tables are "
         "cut by whole rows."),
        ("3.2 Identity", "Every chunk carries the file id, its own chunk id and links to its "
         "neighbours, so that a reader can walk from one chunk to the next."),
    ]),
    ("4 Indexing", [
        ("4.1 Writing and reading back", "The indexer embeds each chunk and writes it to the vector "
         "store, replacing what the file had before. Reading a file back lists its chunks page by "
         "page in chunk order."),
    ]),
]

TABLE = [
    ("Stage", "Input", "Output"),
    ("load", "file", "elements"),
    ("parse", "elements", "structured elements"),
    ("chunk", "structured elements", "chunks"),
    ("index", "chunks", "stored records"),
]


class Writer:
    def __init__(self, path):
        self.c = canvas.Canvas(path, pagesize=letter, pageCompression=1, invariant=1)
        self.c.setTitle("Ingestion Field Guide")
        self.page = 0
        self.new_page()

    def new_page(self):
        if self.page:
            self.c.showPage()
        self.page += 1
        self.c.setFont("Helvetica", 9)
        self.c.drawString(LEFT, HEIGHT - 36, "Ingestion Field Guide")
        self.c.drawString(RIGHT - 40, 36, "Page %d" % self.page)
        self.y = HEIGHT - 90

    def room(self, needed):
        if self.y - needed < 90:
            self.new_page()

    def line(self, text, font, size, gap):
        self.room(size + gap)
        self.c.setFont(font, size)
        self.c.drawString(LEFT, self.y, text)
        self.y -= size + gap

    def paragraph(self, text):
        for line in simpleSplit(text, "Times-Roman", 11, RIGHT - LEFT):
            self.line(line, "Times-Roman", 11, 3)
        self.y -= 10

    def table(self, rows):
        widths = [90, 150, 170]
        height = 20
        self.room(height * len(rows) + 20)
        top = self.y + 14
        for r, row in enumerate(rows):
            x = LEFT
            for text, width in zip(row, widths):
                self.c.setFont("Helvetica-Bold" if r == 0 else "Times-Roman", 10)
                self.c.drawString(x + 4, top - height * r - 14, text)
                x += width
        bottom = top - height * len(rows)
        self.c.setLineWidth(0.6)
        for r in range(len(rows) + 1):
            self.c.line(LEFT, top - height * r, LEFT + sum(widths), top - height * r)
        x = LEFT
        for width in [0] + widths:
            x += width
            self.c.line(x, top, x, bottom)
        self.y = bottom - 24

    def save(self):
        self.c.save()


def main():
    w = Writer("report.pdf")
    w.line("Ingestion Field Guide", "Helvetica-Bold", 22, 18)
    w.paragraph("This guide follows one document through the four stages of ingestion: loading, "
                "parsing, chunking and indexing. Each section says what a stage takes, what it "
                "gives, and what a reader of the results can check.")
    for number, (heading, subsections) in enumerate(SECTIONS):
        w.line(heading, "Helvetica-Bold", 16, 10)
        for subheading, body in subsections:
            w.line(subheading, "Helvetica-Bold", 13, 8)
            w.paragraph(body)
            w.paragraph(body.replace("The ", "In short, the ", 1))
        if number == 0:
            w.paragraph("The stages and what flows between them:")
            w.table(TABLE)
    w.save()


if __name__ == "__main__":
    main()

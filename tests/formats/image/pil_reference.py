#!/usr/bin/python3
"""Writes small pictures into DIR and prints, as JSON, what python3-pil and numpy make of them:
the mode, whether PNG and JPEG saves succeed, the grey "L" values, RGB values of CMYK pictures,
RGBA pictures pasted over white, and the grey values' standard deviation.

Usage: /usr/bin/python3 pil_reference.py DIR
"""
import io
import json
import os
import sys

import numpy
from PIL import Image


def pattern(mode, size=(7, 5)):
    image = Image.new(mode, size)
    bands = len(mode) if mode not in ("L", "P", "1") else 1
    for x in range(size[0]):
        for y in range(size[1]):
            values = tuple((37 * x + 53 * y + 91 * b) % 256 for b in range(bands))
            image.putpixel((x, y), values if bands > 1 else values[0])
    return image


def saves(image, fmt):
    try:
        image.save(io.BytesIO(), fmt)
        return True
    except Exception:
        return False


def main(folder):
    pictures = {
        "rgb.png": (pattern("RGB"), "PNG"),
        "rgba.png": (pattern("RGBA"), "PNG"),
        "grey.png": (pattern("L"), "PNG"),
        "la.png": (pattern("LA"), "PNG"),
        "palette.png": (pattern("RGB").convert("P"), "PNG"),
        "cmyk.tiff": (pattern("CMYK"), "TIFF"),
        "cmyk.jpg": (pattern("CMYK"), "JPEG"),
        "grey.jpg": (pattern("L"), "JPEG"),
        "rgba.webp": (pattern("RGBA"), "WEBP"),
        "flat.png": (Image.new("RGB", (9, 4), (120, 130, 140)), "PNG"),
        "rgb.bmp": (pattern("RGB"), "BMP"),
        "palette.bmp": (pattern("RGB").convert("P"), "BMP"),
        "grey.pgm": (pattern("L"), "PPM"),
        "rgb.ppm": (pattern("RGB"), "PPM"),
        "rgb.jp2": (pattern("RGB"), "JPEG2000"),
        "grey.j2k": (pattern("L"), "JPEG2000"),
    }
    out = {}
    for name, (image, fmt) in pictures.items():
        path = os.path.join(folder, name)
        image.save(path, fmt, **({"lossless": True} if fmt == "WEBP" else {}))
        opened = Image.open(path)
        opened.load()
        grey = numpy.array(opened.convert("L"))
        item = {"mode": opened.mode, "png": saves(opened, "PNG"), "jpeg": saves(opened, "JPEG"),
                "grey": [int(v) for v in grey.flatten()], "std": float(numpy.std(grey))}
        if opened.mode == "CMYK" and not name.endswith(".jpg"):
            item["rgb"] = [v for pixel in opened.convert("RGB").getdata() for v in pixel]
        if opened.mode == "RGBA":
            white = Image.new("RGB", opened.size, (255, 255, 255))
            white.paste(opened, mask=opened.split()[3])
            item["flat"] = [v for pixel in white.getdata() for v in pixel]
        out[name] = item
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])

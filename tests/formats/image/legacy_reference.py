#!/usr/bin/python3
"""Writes ICO, TGA, PCX and XBM pictures of several kinds into DIR with python3-pil and prints,
as JSON, what it decodes from each: the mode our decoders give (1-bit as L, palettes as RGB),
the size and the pixels in that mode as hexadecimal, and its own mode ("header_mode").

Usage: /usr/bin/python3 legacy_reference.py DIR
"""
import json
import os
import sys

from PIL import Image


def pattern(mode, size=(13, 7)):
    image = Image.new("RGBA", size)
    for x in range(size[0]):
        for y in range(size[1]):
            image.putpixel((x, y), ((37 * x + 11 * y) % 256, (53 * y + 7 * x) % 256, (91 + 29 * x * y) % 256,
                                    255 if (x + y) % 3 else (x * 40) % 256))
    if mode == "RGBA":
        return image
    if mode == "P":
        return image.convert("RGB").quantize(16)
    return image.convert(mode)


def main(folder):
    pictures = {
        "rgb.tga": (pattern("RGB"), {}),
        "rgb-rle.tga": (pattern("RGB"), {"compression": "tga_rle"}),
        "rgba.tga": (pattern("RGBA"), {}),
        "grey-rle.tga": (pattern("L"), {"compression": "tga_rle"}),
        "palette.tga": (pattern("P"), {}),
        "rgb.pcx": (pattern("RGB"), {}),
        "grey.pcx": (pattern("L"), {}),
        "palette.pcx": (pattern("P"), {}),
        "bits.pcx": (pattern("1"), {}),
        "bits.xbm": (pattern("1"), {}),
        "png.ico": (pattern("RGBA"), {"sizes": [(13, 7)]}),
        "bmp.ico": (pattern("RGBA"), {"sizes": [(13, 7)], "bitmap_format": "bmp"}),
        "bmp-rgb.ico": (pattern("RGB"), {"sizes": [(13, 7)], "bitmap_format": "bmp"}),
    }
    out = {}
    for name, (image, options) in pictures.items():
        image.save(os.path.join(folder, name), **options)
        read = Image.open(os.path.join(folder, name))
        read.load()
        mode = {"1": "L", "P": "RGB"}.get(read.mode, read.mode)
        out[name] = {"header_mode": read.mode, "mode": mode, "size": list(read.size),
                     "pixels": read.convert(mode).tobytes().hex()}
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/python3
"""Writes edge-case pictures into DIR and prints, as JSON, what python3-pil makes of each: whether
it opens and decodes ("opens"), its size, and for some its mode and the pixels as hexadecimal in the mode our
decoders give ("1" as L, "P" as RGB). For MPO files, whether each frame decodes ("frames").

Run-length bitmaps whose codes do not reach every pixel, and pictures with bytes the reader
skips: a byte after PNM pixels, a stray byte between JPEG segments, an 8-bit PCX without its
palette marker, an icon whose PNG entry is larger than its directory says.

Usage: /usr/bin/python3 edge_reference.py DIR
"""
import io
import json
import os
import struct
import sys
import warnings

from PIL import Image

warnings.simplefilter("ignore")  # the bomb warning at 13000 x 13000, the icon's size warning


def pattern(mode, size=(5, 3)):
    image = Image.new("RGB", size)
    image.putdata([((37 * x + 11 * y) % 256, (53 * y + 7 * x) % 256, (91 + 29 * x * y) % 256)
                   for y in range(size[1]) for x in range(size[0])])
    return image.convert(mode)


def saved(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def bmp(width, height, bpp, compression, data, colours=16):
    """A bitmap with a grey palette of `colours` entries and `data` as its pixel data."""
    palette = b"".join(bytes((i * 255 // (colours - 1),) * 3 + (0,)) for i in range(colours))
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression, len(data), 2835, 2835, colours, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def jpeg_with_stray_byte():
    jpeg = saved(pattern("RGB"), "JPEG")
    at = jpeg.find(b"\xff\xc0")
    return jpeg[:at] + b"\x2a" + jpeg[at:]


def icon_with_larger_png():
    png = saved(pattern("RGB", (32, 32)), "PNG")
    return b"\0\0\1\0\1\0" + bytes((16, 16, 0, 0)) + struct.pack("<HHII", 1, 32, len(png), 22) + png


def mpo_damaged(kind):
    """A two-picture MPO (64 x 48 each) with picture 1 or 2 damaged, keeping every offset."""
    first, second = pattern("RGB", (64, 48)), pattern("RGB", (64, 48)).transpose(Image.FLIP_LEFT_RIGHT)
    data = bytearray(saved(first, "MPO", save_all=True, append_images=[second]))
    second_start = data.find(b"\xff\xd9\xff\xd8") + 2
    if kind == "unknown-marker":
        # Two bytes in the middle of picture 2's coded data become a marker no decoder knows.
        scan = data.find(b"\xff\xda", second_start)
        middle = (scan + len(data)) // 2
        data[middle:middle + 2] = b"\xff\x89"
    else:
        # Picture 1 loses its end marker: its coded data runs into picture 2's start.
        data[second_start - 2:second_start] = b"\0\0"
    return bytes(data)


def pictures():
    return {
        # 1.3 KB of runs for 169 million pixels.
        "rle8-claims.bmp": bmp(13000, 13000, 8, 1, b"\xff\x07" * 620 + b"\x00\x01"),
        "rle4-claims.bmp": bmp(13000, 13000, 4, 2, b"\xff\x37" * 620 + b"\x00\x01"),
        "rle8-early-end.bmp": bmp(4, 2, 8, 1, b"\x04\x05\x00\x00\x00\x01"),
        "rle8.bmp": bmp(4, 3, 8, 1, b"\x04\x05\x00\x00\x02\x09\x00\x00\x00\x04\x01\x02\x0e\x03\x00\x01"),
        "rle4.bmp": bmp(5, 2, 4, 2, b"\x05\x1e\x00\x00\x03\x77\x00\x00\x00\x01"),
        "extra.ppm": saved(pattern("RGB"), "PPM") + b"\x07",
        "extra.pgm": saved(pattern("L"), "PPM") + b"\x07",
        "extra.pbm": saved(pattern("1"), "PPM") + b"\x07",
        "stray.jpg": jpeg_with_stray_byte(),
        "no-marker.pcx": saved(pattern("L", (40, 30)), "PCX")[:-769],
        "larger-png.ico": icon_with_larger_png(),
        "unknown-marker.mpo": mpo_damaged("unknown-marker"),
        "runs-on.mpo": mpo_damaged("runs-on"),
    }


def read(path, with_mode, with_pixels):
    try:
        image = Image.open(path)
        if image.format == "MPO":
            frames = []
            for i in range(image.n_frames):
                try:
                    image.seek(i)
                    image.load()
                    frames.append(True)
                except Exception:
                    frames.append(False)
            return {"opens": True, "frames": frames}
        image.load()
    except Exception as error:
        return {"opens": False, "error": str(error)}
    out = {"opens": True, "size": list(image.size)}
    if with_mode:
        out["mode"] = image.mode
    if with_pixels:
        mode = {"1": "L", "P": "RGB"}.get(image.mode, image.mode)
        out["pixels"] = image.convert(mode).tobytes().hex()
    return out


def main(folder):
    out = {}
    for name, data in pictures().items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        # JPEG decoders may round differently, and MuPDF expands palettes its own way (a grey
        # palette is "L" to the reference, "P" to the header's reading).
        out[name] = read(path, not name.endswith(".bmp"), not name.endswith((".jpg", ".bmp")))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])

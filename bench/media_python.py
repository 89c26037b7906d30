#!/usr/bin/env python3
# The Python yardsticks of bench_media, run by it with /usr/bin/python3. Each command prints one
# JSON line {"seconds": ..., ...}: the time of the work alone, without the interpreter's start
# and imports.
#   convert FILE       the video-to-audio path: GStreamer decode (python3-gst-1.0), numpy,
#                      resample_poly to 16 kHz, peak scaling, WAV through python3-soundfile
#   resample SECONDS   resample_poly alone on SECONDS of a 44.1 kHz tone to 16 kHz
#   images FILE...     the image loader's steps with python3-pil on each file: read, open,
#                      n_frames, seek and save every frame of a multi-frame file, Base64
#   make-images DIR    writes the image inputs (icons, photos, GIF, TIFF, WebP) into DIR
#   normalize FILE     the image loader's and the normalising parser's steps on one picture:
#                      read, Base64, decode the Base64, open, write as PNG, Base64
#   make-exif-jpeg PATH  writes a 16x16 JPEG carrying 100 MB of Exif segments
import base64
import io
import json
import os
import sys
import time

import numpy as np


def report(seconds, **extra):
    print(json.dumps({"seconds": seconds, **extra}), flush=True)


def convert(path):
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    import soundfile as sf
    from scipy.signal import resample_poly

    Gst.init(None)
    start = time.perf_counter()
    location = path.replace("\\", "\\\\").replace('"', '\\"')
    pipeline = Gst.parse_launch(
        f'filesrc location="{location}" ! decodebin ! audioconvert ! '
        "audio/x-raw,format=S16LE,channels=1 ! appsink name=sink emit-signals=true sync=false "
        "max-buffers=1000 drop=false")
    sink = pipeline.get_by_name("sink")
    chunks, rate = [], [None]

    def on_sample(s):
        sample = s.emit("pull-sample")
        if rate[0] is None:
            rate[0] = sample.get_caps().get_structure(0).get_value("rate")
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        if ok:
            chunks.append(np.frombuffer(info.data, dtype=np.int16).copy())
            buf.unmap(info)
        return Gst.FlowReturn.OK

    sink.connect("new-sample", on_sample)
    pipeline.set_state(Gst.State.PLAYING)
    bus = pipeline.get_bus()
    msg = bus.timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.ERROR | Gst.MessageType.EOS)
    pipeline.set_state(Gst.State.NULL)
    if msg.type == Gst.MessageType.ERROR:
        raise RuntimeError(msg.parse_error()[0].message)
    audio = np.concatenate(chunks).astype(np.float32) / 32768.0
    audio = resample_poly(audio, 16000, rate[0])
    peak = np.max(np.abs(audio))
    if peak > 0:
        audio = audio / peak * 0.95
    out = io.BytesIO()
    sf.write(out, audio, 16000, format="WAV", subtype="PCM_16")
    report(time.perf_counter() - start, bytes=len(out.getvalue()))


def resample(seconds):
    from scipy.signal import resample_poly
    x = (0.5 * np.sin(2 * np.pi * 440 * np.arange(int(44100 * seconds)) / 44100)).astype(np.float32)
    start = time.perf_counter()
    resample_poly(x, 16000, 44100)
    report(time.perf_counter() - start)


def images(paths):
    from PIL import Image
    frames = 0
    start = time.perf_counter()
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        with Image.open(io.BytesIO(data)) as img:
            n = getattr(img, "n_frames", 1)
            if n > 1:
                for i in range(n):
                    img.seek(i)
                    out = io.BytesIO()
                    img.save(out, format=img.format or "PNG")
                    base64.b64encode(out.getvalue()).decode("ascii")
            else:
                base64.b64encode(data).decode("ascii")
            frames += n
    report(time.perf_counter() - start, frames=frames)


def make_images(folder):
    from PIL import Image, ImageDraw
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(7)

    def picture(w, h, i):
        # Smooth gradients with a moving disc and a little noise: compresses like a photo.
        y, x = np.mgrid[0:h, 0:w]
        r = (x * 255 // max(w - 1, 1) + i * 7) % 256
        g = (y * 255 // max(h - 1, 1) + i * 3) % 256
        b = ((x + y) * 127 // max(w + h, 1) + i * 11) % 256
        arr = np.stack([r, g, b], axis=-1).astype(np.int16)
        arr += rng.integers(-12, 13, size=arr.shape, dtype=np.int16)
        img = Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGB")
        d = ImageDraw.Draw(img)
        cx, cy, rad = (i * 37) % w, (i * 23) % h, max(4, min(w, h) // 6)
        d.ellipse([cx - rad, cy - rad, cx + rad, cy + rad], fill=(250, 240, 20))
        return img

    for i in range(200):
        picture(32, 32, i).save(os.path.join(folder, f"icon-{i:03}.png"))
    for i in range(4):
        picture(4000, 3000, i).save(os.path.join(folder, f"photo-{i}.jpg"), quality=90)
    gif = [picture(320, 240, i).convert("P", palette=Image.ADAPTIVE) for i in range(100)]
    gif[0].save(os.path.join(folder, "anim-100.gif"), save_all=True, append_images=gif[1:], duration=40, loop=0)
    tif = [picture(1024, 768, i) for i in range(20)]
    tif[0].save(os.path.join(folder, "scan-20.tiff"), save_all=True, append_images=tif[1:], compression="tiff_deflate")
    webp = [picture(320, 240, i) for i in range(50)]
    webp[0].save(os.path.join(folder, "anim-50.webp"), save_all=True, append_images=webp[1:], duration=40, quality=80)


def normalize(path):
    from PIL import Image
    start = time.perf_counter()
    with open(path, "rb") as f:
        text = base64.b64encode(f.read()).decode("ascii")
    with Image.open(io.BytesIO(base64.b64decode(text))) as img:
        out = io.BytesIO()
        img.save(out, format="PNG")
    base64.b64encode(out.getvalue()).decode("ascii")
    report(time.perf_counter() - start)


def make_exif_jpeg(path):
    import struct
    from PIL import Image
    picture = io.BytesIO()
    Image.new("RGB", (16, 16), (200, 30, 30)).save(picture, "JPEG")
    jpeg = picture.getvalue()
    # APP1 segments of the largest size, each an Exif header and zeros.
    body = b"Exif\0\0MM\0*" + struct.pack(">I", 8) + bytes(65533 - 2 - 14)
    segment = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    with open(path, "wb") as f:
        f.write(jpeg[:2] + segment * (100_000_000 // len(segment)) + jpeg[2:])


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "convert":
        convert(args[0])
    elif command == "resample":
        resample(float(args[0]))
    elif command == "images":
        images(args)
    elif command == "make-images":
        make_images(args[0])
    elif command == "normalize":
        normalize(args[0])
    elif command == "make-exif-jpeg":
        make_exif_jpeg(args[0])
    else:
        sys.exit(f"unknown command {command}")

#!/usr/bin/python3
"""The same size search written plainly on Pillow: open, first frame, flatten onto white,
then encode at 85, -8 above the window (floor 10), +5 below it (ceiling 95), until an encoding
lands in 50-80 KB or 20 encodings are made; write that encoding over the file.

usage: pillow_compress.py <scratch-folder> <file>...
Prints "<file name> <seconds> <bytes written>" per file; copies are made first (not timed).
"""
import io
import os
import shutil
import sys
import time

from PIL import Image


def flatten(im):
    im.seek(0)
    if im.mode == "P":
        im = im.convert("RGBA")
    if im.mode in ("RGBA", "LA"):
        bg = Image.new("RGB", im.size, (255, 255, 255))
        bg.paste(im, (0, 0), im.split()[-1])
        return bg
    return im.convert("RGB")


def compress(path, tmin=50, tmax=80):
    with Image.open(path) as im:
        img = flatten(im)
    quality, count = 85, 0
    while True:
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=quality, optimize=True)
        count += 1
        size = buf.tell() / 1024
        if tmin <= size <= tmax:
            break
        quality = max(10, quality - 8) if size > tmax else min(95, quality + 5)
        if count >= 20:
            break
    with open(path, "wb") as f:
        f.write(buf.getvalue())


def main():
    scratch = sys.argv[1]
    for src in sys.argv[2:]:
        copy = os.path.join(scratch, os.path.basename(src))
        shutil.copyfile(src, copy)
        t0 = time.perf_counter()
        compress(copy)
        t1 = time.perf_counter()
        print(f"{os.path.basename(src)} {t1 - t0:.6f} {os.path.getsize(copy)}", flush=True)
        os.remove(copy)


if __name__ == "__main__":
    main()

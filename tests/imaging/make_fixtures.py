#!/usr/bin/python3
"""Writes the small images under data/ that the imaging tests decode.

Made with Pillow (a hand-written PNG encoder for 16-bit colour, which Pillow cannot write,
the vips command for HEIC and AVIF, and libheif for a HEIC with a transform box), so that the tests check our decoding and flattening
against other encoders' files.
Every colour region is a whole 16x16 block, the JPEG's MCU with 4:2:0 chroma, so that the
decoded output reproduces each block's colour to within a few levels.

Run: /usr/bin/python3 tests/imaging/make_fixtures.py
"""
import os
import struct
import subprocess
import zlib

from PIL import Image

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
B = 16  # block size


def blocks(mode, colours, size=B):
    """An image of len(colours) square blocks side by side."""
    im = Image.new(mode, (size * len(colours), size))
    for i, c in enumerate(colours):
        im.paste(c, (i * size, 0, (i + 1) * size, size))
    return im


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def write_png16(path, colours, channels):
    """A 16-bit PNG (colour type 2 or 6) of blocks, each colour given as 16-bit samples."""
    w, h = B * len(colours), B
    ctype = {3: 2, 4: 6}[channels]
    rows = bytearray()
    for _ in range(h):
        rows.append(0)
        for c in colours:
            rows += struct.pack(">" + "H" * channels, *c) * B
    data = (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, ctype, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def write_bomb(path, width, height):
    """A valid 1-bit PNG whose canvas is far larger than its file: all-zero rows deflate
    about a thousandfold."""
    row = b"\x00" * (1 + (width + 7) // 8)
    z = zlib.compressobj(9)
    idat = b"".join(z.compress(row) for _ in range(height)) + z.flush()
    data = (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0))
            + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def main():
    os.makedirs(HERE, exist_ok=True)
    p = lambda name: os.path.join(HERE, name)

    # RGBA: opaque red, fully transparent green, half-transparent blue (alpha 128), opaque black.
    blocks("RGBA", [(255, 0, 0, 255), (0, 255, 0, 0), (0, 0, 255, 128), (0, 0, 0, 255)]
           ).save(p("rgba.png"))
    # Grey + alpha: opaque grey 100, transparent black, black at alpha 128.
    blocks("LA", [(100, 255), (0, 0), (0, 128)]).save(p("la.png"))
    # Palette: red, a transparent index, blue with alpha 128 (tRNS holds per-entry alpha).
    pal = blocks("P", [0, 1, 2])
    pal.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255] + [0] * (253 * 3))
    pal.save(p("palette_trns.png"), transparency=bytes([255, 0, 128]))
    # Palette of 4 bits a pixel, no transparency: red, green, blue.
    pal4 = blocks("P", [0, 1, 2])
    pal4.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255])
    pal4.save(p("palette4.png"), bits=4)
    # Plain grey and CMYK, no alpha: converted straight to RGB.
    blocks("L", [30, 200]).save(p("grey.png"))
    blocks("CMYK", [(0, 0, 0, 0), (0, 0, 0, 255), (255, 0, 0, 0)]).save(
        p("cmyk.jpg"), quality=95)
    # 16 bits a sample: RGB and RGBA (opaque red, transparent, half-transparent blue).
    write_png16(p("rgb16.png"), [(65535, 0, 0), (0, 32896, 65535)], 3)
    write_png16(p("rgba16.png"), [(65535, 0, 0, 65535), (0, 65535, 0, 0),
                                  (0, 0, 65535, 32896)], 4)
    blocks("I;16", [0x8080]).save(p("grey16.png"))
    # Animated: the first frame is red and transparent (GIF) or red (WebP); the second blue.
    gif = [blocks("P", [0, 2]), blocks("P", [1, 1])]
    for f in gif:
        f.putpalette([255, 0, 0, 0, 0, 255, 0, 255, 0] + [0] * (253 * 3))
    gif[0].save(p("anim.gif"), save_all=True, append_images=gif[1:], duration=100, loop=0,
                transparency=2, disposal=2, optimize=False)
    frames = [blocks("RGB", [(255, 0, 0)] * 2), blocks("RGB", [(0, 0, 255)] * 2)]
    frames[0].save(p("anim.webp"), save_all=True, append_images=frames[1:], duration=100,
                   loop=0, lossless=True)
    # Formats reached only by conversion.
    blocks("RGB", [(255, 0, 0), (0, 0, 255)]).save(p("rgb.bmp"))
    blocks("RGB", [(255, 0, 0), (0, 0, 255)]).save(p("rgb.tiff"), compression="tiff_lzw")
    blocks("RGBA", [(255, 0, 0, 255), (0, 0, 0, 0)]).save(p("rgba.webp"), lossless=True)
    # CIELAB TIFF, which libvips reads as packed (coded) Lab: greys, whose Lab values every
    # conversion agrees on.
    blocks("RGB", [(60, 60, 60), (160, 160, 160)]).save(p("grey_lab.png"))
    subprocess.run(["vips", "colourspace", p("grey_lab.png"), p("lab.v"), "lab"], check=True)
    subprocess.run(["vips", "Lab2LabQ", p("lab.v"), p("labq.v")], check=True)
    subprocess.run(["vips", "tiffsave", p("labq.v"), p("lab.tiff")], check=True)
    for name in ("grey_lab.png", "lab.v", "labq.v"):
        os.remove(p(name))
    # HEIF containers (HEVC and AV1), encoded by libheif through the vips command.
    for name in ("rgb.heic", "rgb.avif"):
        subprocess.run(["vips", "copy", p("rgb.tiff"), p(name) + "[lossless]"], check=True)
    # A camera photo stored sideways: EXIF orientation 6 (rotate 90 degrees clockwise to view).
    ph = blocks("RGB", [(0, 128, 0), (128, 0, 0)])
    exif = ph.getexif()
    exif[0x0112] = 6
    ph.save(p("orientation6.jpg"), quality=95, exif=exif.tobytes())
    # The same photo from a phone as HEIC: a transform box turns it, and the EXIF says 6 too.
    ph.save(p("sideways.ppm"))
    tool = p("make_heic_orientation")
    source = os.path.join(os.path.dirname(HERE), "make_heic_orientation.c")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libheif"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-o", tool, source] + flags, check=True)
    subprocess.run([tool, p("sideways.ppm"), p("orientation6.heic")], check=True)
    os.remove(tool)
    os.remove(p("sideways.ppm"))
    # 14000 x 14000 = 196 megapixels in a few kilobytes.
    write_bomb(p("bomb.png"), 14000, 14000)


if __name__ == "__main__":
    main()

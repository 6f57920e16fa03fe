#!/usr/bin/python3
"""Writes the benchmark's image set into a folder: deterministic, about 20 images from 0.3 to
24 megapixels. Photo-like JPEGs (ImageMagick plasma, scaled, with sensor-like noise), flat
graphics, PNG with alpha, grey + alpha, GIF. For each GIF a lossless PNG twin of its pixels is
written as <name>.twin.png for the limit program, which decodes only JPEG and PNG.

usage: make_set.py <folder>
"""
import os
import subprocess
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

CONVERT = "/usr/bin/convert"


def plasma(folder, seed, w, h):
    path = os.path.join(folder, f"plasma{seed}.png")
    subprocess.run([CONVERT, "-seed", str(seed), "-size", f"{w}x{h}", "plasma:fractal",
                    "-blur", "0x1", path], check=True)
    im = Image.open(path).convert("RGB")
    os.remove(path)
    return im


def noisy(base, w, h, sigma):
    """Scaled up to w x h with independent noise per channel, like a camera sensor."""
    im = base.resize((w, h), Image.BICUBIC)
    if sigma > 0:
        noise = Image.merge("RGB", [Image.effect_noise((w, h), sigma) for _ in range(3)])
        im = ImageChops.add(im, noise, scale=1.0, offset=-128)
    return im


def graphic(w, h, seed):
    im = Image.new("RGB", (w, h), (250, 250, 250))
    d = ImageDraw.Draw(im)
    for i in range(12):
        x, y = (seed * 37 + i * 97) % w, (seed * 53 + i * 61) % h
        colour = ((i * 40) % 256, (i * 90 + 60) % 256, (i * 150 + 30) % 256)
        d.rectangle([x, y, x + w // 6, y + h // 8], fill=colour)
        d.ellipse([w - x - w // 10, y, w - x, y + h // 10], outline=(0, 0, 0), width=3)
    for i in range(0, h, max(h // 20, 1)):
        d.text((10, i), f"SKU-{seed:03d}-{i:05d}  product label text", fill=(20, 20, 20))
    return im


def logo(w, h):
    im = Image.new("RGB", (w, h), (255, 255, 255))
    d = ImageDraw.Draw(im)
    d.ellipse([w // 4, h // 4, w * 3 // 4, h * 3 // 4], fill=(200, 30, 40))
    d.rectangle([w // 3, h // 3, w * 2 // 3, h * 2 // 3], fill=(255, 255, 255))
    d.polygon([(w // 2, h // 8), (w * 7 // 8, h // 2), (w // 2, h * 7 // 8)], outline=(20, 20, 90))
    return im


def cutout(photo):
    """A product on a transparent background: an ellipse of the photo, soft edge."""
    w, h = photo.size
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).ellipse([w // 8, h // 8, w * 7 // 8, h * 7 // 8], fill=255)
    mask = mask.filter(ImageFilter.GaussianBlur(max(w // 200, 1)))
    out = photo.convert("RGBA")
    out.putalpha(mask)
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    bases = [plasma(folder, s, 1000, 750) for s in (3, 7, 11)]

    photos = [  # name, width, height, base, noise sigma
        ("photo_0.3mp.jpg", 640, 480, 0, 6),
        ("photo_0.8mp.jpg", 1024, 768, 1, 4),
        ("photo_1.2mp.jpg", 1280, 960, 2, 10),
        ("photo_1.9mp.jpg", 1600, 1200, 0, 2),
        ("photo_3mp.jpg", 2000, 1500, 1, 8),
        ("photo_4.3mp.jpg", 2400, 1800, 2, 3),
        ("photo_6mp.jpg", 3000, 2000, 0, 18),
        ("photo_8mp.jpg", 3264, 2448, 1, 14),
        ("photo_12mp.jpg", 4000, 3000, 2, 8),
        ("photo_16mp.jpg", 4608, 3456, 0, 4),
        ("photo_24mp.jpg", 6000, 4000, 1, 10),
    ]
    for name, w, h, b, sigma in photos:
        noisy(bases[b], w, h, sigma).save(p(name), quality=90)

    # Graphics with text land in the window; flat logos and a small product on white stay
    # below it even at quality 95.
    graphic(1920, 1080, 2).save(p("graphic_2mp.png"))
    graphic(1200, 1200, 3).save(p("graphic_1.4mp.jpg"), quality=92)
    logo(640, 480).save(p("logo_0.3mp.png"))
    product = Image.new("RGB", (1000, 1000), (255, 255, 255))
    product.paste(noisy(bases[2], 300, 400, 2), (350, 300))
    product.save(p("product_1mp.jpg"), quality=92)
    cutout(noisy(bases[0], 1000, 1000, 3)).save(p("cutout_1mp.png"))
    cutout(noisy(bases[2], 2000, 2000, 6)).save(p("cutout_4mp.png"))
    grey = cutout(noisy(bases[1], 1200, 900, 4)).convert("LA")
    grey.save(p("grey_alpha_1.1mp.png"))
    for name, im in (("plasma_0.4mp.gif", noisy(bases[2], 700, 560, 0)),
                     ("logo_0.5mp.gif", logo(800, 600))):
        pal = im.quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        pal.save(p(name))
        Image.open(p(name)).convert("RGB").save(p(name) + ".twin.png")


if __name__ == "__main__":
    main()

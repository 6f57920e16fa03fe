"""Writes hostile images and workbooks into a folder, one file per case.

Usage: make_bad_inputs.py FOLDER [--big]

Images: for each decoded format a truncated and a corrupted copy of a small real image, and
canvases declaring far more pixels than the program decodes. Workbooks: sheets that inflate to
gigabytes (with honest and with lying sizes in the zip directory) and XML entity expansion.
--big adds the slow cases that only the reliability script runs, named largest_*: the largest
inputs still accepted (a canvas just under the pixel limit, a sheet of nearly 2 GB), which are
decoded or read in full.
Prints one line per file: "<kind> <name>" (kind: image or table).
"""

import io
import os
import struct
import sys
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGING_DATA = os.path.join(HERE, "..", "imaging", "data")


def png_chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))


def png_canvas(width, height, rows):
    """A 1-bit grey PNG; `rows` of all-zero scanlines are really deflated into IDAT."""
    row = b"\x00" * (1 + (width + 7) // 8)
    z = zlib.compressobj(9)
    idat = b"".join(z.compress(row) for _ in range(rows)) + z.flush()
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0))
            + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))


def photo(fmt, **opts):
    """A 64x48 image with detail in every region, so that every part of the file matters."""
    img = Image.new("RGB", (64, 48))
    img.putdata([((x * 4) % 256, (y * 5) % 256, (x * y) % 256) for y in range(48)
                 for x in range(64)])
    buf = io.BytesIO()
    img.save(buf, fmt, **opts)
    return buf.getvalue()


def corrupt(data):
    """The second half overwritten by bytes that no encoder would write there."""
    half = len(data) // 2
    noise = bytes((i * 151 + 89) % 256 for i in range(len(data) - half))
    return data[:half] + noise


def sources():
    out = {
        "jpeg": (photo("JPEG", quality=90), "jpg"),
        "png": (photo("PNG"), "png"),
        "gif": (photo("GIF"), "gif"),
        "webp": (photo("WEBP", quality=90), "webp"),
        "bmp": (photo("BMP"), "bmp"),
        "tiff": (photo("TIFF", compression="tiff_deflate"), "tiff"),
    }
    for name, ext in (("rgb.heic", "heic"), ("rgb.avif", "avif")):
        with open(os.path.join(IMAGING_DATA, name), "rb") as f:
            out[ext] = (f.read(), ext)
    return out


def huge_canvases():
    """Tiny files whose headers declare giant canvases, in several formats."""
    jpeg = bytearray(photo("JPEG"))
    sof = jpeg.index(b"\xff\xc0")
    struct.pack_into(">HH", jpeg, sof + 5, 65000, 65000)  # height, width
    gif = bytearray(photo("GIF"))
    struct.pack_into("<HH", gif, 6, 65535, 65535)  # logical screen
    desc = gif.index(b"\x2c", 13 + 3 * 256 if gif[10] & 0x80 else 13)
    struct.pack_into("<HH", gif, desc + 5, 65535, 65535)  # the frame itself
    bmp = bytearray(photo("BMP"))
    struct.pack_into("<ii", bmp, 18, 60000, 60000)
    return {
        "bomb_50000x50000.png": png_canvas(50000, 50000, 2000),
        "bomb_65000x65000.jpg": bytes(jpeg),
        "bomb_65535x65535.gif": bytes(gif),
        "bomb_60000x60000.bmp": bytes(bmp),
    }


# --- workbooks -------------------------------------------------------------------------------

CONTENT_TYPES = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
</Types>"""
ROOT_RELS = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
</Relationships>"""
WORKBOOK = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>"""
WORKBOOK_RELS = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>
</Relationships>"""
SHEET_HEAD = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              b'<sheetData>')
SHEET_TAIL = b"</sheetData></worksheet>"


def inline_row(n, url, sku):
    return (b'<row r="%d"><c r="A%d" t="inlineStr"><is><t>%s</t></is></c>'
            b'<c r="B%d" t="inlineStr"><is><t>%s</t></is></c></row>' % (n, n, url, n, sku))


class Member:
    """One stored part: its bytes already deflated (raw), with the sizes the directory gives."""

    def __init__(self, name, deflated, crc, size, declared=None):
        self.name = name.encode()
        self.deflated = deflated
        self.crc = crc
        self.size = size if declared is None else declared


def plain(name, data):
    z = zlib.compressobj(6, zlib.DEFLATED, -15)
    return Member(name, z.compress(data) + z.flush(), zlib.crc32(data), len(data))


def repeated(name, head, chunk, count, tail, declared=None):
    """head + chunk * count + tail, deflated without ever holding the whole text: the chunk is
    deflated once after a full flush, so its bytes stand alone and can simply be repeated."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = z.compress(head) + z.flush(zlib.Z_FULL_FLUSH)
    z2 = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = z2.compress(chunk) + z2.flush(zlib.Z_FULL_FLUSH)
    z3 = zlib.compressobj(9, zlib.DEFLATED, -15)
    last = z3.compress(tail) + z3.flush()
    crc = zlib.crc32(head)
    for _ in range(count):
        crc = zlib.crc32(chunk, crc)
    crc = zlib.crc32(tail, crc)
    size = len(head) + len(chunk) * count + len(tail)
    return Member(name, first + block * count + last, crc, size, declared)


def write_zip(path, members):
    """A plain zip (no ZIP64: every size here stays below 4 GiB)."""
    with open(path, "wb") as f:
        central = b""
        for m in members:
            offset = f.tell()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, m.crc,
                                len(m.deflated), m.size, len(m.name), 0) + m.name)
            f.write(m.deflated)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21,
                                   m.crc, len(m.deflated), m.size, len(m.name), 0, 0, 0, 0, 0,
                                   offset) + m.name
        start = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members),
                            len(central), start, 0))


def workbook(path, sheet, strings=None):
    members = [plain("[Content_Types].xml", CONTENT_TYPES), plain("_rels/.rels", ROOT_RELS),
               plain("xl/workbook.xml", WORKBOOK), plain("xl/_rels/workbook.xml.rels",
                                                         WORKBOOK_RELS), sheet]
    if strings is not None:
        members.append(strings)
    write_zip(path, members)


def laughs(levels, fan):
    """An internal DTD in which each entity holds `fan` copies of the one before."""
    ents = [b'<!ENTITY lol0 "lol">']
    for i in range(1, levels + 1):
        ents.append(b'<!ENTITY lol%d "%s">' % (i, b"".join(b"&lol%d;" % (i - 1)
                                                          for _ in range(fan))))
    return b"<!DOCTYPE worksheet [" + b"".join(ents) + b"]>"


def write_tables(folder, big):
    made = []
    url = b"http://example.com/a.jpg"
    # 2.9 GB of rows behind 3 MB, the zip directory saying so.
    row = b"".join(inline_row(1, url, b"SKU") for _ in range(1000))
    made.append(("sheet_3gb.xlsx", repeated("xl/worksheets/sheet1.xml", SHEET_HEAD, row,
                                            2_900_000_000 // len(row), SHEET_TAIL)))
    # The same stream, the directory claiming a few kilobytes.
    made.append(("sheet_3gb_declared_4kb.xlsx",
                 repeated("xl/worksheets/sheet1.xml", SHEET_HEAD, row,
                          2_900_000_000 // len(row), SHEET_TAIL, declared=4096)))
    # One cell whose text inflates to 1.5 GB while the directory claims 4 KB.
    blank = b"A" * (1 << 20)
    made.append(("cell_1_5gb_declared_4kb.xlsx", repeated(
        "xl/worksheets/sheet1.xml",
        SHEET_HEAD + b'<row r="1"><c r="A1" t="inlineStr"><is><t>', blank, 1500,
        b"</t></is></c></row>" + SHEET_TAIL, declared=4096)))
    # Entity expansion: 10 levels of 10 = 10^10 "lol"s if anything expanded them.
    bomb_sheet = (b'<?xml version="1.0" encoding="UTF-8"?>\n' + laughs(10, 10)
                  + SHEET_HEAD.split(b"\n", 1)[1]
                  + b'<row r="1"><c r="A1" t="inlineStr"><is><t>&lol10;</t></is></c></row>'
                  + SHEET_TAIL)
    made.append(("billion_laughs_sheet.xlsx", plain("xl/worksheets/sheet1.xml", bomb_sheet)))
    sst = (b'<?xml version="1.0" encoding="UTF-8"?>\n' + laughs(10, 10).replace(
        b"worksheet", b"sst") + b'<sst xmlns="http://schemas.openxmlformats.org/'
        b'spreadsheetml/2006/main" count="1" uniqueCount="1"><si><t>&lol10;</t></si></sst>')
    sheet_s = SHEET_HEAD + b'<row r="1"><c r="A1" t="s"><v>0</v></c></row>' + SHEET_TAIL
    made.append(("billion_laughs_strings.xlsx",
                 (plain("xl/worksheets/sheet1.xml", sheet_s), plain("xl/sharedStrings.xml", sst))))
    # An external entity: a reader that fetched it would read a local file.
    xxe = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
           b'<!DOCTYPE worksheet [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>'
           + SHEET_HEAD.split(b"\n", 1)[1]
           + b'<row r="1"><c r="A1" t="inlineStr"><is><t>&xxe;</t></is></c></row>' + SHEET_TAIL)
    made.append(("external_entity.xlsx", plain("xl/worksheets/sheet1.xml", xxe)))
    if big:
        # Just under the per-part limit and the format's row limit, honestly declared, every
        # row an item with a long SKU: the largest table the reader accepts, read in full.
        wide = b"".join(b'<row><c t="inlineStr"><is><t>%s</t></is></c><c t="inlineStr"><is><t>'
                        b"%s</t></is></c></row>" % (url, b"S" * 1800) for _ in range(1000))
        made.append(("largest_sheet_1_9gb.xlsx", repeated("xl/worksheets/sheet1.xml", SHEET_HEAD,
                                                          wide, 1000, SHEET_TAIL)))
    for name, parts in made:
        if isinstance(parts, tuple):
            workbook(os.path.join(folder, name), parts[0], parts[1])
        else:
            workbook(os.path.join(folder, name), parts)
        print("table", name)


def write_images(folder, big):
    files = {}
    for fmt, (data, ext) in sources().items():
        files["cut_half_%s.%s" % (fmt, ext)] = data[: len(data) // 2]
        files["cut_end_%s.%s" % (fmt, ext)] = data[: len(data) - max(8, len(data) // 20)]
        files["corrupt_%s.%s" % (fmt, ext)] = corrupt(data)
    files.update(huge_canvases())
    if big:
        # 13,400 x 13,400 = 179.6 million pixels: just under the limit, decoded in full.
        files["largest_canvas_13400x13400.png"] = png_canvas(13400, 13400, 13400)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        print("image", name)


def main():
    folder = sys.argv[1]
    big = "--big" in sys.argv[2:]
    os.makedirs(folder, exist_ok=True)
    write_images(folder, big)
    write_tables(folder, big)


if __name__ == "__main__":
    main()

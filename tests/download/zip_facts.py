"""Prints what an independent reader (Python's zipfile) sees in a ZIP archive.

First line: "testzip<TAB>ok", or the first member whose data fails its CRC check.
Then one line per entry in archive order, fields separated by tabs:
name, UTF-8 flag (0 or 800), method, size, stored size, CRC from the header,
DOS date-time, CRC of the data actually read (omitted with --no-data), Unix mode (octal).
"""
import sys
import zipfile
import zlib


def main():
    read_data = "--no-data" not in sys.argv[2:]
    out = []
    with zipfile.ZipFile(sys.argv[1]) as z:
        if read_data:
            bad = z.testzip()
            out.append("testzip\t" + ("ok" if bad is None else bad))
        for i in z.infolist():
            data_crc = "%08x" % zlib.crc32(z.read(i)) if read_data else "-"
            out.append("\t".join([
                i.filename,
                "%x" % (i.flag_bits & 0x800),
                str(i.compress_type),
                str(i.file_size),
                str(i.compress_size),
                "%08x" % i.CRC,
                "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time,
                data_crc,
                "%o" % (i.external_attr >> 16),
            ]))
        if z.comment:
            out.append("comment\t" + z.comment.decode("latin-1"))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()

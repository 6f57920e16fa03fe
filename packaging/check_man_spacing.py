#!/usr/bin/python3
"""Fails when a rendered Chinese manual page has a space after Chinese punctuation or between
two Chinese characters: groff turns every line break of the source into a space, which Chinese
text does not have. Source lines that continue a sentence end with \\c, or are joined.

usage: check_man_spacing.py <page>...   (gzip-compressed or not)
"""
import gzip
import re
import subprocess
import sys

HAN = "\u3400-\u4dbf\u4e00-\u9fff"
PUNCT = "\u3000-\u303f\uff01-\uff0f\uff1a-\uff20\uff3b-\uff40\uff5b-\uff65\u2018\u2019\u201c\u201d\u2026\u2014"
BAD = re.compile(f"[{PUNCT}] +\\S|[{HAN}] +[{HAN}{PUNCT}]|\\S +[\uff0c\u3002\uff1b\uff1a\u3001\uff09\u300d\u201d]")


def render(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        source = f.read()
    # Lines long enough that the formatter's own wrapping does not hide a space at a line end.
    out = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-P-cbou", "-rLL=400n"], input=source,
                         capture_output=True, check=True)
    return out.stdout.decode("utf-8")


def main():
    failed = False
    for path in sys.argv[1:]:
        for line in render(path).splitlines():
            text = line.strip()
            for m in BAD.finditer(text):
                failed = True
                print(f"{path}: space in Chinese text: …{text[max(0, m.start() - 12):m.end() + 12]}…",
                      file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

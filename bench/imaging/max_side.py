#!/usr/bin/python3
"""Large photos compressed with and without a longest side: the time of --compress with
--max-side over --compress alone, and the sizes and JPEG qualities each lands at.
Prints "bench: <name> = <value> <unit>" lines.

usage: max_side.py <build-folder> [count] [side] [max-side]
"""
import os
import statistics
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_set import noisy, plasma  # noqa: E402

# libjpeg's standard luminance table, which the encoder scales by the quality.
BASE = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57,
        69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55,
        64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100,
        103, 99]


def quality(path):
    """The quality whose scaled table is the file's luminance table."""
    with Image.open(path) as im:
        table = list(im.quantization[0])
    # Pillow gives the table in zigzag order; compare as sorted multisets, which is enough to
    # tell the qualities apart.
    for q in range(1, 101):
        scale = 5000 // q if q < 50 else 200 - 2 * q
        scaled = [min(255, max(1, (b * scale + 50) // 100)) for b in BASE]
        if sorted(scaled) == sorted(table):
            return q
    return -1


def run(cmd, env=None):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    limit = int(sys.argv[4]) if len(sys.argv) > 4 else 1200
    ours = os.path.join(build, "bench/imaging/imaging_bench_ours")
    with tempfile.TemporaryDirectory(prefix="kestrova-bench-maxside-") as work:
        bases = [plasma(work, s, 1000, 1000) for s in (3, 7, 11, 19)]
        files = []
        for i in range(count):
            path = os.path.join(work, f"photo_{i:03d}.jpg")
            noisy(bases[i % len(bases)], side, side, 2 + i % 9).save(path, quality=90)
            files.append(path)
        env = dict(os.environ, KEEP_OUTPUT="1")
        results = {}
        for name, extra in (("compress", []), ("max_side", ["--max-side", str(limit)])):
            scratch = os.path.join(work, name)
            os.makedirs(scratch)
            out = run([ours] + extra + [scratch] + files, env)
            times = [float(line.split()[1]) for line in out.splitlines()]
            kb = [int(line.split()[2]) / 1024 for line in out.splitlines()]
            kept = sorted(os.path.join(scratch, n) for n in os.listdir(scratch))
            qualities = [quality(p) for p in kept]
            with Image.open(kept[0]) as im:
                size = im.size
            results[name] = sum(times)
            print(f"# {name}: {sum(times):.1f} s, {min(kb):.1f}-{max(kb):.1f} KB, quality "
                  f"{min(qualities)}-{max(qualities)} (median {statistics.median(qualities)}), "
                  f"{size[0]}x{size[1]} px", file=sys.stderr)
            print(f"bench: {name}_quality_min = {min(qualities)} quality")
            print(f"bench: {name}_kb_min = {min(kb):.1f} kb")
            print(f"bench: {name}_kb_max = {max(kb):.1f} kb")
        print(f"bench: max_side_vs_compress = {results['max_side'] / results['compress']:.2f} ratio")


if __name__ == "__main__":
    main()

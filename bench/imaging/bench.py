#!/usr/bin/python3
"""Runs the imaging benchmark: our compress_image against the limit of the algorithm and
against Pillow, on a generated image set. Prints "bench: <name> = <value> ratio|mb" lines.

usage: bench.py <build-folder>
"""
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
ROUNDS = 5


def run(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True)
    return out.stdout


def timings(stdout, column=1):
    """{file name: seconds} from the programs' "<name> <seconds> ..." lines."""
    result = {}
    for line in stdout.splitlines():
        parts = line.split()
        if len(parts) > column:
            result[parts[0].removesuffix(".twin.png")] = float(parts[column])
    return result


def pixels(path):
    from PIL import Image
    with Image.open(path) as im:
        return im.size[0] * im.size[1]


def peak_rss_kb(cmd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True,
                         capture_output=True, text=True)
    return int(out.stderr.strip().splitlines()[-1])


def main():
    build = sys.argv[1]
    ours = os.path.join(build, "bench/imaging/imaging_bench_ours")
    limit = os.path.join(build, "bench/imaging/imaging_bench_limit")
    pillow = os.path.join(HERE, "pillow_compress.py")
    with tempfile.TemporaryDirectory(prefix="kestrova-bench-imaging-") as work:
        images = os.path.join(work, "set")
        scratch = os.path.join(work, "scratch")
        os.makedirs(scratch)
        subprocess.run([PYTHON, os.path.join(HERE, "make_set.py"), images], check=True)
        names = sorted(n for n in os.listdir(images) if not n.endswith(".twin.png"))
        files = [os.path.join(images, n) for n in names]
        # The limit decodes JPEG and PNG only: it reads a lossless PNG of each GIF's pixels.
        limit_files = [f + ".twin.png" if f.endswith(".gif") else f for f in files]
        # Every program first handles three images untimed, a JPEG, a PNG with alpha and a GIF,
        # so that none pays the first large allocation and the libraries' start-up in its
        # figures: each format has a decoder of its own with its own start-up, and libvips
        # starts its pipeline and threads with the first image (several milliseconds).
        warm = [os.path.join(images, n) for n in ("photo_1.9mp.jpg", "cutout_1mp.png",
                                                  "plasma_0.4mp.gif")]
        warm_limit = [f + ".twin.png" if f.endswith(".gif") else f for f in warm]

        totals = {"ours": [], "limit": [], "limit_write": [], "pillow": []}
        per_image = {n: [] for n in names}
        per_image_write = {n: [] for n in names}
        for r in range(ROUNDS):
            # Alternate which program goes first, so neither always meets the other's leftovers.
            if r % 2 == 0:
                t_ours = timings(run([ours, scratch] + warm + files))
                out_limit = run([limit, scratch] + warm_limit + limit_files)
            else:
                out_limit = run([limit, scratch] + warm_limit + limit_files)
                t_ours = timings(run([ours, scratch] + warm + files))
            t_limit, t_limit_write = timings(out_limit), timings(out_limit, 4)
            t_pillow = timings(run([PYTHON, pillow, scratch] + warm + files))
            for t, key in ((t_ours, "ours"), (t_limit, "limit"), (t_limit_write, "limit_write"),
                           (t_pillow, "pillow")):
                totals[key].append(sum(t[n] for n in names))
            for n in names:
                per_image[n].append(t_ours[n] / t_limit[n])
                per_image_write[n].append(t_ours[n] / t_limit_write[n])

        ratio = lambda a, b: statistics.median(x / y for x, y in zip(totals[a], totals[b]))
        med = lambda table: {n: statistics.median(v) for n, v in table.items()}
        m, mw = med(per_image), med(per_image_write)
        worst, worst_w = max(names, key=m.get), max(names, key=mw.get)
        for key in totals:
            print(f"# {key}: total {statistics.median(totals[key]):.2f} s", file=sys.stderr)
        for n in names:
            print(f"# {n}: ours/limit {m[n]:.2f}, ours/(limit + write) {mw[n]:.2f}",
                  file=sys.stderr)
        print(f"# worst image: {worst}; with the write: {worst_w}", file=sys.stderr)
        print(f"bench: compress_vs_limit = {ratio('ours', 'limit'):.2f} ratio")
        print(f"bench: compress_worst_image_vs_limit = {m[worst]:.2f} ratio")
        # The limit does not write its result; ours rewrites the file crash-safely (temporary
        # file, fsync, rename), a fixed cost that dominates the smallest images.
        print(f"bench: compress_vs_limit_with_write = {ratio('ours', 'limit_write'):.2f} ratio")
        print(f"bench: compress_worst_image_vs_limit_with_write = {mw[worst_w]:.2f} ratio")
        print(f"bench: compress_vs_pillow = {ratio('ours', 'pillow'):.2f} ratio")

        largest = max(files, key=pixels)
        rss = []
        for _ in range(ROUNDS):
            a = peak_rss_kb([ours, scratch, largest])
            b = peak_rss_kb([PYTHON, pillow, scratch, largest])
            rss.append((a, b))
        print(f"bench: compress_peak_rss_vs_pillow = "
              f"{statistics.median(a / b for a, b in rss):.2f} ratio")
        print(f"bench: compress_peak_rss = {statistics.median(a for a, _ in rss) / 1024:.0f} mb")
        print(f"bench: compress_peak_rss_pillow = "
              f"{statistics.median(b for _, b in rss) / 1024:.0f} mb")


if __name__ == "__main__":
    main()

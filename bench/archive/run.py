"""Benchmark of the results archive against `zip -0 -q`; see bench/archive/run."""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PAIRS = 5


def generate(folder, count, low, high, rng):
    os.makedirs(folder)
    paths = []
    for i in range(count):
        path = os.path.join(folder, "SKU-%05d.jpg" % i)
        with open(path, "wb") as f:
            f.write(rng.randbytes(rng.randint(low, high)))
        paths.append(path)
    return paths


def timed(cmd, cwd):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def clear_zips(folder):
    for name in os.listdir(folder):
        if name.endswith(".zip"):
            os.unlink(os.path.join(folder, name))


def ratio(ours, folder, paths):
    listing = folder + ".list"
    with open(listing, "w") as f:
        f.write("\n".join(paths) + "\n")
    names = [os.path.basename(p) for p in paths]
    # One untimed pass of each first, so that both sides start from a warm page cache.
    timed([ours, folder, listing], folder)
    timed(["zip", "-0", "-q", "peer.zip"] + names, folder)
    ratios = []
    for _ in range(PAIRS):
        clear_zips(folder)
        t_ours = timed([ours, folder, listing], folder)
        clear_zips(folder)
        t_zip = timed(["zip", "-0", "-q", "peer.zip"] + names, folder)
        clear_zips(folder)
        ratios.append(t_ours / t_zip)
    return statistics.median(ratios), listing


def peak_rss_mb(ours, folder, listing):
    clear_zips(folder)
    out = subprocess.run(["/usr/bin/time", "-f", "%M", ours, folder, listing], check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    clear_zips(folder)
    return int(out.stderr.strip().splitlines()[-1]) / 1024


def main():
    ours = sys.argv[1]
    rng = random.Random(20250314)
    root = tempfile.mkdtemp(prefix="kestrova-bench-archive-")
    try:
        small_dir, large_dir = os.path.join(root, "small"), os.path.join(root, "large")
        small = generate(small_dir, 2000, 10_000, 60_000, rng)
        large = generate(large_dir, 20, 5_000_000, 16_000_000, rng)
        ratio_small, small_list = ratio(ours, small_dir, small)
        ratio_large, large_list = ratio(ours, large_dir, large)
        rss = max(peak_rss_mb(ours, small_dir, small_list),
                  peak_rss_mb(ours, large_dir, large_list))
        print("bench: zip_small_vs_zip0 = %.2f ratio" % ratio_small)
        print("bench: zip_large_vs_zip0 = %.2f ratio" % ratio_large)
        print("bench: zip_peak_rss_mb = %.1f mb" % rss)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

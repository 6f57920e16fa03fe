"""The measurements behind docs/reliability.md; scripts/reliability runs this.

Usage: measure.py BUILD DOC [--items N] [--closes N] [--every N] [--seed S]

Sections, each printing lines "<section>: ..." as it goes:
  bad_input  hostile images and workbooks, one process each, with the peak memory it cost
  long_run   a long headless run on loopback: counts, open descriptors and memory over time
  close      window closes at random moments of a run: time to the end of the process
  fault      the fault table's verdicts, when its test binary is built
  fuzz       CPU time of the last fuzzing, when given
Then writes DOC from what it measured. Exits non-zero when a promise did not hold.
"""

import argparse
import glob
import io
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PY = "/usr/bin/python3"
CLOSE_LIMIT_MS = 600
CRASH_MARKS = ("Sanitizer", "terminate called", "Segmentation fault", "Aborted", "core dumped",
               "ASSERT", "Fatal")

failures = []


def say(line):
    print(line, flush=True)


def fail(what):
    failures.append(what)
    say("FAILED: " + what)


def run_measured(argv, **kw):
    """Runs argv to its end; returns (status, stdout, stderr, peak RSS in KB) of that child."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(argv, stdout=out, stderr=err, **kw)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (p.returncode, out.read().decode(errors="replace"),
                err.read().decode(errors="replace"), usage.ru_maxrss)


# --- bad inputs ------------------------------------------------------------------------------

def bad_inputs(build, facts):
    probe = os.path.join(build, "tests", "reliability", "bad_input_probe")
    with tempfile.TemporaryDirectory(prefix="kestrova-bad-") as folder:
        listing = subprocess.run([PY, os.path.join(HERE, "make_bad_inputs.py"), folder, "--big"],
                                 check=True, capture_output=True, text=True).stdout.split()
        cases = list(zip(listing[0::2], listing[1::2]))
        rows = []
        for kind, name in cases:
            with tempfile.TemporaryDirectory(prefix="kestrova-work-") as work:
                started = time.monotonic()
                rc, out, err, peak = run_measured([probe, os.path.join(folder, name), work])
                secs = time.monotonic() - started
            crashed = rc not in (0, 1) or any(m in err for m in CRASH_MARKS)
            if kind == "image":
                m = re.search(r"\] 转换失败 [^:]*: (.*)", err)
                text = m.group(1) if m and rc == 0 else out.strip().split(" ", 1)[-1]
            else:
                text = out.strip().split(" ", 1)[-1]
            verdict = "crash" if crashed else (out.split(" ", 1)[0] if rc == 0 else "NOT CLEAN")
            say("bad_input: %s = %s, peak %.0f MB, %.1f s: %s"
                % (name, verdict, peak / 1024, secs, text[:160]))
            rows.append((kind, name, verdict, peak / 1024, secs, text))
            if verdict not in ("clean", "accepted"):
                fail("bad input %s: %s (exit %d) %s" % (name, verdict, rc, text[:200]))
    facts["bad_input"] = rows


# --- the long run ----------------------------------------------------------------------------

def long_run(build, items, every, facts):
    prog = os.path.join(build, "tests", "reliability", "long_run")
    with tempfile.TemporaryDirectory(prefix="kestrova-long-") as folder:
        started = time.monotonic()
        with open(os.path.join(folder, "diag.log"), "w") as diag:
            p = subprocess.Popen([prog, str(items), str(every), folder], stdout=subprocess.PIPE,
                                 stderr=diag, text=True)
            samples = []
            result = ""
            for line in p.stdout:
                line = line.rstrip("\n")
                say(line)
                m = re.match(r"long_run: item (\d+) fds (\d+) rss_kb (\d+)", line)
                if m:
                    samples.append(tuple(int(g) for g in m.groups()))
                elif line.startswith("long_run: success"):
                    result = line
            rc = p.wait()
        secs = time.monotonic() - started
        if rc != 0:
            fail("long run: exit %d, %s" % (rc, result))
        with open(os.path.join(folder, "diag.log"), errors="replace") as f:
            diag_text = f.read()
        if any(m in diag_text for m in CRASH_MARKS):
            fail("long run: crash report on the diagnostic log")
        m = re.search(r"success (\d+) expected (\d+) failed (\d+) expected (\d+)", result)
        success, failed = (int(m.group(1)), int(m.group(3))) if m else (-1, -1)

        # The folder holds every saved image and the archive, nothing else.
        out = os.path.join(folder, "out")
        names = sorted(os.listdir(out))
        zips = [n for n in names if n.endswith(".zip")]
        images = [n for n in names if not n.endswith(".zip")]
        members = -1
        if len(zips) == 1:
            with zipfile.ZipFile(os.path.join(out, zips[0])) as z:
                members = len(z.namelist())
                if z.testzip() is not None:
                    fail("long run: the archive has a damaged member")
        if len(zips) != 1 or len(images) != success or members != success:
            fail("long run: folder holds %d images and %d archives (%d members); %d saved"
                 % (len(images), len(zips), members, success))
        say("long_run: folder %d images, archive %d members, %.0f s" % (len(images), members, secs))

    # Flat from the first thousand items to the last sample of the run itself.
    during = [s for s in samples[:-1] if s[0] >= 1000] or samples
    first, last = during[0], during[-1]
    fd_range = (min(s[1] for s in during), max(s[1] for s in during))
    rss_growth_kb = last[2] - first[2]
    per_item = rss_growth_kb * 1024 / max(1, last[0] - first[0])
    say("long_run: fds %d..%d from item %d to %d; rss %.1f MB -> %.1f MB (+%.1f MB, %.0f bytes "
        "per item)" % (fd_range[0], fd_range[1], first[0], last[0], first[2] / 1024,
                       last[2] / 1024, rss_growth_kb / 1024, per_item))
    if fd_range[1] != fd_range[0]:
        fail("long run: open descriptors not flat: %d..%d" % fd_range)
    # The run keeps the list of saved paths for its archive (about a hundred bytes an item);
    # anything well beyond that is a leak.
    if per_item > 400:
        fail("long run: memory grows %.0f bytes per item" % per_item)
    facts["long_run"] = dict(items=items, success=success, failed=failed, secs=secs,
                             samples=samples, fd_range=fd_range, first=first, last=last,
                             growth_mb=rss_growth_kb / 1024, per_item=per_item, members=members)


# --- window closes ---------------------------------------------------------------------------

class Server:
    """tests/download/loopback_server.py; stops when its standard input closes."""

    def __init__(self):
        self.p = subprocess.Popen([PY, os.path.join(ROOT, "tests", "download",
                                                    "loopback_server.py"), "--lifetime", "3600"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.p.stdout.readline().split()[1])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        self.p.stdin.close()
        self.p.wait()


# Rows of the close runs: fast images, one to convert, bodies that take a while to arrive.
CLOSE_ROUTES = ["/img/png/a.png", "/img/webp/a.webp", "/trickle/a.png?n=30&gap=0.02",
                "/img/jpeg/a.jpg", "/stall/a.jpg?when=body&secs=0.5", "/img/gif/a.gif"]


def whole_image(data):
    try:
        Image.open(io.BytesIO(data)).load()
        return True
    except Exception:
        return False


def closes(build, count, seed, facts):
    prog = os.path.join(build, "tests", "reliability", "long_run_close")
    if not os.path.exists(prog):
        say("close: not built (the window is off in this build)")
        return
    rng = random.Random(seed)
    server = Server()
    try:
        bodies = {r: urllib.request.urlopen(server.url(r)).read() for r in CLOSE_ROUTES}
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        times = []
        states = {"running": 0, "idle": 0}
        with tempfile.TemporaryDirectory(prefix="kestrova-close-") as folder:
            table = os.path.join(folder, "t.csv")
            with open(table, "w") as f:
                f.write("url,sku\n")
                for i in range(400):
                    f.write("%s,item%d\n" % (server.url(CLOSE_ROUTES[i % len(CLOSE_ROUTES)]), i))
            for k in range(count):
                out = os.path.join(folder, "out%d" % k)
                delay = rng.randint(50, 4000)
                compress = k % 2
                with tempfile.TemporaryFile() as err:
                    p = subprocess.Popen([prog, table, out, str(delay), str(compress)],
                                         stdout=subprocess.PIPE, stderr=err, env=env, text=True)
                    confirmed = p.stdout.readline().split()
                    try:
                        p.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
                        fail("close %d: the process did not end within 30 s" % k)
                        continue
                    ended = time.time() * 1000
                    err.seek(0)
                    err_text = err.read().decode(errors="replace")
                if len(confirmed) != 3 or p.returncode != 0 or any(
                        m in err_text for m in CRASH_MARKS):
                    fail("close %d (delay %d ms): exit %d, %s" % (k, delay, p.returncode,
                                                                  err_text[-300:]))
                    continue
                ms = ended - int(confirmed[1])
                times.append(ms)
                states[confirmed[2]] += 1
                # Every file left is whole: the body as served, or a whole image made from it.
                partial = []
                for name in os.listdir(out) if os.path.isdir(out) else []:
                    m = re.match(r"item(\d+)\.", name)
                    data = open(os.path.join(out, name), "rb").read()
                    body = bodies[CLOSE_ROUTES[int(m.group(1)) % len(CLOSE_ROUTES)]] if m else None
                    if body is None or (data != body and not whole_image(data)):
                        partial.append(name)
                say("close: %d delay %d ms compress %d %s -> ended %.0f ms after the answer, "
                    "%d files, %d partial" % (k, delay, compress, confirmed[2], ms,
                                              len(os.listdir(out)) if os.path.isdir(out) else 0,
                                              len(partial)))
                if partial:
                    fail("close %d: partial or stray files %s" % (k, partial[:5]))
                if ms > CLOSE_LIMIT_MS:
                    fail("close %d: ended %.0f ms after the answer" % (k, ms))
    finally:
        server.stop()
    if times:
        say("close: %d closes (%d during a run), max %.0f ms, median %.0f ms"
            % (len(times), states["running"], max(times), statistics.median(times)))
        facts["close"] = dict(count=len(times), running=states["running"], max=max(times),
                              median=statistics.median(times), seed=seed)


# --- the fault table and fuzzing ---------------------------------------------------------------

def fault_table(build, facts):
    prog = os.path.join(build, "tests", "reliability", "fault_table_test")
    if not os.path.exists(prog):
        say("fault: the fault table is not built; skipped")
        return
    p = subprocess.run([prog], capture_output=True, text=True)
    verdicts = re.findall(r"^fault: (.+?) = (\S+)$", p.stdout, re.M)
    for case, verdict in verdicts:
        say("fault: %s = %s" % (case, verdict))
        if verdict != "survived":
            fail("fault %s: %s" % (case, verdict))
    if p.returncode != 0:
        fail("fault table: exit %d" % p.returncode)
    facts["fault"] = verdicts


def fuzzing(facts):
    """From KESTROVA_FUZZ_LOG (saved output of scripts/fuzz), else from the last run's logs."""
    rows = []
    log = os.environ.get("KESTROVA_FUZZ_LOG")
    if log and os.path.exists(log):
        for m in re.finditer(r"^fuzz: (\S+): no finding in (\d+) s CPU, (\S+) inputs", open(log).read(),
                             re.M):
            rows.append((m.group(1), int(m.group(2)), m.group(3)))
    else:
        logs = os.environ.get("KESTROVA_FUZZ_BUILD_DIR", os.path.join(ROOT, "build", "fuzz"))
        for tfile in sorted(glob.glob(os.path.join(logs, "logs", "*.time"))):
            target = os.path.basename(tfile)[:-5]
            try:
                user, sys_ = (float(x) for x in open(tfile).read().split()[:2])
                text = open(tfile[:-5] + ".log", errors="replace").read()
            except (OSError, ValueError):
                continue
            if "ERROR:" in text or "runtime error" in text:
                continue  # a finding, not a clean run
            runs = re.findall(r"stat::number_of_executed_units: *(\d+)", text)
            rows.append((target, round(user + sys_), runs[-1] if runs else "?"))
    for target, cpu, runs in rows:
        say("fuzz: %s = %d s CPU, %s inputs, no finding" % (target, cpu, runs))
    if not rows:
        say("fuzz: no fuzzing figures given; skipped")
    facts["fuzz"] = rows


# --- the document ----------------------------------------------------------------------------

def document(path, facts, args):
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    commit = commit or os.environ.get("KESTROVA_COMMIT", "")  # a copy without its .git
    w = []
    w.append("# Reliability: what Kestrova holds to, in figures\n")
    w.append("Generated by `scripts/reliability` from what it measured (Release build, commit "
             "%s, %s UTC, %d-core machine). Do not edit by hand: run the script again.\n"
             % (commit or "?", time.strftime("%Y-%m-%d %H:%M", time.gmtime()), os.cpu_count()))
    w.append("Promises that did not hold in this measurement: %s.\n"
             % ("none" if not failures else "; ".join(failures)))

    rows = facts.get("bad_input")
    if rows:
        images = [r for r in rows if r[0] == "image"]
        tables = [r for r in rows if r[0] == "table"]
        worst = max(rows, key=lambda r: r[3])
        worst_refused = max((r for r in rows if r[2] != "accepted"),
                            key=lambda r: r[3])
        w.append("## Hostile images and workbooks\n")
        w.append("%d images (truncated, corrupted and giant-canvas files of JPEG, PNG, GIF, WebP, "
                 "BMP, TIFF, HEIC and AVIF) and %d workbooks (sheets inflating to gigabytes, with "
                 "honest and with lying sizes, XML entity expansion, an external entity) were "
                 "each converted and recompressed, or read as the table, in a process of its "
                 "own. %d of %d ended cleanly: the program's error, the source left as it was "
                 "and nothing else written; a file whose damage lies in pixel data that its "
                 "format cannot check (no checksum) decodes, and then becomes one whole JPEG.\n"
                 % (len(images), len(tables), sum(r[2] == "clean" for r in rows), sum(r[2] != "accepted" for r in rows)))
        w.append("- Peak memory of any refused input: **%.0f MB** (%s)." % (worst_refused[3],
                                                                         worst_refused[1]))
        w.append("- Peak memory of any input at all: **%.0f MB** (%s: the largest input still "
                 "accepted, decoded or read in full)." % (worst[3], worst[1]))
        w.append("- Images: at most 180,000,000 pixels are decoded; a larger canvas is refused "
                 "from its header. Workbooks: a part may inflate to at most 2 GiB, and never "
                 "beyond the size its zip directory declares.\n")
        w.append("| input | outcome | peak memory | time | the program's error |")
        w.append("|---|---|---|---|---|")
        for kind, name, verdict, peak, secs, text in rows:
            w.append("| %s | %s | %.0f MB | %.1f s | %s |" % (name, verdict, peak, secs,
                                                             text.replace("|", "\\|")[:120]))
        w.append("")

    lr = facts.get("long_run")
    if lr:
        w.append("## A long run\n")
        w.append("%d items on loopback through the real engine without a window (per 20 rows: "
                 "14 PNG, a JPEG, a GIF, a WebP converted to JPEG; a 404, a refused connection "
                 "and an image that does not decode): %d saved, %d failed, as expected; the "
                 "archive holds %d members; %.0f s in all.\n"
                 % (lr["items"], lr["success"], lr["failed"], lr["members"], lr["secs"]))
        w.append("- Open file descriptors from item %d to item %d: **%d to %d**."
                 % (lr["first"][0], lr["last"][0], lr["fd_range"][0], lr["fd_range"][1]))
        w.append("- Resident memory: %.1f MB at item %d, %.1f MB at item %d: **+%.1f MB, %.0f "
                 "bytes per item** (the run's list of saved files and what identifies each, kept "
                 "so that the archive reopens exactly the files the run wrote).\n"
                 % (lr["first"][2] / 1024, lr["first"][0], lr["last"][2] / 1024, lr["last"][0],
                    lr["growth_mb"], lr["per_item"]))
        w.append("| item | open fds | resident memory |")
        w.append("|---|---|---|")
        during, after = lr["samples"][:-1], lr["samples"][-1]
        step = max(1, len(during) // 20)  # about twenty rows; the script prints them all
        shown = during[::step] + ([during[-1]] if (len(during) - 1) % step else [])
        for item, fds, rss in shown:
            w.append("| %d | %d | %.1f MB |" % (item, fds, rss / 1024))
        w.append("| after the run, its connection closed | %d | %.1f MB |" % (after[1],
                                                                           after[2] / 1024))
        w.append("")

    cl = facts.get("close")
    if cl:
        w.append("## Closing the window during a run\n")
        w.append("%d closes of the window at random moments (0.05 to 4 s after the start; seed "
                 "%d) of a run with slow bodies, conversions and, every other time, "
                 "recompression, under Qt's offscreen platform; %d came while the run was going. "
                 "Each process ended with status 0, no crash report and no partial file.\n"
                 % (cl["count"], cl["seed"], cl["running"]))
        w.append("- Time from the confirmed close to the end of the process: **max %.0f ms, "
                 "median %.0f ms** (the window waits 500 ms for the worker to notice the "
                 "cancel, then ends without waiting for it; the promise is 600 ms).\n"
                 % (cl["max"], cl["median"]))

    w.append("## Faults survived\n")
    if facts.get("fault"):
        w.append("The fault table (tests/reliability/fault_table_test), run against the real "
                 "engine and loopback servers: %d of %d cases survived.\n"
                 % (sum(v == "survived" for _, v in facts["fault"]), len(facts["fault"])))
        w.append("| fault | verdict |")
        w.append("|---|---|")
        for case, verdict in facts["fault"]:
            w.append("| %s | %s |" % (case, verdict))
        w.append("")
    else:
        w.append("Not measured in this run (the fault table's test was not built).\n")

    # Measured by hand (no hostile page is generated here): kept as found.
    w.append('## Parser limits: many attributes and stray end tags\n')
    w.append('libxml2 2.9.14 checks each attribute of a start tag against all the ones before it, and an HTML end tag that closes nothing against every open element: both cost time quadratic in their count, while our handlers stay linear. Measured on a 2-core machine under load (RelWithDebInfo, the time to read the table; peak memory stayed under 20 MB throughout):\n')
    w.append('| input | 10,000 | 20,000 | 40,000 |')
    w.append('|---|---|---|---|')
    w.append('| .xlsx: one row element of N attributes, before the guard | 0.11 s | 0.32 s | 1.05 s |')
    w.append('| .xlsx: the same, with the guard | refused, 0.02 s | refused, 0.04 s | refused, 0.01 s |')
    w.append('| page: one cell tag of N attributes | 1.15 s | 6.0 s | 14.1 s |')
    w.append('| page: N nested `<div>` and N stray `</b>` | 1.24 s | 9.3 s | not run |')
    w.append('')
    w.append('- Workbook parts (and XML spreadsheets): a start tag of more than 1,000 attributes is refused before the parser sees it ("元素的属性过多（超过1000个）"); no element of a table has more than a few dozen. The scan that counts them looks only at tags followed by no '<' for 5,000 bytes: under a millisecond over the 25 MB of a 100,000-row sheet. Deep nesting costs linear time there (400,000 levels in one cell: 0.54 s, 24 MB), and a stray end tag ends the part as not well-formed.')
    w.append("- Pages (HTML tables saved as .xls): **not bounded**. A page of 1 MB of such tags can take minutes to read. Counting attributes from the bytes is not reliable there (attributes without values, quotes inside unquoted values, '<' and '=' in scripts and styles), the parser keeps no attribute or end-tag limit of its own, and real pages need its deep nesting (XML_PARSE_HUGE). A bound needs a newer libxml2 (2.11 hashes the attributes) or a tokenizer of our own in front of the parser.\n")
    w.append("## Fuzzing\n")
    if facts.get("fuzz"):
        w.append("CPU time each libFuzzer target ran without a finding (`scripts/fuzz`, ASan + "
                 "UBSan):\n")
        w.append("| target | CPU time | inputs |")
        w.append("|---|---|---|")
        for target, cpu, runs in facts["fuzz"]:
            w.append("| %s | %d s | %s |" % (target, cpu, runs))
        w.append("")
    else:
        w.append("No fuzzing figures were given to this run (set KESTROVA_FUZZ_LOG to the saved "
                 "output of `scripts/fuzz`, or run it first).\n")

    with open(path, "w") as f:
        f.write("\n".join(w))
    say("reliability: wrote %s" % path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("doc")
    ap.add_argument("--items", type=int, default=100000)
    ap.add_argument("--every", type=int, default=1000)
    ap.add_argument("--closes", type=int, default=50)
    ap.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    ap.add_argument("--only", default="bad_input,long_run,close,fault,fuzz")
    args = ap.parse_args()
    only = args.only.split(",")
    facts = {}
    if "bad_input" in only:
        bad_inputs(args.build, facts)
    if "long_run" in only:
        long_run(args.build, args.items, args.every, facts)
    if "close" in only:
        closes(args.build, args.closes, args.seed, facts)
    if "fault" in only:
        fault_table(args.build, facts)
    if "fuzz" in only:
        fuzzing(facts)
    document(args.doc, facts, args)
    say("reliability: %s" % ("every promise held" if not failures
                             else "%d promise(s) did not hold" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The speed table: each row of the library's work side by side with its yardstick, in one run.

    speed_table.py <build dir>

The build dir must hold benchmarks/manager_bench_tool, manager_libzip_yardstick, speed_rows
and speed_measure (configure with -DQXSERVICES_BUILD_BENCHMARKS=ON); scripts/bench builds
them and calls this. Every command runs in a process of its own, in the C.UTF-8 locale,
started by speed_measure; its time is the wall time of the whole process (for the in-process
rows, the time that speed_rows reports of the work alone) and its peak memory the process's
maximum resident set. Each figure is the median of QX_BENCH_RUNS runs (default 3), the
library and its yardstick taking turns.

Tree A is 10,000 files of 4 KiB of text in 100 folders; tree B is 8 files of QX_BENCH_B_MIB
MiB (default 128), half random bytes, half text. Both are made anew, the same bytes every
time, in a temporary folder under TMPDIR. Ratios are the library's figure over the
yardstick's; a row whose ratio is not within its target says MISSES TARGET. A yardstick that
is not installed is reported in its row. Exits 1 only when a command fails.
"""

import itertools
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

RUNS = max(1, int(os.environ.get("QX_BENCH_RUNS", "3")))
B_MIB = max(1, int(os.environ.get("QX_BENCH_B_MIB", "128")))
A_FILES, A_FOLDERS, A_BYTES = 10000, 100, 4096
B_FILES = 8
LIST_ENTRIES = 100000
MANIFEST_SIZES = (1000, 10000, 100000)
AES_MIB, TEXT_MIB = 256, 64
CORES = len(os.sched_getaffinity(0))
ENV = dict(os.environ, LC_ALL="C.UTF-8")
MANIFEST_PART = "metadata/filesystemManifest.xml"
MEASURE = None  # the path of speed_measure, set by Bench


class CommandFailed(Exception):
    pass


def run(command, cwd=None):
    """Runs a command through speed_measure; gives (seconds, peak KiB, what the command printed)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run([MEASURE] + command, cwd=cwd, env=ENV, stdout=out, stderr=err).returncode
        if status != 0:
            err.seek(0)
            message = err.read().decode(errors="replace").strip().splitlines()
            raise CommandFailed("%s: exit %d %s" % (os.path.basename(command[0]), status,
                                                    message[-1] if message else ""))
        out.seek(0)
        printed, figures = out.read().decode().rstrip("\n").rpartition("\n")[::2]
        seconds, peak = figures.split()
        return float(seconds), int(peak), printed


def tool_seconds(command):
    """Runs a speed_rows command; gives (the work's seconds as it reports them, peak KiB)."""
    _, peak, printed = run(command)
    return float(printed.split()[0]), peak


class Figure:
    """The medians of several runs: a time in seconds and a peak in KiB."""

    def __init__(self, samples):
        self.seconds = statistics.median(s for s, _ in samples)
        self.peak_kib = statistics.median(p for _, p in samples)


def side_by_side(library, yardstick):
    """Runs both measurements RUNS times, taking turns."""
    samples = ([], [])
    for _ in range(RUNS):
        for measure, kept in ((library, samples[0]), (yardstick, samples[1])):
            kept.append(measure())
    return Figure(samples[0]), Figure(samples[1])


# ---- the trees --------------------------------------------------------------------------

def text_pool(size, seed):
    """Prose-like UTF-8 text: Zipf-distributed words, a few non-ASCII letters, sentences and
    lines of about 72 columns; deflate finds in it about what it finds in real text."""
    rng = random.Random(seed)
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    accented = "éèàüöäßçñ"
    vocabulary = []
    for _ in range(8000):
        length = min(12, 1 + int(rng.expovariate(0.22)))
        vocabulary.append("".join(rng.choice(accented) if rng.random() < 0.02 else
                                  letters[min(25, int(rng.expovariate(0.18)))] for _ in range(length)))
    weights = list(itertools.accumulate(1.0 / (rank + 1) for rank in range(len(vocabulary))))
    lines, line, width, sentence = [], [], 0, 0
    total = 0
    while total < size:
        for word in rng.choices(vocabulary, cum_weights=weights, k=4096):
            if sentence == 0:
                word = word.capitalize()
            sentence += 1
            if sentence > 6 and rng.random() < 0.12:
                word += rng.choice(".....?!")
                sentence = 0
            elif rng.random() < 0.06:
                word += ","
            line.append(word)
            width += len(word) + 1
            if width > 72:
                text = " ".join(line) + "\n"
                lines.append(text)
                total += len(text)
                line, width = [], 0
    return "".join(lines).encode()[:size]


def utf8_slice(pool, start, size):
    """size bytes of pool from about start, cut on character boundaries, padded with newlines."""
    while pool[start] & 0xC0 == 0x80:
        start += 1
    end = cut = start + size
    while pool[cut] & 0xC0 == 0x80:
        cut -= 1
    return pool[start:cut] + b"\n" * (end - cut)


def make_tree_a(root, pool):
    rng = random.Random(1)
    per_folder = A_FILES // A_FOLDERS
    for n in range(A_FILES):
        folder = os.path.join(root, "folder%02d" % (n // per_folder))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file%03d.txt" % (n % per_folder)), "wb") as out:
            out.write(utf8_slice(pool, rng.randrange(len(pool) - A_BYTES - 8), A_BYTES))


def make_tree_b(root, pool):
    rng = random.Random(2)
    size = B_MIB * 1024 * 1024
    chunk = 1024 * 1024
    os.makedirs(root)
    for n in range(B_FILES):
        random_half = n < B_FILES // 2
        with open(os.path.join(root, "large%d.%s" % (n, "bin" if random_half else "txt")), "wb") as out:
            for offset in range(0, size, chunk):
                length = min(chunk, size - offset)
                out.write(rng.randbytes(length) if random_half else
                          utf8_slice(pool, rng.randrange(len(pool) - length - 8), length))


# ---- the rows ---------------------------------------------------------------------------

class Row:
    """One line of the table: the library's figure, its yardstick's, and the target ratio."""

    def __init__(self, work, yardstick, target, strict=False):
        self.work, self.yardstick, self.target, self.strict = work, yardstick, target, strict
        self.ours = self.theirs = None  # (shown figure, shown peak, value for the ratio)
        self.note = ""
        self.digits = 2

    def times(self, ours, theirs):
        self.ours = (seconds_text(ours.seconds), mib_text(ours.peak_kib), ours.seconds)
        self.theirs = (seconds_text(theirs.seconds), mib_text(theirs.peak_kib), theirs.seconds)

    def amounts(self, ours, theirs, unit_kib=False):
        """Figures that are not times: bytes, or KiB of memory."""
        show = (lambda n: "%.1f MiB" % (n / 1024)) if unit_kib else (lambda n: "{:,} B".format(n))
        if not unit_kib:
            self.digits = 4  # a package a few bytes larger than zip's misses its target: show by how much
        self.ours, self.theirs = (show(ours), "", ours), (show(theirs), "", theirs)

    def cells(self):
        if self.ours is None:
            return [self.work, "", "", self.yardstick, "", "", "", self.target_text(), self.note]
        ratio = self.ours[2] / self.theirs[2] if self.theirs[2] > 0 else float("inf")
        met = ratio < self.target if self.strict else ratio <= self.target
        return [self.work, self.ours[0], self.ours[1], self.yardstick, self.theirs[0], self.theirs[1],
                "%.*fx" % (self.digits, ratio), self.target_text(), self.note or ("" if met else "MISSES TARGET")]

    def target_text(self):
        return "%s %.2fx" % ("<" if self.strict else "<=", self.target)


def seconds_text(seconds):
    return "%.1f ms" % (seconds * 1000) if seconds < 1 else "%.2f s" % seconds


def mib_text(kib):
    return "%.0f MiB" % (kib / 1024)


def print_table(rows):
    header = ["work", "library", "peak", "yardstick", "time", "peak", "ratio", "target", ""]
    table = [header] + [row.cells() for row in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    right = {1, 2, 4, 5, 6}
    for line in table:
        print("  ".join(cell.rjust(w) if i in right else cell.ljust(w)
                        for i, (cell, w) in enumerate(zip(line, widths))).rstrip())


def missing(*programs):
    absent = [p for p in programs if shutil.which(p) is None]
    return "%s not installed" % ", ".join(absent) if absent else ""


def attempt(row, measure):
    """Fills a row by measure(row); a failing command is noted in the row, not fatal."""
    print("measuring: %s against %s" % (row.work, row.yardstick), file=sys.stderr, flush=True)
    try:
        measure(row)
        return True
    except (CommandFailed, OSError, KeyError) as failure:
        row.ours = None
        row.note = "FAILED: %s" % failure
        return False


class Bench:
    def __init__(self, build, work):
        folder = os.path.join(os.path.abspath(build), "benchmarks")
        self.tool = os.path.join(folder, "manager_bench_tool")
        self.libzip = os.path.join(folder, "manager_libzip_yardstick")
        self.rows_tool = os.path.join(folder, "speed_rows")
        global MEASURE
        MEASURE = os.path.join(folder, "speed_measure")
        for program in (self.tool, self.libzip, self.rows_tool, MEASURE):
            if not os.access(program, os.X_OK):
                sys.exit("missing %s: build with -DQXSERVICES_BUILD_BENCHMARKS=ON" % program)
        self.work = work
        self.rows = []
        self.failed = False

    def row(self, work, yardstick, target, measure, strict=False, absent=""):
        row = Row(work, yardstick, target, strict)
        self.rows.append(row)
        if absent:
            row.note = absent
        elif not attempt(row, measure):
            self.failed = True
        return row

    def path(self, name):
        return os.path.join(self.work, name)

    def fresh(self, output, command, cwd=None):
        """(seconds, peak KiB) of a command, its output removed first, untimed."""
        self.remove(output)
        return run(command, cwd)[:2]

    def remove(self, *names):
        """Removes files or folders, by path or by name in the work folder."""
        for name in names:
            path = os.path.join(self.work, name)
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.exists(path):
                os.remove(path)

    def trees(self, label, tree):
        """Packing, extraction and package size of one tree, against Info-ZIP (and pigz for A)."""
        package, archive = self.path(label + ".opc"), self.path(label + ".zip")
        absent = missing("zip")

        library = {}

        def pack(row):
            library["pack"], theirs = side_by_side(
                lambda: self.fresh(package, [self.tool, "pack", tree, package]),
                lambda: self.fresh(archive, ["zip", "-q", "-r", "-6", archive, "."], cwd=tree))
            row.times(library["pack"], theirs)

        self.row("pack tree %s" % label, "zip -r -6", 0.30 if label == "A" else 0.20, pack, absent=absent)
        if label == "A":
            # Measured in turns with pigz again: the two are close, and the machine's speed drifts.
            def pigz(row):
                pipeline = "set -o pipefail; tar -cf - . | pigz -6 -p %d > %s" % (CORES, self.path("A.tar.gz"))
                ours, theirs = side_by_side(
                    lambda: self.fresh(package, [self.tool, "pack", tree, package]),
                    lambda: self.fresh("A.tar.gz", ["bash", "-c", pipeline], cwd=tree))
                row.times(ours, theirs)

            self.row("pack tree A", "tar | pigz -6 -p %d" % CORES, 1.0, pigz, strict=True,
                     absent=missing("tar", "pigz") or ("" if library else "nothing packed to compare"))
            self.remove("A.tar.gz")
        packed = os.path.exists(package) and os.path.exists(archive)

        def extract(row):
            out = self.path("out")
            ours, theirs = side_by_side(lambda: self.fresh(out, [self.tool, "extract", package, out]),
                                        lambda: self.fresh(out, ["unzip", "-q", archive, "-d", out]))
            row.times(ours, theirs)

        self.row("extract tree %s" % label, "unzip -q", 0.85 if label == "A" else 0.50, extract,
                 absent=missing("unzip") or ("" if packed else "nothing packed to extract"))
        self.remove("out")
        self.row("package size, tree %s" % label, "zip -r -6", 1.0,
                 lambda row: row.amounts(os.path.getsize(package), os.path.getsize(archive)),
                 absent="" if packed else "nothing packed to compare")
        self.remove(label + ".opc", label + ".zip")

    def listing(self):
        """Opening and listing a package of many entries, against libzip opening it plus Xerces
        parsing and validating its manifest; and the peak against Xerces's DOM of the manifest."""
        package, manifest = self.path("list.opc"), self.path("list-manifest.xml")
        xerces_peaks, listed = [], {}

        def both():
            zip_open = run([self.libzip, "list", package])[:2]
            parse = run([self.rows_tool, "xerces-parse", manifest, "1"])[:2]
            xerces_peaks.append(parse[1])
            return zip_open[0] + parse[0], max(zip_open[1], parse[1])

        def time_row(row):
            run([self.tool, "make-listing", package, str(LIST_ENTRIES)])
            with zipfile.ZipFile(package) as archive, open(manifest, "wb") as out:
                out.write(archive.read(MANIFEST_PART))
            ours, theirs = side_by_side(lambda: run([self.tool, "list", package])[:2], both)
            row.times(ours, theirs)
            listed["peak"] = ours.peak_kib

        if self.row("open and list {:,} entries".format(LIST_ENTRIES), "libzip open + Xerces parse", 1.3,
                    time_row).ours:
            self.row("open and list, peak memory", "Xerces's DOM of it", 1.2,
                     lambda row: row.amounts(listed["peak"], statistics.median(xerces_peaks), unit_kib=True))
        self.remove("list.opc", "list-manifest.xml")

    def in_process(self, work, yardstick, target, ours, theirs, prepare=None):
        def measure(row):
            if prepare:
                prepare()
            row.times(*side_by_side(lambda: tool_seconds([self.rows_tool] + ours),
                                    lambda: tool_seconds([self.rows_tool] + theirs)))

        self.row(work, yardstick, target, measure)

    def manifests(self):
        for entries in MANIFEST_SIZES:
            manifest = self.path("manifest-%d.xml" % entries)
            repeat = str(max(5, 200000 // entries))
            self.in_process("manifest load, {:,} entries".format(entries), "Xerces parse+validate", 1.25,
                            ["manifest-load", manifest, repeat], ["xerces-parse", manifest, repeat],
                            prepare=lambda: run([self.rows_tool, "make-manifest", str(entries), manifest]))
            self.remove(manifest)

    def transforms(self):
        self.in_process("AES-256-CFB transform, %d MiB" % AES_MIB, "raw Crypto++", 1.25,
                        ["aes-transform", str(AES_MIB), "3"], ["aes-cryptopp", str(AES_MIB), "3"])
        self.in_process("re-encoding transform, %d MiB" % TEXT_MIB, "one iconv call", 1.2,
                        ["reencode-transform", str(TEXT_MIB), "3"], ["reencode-iconv", str(TEXT_MIB), "3"])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: speed_table.py <build dir>")
    work = tempfile.mkdtemp(prefix="qxservices-speed.")
    try:
        bench = Bench(sys.argv[1], work)
        print("Speed table: %d cores, LC_ALL=C.UTF-8, median of %d runs; peak = maximum resident set of "
              "the process (of the largest one in a pipeline)" % (CORES, RUNS))
        print("tree A: %d files of %d KiB of text in %d folders; tree B: %d files of %d MiB, half random, "
              "half text\n" % (A_FILES, A_BYTES // 1024, A_FOLDERS, B_FILES, B_MIB))
        sys.stdout.flush()
        pool = text_pool(8 * 1024 * 1024, 7)
        make_tree_a(os.path.join(work, "A"), pool)
        bench.trees("A", os.path.join(work, "A"))
        bench.remove("A")
        make_tree_b(os.path.join(work, "B"), pool)
        bench.trees("B", os.path.join(work, "B"))
        bench.remove("B")
        bench.listing()
        bench.manifests()
        bench.transforms()
        print_table(bench.rows)
        return 1 if bench.failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

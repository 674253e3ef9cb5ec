"""How the bench measures: whole-process runs (wall time, ru_maxrss, exit
code), A and B in turn with the median of their ratios, instruction counts
from dosrun, FAT images made by mkfs.fat, and the table the figures print."""

import os
import statistics
import subprocess
import sys
import time

TOOLS_PATH = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"  # mkfs.fat, fsck.fat

def spawn(cmd, cwd, stdin=None):
    """One whole-process run: wall time in seconds, ru_maxrss in KiB, exit
    code. Standard input is /dev/null, the host fd `stdin`, or the file
    named `stdin` from its start; the output goes to /dev/null."""
    devnull = os.open(os.devnull, os.O_RDWR)
    given = os.open(stdin, os.O_RDONLY) if isinstance(stdin, str) else stdin
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull if given is None else given, 0),
                   (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
        here = os.getcwd()
        os.chdir(cwd)
        try:
            start = time.perf_counter()
            pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=actions)
            _, status, usage = os.wait4(pid, 0)
            elapsed = time.perf_counter() - start
        finally:
            os.chdir(here)
    finally:
        os.close(devnull)
        if isinstance(stdin, str):
            os.close(given)
    return elapsed, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def interleaved(a, b, cwd, pairs, warmup=3, stdin=None):
    """Median of a/b over `pairs` runs of A and B in turn; the exit codes."""
    for _ in range(warmup):
        spawn(a, cwd, stdin)
        spawn(b, cwd, stdin)
    ratios = []
    codes = set()
    for _ in range(pairs):
        ta, _, ca = spawn(a, cwd, stdin)
        tb, _, cb = spawn(b, cwd, stdin)
        ratios.append(ta / tb)
        codes.add((ca, cb))
    return statistics.median(ratios), codes


def median_seconds(a, b, cwd, runs, stdin=None):
    """Medians of the wall times of A and B, run in turn."""
    ta, tb = [], []
    for _ in range(runs):
        ta.append(spawn(a, cwd, stdin)[0])
        tb.append(spawn(b, cwd, stdin)[0])
    return statistics.median(ta), statistics.median(tb)


def peak_kib(peak, cmd, cwd, runs=5):
    """The highest ru_maxrss of `runs` runs, in KiB."""
    kib = 0
    for _ in range(runs):
        r = subprocess.run(peak + cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, check=True)
        kib = max(kib, int(r.stdout))
    return kib


def instructions(dosrun, *args, cwd, stdin=None):
    """The guest instructions of one run (standard input as for spawn)."""
    given = os.open(stdin, os.O_RDONLY) if isinstance(stdin, str) else stdin
    try:
        r = subprocess.run([dosrun, "--count-instructions", *args], cwd=cwd,
                           stdin=subprocess.DEVNULL if given is None else given,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                           check=False)
    finally:
        if isinstance(stdin, str):
            os.close(given)
    for line in r.stderr.splitlines():
        if line.startswith("dosrun: ") and line.endswith(" instructions"):
            return int(line.split()[-2])  # "dosrun: PROGRAM: N instructions"
    sys.exit(f"dosrun gave no instruction count: {r.stderr.strip()}")


def floppy_image(path, found):
    """A 1.44 MB FAT12 image made by mkfs.fat holding the files of `found`."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", PATH=TOOLS_PATH)
    subprocess.run(["mkfs.fat", "-C", str(path), "1440"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    for f in sorted(found.iterdir()):
        subprocess.run(["mcopy", "-i", str(path), str(f), "::" + f.name], env=env, check=True)
    return str(path)


def make_big_directory(path, entries):
    path.mkdir()
    for i in range(entries):
        os.close(os.open(path / f"F{i:07d}.DAT", os.O_WRONLY | os.O_CREAT, 0o644))


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, value, aim, met):
        self.rows.append((figure, value, aim, "met" if met else "NOT MET"))
        print(f"{figure:<76} {value:>14}   aim {aim:<12} {self.rows[-1][3]}", flush=True)

    def skip(self, figure, why):
        """A figure that cannot be had here, with the reason."""
        self.rows.append((figure, "skipped", "-", why))
        print(f"{figure:<76} {'skipped':>14}   why {why}", flush=True)

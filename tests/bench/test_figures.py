"""bench/figures.py --quick starts, measures every figure and prints each
line: a figure nobody can run is no figure. Its values and aims are not
judged here (the bench is never a timed test)."""

import subprocess
import sys

from dosutils_testing import BUILD, SOURCE


def test_the_bench_prints_every_line_quick():
    r = subprocess.run([sys.executable, str(SOURCE / "bench" / "figures.py"), "--quick",
                        "--build", str(BUILD)], capture_output=True, text=True, timeout=600)
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    lines = r.stdout.splitlines()
    # Every figure line says its aim and whether it was met, or why it was
    # skipped; the last line says how many pairs each took, so the script
    # reached its end.
    figures = [line for line in lines[:-1] if " aim " in line or " skipped   why " in line]
    assert figures == lines[:-1] and len(figures) >= 20, r.stdout
    assert lines[-1].startswith("(3 interleaved pairs a figure"), r.stdout

# What every Python suite shares: the module of tests/support as a pytest
# plugin (its fixtures build, workdir, disk and consoles, the skipped cases'
# lines), and that directory on the import path (dosutils_testing, dosasm,
# diskimage, asm_programs).
# ctest's PYTEST loads the same plugin; this makes a run by hand the same.
# Each suite is a package of its own, so that its modules never clash with
# another suite's in one pytest run, and imports its own helpers relatively.
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))

pytest_plugins = ["dosutils_testing"]

# The fixtures come from the shared support module (tests/support) and from
# romsumrun.py, under module names of their own so that other suites'
# conftest modules never shadow them in one pytest run.
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from dosutils_testing import build, consoles, workdir  # noqa: E402,F401
from romsumrun import rom  # noqa: E402,F401

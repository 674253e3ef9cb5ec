# The fixtures come from the shared support module (tests/support).
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "dosrun"))

from dosutils_testing import build, workdir  # noqa: E402,F401

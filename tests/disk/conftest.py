# The shared support module (tests/support) and the real-mode assembler of
# the dosrun tests, under module names of their own.
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "dosrun"))

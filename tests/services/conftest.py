# The fixtures and helpers come from the shared support module (tests/support),
# the assembler from tests/dosrun, the FAT images from tests/disk.
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1]
for part in ("support", "dosrun", "disk"):
    sys.path.insert(0, str(TESTS / part))

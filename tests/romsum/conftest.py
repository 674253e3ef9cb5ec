# The fixtures live with the helpers that run romsum (romsumrun.py), under a
# module name of their own so that other suites' conftest modules never
# shadow them in one pytest run.
from romsumrun import build, rom, workdir  # noqa: F401

# The fixtures live with the helpers that run check (checkrun.py), under a
# module name of their own so that other suites' conftest modules never
# shadow them in one pytest run.
from checkrun import build, console, workdir  # noqa: F401

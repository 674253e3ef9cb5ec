# The romsum suite's own fixtures (romsumrun.py).
from .romsumrun import rom  # noqa: F401

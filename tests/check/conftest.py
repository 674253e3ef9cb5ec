# The check suite's own fixtures (checkrun.py).
from .checkrun import console  # noqa: F401

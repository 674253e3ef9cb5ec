"""The native programs are position-independent executables that need the
C library alone, with nothing of the C++ library in them (the sanitizer
build links its run time too and is not looked at)."""

import re
import subprocess

import pytest

import dosutils_testing as support
from .checkrun import BUILD

# Symbols that only the C++ library defines: its containers and strings,
# operator new and delete, exceptions, RTTI of its classes.
CXX_LIBRARY = re.compile(r"_ZN?K?St|_Zn[wa]|_Zd[la]|__cxa_(throw|begin_catch|allocate)|"
                         r"__gxx_personality|_ZTVN10__cxxabiv1")


@pytest.mark.skipif(support.SANITIZED, reason="the sanitizer build links its run time in")
@pytest.mark.parametrize("program", ["check", "romsum"])
def test_a_pie_of_the_c_library_alone_free_of_the_cxx_library(program):
    path = str(BUILD / program)
    headers = subprocess.run(["readelf", "-hlW", path], capture_output=True, text=True,
                             check=True).stdout
    assert re.search(r"Type:\s+DYN ", headers) and "INTERP" in headers, headers
    dynamic = subprocess.run(["readelf", "-dW", path], capture_output=True, text=True,
                             check=True).stdout
    assert re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic) == ["libc.so.6"], dynamic
    symbols = subprocess.run(["nm", path], capture_output=True, text=True, check=True).stdout
    found = [line for line in symbols.splitlines() if CXX_LIBRARY.search(line.split()[-1])]
    assert found == []

"""`cpack -G DEB`: the Debian package as dpkg-deb reads it: the installed
tree under /usr, Depends from the binaries, a short and a long description.
(Installing it on a bare system is tools/fresh-check's.)"""

import re
import subprocess
from pathlib import Path

import pytest

from dosutils_testing import BUILD, CPACK
from test_install import TREE


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    r = subprocess.run([CPACK, "-G", "DEB", "-B", str(out),
                        "--config", str(BUILD / "CPackConfig.cmake")],
                       capture_output=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    debs = list(out.glob("dosutils_*_amd64.deb"))
    assert len(debs) == 1, list(out.iterdir())
    return debs[0]


def field(deb, name):
    r = subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, timeout=20)
    assert r.returncode == 0, r.stderr
    return r.stdout.decode()


def test_the_package_holds_the_install_tree_under_usr(package):
    r = subprocess.run(["dpkg-deb", "-c", str(package)], capture_output=True, timeout=20)
    assert r.returncode == 0, r.stderr
    files = sorted(line.split()[-1][len("./usr/"):] for line in r.stdout.decode().splitlines()
                   if not line.startswith("d"))
    assert files == TREE


def test_the_control_fields(package):
    assert field(package, "Package").strip() == "dosutils"
    assert re.fullmatch(r"\d+\.\d+\.\d+\n", field(package, "Version"))
    assert package.name == f"dosutils_{field(package, 'Version').strip()}_amd64.deb"
    assert field(package, "Architecture").strip() == "amd64"
    summary, *long = field(package, "Description").rstrip("\n").split("\n")
    assert "romsum" in summary and "check" in summary and len(summary) <= 80
    assert len(long) >= 3 and all(line.startswith(" ") and len(line) <= 80 for line in long)


def owner(library):
    """The package that holds the shared library a program loads (under
    /lib or /usr/lib: with a merged /usr the loader may name either)."""
    path = str(library)
    other = path[len("/usr"):] if path.startswith("/usr/") else "/usr" + path
    for name in (path, other):
        r = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True, timeout=20)
        if r.returncode == 0:
            return r.stdout.split(":", 1)[0]
    raise AssertionError(f"no package holds {path}: {r.stderr}")


def linked_libraries(program):
    """The resolved paths of the shared libraries `program` loads (ldd)."""
    r = subprocess.run(["ldd", str(program)], capture_output=True, text=True, timeout=20)
    return {Path(m) for m in re.findall(r"=> (/\S+)", r.stdout)}


def test_depends_come_from_the_binaries(package):
    depends = {d.split()[0] for d in field(package, "Depends").strip().split(", ") if d}
    libraries = set()
    for program in ("check", "romsum", "dosrun"):
        libraries |= linked_libraries(BUILD / program)
    # Every shared library a program loads is a dependency, and nothing else.
    assert depends == {owner(lib) for lib in libraries}
    if any("unicorn" in lib.name for lib in linked_libraries(BUILD / "dosrun")):
        assert "libunicorn2" in depends

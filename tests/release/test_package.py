"""debian/, what dpkg-buildpackage makes the package from, checked without
building it (tools/fresh-check builds, lints, installs and purges it): the
version and date the build takes from debian/changelog, Built-Using from
the build machine, a copyright file that covers what dosrun carries, and a
reason for each lintian override."""

import os
import re
import subprocess
from pathlib import Path

import pytest

from dosutils_testing import SOURCE, build_setting

DEBIAN = SOURCE / "debian"
# Debian's own listing of unicorn's copyright holders and licences.
UNICORN_COPYRIGHT = Path("/usr/share/doc/libunicorn-dev/copyright")


def changelog(field):
    r = subprocess.run(["dpkg-parsechangelog", "-l", str(DEBIAN / "changelog"), "-S", field],
                       capture_output=True, text=True, timeout=20)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


def paragraphs(path):
    """The deb822 paragraphs of a file: lists of (field, value) with the
    continuation lines joined to the value by newlines, comments dropped."""
    found = []
    for block in re.split(r"\n\s*\n", path.read_text().strip()):
        fields = []
        for line in block.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t"):
                name, value = fields[-1]
                fields[-1] = (name, value + "\n" + line.strip())
            else:
                name, value = line.split(":", 1)
                fields.append((name, value.strip()))
        found.append(fields)
    return found


def test_the_build_takes_version_and_date_from_the_changelog():
    assert changelog("Version") == build_setting("CMAKE_PROJECT_VERSION")
    if build_setting("DOSUTILS_EPOCH_FROM") != "changelog":
        pytest.skip("this build took its date from SOURCE_DATE_EPOCH")
    assert build_setting("DOSUTILS_EPOCH") == changelog("Timestamp")


def test_built_using_names_the_sources_linked_in():
    control = dict(paragraphs(DEBIAN / "control")[1])
    assert control["Built-Using"] == "${dosutils:Built-Using}"
    assert set(control["Suggests"].split(", ")) == {"mtools", "dosfstools"}
    # As a make of its own, also under dpkg-buildpackage's make.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    r = subprocess.run(["make", "-s", "--no-print-directory", "-f", "debian/rules", "--eval",
                        "print-built-using: ; @echo '$(built_using)'", "print-built-using"],
                       cwd=SOURCE, env=env, capture_output=True, text=True, timeout=20)
    assert r.returncode == 0, r.stderr
    expected = []
    for package in ("libc6-dev", "libunicorn-dev"):
        q = subprocess.run(["dpkg-query", "-Wf", "${source:Package} (= ${source:Version})",
                            package], capture_output=True, text=True, timeout=20)
        assert q.returncode == 0, q.stderr
        expected.append(q.stdout)
    assert r.stdout.strip().split(", ") == expected
    assert any(e.startswith("unicorn-engine (= ") for e in expected)


def test_the_package_is_filed_with_the_dos_runners():
    source, binary = (dict(p) for p in paragraphs(DEBIAN / "control"))
    # Debian files programs that run another system's programs in otherosfs.
    assert source["Section"] == "otherosfs"
    synopsis = binary["Description"].split("\n")[0]
    assert all(program in synopsis.split() or f"({program})" in synopsis
               for program in ("dosrun", "romsum", "check")), synopsis


def licence_words(text):
    return re.sub(r"[^a-z]+", " ", text.lower()).split()


def test_the_copyright_file_covers_dosutils_and_unicorn():
    ours = paragraphs(DEBIAN / "copyright")
    header, own = dict(ours[0]), dict(ours[1])
    assert header["Format"].startswith("https://www.debian.org/doc/packaging-manuals/copyright")
    # The dosrun binary as a whole is GPL-2; the sources are Expat (MIT).
    assert "GPL-2" in header["Comment"].split() and "dosrun" in header["Comment"]
    assert (own["Files"], own["Copyright"], own["License"]) == \
        ("*", "2026 the dosutils authors", "Expat")
    # Files paragraphs are for this source's files alone: unicorn's are not
    # in it, and a pattern that matches nothing is an error of the file.
    assert [dict(p)["Files"] for p in ours if "Files" in dict(p)] == ["*"]
    texts = {dict(p)["License"].split("\n")[0]: dict(p)["License"] for p in ours[1:]
             if "Files" not in dict(p)}
    expat = licence_words(texts["Expat"].split("\n", 1)[1])
    licence = licence_words((SOURCE / "LICENSE").read_text())
    assert " ".join(expat) in " ".join(licence)
    assert "the dosutils authors" in (SOURCE / "LICENSE").read_text()

    # Debian's unicorn listing, every paragraph past its header with each
    # licence's text, word for word at the end of the header's comment.
    lines = [line[1:] for line in (DEBIAN / "copyright").read_text().split("\n\n")[0]
             .splitlines() if line.startswith(" ")]
    given = "\n".join("" if line == "." else line for line in lines)
    theirs = UNICORN_COPYRIGHT.read_text().split("\n\n", 1)[1].strip("\n")
    assert given.endswith("\n\n" + theirs)
    # Each licence named without its text has a paragraph of its own.
    named = set()
    for p in ours:
        value = dict(p).get("License", "")
        if value and "\n" not in value:
            named |= set(re.split(r" or | and ", value))
    assert named <= set(texts), named - set(texts)


@pytest.mark.parametrize("path", sorted(p.relative_to(DEBIAN).as_posix()
                                         for p in DEBIAN.rglob("*lintian-overrides")))
def test_each_lintian_override_follows_its_reason(path):
    # Every override line ends a block of comment lines that gives the reason.
    for block in re.split(r"\n\s*\n", (DEBIAN / path).read_text().strip()):
        lines = block.splitlines()
        first = next(i for i, line in enumerate(lines) if not line.startswith("#"))
        assert first > 0 and all(not line.startswith("#") for line in lines[first:]), block


def test_the_package_overrides_only_the_static_link():
    lines = (DEBIAN / "dosutils.lintian-overrides").read_text().splitlines()
    overrides = [line for line in lines if line and not line.startswith("#")]
    # dosrun's static link only: check and romsum link the C library.
    assert overrides == ["dosutils: statically-linked-binary [usr/bin/dosrun]"]
    reason = " ".join(line[1:].strip() for line in lines if line.startswith("#"))
    # The figures it cites are ones that bench/figures.py prints.
    figures = (SOURCE / "bench" / "figures.py").read_text()
    cited = re.findall(r'"([^"]+)"', reason)
    assert cited and all(re.sub(r"\s", "", c) in re.sub(r"\s", "", figures) for c in cited), cited

"""The manual pages check(1), romsum(1), dosrun(1) as the build makes them
(build/man): clean man(7) source that groff reads without a warning, the
sections a reader looks for, the version, date and install paths filled
in, no line wider than 80 columns, and dosrun(1) saying what
`dosrun --help` says (options and exit codes)."""

import datetime
import os
import re
import shlex
import subprocess

import pytest

from dosutils_testing import BUILD, CMAKE, DOSRUN, SOURCE, build_setting

PAGES = ["check", "romsum", "dosrun"]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"]


def page(name):
    return (BUILD / "man" / f"{name}.1").read_text()


def sections(source):
    """{section name: its source lines}, from the .SH requests."""
    found, current = {}, None
    for line in source.splitlines():
        m = re.match(r'\.SH\s+"?([^"]*)"?\s*$', line)
        if m:
            current = m.group(1)
            found[current] = []
        elif current:
            found[current].append(line)
    return found


def plain(lines):
    """man(7) source lines as text: \\- is a hyphen, font changes dropped."""
    text = "\n".join(lines).replace("\\-", "-")
    return re.sub(r"\\f[BIRP]", "", text)


@pytest.mark.parametrize("name", PAGES)
def test_groff_reads_the_page_without_a_warning(name):
    r = subprocess.run(["groff", "-man", "-ww", "-z", BUILD / "man" / f"{name}.1"],
                       capture_output=True, timeout=20)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")


@pytest.mark.parametrize("name", PAGES)
def test_the_page_has_every_section(name):
    found = sections(page(name))
    assert [s for s in SECTIONS if s not in found] == []
    assert plain(found["NAME"]).strip().startswith(f"{name} - ")


def rendered(path):
    """The page as `man` shows it at MANWIDTH=80: groff's UTF-8 device with
    a line length of 80, no overstriking."""
    r = subprocess.run(["groff", "-man", "-Tutf8", "-rLL=80n", "-P-cbou", str(path)],
                       env=dict(os.environ, LANG="C.UTF-8"), capture_output=True, timeout=20)
    assert r.returncode == 0, r.stderr
    return r.stdout.decode()


def release_date():
    epoch = int(build_setting("DOSUTILS_EPOCH"))
    return datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d")


@pytest.mark.parametrize("name", PAGES)
def test_the_header_names_the_version_and_the_release_date(name):
    th = next(line for line in page(name).splitlines() if line.startswith(".TH "))
    version = build_setting("CMAKE_PROJECT_VERSION")
    assert shlex.split(th)[1:] == [name.upper(), "1", release_date(), f"dosutils {version}",
                                   "User Commands"]
    footer = rendered(BUILD / "man" / f"{name}.1").rstrip("\n").splitlines()[-1]
    assert f"dosutils {version}" in footer and release_date() in footer


def make_page(tmp_path, name, datadir):
    out = tmp_path / f"{name}.1"
    r = subprocess.run([CMAKE, f"-DTEMPLATE={SOURCE / 'man' / f'{name}.1'}", f"-DOUTPUT={out}",
                        "-DVERSION=9.8.7", "-DEPOCH=1000000000", f"-DDATADIR={datadir}",
                        "-P", str(SOURCE / "release" / "manpage.cmake")],
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return out


def installed_paths(text):
    """The paths of installed data files that a page names."""
    return set(re.findall(r"(/[\w./-]*/dosutils)/[A-Z]+\.[A-Z]+", text.replace("\\-", "-")))


@pytest.mark.parametrize("name", PAGES)
def test_the_paths_come_from_the_install_prefix(tmp_path, name):
    datadir = build_setting("CMAKE_INSTALL_DATADIR") or build_setting("CMAKE_INSTALL_DATAROOTDIR")
    if not datadir.startswith("/"):
        datadir = f"{build_setting('CMAKE_INSTALL_PREFIX')}/{datadir}"
    assert installed_paths(page(name)) == {f"{datadir}/dosutils"}
    # Another prefix, with a hyphen in it, as the build would fill it in.
    other = make_page(tmp_path, name, "/opt/dos-utils/share/dosutils")
    text = other.read_text()
    assert installed_paths(text) == {"/opt/dos-utils/share/dosutils"}
    assert "/opt/dos\\-utils/" in text and "@" not in text
    assert "dosutils 9.8.7" in text and "2001-09-09" in text


@pytest.mark.parametrize("name", PAGES)
def test_no_line_is_wider_than_80_columns(tmp_path, name):
    for path in (BUILD / "man" / f"{name}.1",
                 make_page(tmp_path, name, "/usr/local/share/dosutils")):
        lines = rendered(path).splitlines()
        assert [line for line in lines if len(line) > 80] == []
        # The text is laid out to the full width, not narrower.
        assert max(len(line) for line in lines) >= 75


def tagged(lines):
    """The tags of the .TP items of a section: the line after each .TP."""
    return [plain([lines[i + 1]]) for i, line in enumerate(lines[:-1]) if line == ".TP"]


@pytest.mark.parametrize("name, codes", [
    ("check", {"0", "5", "101", "150", "255"}),
    ("romsum", {"0", "1"}),
])
def test_the_exit_status_names_the_codes(name, codes):
    tags = {t.split()[1] for t in tagged(sections(page(name))["EXIT STATUS"])}
    assert codes <= tags


def help_text():
    r = subprocess.run([str(DOSRUN), "--help"], capture_output=True, timeout=20)
    assert r.returncode == 0, r.stderr
    return r.stdout.decode()


def help_options(text):
    """The options of the help's table: "  -h, --help" or "      --disk"."""
    return set(re.findall(r"^  (?:-[A-Za-z], |    )(--[a-z][a-z-]*)", text, re.M))


def help_exit_codes(text):
    """The codes of the help's exit status, each followed by two blanks."""
    block = text.split("Exit status:", 1)[1]
    return set(re.findall(r"(?:^|  )  (\d+)  ", block, re.M))


def page_options():
    """The long options of dosrun(1)'s OPTIONS tags ("-h, --help" gives --help)."""
    tags = tagged(sections(page("dosrun"))["OPTIONS"])
    return {o for t in tags for o in re.findall(r"--[a-z][a-z-]*[a-z]", t)}


def test_dosrun_page_and_help_name_the_same_options():
    options = page_options()
    text = help_text()
    assert help_options(text) == options
    # Each option the page names anywhere is one that dosrun has, or a
    # unique abbreviation of one (as the page shows them).
    named = set(re.findall(r"--[a-z][a-z-]*[a-z]", plain(page("dosrun").splitlines())))
    assert {n for n in named if len([o for o in options if o.startswith(n)]) != 1} == set()


def test_dosrun_page_and_help_name_the_same_exit_codes():
    tags = [t.split()[1] for t in tagged(sections(page("dosrun"))["EXIT STATUS"])]
    numbered = {t for t in tags if t.isdigit()}
    assert help_exit_codes(help_text()) == numbered
    assert "the" in tags  # "the program's own" comes first, as in the help
    assert tags[0] == "the"


def test_the_help_parser_sees_what_the_help_says():
    # Control: the comparison above would pass on two empty sets.
    text = help_text()
    assert {"--rom", "--critical", "--help", "--version"} <= help_options(text)
    assert {"--rom", "--critical", "--help", "--version"} <= page_options()
    assert {"124", "125", "126", "127", "2"} <= help_exit_codes(text)

"""The manual pages check(1), romsum(1), dosrun(1): clean man(7) source
that groff reads without a warning, the sections a reader looks for, and
dosrun(1) saying what `dosrun --help` says (options and exit codes)."""

import re
import subprocess

import pytest

from dosutils_testing import DOSRUN, SOURCE

PAGES = ["check", "romsum", "dosrun"]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"]


def page(name):
    return (SOURCE / "man" / f"{name}.1").read_text()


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
    r = subprocess.run(["groff", "-man", "-ww", "-z", SOURCE / "man" / f"{name}.1"],
                       capture_output=True, timeout=20)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")


@pytest.mark.parametrize("name", PAGES)
def test_the_page_has_every_section(name):
    found = sections(page(name))
    assert [s for s in SECTIONS if s not in found] == []
    assert plain(found["NAME"]).strip().startswith(f"{name} - ")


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

"""The README's examples, run as written: every indented block of
`$ COMMAND` lines, each followed by the output the README shows for it,
runs in a directory of its own where `build` is this build, one shell
command after another; each must succeed and print just what is shown."""

import os
import re
import subprocess

import pytest

from dosutils_testing import BUILD, SOURCE


def examples():
    """{id: [(command, [output lines])]}: the README's blocks of commands,
    the id the heading above the block and its line number."""
    found, heading, block, indent = {}, "top", None, None
    lines = (SOURCE / "README.md").read_text().splitlines()
    for number, line in enumerate(lines + [""], 1):
        if line.startswith("#"):
            heading = line.lstrip("# ")
        m = re.match(r"^( {4,})\$ (.*)$", line)
        if m and (block is None or m.group(1) == indent):
            if block is None:
                block, indent = [], m.group(1)
                found[f"{heading}, line {number}"] = block
            block.append((m.group(2), []))
        elif block is not None and line.startswith(indent) and line.strip():
            block[-1][1].append(line[len(indent):])
        else:
            block = None
    return found


EXAMPLES = examples()


@pytest.mark.parametrize("name", EXAMPLES)
def test_the_example_does_what_the_readme_shows(tmp_path, name):
    (tmp_path / "build").symlink_to(BUILD)
    env = dict(os.environ, LANG="C.UTF-8")
    for command, shown in EXAMPLES[name]:
        r = subprocess.run(["sh", "-c", command], cwd=tmp_path, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        printed = [l.rstrip("\r ") for l in r.stdout.decode(errors="replace").splitlines()]
        assert (command, r.returncode, printed) == (command, 0, shown)


def test_the_readme_shows_the_examples_that_matter():
    # Control: the reader above finds the blocks, and the first screen
    # shows dosrun in a pipe, on a disk image and the native check.
    commands = [c for block in EXAMPLES.values() for c, _ in block]
    assert len(EXAMPLES) >= 3
    first = next(iter(EXAMPLES.values()))
    first_commands = " ".join(c for c, _ in first)
    assert "| build/dosrun" in first_commands and "--disk" in first_commands
    assert "build/check" in first_commands
    assert any("chmod u+w" in c for c in commands)

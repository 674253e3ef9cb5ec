"""hostdos's rooms (hostdos/README.md): the check that its includes run one
way (hostdos/layers.cmake) passes on the tree, and refuses each include
against the rooms' order, with its reason, on a tree of its own."""

import subprocess
from dataclasses import dataclass

import pytest

from dosutils_testing import CMAKE, SOURCE

CHECK = SOURCE / "hostdos" / "layers.cmake"
# One header in each room and at the shared top, for the cases to include.
HEADERS = ["shared.h", "services/state.h", "fat/volume.h", "local/drive.h", "host/terminal.h"]


def run_check(src):
    return subprocess.run([CMAKE, f"-DSRC={src}", "-P", str(CHECK)],
                          capture_output=True, text=True, timeout=60)


def test_the_includes_of_hostdos_run_one_way():
    r = run_check(SOURCE / "hostdos" / "src")
    assert r.returncode == 0, r.stdout + r.stderr


@dataclass(frozen=True)
class Case:
    id: str
    file: str        # below src/
    includes: str
    refused: str     # the reason the check gives, or "" when it passes


CASES = [
    Case("services to fat", "services/dos.cc", "fat/volume.h", ""),
    Case("services to host", "services/dos.cc", "host/terminal.h", ""),
    Case("fat to host", "fat/chain.cc", "host/terminal.h", ""),
    Case("local to the shared top", "local/drive.cc", "shared.h", ""),
    Case("host to its own room", "host/signals.cc", "host/terminal.h", ""),
    Case("host to services", "host/signals.cc", "services/state.h",
         "host/ may not include from services/"),
    Case("host to fat", "host/signals.cc", "fat/volume.h", "host/ may not include from fat/"),
    Case("fat to services", "fat/chain.cc", "services/state.h",
         "fat/ may not include from services/"),
    Case("fat to local", "fat/chain.cc", "local/drive.h", "fat/ may not include from local/"),
    Case("local to fat", "local/drive.cc", "fat/volume.h", "local/ may not include from fat/"),
    Case("the shared top to a room", "names.cc", "host/terminal.h",
         "the shared names at the top include no room"),
    Case("a room's header without its room", "fat/chain.cc", "volume.h",
         "not a header of src/ by that name"),
    Case("a file in no room", "misc/x.cc", "shared.h", "in no room of hostdos"),
]


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_an_include_against_the_rooms_order_is_refused(tmp_path, case):
    src = tmp_path / "src"
    for header in HEADERS:
        (src / header).parent.mkdir(parents=True, exist_ok=True)
        (src / header).write_text("#pragma once\n")
    (src / case.file).parent.mkdir(parents=True, exist_ok=True)
    (src / case.file).write_text(f'#include "hostdos/dos.h"\n#include "{case.includes}"\n')
    r = run_check(src)
    if case.refused:
        assert r.returncode != 0 and f"{case.file}: " in r.stderr, r.stderr
        assert case.refused in r.stderr, r.stderr
    else:
        assert r.returncode == 0, r.stderr

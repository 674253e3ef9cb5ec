"""Every line that dosrun says itself has its form in dosrun(1)'s
DIAGNOSTICS: a table of runs that make each kind of message, each line of
their standard error matched against the forms the page lists."""

import re
import subprocess
from pathlib import Path
from typing import NamedTuple

import asm_programs as P
import dosasm
import pytest

from dosutils_testing import DOSRUN, SANITIZED
from .test_manual import page, sections

# What each placeholder of the page stands for; any other italic word
# (reason, why, fault) for some text.
PLACEHOLDERS = {
    "OPTION": r"--?[A-Za-z][a-z-]*", "VALUE": r"\S+", "PROGRAM": r"\S+",
    "N": r"\d+", "NN": r"[0-9A-F]{2}", "MM": r"[0-9A-F]{2,4}", "ADDR": r"[0-9A-F]+",
    "CS": r"[0-9A-F]{4}", "IP": r"[0-9A-F]{4}", "SS": r"[0-9A-F]{4}", "SP": r"[0-9A-F]{4}",
    "SSSS": r"[0-9A-F]{4}", "OOOO": r"[0-9A-F]{4}", "SIGNAL": r"SIG[A-Z]+",
}
FONT_MACROS = {".B": "B", ".I": "I", ".BI": "BI", ".IB": "IB", ".BR": "BR", ".RB": "RB",
               ".IR": "IR", ".RI": "RI"}


def arguments(text):
    return [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', text)]


def unescape(text):
    return text.replace("\\-", "-").replace("\\e", "\\")


def pattern(line):
    """A man(7) font macro line as a regex: italic words are placeholders,
    the rest is literal."""
    macro, _, rest = line.partition(" ")
    fonts = FONT_MACROS[macro]
    args = arguments(rest)
    if len(fonts) == 1:  # .B or .I: one run of text, its words joined by blanks
        args = [" ".join(args)]
    out = ""
    for i, arg in enumerate(args):
        font = fonts[i % len(fonts)]
        for piece in re.split(r"(\\f[IBRP])", arg):  # \fI ... \fB switch the font
            if re.fullmatch(r"\\f[IBRP]", piece):
                font = piece[2] if piece[2] != "P" else fonts[i % len(fonts)]
                continue
            text = unescape(piece)
            words = text.split(" ")
            if font == "I" and all(w in PLACEHOLDERS for w in words):  # "OPTION VALUE"
                out += " ".join(PLACEHOLDERS[w] for w in words)
            elif font == "I" and text:  # a description: "why it cannot be loaded"
                out += ".+"
            else:
                out += re.escape(text)
    return out


def diagnostics():
    """The regexes of every line the page lists (after "dosrun: ")."""
    lines = sections(page("dosrun"))["DIAGNOSTICS"]
    forms, faults, first = [], [], True
    for i, line in enumerate(lines[:-1]):
        if line in (".TP", ".TQ") and lines[i + 1].split(" ")[0] in FONT_MACROS:
            forms.append(pattern(lines[i + 1]))
    # The faults: one form for each bullet, and each name of the first one.
    fault = forms.index(pattern(".IB CS : IP \": \" fault"))
    start = lines.index(".IP \\(bu 2")
    end = lines.index(".PD", start)
    bullets = "\n".join(lines[start:end]).split(".IP \\(bu 2\n")[1:]
    for n, bullet in enumerate(bullets):
        macros = [l for l in bullet.splitlines() if l.split(" ")[0] in FONT_MACROS]
        for m in (macros if n == 0 else macros[:1]):
            faults.append(pattern(m) if n else re.escape(unescape(arguments(m.partition(" ")[2])[0])))
    cs_ip = r"[0-9A-F]{4}:[0-9A-F]{4}: "
    hint = r"( \(is it a DOS program\?\))?"
    forms[fault:fault + 1] = [cs_ip + f + hint for f in faults]
    return forms


class Run(NamedTuple):
    """A run that makes dosrun speak: the program (assembly source, bytes,
    "." or "MISSING"), and dosrun's arguments before it and after it."""

    source: object
    before: list
    after: list


RUNS = {
    "unknown option": Run(source=P.EXIT42, before=["-v"], after=[]),
    "ambiguous option": Run(source=P.EXIT42, before=["--c"], after=[]),
    "option twice": Run(source=P.EXIT42, before=["--cpu", "286", "--cpu", "8086"], after=[]),
    "option without its value": Run(source=None, before=["--rom"], after=[]),
    "no program": Run(source=None, before=[], after=[]),
    "bad value": Run(source=P.EXIT42, before=["--cpu", "386"], after=[]),
    "missing --disk": Run(source=P.EXIT42, before=["--disk", "NONE.IMG"], after=[]),
    "missing --rom": Run(source=P.EXIT42, before=["--rom", "NONE.BIN"], after=[]),
    "--trace=FILE in no directory": Run(source=P.EXIT42, before=["--trace=NODIR/T.LOG"], after=[]),
    "no such program": Run(source="MISSING", before=[], after=[]),
    "a directory": Run(source=".", before=[], after=[]),
    "truncated MZ": Run(source=b"MZ\x10\x00\x01", before=[], after=[]),
    "command tail": Run(source=P.EXIT42, before=[], after=["x" * 130]),
    "DOS service not provided": Run(source=P.NOT_PROVIDED, before=[], after=[]),
    "BIOS function not provided": Run(
        source="mov $0x0003, %ax; int $0x10; mov $0x4c00, %ax; int $0x21", before=[], after=[]),
    "XMS function not provided": Run(
        source="mov $0x4310, %ax; int $0x2f; push %es; push %bx; mov %sp, %bp"
               "\n mov $0x1000, %ax; lcallw *(%bp); mov $0x4c00, %ax; int $0x21",
        before=[], after=[]),
    "instructions": Run(source=P.COUNT, before=["--count-instructions"], after=[]),
    "vector changed": Run(source=P.SET_VECTOR, before=["--check-vectors"], after=[]),
    "invalid opcode": Run(source=P.FAULT_UD, before=[], after=[]),
    "divide error": Run(source=P.FAULT_DIV, before=[], after=[]),
    "bound range exceeded": Run(source=P.FAULT_BOUND, before=[], after=[]),
    "across the segment's end": Run(source=P.ACROSS_THE_END, before=[], after=[]),
    "code outside memory": Run(source=P.FAULT_JUMP, before=["--memory", "1"], after=[]),
    "reading outside memory": Run(source=P.FAULT_READ, before=["--memory", "1"], after=[]),
    "interrupt nobody serves": Run(source=P.FAULT_INT60, before=[], after=[]),
    "HLT": Run(source="hlt", before=[], after=[]),
    "the CPU emulator dies": Run(source=P.FAULT_AFTER_SERVICE, before=[], after=[]),
}


@pytest.fixture(scope="module")
def forms():
    return [re.compile("dosrun: " + f) for f in diagnostics()]


@pytest.mark.parametrize("case", RUNS, ids=list(RUNS))
def test_each_message_has_its_form_in_the_page(tmp_path, forms, case):
    source, before, after = RUNS[case].source, RUNS[case].before, RUNS[case].after
    if case == "the CPU emulator dies" and SANITIZED:
        pytest.skip("the sanitizers report that crash themselves")
    program = str(tmp_path / "PROG.COM")
    if isinstance(source, bytes):
        Path(program).write_bytes(source)
    elif source in (".", "MISSING"):
        program = str(tmp_path / source)
    elif source is not None:
        Path(program).write_bytes(dosasm.com(source))
    args = [str(DOSRUN), *before] + ([program] if source is not None else []) + after
    r = subprocess.run(args, cwd=tmp_path, capture_output=True, timeout=20,
                       stdin=subprocess.DEVNULL)
    lines = r.stderr.decode().splitlines()
    assert lines, "the case says something"
    for line in lines:
        assert any(f.fullmatch(line) for f in forms), line


def test_each_form_is_listed_once():
    forms = diagnostics()
    assert [f for f in set(forms) if forms.count(f) > 1] == []


def test_the_page_is_read_as_it_is_written():
    # Control: the forms above come from the page, so an empty or
    # everything-matching list would let any message pass.
    forms = diagnostics()
    assert len(forms) > 20
    assert not any(re.fullmatch(f, "no such message") for f in forms)
    assert any(re.fullmatch(f, r"00B0:0100: divide error \(is it a DOS program\?\)".replace("\\", ""))
               for f in forms)

"""COM programs that check their own results: each step is some code and
the checks of the registers and flags after it; the program ends with exit
code 0 when every check held, else with the number of the first that
failed (1, 2, ...), so that a failing test names the check."""

import dosasm

REGISTERS = {"ax", "bx", "cx", "dx", "si", "di", "bp", "al", "ah", "bl", "bh", "cl", "ch",
             "dl", "dh", "eax", "ebx", "ecx", "edx"}


def dos(ah, al=0, **regs):
    """The code of one INT 21h: AX from ah and al, then the other registers
    (a number, or a label's name)."""
    return f"\n  {_sets(regs)}mov ${ah << 8 | al:#x}, %ax; int $0x21"


def bios(n, ax, **regs):
    """The code of one INT n of the BIOS, AX and the other registers as dos()."""
    return f"\n  {_sets(regs)}mov ${ax:#x}, %ax; int ${n:#x}"


def xms(ah, **regs):
    """The code of one call of the XMS driver, whose entry the program keeps
    at the label `entry` (a far pointer), AH and the other registers as
    dos()."""
    return f"\n  {_sets(regs)}mov ${ah << 8:#x}, %ax; lcallw *entry"


def _sets(regs):
    return "".join(f"mov ${v}, %{r}; " if isinstance(v, str) else f"mov ${v:#x}, %{r}; "
                   for r, v in regs.items())


def program(steps, data=""):
    """A COM program of steps: [(code, {reg: value, "cf": 0/1, "zf": 0/1})];
    data: labels after the code (names, buffers)."""
    return dosasm.com(source(steps, data))


def source(steps, data=""):
    """The assembly text of such a program (for an MZ image: no data labels,
    DS being the PSP there)."""
    code, stubs, n = [], [], 0
    for text, checks in steps:
        code.append(text)
        for what, value in checks.items():
            n += 1
            label = f"f{n}"
            if what == "cf":
                code.append(("jnc " if value else "jc ") + label)
            elif what == "zf":
                code.append(("jnz " if value else "jz ") + label)
            elif what in REGISTERS:
                code.append(f"cmp ${value:#x}, %{what}; jne {label}")
            else:  # "byte...": a byte of memory, (label+offset, value)
                code.append(f"cmpb ${value[1]:#x}, {value[0]}; jne {label}")
            stubs.append(f"{label}: mov ${n}, %al; jmp fail")
    source = "\n".join(code) + "\n  mov $0x4c00, %ax; int $0x21\n" + "\n".join(stubs) + \
        "\nfail: mov $0x4c, %ah; int $0x21\n" + data
    return source

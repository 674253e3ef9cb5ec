"""The assembly sources of the test programs (GNU as, .code16) that the
dosrun suite runs and the release suite's messages test makes speak."""

EXIT42 = "mov $0x4c2a, %ax\n int $0x21"

EXIT_INT20 = "mov $0x1234, %ax\n int $0x20"

EXIT_RET = "ret"  # COM: to PSP:0000, INT 20h

OUTPUT = """
  mov $0x4000, %ax; mov $1, %bx; mov $2, %cx; mov $msg, %dx; int $0x21
  mov $0x06, %ah; mov $'!', %dl; int $0x21
  mov $0x4c00, %ax; int $0x21
msg: .ascii "hi"
"""

# INT 21h entered through the vector with pushf + far call, as CallDos does;
# the carry flag of a failing close comes back through the frame.
FAR_CALL = """
  xor %ax, %ax; mov %ax, %es
  mov $0x4000, %ax; mov $1, %bx; mov $3, %cx; mov $msg, %dx
  pushfw; cli; lcallw *%es:0x84
  jc bad
  mov $0x3e00, %ax; mov $99, %bx
  pushfw; cli; lcallw *%es:0x84
  jnc bad
  mov $0x4c00, %ax; int $0x21
bad: mov $0x4c01, %ax; int $0x21
msg: .ascii "far"
"""

TAIL = """
  mov $0x4000, %ax; mov $1, %bx; xor %cx, %cx; mov 0x80, %cl; add $2, %cx
  mov $0x80, %dx; int $0x21
  mov $0x4c00, %ax; int $0x21
"""

# MZ: DS from a relocated segment word (paragraph 2 of the image).
RELOC = """
  .byte 0xB8
reloc_data: .word 2
  mov %ax, %ds
  mov $0x4000, %ax; mov $1, %bx; mov $8, %cx; xor %dx, %dx; int $0x21
  mov $0x4c00, %ax; int $0x21
  .org 0x20
  .ascii "reloc ok"
"""

# 4,000 translation blocks, each a jump to the next: more than the CPU
# emulator's table of blocks holds at first, so it has to grow.
MANY_BLOCKS = """
  .rept 4000
  jmp 1f
1:
  .endr
  mov $0x4c07, %ax; int $0x21
"""

# "Hello" by 09h (the text up to its "$") and by 02h (a character at a
# time); each ends with the AL that its last call left ("$", 36; LF, 10),
# having called it with AL = 0.
HELLO_09 = """
  mov $0x0900, %ax; mov $msg, %dx; int $0x21
  mov $0x4c, %ah; int $0x21
msg: .ascii "Hello by 09h\r\n$ not this"
"""

HELLO_02 = """
  mov $msg, %si
1: lodsb; mov %al, %dl; mov $0x0200, %ax; int $0x21
  cmp $0x0a, %dl; jne 1b
  mov $0x4c, %ah; int $0x21
msg: .ascii "Hello by 02h\r\n"
"""

# Services that DOS here does not have: each answered as DOS answers an
# unknown function (carry, AX = 1), the run going on; EEh twice.
NOT_PROVIDED = """
  mov $0xee00, %ax; int $0x21; jnc bad; cmp $1, %ax; jne bad
  mov $0xee00, %ax; int $0x21
  mov $0xef00, %ax; int $0x21; jnc bad
  mov $0x4c05, %ax; int $0x21
bad: mov $0x4c01, %ax; int $0x21
"""

FAULT_UD = ".byte 0x0f, 0xff"
FAULT_JUMP = "ljmp $0xffff, $0x0010"
FAULT_READ = "mov $0xffff, %ax; mov %ax, %ds; mov 0x20, %al; int $0x20"
# An interrupt that neither DOS nor the BIOS here serves.
FAULT_INT60 = "int $0x60"
FAULT_DIV = "xor %cx, %cx; div %cx"
# After a DOS call (30h: AX = 5), BOUND of 5 against 0..4 at 00B0:0105.
FAULT_BOUND = """
  mov $0x3000, %ax; int $0x21
  bound %ax, lim
lim: .word 0, 4
"""
# CPU exceptions that the program takes itself, one after another: divide
# error (D), #GP of an FXSAVE to an odd address (G), invalid opcode (U) and
# BOUND (B), each through the program's own vector. Each handler notes its
# letter and returns past the instruction that faulted (the frame holds its
# address). The letters are written out; the exit code is their count.
# With HANDLED_THEN_UNHANDLED's tail, the divide error's vector is set back
# to what it was before, and the last divide error at 00B0:0153 is the
# machine's fault.
EXCEPTIONS = """
  mov $0x3500, %%ax; int $0x21; mov %%bx, old0; mov %%es, old0+2
  mov $0x2500, %%ax; mov $h_de, %%dx; int $0x21
  mov $0x2505, %%ax; mov $h_br, %%dx; int $0x21
  mov $0x2506, %%ax; mov $h_ud, %%dx; int $0x21
  mov $0x250d, %%ax; mov $h_gp, %%dx; int $0x21
  xor %%cl, %%cl; mov $1, %%ax
  div %%cl
  fxsave 0x2001
  ud2
  div %%cl
  bound %%ax, lim
  fxsave 0x2001
  div %%cl
  %s
  mov $0x4000, %%ax; mov $1, %%bx; mov next, %%cx; sub $marks, %%cx; mov $marks, %%dx
  int $0x21
  mov next, %%ax; sub $marks, %%ax; mov $0x4c, %%ah; int $0x21
h_de: push %%bx; mov $0x0244, %%bx; jmp mark
h_gp: push %%bx; mov $0x0547, %%bx; jmp mark
h_ud: push %%bx; mov $0x0255, %%bx; jmp mark
h_br: push %%bx; mov $0x0442, %%bx; jmp mark
mark: push %%bp; push %%si; mov %%sp, %%bp
  mov next, %%si; mov %%bl, (%%si); incw next
  mov %%bh, %%bl; xor %%bh, %%bh; add %%bx, 6(%%bp)
  pop %%si; pop %%bp; pop %%bx; iret
lim: .word 2, 4
old0: .word 0, 0
next: .word marks
marks: .fill 16, 1, 0
"""
HANDLED_EXCEPTIONS = EXCEPTIONS % ""
HANDLED_THEN_UNHANDLED = EXCEPTIONS % """
  push %ds; lds old0, %dx; mov $0x2500, %ax; int $0x21; pop %ds
  div %cl
"""

# FF DF (a far call through a register), which the CPU emulator dies on,
# at 0107h, just after an INT 21h has returned.
FAULT_AFTER_SERVICE = "mov $0x4400, %ax; xor %bx, %bx; int $0x21\n .byte 0xff, 0xdf"

SET_VECTOR = "mov $0x2560, %ax; mov $0x1234, %dx; int $0x21; mov $0x4c00, %ax; int $0x21"

CREATE = """
  mov $0x3c00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21
  jc 1f
  mov $0x4c00, %ax
1: mov $0x4c, %ah; int $0x21
name: .asciz "WP.TXT"
"""

# The ROM window: 16 bytes through DOS (40h from FE00:0000) after writes to
# it, 16 bytes at FE00:1FF0 read by the CPU, the 32-bit sum of all 8,192.
ROM = """
  mov $0xfe00, %ax; mov %ax, %ds
  movb $0x5a, 0; movw $0x1234, 0x1ffe
  mov $0x4000, %ax; mov $1, %bx; mov $16, %cx; xor %dx, %dx; int $0x21
  mov $0x1ff0, %si; push %cs; pop %es; mov $buf, %di; mov $16, %cx; cld; rep movsb
  xor %si, %si; xor %bx, %bx; xor %dx, %dx; mov $0x2000, %cx
2: lodsb; xor %ah, %ah; add %ax, %bx; adc $0, %dx; loop 2b
  mov %bx, %es:sum; mov %dx, %es:sum+2
  push %cs; pop %ds
  mov $0x4000, %ax; mov $1, %bx; mov $20, %cx; mov $buf, %dx; int $0x21
  mov $0x4c00, %ax; int $0x21
buf: .fill 16, 1, 0
sum: .long 0
"""

# Above RAM and below the ROM window nothing answers: 16 bytes through DOS
# from A000:0000 after writes there, then the CPU's words at 9FFFFh (the
# last RAM byte, set to 77h, and the first empty one), FDFFEh (empty) and
# FDFFFh (the last empty byte and the ROM's first).
EMPTY_AREA = """
  mov $0xa000, %ax; mov %ax, %ds
  movb $0x5a, 0; movw $0x1234, 0x0e
  mov $0x4000, %ax; mov $1, %bx; mov $16, %cx; xor %dx, %dx; int $0x21
  mov $0x9fff, %ax; mov %ax, %ds; movb $0x77, 0x0f; mov 0x0f, %cx
  mov $0xfdff, %ax; mov %ax, %ds; mov 0x0e, %ax; mov 0x0f, %bx
  push %cs; pop %ds
  mov %cx, buf; mov %ax, buf+2; mov %bx, buf+4
  mov $0x4000, %ax; mov $1, %bx; mov $6, %cx; mov $buf, %dx; int $0x21
  mov $0x4c00, %ax; int $0x21
buf: .fill 6, 1, 0
"""

# INT 24h: the tail is " S A1 A2...": S = 'c' create (3Ch) or 'f' FCB find
# (11h); the handler answers A1, A2, ... in turn ('0'-'3', or 'd': drop the
# frames and IRET straight to the program with carry and AX = 1234h). The
# program writes what the handler saw and what the call returned.
CRITICAL = """
  mov $0x2524, %ax; mov $h24, %dx; int $0x21
  mov $0x7777, %ax; mov %ax, %es
  mov $0x1111, %bx; mov $0x0020, %cx; mov $0x3333, %si; mov $0x4444, %di; mov $0x5555, %bp
  mov $0x3c00, %ax; mov $name, %dx
  cmpb $'f', %cs:0x82
  jne 1f
  mov $0x1100, %ax; mov $fcb, %dx
1: mov %sp, %cs:b_sp
  int $0x21
after:
  mov %ax, %cs:r_ax; pushfw; popw %cs:r_fl; mov %sp, %cs:r_sp
  push %cs; pop %ds
  mov $0x4000, %ax; mov $1, %bx; mov $(dump_end - dump), %cx; mov $dump, %dx; int $0x21
  mov $0x4c00, %ax; int $0x21
h24:
  mov %ax, %cs:e_ax; mov %bx, %cs:e_bx; mov %di, %cs:e_di; mov %si, %cs:e_si
  mov %bp, %cs:e_bp; mov %ds, %cs:e_ds; mov %es, %cs:e_es; mov %ss, %cs:e_ss
  mov %sp, %cs:e_sp; pushfw; popw %cs:e_fl
  push %ss; pop %ds; mov %sp, %si; push %cs; pop %es; mov $frame, %di
  mov $15, %cx; cld; rep movsw
  incw %cs:count; mov %cs:count, %bx
  mov %cs:0x82(%bx), %al
  cmp $'d', %al; je 2f
  sub $'0', %al
  iret
2: add $24, %sp; mov %sp, %bp; orw $1, 4(%bp); mov $0x1234, %ax; iret
dump:
e_ax: .word 0
e_bx: .word 0
e_di: .word 0
e_si: .word 0
e_bp: .word 0
e_ds: .word 0
e_es: .word 0
e_ss: .word 0
e_sp: .word 0
e_fl: .word 0
count: .word 0
b_sp: .word 0
r_ax: .word 0
r_fl: .word 0
r_sp: .word 0
frame: .fill 15, 2, 0
dump_end:
name: .asciz "CRIT.TXT"
fcb: .byte 0
  .ascii "NOFILE  XYZ"
  .fill 25, 1, 0
"""
DUMP_FIELDS = ("e_ax e_bx e_di e_si e_bp e_ds e_es e_ss e_sp e_fl count b_sp r_ax r_fl r_sp"
               .split())

# Ctrl-Break: the tail says how the INT 23h handler returns: 'i' IRET (the
# service restarts, then exit 7), 'r' RETF with carry (DOS ends it: 255),
# 'n' no handler (dosrun's own: SIGINT). "R" on stdout: ready for SIGINT.
BREAK = """
  cmpb $'n', %cs:0x82
  je 1f
  mov $0x2523, %ax; mov $h23, %dx; int $0x21
1: mov $0x4000, %ax; mov $1, %bx; mov $1, %cx; mov $ready, %dx; int $0x21
2: mov $0x4400, %ax; xor %bx, %bx; int $0x21
  cmpb $0, %cs:hits
  je 2b
  mov $0x4c07, %ax; int $0x21
h23:
  incb %cs:hits
  cmpb $'r', %cs:0x82
  je 3f
  iret
3: stc; lret
hits: .byte 0
ready: .ascii "R"
"""

# As BREAK with an IRET handler, but after "R" it makes no DOS call for a
# while (some 20 million LOOPs), so that a Ctrl-C waits there; then it makes
# 44h calls until its handler has run once, and ends with 7.
BREAK_LATER = """
  mov $0x2523, %ax; mov $h23, %dx; int $0x21
  mov $0x4000, %ax; mov $1, %bx; mov $1, %cx; mov $ready, %dx; int $0x21
  mov $300, %dx
1: xor %cx, %cx
2: loop 2b
  dec %dx; jnz 1b
3: mov $0x4400, %ax; xor %bx, %bx; int $0x21
  cmpb $0, %cs:hits
  je 3b
  mov $0x4c07, %ax; int $0x21
h23: incb %cs:hits; iret
hits: .byte 0
ready: .ascii "R"
"""

COUNT = "mov $0x4c00, %ax\n int $0x21"

# A console read of handle 0; the tail says 'r' for an INT 23h handler that
# returns RETF with carry (DOS ends the program: 255), 'n' for none.
READ = """
  cmpb $'n', %cs:0x82
  je 1f
  mov $0x2523, %ax; mov $h23, %dx; int $0x21
1: mov $0x4000, %ax; mov $1, %bx; mov $1, %cx; mov $ready, %dx; int $0x21
  mov $0x3f00, %ax; xor %bx, %bx; mov $16, %cx; mov $buf, %dx; int $0x21
  mov $0x4c07, %ax; int $0x21
h23: stc; lret
ready: .ascii "R"
buf: .fill 16, 1, 0
"""

# Runs off the end of its code segment: 16 INC BX at FFF0h, then offset
# 0000h, where the PSP's INT 20h has been made "exit with BL" (16, each INC
# run once). Without the wrap the CPU would go on into the next 64 KiB,
# where "exit 5" waits at (CS+1000h):0000.
WRAP = """
  cld
  mov $0xfff0, %di; mov $0x43, %al; mov $16, %cx; rep stosb
  xor %di, %di; mov $exit_bl, %si; mov $6, %cx; rep movsb
  mov %cs, %ax; add $0x1000, %ax; mov %ax, %es
  xor %di, %di; mov $exit5, %si; mov $5, %cx; rep movsb
  xor %bx, %bx
  mov $0xfff0, %ax; jmp *%ax
exit_bl: mov %bl, %al; mov $0x4c, %ah; int $0x21
exit5: mov $0x4c05, %ax; int $0x21
"""

# MOV AX, imm16 at FFFEh: its last byte would be at offset 0000h.
ACROSS_THE_END = """
  movb $0xb8, 0xfffe; movb $0x34, 0xffff
  mov $0xfffe, %ax; jmp *%ax
"""

# Two-byte openings that are invalid opcodes on a 386 and that unicorn 2.0's
# translator aborts on: far CALL and JMP with a register operand (FF /3, FF /5
# with mod 11) and LOCK before CMP or CMPS.
ABORTING_OPENINGS = ([bytes([0xFF, m]) for m in range(0xD8, 0xE0)] +
                     [bytes([0xFF, m]) for m in range(0xE8, 0xF0)] +
                     [bytes([0xF0, op]) for op in (0x38, 0x39, 0xA6, 0xA7)])

# Says "R" and loops without a DOS call.
SPIN = """
  mov $0x4000, %ax; mov $1, %bx; mov $1, %cx; mov $ready, %dx; int $0x21
1: jmp 1b
ready: .ascii "R"
"""

# Code that changes itself: the immediate of an instruction later in the
# running block (B3 nn: mov $nn, %bl), and of a routine that has run (B0 nn:
# mov $nn, %al). Both run as changed: exit code 5 + 2.
SELF_MODIFYING = """
  call sub; cmp $1, %al; jne bad
  movb $5, sub+1
  movb $2, here+1
here: mov $0, %bl
  call sub
  add %bl, %al; mov $0x4c, %ah; int $0x21
bad: mov $0x4c01, %ax; int $0x21
sub: mov $1, %al; ret
"""

# Code that changes itself where the page it runs in was written before any
# of its code ran (the store to `warm`): so the emulator made its entry for
# that page's stores before the page had code. Each program exits with the
# sum of the values it read back from the code it changed, or 1 at the
# first one that ran unchanged.
#
# The instruction right after the store is the one rewritten (B0 nn: mov
# $nn, %al), five times: 5 + 4 + 3 + 2 + 1.
REWRITES_NEXT = """
  movb $1, warm
  jmp code
  .org 0x1000
code:
  mov $5, %cx; xor %dx, %dx
1: mov %cl, 2f+1
2: mov $0, %al
  cmp %cl, %al; jne bad
  add %al, %dl
  loop 1b
  mov %dl, %al; mov $0x4c, %ah; int $0x21
bad: mov $0x4c01, %ax; int $0x21
warm: .byte 0
"""

# The block that runs changes its own first instruction, which has run
# (mov $n, %al, n one more each round), and loops back to it: 1 + 2 + 3 + 4.
REWRITES_ITS_BLOCK = """
  movb $1, warm
  mov $4, %cx; xor %bl, %bl
  jmp top
  .org 0x1000
top: mov $1, %al
  add %al, %bl
  incb top+1
  loop top
  cmpb $5, top+1; jne bad
  mov %bl, %al; mov $0x4c, %ah; int $0x21
bad: mov $0x4c01, %ax; int $0x21
warm: .byte 0
"""

# A routine written into segment 3000h (mov $n, %al; retf) and called
# there, three times with n = 3, 2, 1 (a word of data written there first):
# 3 + 2 + 1.
CODE_IN_ANOTHER_SEGMENT = """
  mov $0x3000, %ax; mov %ax, %es
  movw $1, %es:0x100
  mov $3, %cx; xor %bl, %bl
1: movb $0xb0, %es:0; mov %cl, %es:1; movb $0xcb, %es:2
  lcall $0x3000, $0
  cmp %cl, %al; jne bad
  add %al, %bl
  loop 1b
  mov %bl, %al; mov $0x4c, %ah; int $0x21
bad: mov $0x4c01, %ax; int $0x21
"""

# A REP STOSB that writes over its own bytes runs its whole count, as the
# processor runs the instruction it decoded. Here from 00AF:FFF0 it wraps
# round to 00AF:0000 and fills the arena header, the PSP and the code up to
# `filled` with NOPs, the REP and the wrong exit after it among them (both
# saved and put back around it); then the NOPs run on to `filled`: exit 7.
# Cut short at its own bytes, the rest of its count ran as what they had
# become and the wrong exit ran.
STOSB_OVER_ITSELF = """
  mov $0xaf, %ax; mov %ax, %ds; xor %si, %si
  push %cs; pop %es; mov $save, %di; mov $0x110, %cx; cld; rep movsb
  push %cs; pop %ds
  mov $0xaf, %ax; mov %ax, %es; mov $0xfff0, %di
  mov $0x90, %al; mov $(0x10 + 0x10 + filled), %cx; rep stosb
  mov $0x4c01, %ax; int $0x21
filled:
  mov $0xaf, %ax; mov %ax, %es; xor %di, %di; mov $save, %si; mov $0x110, %cx; rep movsb
  mov $0x4c07, %ax; int $0x21
save:
"""
# A block that a RET returns to, rewritten and returned to again: it runs
# as rewritten (exit 2), though the engine's search for the RET's target
# had found it in its table of all blocks, not in the first table of 4,096
# recent ones: `other` (00B0:0214h) shares back's (00B0:0110h) slot there
# and pushed it out. RETs (push, ret) reach each block through that search.
RET_TO_REWRITTEN_BLOCK = """
  jmp start
  .org 0x10
back: mov $1, %al; ret
  .org 0x114
other: ret
start:
  push $1f; push $back; ret
1: cmp $1, %al; jne bad
  push $2f; push $other; ret
2: push $3f; push $back; ret
3: cmp $1, %al; jne bad
  movb $2, back + 1
  push $4f; push $back; ret
4: mov $0x4c, %ah; int $0x21
bad: mov $0x4c09, %ax; int $0x21
"""

# A REP STOSB that fills 00B0:0100 on with 200h A4h bytes, itself among
# them, then goes on at 0110h: 1F0h MOVSB, each copying a byte from `tail`
# on to 0300h on, up to where the copy begins: that copy of `tail` runs,
# exit 7. Cut short, it went on as one MOVSB at its own place, then over
# the zeros after it to the wrong exit at 04F0h (or, copying from the PSP,
# into an INT B8h that nothing serves).
STOSB_A4_OVER_ITSELF = """
  mov $tail, %si; mov $0x100, %di
  mov $0xa4, %al; mov $0x200, %cx; cld; rep stosb
  .org 0x4f0
  mov $0x4c01, %ax; int $0x21
  .org 0x500
tail: mov $0x4c07, %ax; int $0x21
"""

# A REP STOSB from 00AF:FFF0 that zeroes the arena header, the PSP and the
# code, itself among it; then the machine runs over 00 00 (ADD [BX+SI],AL,
# each a store into 00B0:0000, the page of the code) up to a tail at 8000h
# that counts the rounds in segment 5000h, jumps back to 0000h, and exits
# with 7 at the 20th. Cut short at its own bytes, the REP went on as what
# they had become and the machine faulted.
STOSB_ZEROES_ITSELF = """
  mov $0x5000, %ax; mov %ax, %fs; movw $0, %fs:0
  mov $count, %si; mov $0x8000, %di; mov $(counted - count), %cx; cld; rep movsb
  mov $0xaf, %ax; mov %ax, %es; mov $0xfff0, %di
  xor %al, %al; mov $0x200, %cx; xor %bx, %bx; xor %si, %si; rep stosb
count:
  incw %fs:0; cmpw $20, %fs:0; jae 1f
  xor %dx, %dx; jmp *%dx
1: mov $0x4c07, %ax; int $0x21
counted:
"""

# Programs that make more translations than unicorn's buffer holds (1 GiB):
# unicorn 2.0.1 started writing blocks over the first ones, still in use,
# when it first filled, and died (SIGBUS, SIGSEGV) in a later drop of the
# translations a store hit; where it holds, a full buffer is flushed.
#
# 4,000 pairs AB 43 (STOSW; INC BX) run 2,000 laps, their STOSWs storing,
# from the run's end down (STD), AB 42 (INC DX) and AB 43 by turns, ahead
# of themselves up to the middle, where the stores and the run meet: each
# lap the first 2,000 pairs run as the lap before left them, the other
# 2,000 as this lap made them, so BX and DX each count 2,000 a lap. Exit 7
# when both are 4,000,000 (mod 10000h), 9 if not. Each lap drops and makes
# again the blocks of 8,000 bytes: some 1.3 GB of translations (unicorn
# 2.0.1 died at the first fill, after about 1,400 laps).
STOSW_RUNS_AHEAD_OF_ITSELF = """
  xor %%bx, %%bx; xor %%dx, %%dx
  mov $%(laps)d, %%cx
lap:
  mov $0x42ab, %%ax
  test $1, %%cl; jz 1f
  mov $0x43ab, %%ax
1: mov $(run_end - 2), %%di
  std
run: .rept %(pairs)d
  .byte 0xab, 0x43
  .endr
run_end:
  cld
  dec %%cx; jz 2f
  jmp lap
2: cmp $((%(laps)d * %(pairs)d / 2) & 0xffff), %%bx; jne bad
  cmp $((%(laps)d * %(pairs)d / 2) & 0xffff), %%dx; jne bad
  mov $0x4c07, %%ax; int $0x21
bad: mov $0x4c09, %%ax; int $0x21
""" % {"laps": 2000, "pairs": 4000}

# A loop that writes CL into the immediate of the ADD to BL after the
# store, in its own block, and adds CL to BH beside it, 5 x 65,535 rounds:
# exit 7 when BL, the sum that the written ADDs made, is BH; 9 if not. Each
# round's store drops the block that runs, which is made again: some 2.5 GB
# of translations (unicorn 2.0.1 died near the second fill, in the fifth
# 65,535).
REWRITES_AN_ADD_OF_ITS_BLOCK = """
  xor %bx, %bx
  mov $5, %dx
round: mov $0xffff, %cx
1: mov %cl, imm + 2
imm: add $0, %bl
  add %cl, %bh
  .rept 15
  mov %al, data; add data, %al
  .endr
  loop 1b
  dec %dx; jnz round
  cmp %bh, %bl; jne bad
  mov $0x4c07, %ax; int $0x21
bad: mov $0x4c09, %ax; int $0x21
data: .byte 0
"""

# Blocks of many instructions in a row that use up the CPU emulator's
# translator (about two temporaries an FPU instruction, 512 a block): 300
# FADD ST(0), ST(0) as written; and 600 NOPs that a REP STOSB has just made
# 300 DCh DCh (FPU instructions too) before they run. Exit code 7 each.
LONG_FPU_BLOCK = ".fill 300, 2, 0xc0d8\n mov $0x4c07, %ax; int $0x21"
FILLED_WITH_FPU = """
  mov $fill, %di; mov $0xdc, %al; mov $600, %cx; cld; rep stosb
fill: .fill 600, 1, 0x90
  mov $0x4c07, %ax; int $0x21
"""

# An overlay: the routine at ovl runs (AL = 1), then service 3Fh reads the
# 3 bytes of OVL.BIN (mov $2, %al; ret) over it, and it runs again: the exit
# code is what it left in AL.
OVERLAY = """
  call ovl; cmp $1, %al; jne bad
  mov $0x3d00, %ax; mov $name, %dx; int $0x21; jc bad
  mov %ax, %bx; mov $0x3f00, %ax; mov $3, %cx; mov $ovl, %dx; int $0x21; jc bad
  call ovl
  mov $0x4c, %ah; int $0x21
bad: mov $0x4c09, %ax; int $0x21
name: .asciz "OVL.BIN"
ovl: mov $1, %al; ret
"""
OVERLAY_CODE = b"\xb0\x02\xc3"

# Service 3Fh reads over the code just after its own INT 21h, code that
# ran (and was translated) the first time round, when the read was of no
# bytes: the second time it runs the 3 bytes of NEXT.BIN (mov $2, %al;
# nop), which make the exit code 2.
READ_INTO_NEXT = """
  mov $0x3d00, %ax; mov $name, %dx; int $0x21; jc bad
  mov %ax, %bx; xor %cx, %cx; xor %si, %si
again: mov $0x3f00, %ax; mov $next, %dx; int $0x21; jc bad
next: mov $1, %al; nop
  inc %si; cmp $2, %si; je done
  mov $3, %cx; jmp again
done: mov $0x4c, %ah; int $0x21
bad: mov $0x4c09, %ax; int $0x21
name: .asciz "NEXT.BIN"
"""
READ_INTO_NEXT_CODE = b"\xb0\x02\x90"

# A DTA (1Ah) laid over code that ran: the routine r (mov $1, %al; ret)
# runs, then 4Eh finds CODE.BIN and writes its entry into the DTA, whose
# file size (at 1Ah) is the bytes of r: a size of 00C305B0h is B0h 05h
# C3h 00h (mov $5, %al; ret). The exit code is what r leaves the second
# time.
DTA_OVER_CODE = """
  mov $0x1a00, %ax; mov $(r - 0x1a), %dx; int $0x21
  call r; cmp $1, %al; jne bad
  mov $0x4e00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21; jc bad
  call r
  mov $0x4c, %ah; int $0x21
bad: mov $0x4c09, %ax; int $0x21
name: .asciz "CODE.BIN"
  .fill 0x1a, 1, 0x90
r: mov $1, %al; ret
  .fill 40, 1, 0x90
"""
DTA_OVER_CODE_SIZE = 0x00C305B0

# An interrupt frame laid by dosrun over code that ran: r2 (mov $1, %al;
# ret) runs once, then INT 60h (a handler of the program's own, IRET) with
# SP at r+6 puts IP, CS (B0h 00h: mov $0, %al) and FLAGS (C3h: ret) over
# r..r+5. The exit code is what r2 leaves in AL the second time.
FRAME_OVER_CODE = """
  mov $0x2560, %ax; mov $h60, %dx; int $0x21
  call r2; cmp $1, %al; jne bad
  mov %sp, %bp
  mov $0xc3, %bx; push %bx; popfw
  mov $(r + 6), %sp
  int $0x60
  mov %bp, %sp
  call r2
  mov $0x4c, %ah; int $0x21
bad: mov $0x4c09, %ax; int $0x21
h60: iret
r: nop; nop
r2: mov $1, %al
  ret; nop
"""

# The environment and the memory arena as the program sees them: its PSP
# and environment segments (PSP:2Ch), the largest block that 48h finds
# once 4Ah has shrunk the program to 100h paragraphs, the headers before
# the environment and before the PSP, then the environment's block, as
# many bytes as its header says.
ENVIRONMENT = """
  mov %cs, psp; mov 0x2c, %ax; mov %ax, env
  mov $0x4a00, %ax; mov $0x100, %bx; int $0x21; jc bad
  mov $0x4800, %ax; mov $0xffff, %bx; int $0x21; jnc bad
  mov %bx, largest
  mov $psp, %dx; mov $6, %cx; call write
  mov env, %ax; dec %ax; mov %ax, %ds; xor %dx, %dx; mov $16, %cx; call write
  mov %cs:psp, %ax; dec %ax; mov %ax, %ds; mov $16, %cx; call write
  mov %cs:env, %ax; dec %ax; mov %ax, %ds; mov 3, %cx; shl $4, %cx
  inc %ax; mov %ax, %ds; call write
  mov $0x4c00, %ax; int $0x21
write: mov $0x4000, %ax; mov $1, %bx; int $0x21; jc bad; push %cs; pop %ds; ret
bad: mov $0x4c01, %ax; int $0x21
psp: .word 0
env: .word 0
largest: .word 0
"""

# Prints its own name as its environment gives it (after the variables and
# the count word), then opens that name with 3Dh and compares the file's
# first 16 bytes with its own code: 0 when they are the same, 2 when the
# open or the read fails, 3 when it opened another file.
SELF = """
  mov 0x2c, %ax; mov %ax, %es; xor %di, %di
1: cmpb $0, %es:(%di); je 3f
2: mov %es:(%di), %al; inc %di; test %al, %al; jnz 2b
  jmp 1b
3: add $3, %di
  push %es; pop %ds; mov %di, %dx; mov %di, %si
4: lodsb; test %al, %al; jnz 4b
  mov %si, %cx; sub %dx, %cx; dec %cx
  mov $0x4000, %ax; mov $1, %bx; int $0x21
  mov $0x3d00, %ax; int $0x21
  push %cs; pop %ds; push %cs; pop %es
  jc no
  mov %ax, %bx; mov $0x3f00, %ax; mov $16, %cx; mov $buf, %dx; int $0x21; jc no
  mov $0x100, %si; mov $buf, %di; mov $16, %cx; cld; repe cmpsb; jne other
  mov $0x4c00, %ax; int $0x21
no: mov $0x4c02, %ax; int $0x21
other: mov $0x4c03, %ax; int $0x21
buf: .fill 16, 1, 0
"""

# A20 on: a word written at FFFF:0010 and read back at F800:8000, both
# 100000h, and the word at 0000:0000 that it would have hit with A20 off
# (vector 0's offset, 0000h); then A5h the other way round, written at
# F800:FFFF and read at FFFF:800F (107FFFh).
HMA_ALIAS = """
  mov $0xffff, %ax; mov %ax, %es
  movw $0x1234, %es:0x10
  mov $0xf800, %ax; mov %ax, %ds; mov 0x8000, %bx; movb $0xa5, 0xffff
  xor %ax, %ax; mov %ax, %ds; mov 0, %cx
  mov %es:0x800f, %dl
  push %cs; pop %ds
  mov %bx, buf; mov %cx, buf+2; mov %dl, buf+4
  mov $0x4000, %ax; mov $1, %bx; mov $5, %cx; mov $buf, %dx; int $0x21
  mov $0x4c00, %ax; int $0x21
buf: .fill 5, 1, 0
"""

# Code copied to FFFF:0010 (100000h, the HMA) and run there: it ends the
# program with 9.
CODE_IN_HMA = """
  mov $0xffff, %ax; mov %ax, %es; mov $0x10, %di; mov $code, %si; mov $(end - code), %cx
  cld; rep movsb
  ljmp $0xffff, $0x0010
code: mov $0x4c09, %ax; int $0x21
end:
"""

# DOS's buffers in the HMA: "hma" at FFFF:0010 written to H.TXT by 40h,
# read back by 3Fh to FFFF:0020 and written from there to standard output.
BUFFERS_IN_HMA = """
  mov $0xffff, %ax; mov %ax, %es; movl $0x616d68, %es:0x10
  mov $0x3c00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21; jc bad; mov %ax, %bx
  push %ds; push %es; pop %ds
  mov $0x4000, %ax; mov $3, %cx; mov $0x10, %dx; int $0x21; pop %ds; jc bad
  mov $0x3e00, %ax; int $0x21
  mov $0x3d00, %ax; mov $name, %dx; int $0x21; jc bad; mov %ax, %bx
  push %ds; push %es; pop %ds
  mov $0x3f00, %ax; mov $3, %cx; mov $0x20, %dx; int $0x21; jc bad
  mov $0x4000, %ax; mov $1, %bx; mov $3, %cx; mov $0x20, %dx; int $0x21; jc bad
  mov $0x4c00, %ax; int $0x21
bad: mov $0x4c01, %ax; int $0x21
name: .asciz "H.TXT"
"""

# The program switches to 32-bit protected mode itself (flat code 08h,
# data and stack 10h), copies the code given (32-bit, position-independent)
# to the address given (300000h: in extended memory; 20000h: in
# conventional memory, where the block hook sees it) and jumps there:
# offsets past FFFFh, a code segment whose base is not its selector x 16. (A DOS call first: it is a DOS program.)
PROTECTED_MODE = """
  mov $0x30, %%ah; int $0x21
  cli
  xor %%eax, %%eax; mov %%cs, %%ax; shl $4, %%eax
  add %%eax, gdtr+2
  lea pm32(%%eax), %%ebx; mov %%ebx, farptr
  lgdtl gdtr
  mov %%cr0, %%eax; or $1, %%al; mov %%eax, %%cr0
  ljmpl *farptr
  .code32
pm32:
  mov $0x10, %%ax; mov %%ax, %%ds; mov %%ax, %%es; mov %%ax, %%ss; mov $0x9f000, %%esp
  mov $%(at)s, %%edi
  call 1f
1: pop %%esi; add $(code - 1b), %%esi
  mov $(code_end - code), %%ecx; rep movsb
  mov $%(at)s, %%eax; jmp *%%eax
code: %(code)s
code_end:
  .code16
  .p2align 3
gdt: .quad 0
  .quad 0x00cf9a000000ffff
  .quad 0x00cf92000000ffff
gdtr: .word 23
  .long gdt
farptr: .long 0
  .word 0x08
"""

# A handler of INT 21h of the program's own, which counts every call that
# reaches it. The tail says how the handler is put in and how it goes on:
# 'c' set with 25h, a far jump to the old vector (from 35h); 'f' set with
# 25h, PUSHF and a far call of the old vector, then RETF 2 (DOS's flags
# kept); 'i' written into the vector table itself, the far jump; 's' as
# 'c', but 30h answered by the handler itself (AX = 1234h). Seven calls
# while it is in (the last, 25h, puts the old vector back), then two that
# go to DOS alone. Standard output: "x", the AX of the second 30h (2
# bytes), "y"; the exit code is the count, 99 when the 3Dh of a missing
# file came back without carry.
HOOKS_INT21 = """
  mov $0x3521, %ax; int $0x21; mov %bx, old; mov %es, old+2
  cmpb $'i', %cs:0x82; je 1f
  mov $0x2521, %ax; mov $handler, %dx; int $0x21
  jmp 2f
1: xor %ax, %ax; mov %ax, %es; cli; movw $handler, %es:0x84; mov %cs, %es:0x86; sti
2: mov $0x3000, %ax; int $0x21
  mov $0x1900, %ax; int $0x21
  mov $0x4000, %ax; mov $1, %bx; mov $1, %cx; mov $x, %dx; int $0x21
  mov $0x3d00, %ax; mov $missing, %dx; int $0x21; jnc 9f
  mov $0x3000, %ax; int $0x21; mov %ax, version
  mov $0x4000, %ax; mov $1, %bx; mov $2, %cx; mov $version, %dx; int $0x21
  push %ds; lds old, %dx; mov $0x2521, %ax; int $0x21; pop %ds
  mov $0x4000, %ax; mov $1, %bx; mov $1, %cx; mov $y, %dx; int $0x21
  mov count, %al; mov $0x4c, %ah; int $0x21
9: mov $0x4c63, %ax; int $0x21
handler:
  incb %cs:count
  cmpb $'s', %cs:0x82; jne 3f
  cmp $0x30, %ah; jne 3f
  mov $0x1234, %ax; iret
3: cmpb $'f', %cs:0x82; je 4f
  ljmp *%cs:old
4: pushf; lcall *%cs:old; lret $2
old: .word 0, 0
count: .byte 0
version: .word 0
x: .ascii "x"
y: .ascii "y"
missing: .asciz "NO.SUCH"
"""

# Single steps with an INT 1 handler of its own, which notes the return
# IP of each trap: TF set by POPF, then a NOP, a 30h by INT 21h, a NOP,
# and TF cleared by POPF. Standard output: the noted IPs, a word each;
# the exit code their count. The labels a_* mark the place after each
# instruction that runs with TF set.
SINGLE_STEPS = """
  mov $0x2501, %ax; mov $h1, %dx; int $0x21
  pushf; pop %ax; or $0x100, %ax; push %ax; popf
  nop
a_nop: mov $0x3000, %ax
a_mov: int $0x21
a_int: nop
a_nop2: pushf
a_pushf: pop %ax
a_pop: and $0xfeff, %ax
a_and: push %ax
a_push: popf
a_popf: nop
  mov $0x4000, %ax; mov $1, %bx; mov next, %cx; sub $ips, %cx; mov $ips, %dx; int $0x21
  mov next, %ax; sub $ips, %ax; shr $1, %ax; mov $0x4c, %ah; int $0x21
h1: push %bp; mov %sp, %bp; push %si; push %ax
  mov %cs:next, %si; mov 2(%bp), %ax; mov %ax, %cs:(%si); addw $2, %cs:next
  pop %ax; pop %si; pop %bp; iret
next: .word ips
ips: .fill 32, 1, 0
"""

# Ctrl-C at its 44h (--break-at 44h): its INT 23h handler drops the frame
# DOS laid and four bytes of its own INT 21h frame, so that SP is where a
# RETF of the handler would leave it, sets carry and calls 4Ch with 5.
BREAK_CALL_AT_RETF = """
  mov $0x2523, %ax; mov $h23, %dx; int $0x21
  mov $0x4400, %ax; xor %bx, %bx; int $0x21
  mov $0x4c07, %ax; int $0x21
h23: add $10, %sp; stc; mov $0x4c05, %ax; int $0x21
"""

# A parent that runs CHILD.COM of its own directory (its name from its
# environment, the last part replaced) by 4Bh 00h, with its own command
# tail and FCBs, and ends as the child ended: the child's exit code, INT
# 23h's end after a child's Ctrl-C, F0h + AH after another end, F0h + AL
# when 4Bh failed, F0h when its environment holds no name.
RUNS_CHILD = r"""
  cld
  mov $0x4a00, %ax; mov $0x1000, %bx; int $0x21
  mov 0x2c, %ax; mov %ax, %ds; xor %si, %si
1: cmpw $0, (%si); je 2f
  inc %si; cmp $0x7ffe, %si; jb 1b
  jmp none
2: add $4, %si; mov $name, %di; mov %di, %bx
3: lodsb; stosb; cmp $'\\', %al; jne 4f
  mov %di, %bx
4: test %al, %al; jnz 3b
  push %cs; pop %ds
  mov %bx, %di; mov $child, %si; mov $10, %cx; rep movsb
  mov %cs, %ax; mov %ax, block+4; mov %ax, block+8; mov %ax, block+12
  mov $0x4b00, %ax; mov $name, %dx; mov $block, %bx; int $0x21
  jc failed
  mov $0x4d00, %ax; int $0x21
  cmp $1, %ah; je ctrl_c
  test %ah, %ah; jnz other
  mov $0x4c, %ah; int $0x21
ctrl_c: int $0x23
other: mov %ah, %al
failed: or $0xf0, %al; mov $0x4c, %ah; int $0x21
none: mov $0x4cf0, %ax; int $0x21
block: .word 0, 0x80, 0, 0x5c, 0, 0x6c, 0
child: .asciz "CHILD.COM"
name: .fill 128
"""

# Code for PROTECTED_MODE that changes code in extended memory: a routine
# written at 301000h (its page's stores fast until then), run (AL = 1),
# rewritten there (AL = 2) and run again; then a HLT written over the
# INT 21h just ahead in its own block. HLT at the end when each change ran
# as changed, INT 21h where one ran stale.
CHANGES_EXTENDED_CODE = """
  mov $0x301000, %edi
  movl $0x90c301b0, (%edi)
  call *%edi
  cmp $1, %al; jne 2f
  movb $2, 1(%edi)
  call *%edi
  cmp $2, %al; jne 2f
  call 1f
1: pop %ebx
  movb $0xf4, (2f - 1b)(%ebx)
2: int $0x21
"""

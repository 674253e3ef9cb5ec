/* INT 21h through the vector table for check's real-mode build, its
   Ctrl-Break and critical-error handlers, and their installation. Called
   from -m16 code: calll and retl, the first argument in EAX, every other
   register preserved. */
	.code16

#include "check/asm_layout.h"

/* Loads the nine registers from the block at DS:AX, enters the INT 21h
   handler through the vector table as the INT instruction does, and stores
   the nine registers and the flags back: pushed in reverse they lie on the
   stack in the block's own order, and one string move copies them. */
	.section .text.IssueInt21ThroughVector, "ax"
	.globl IssueInt21ThroughVector
IssueInt21ThroughVector:
	pushal
	pushw	%ds
	pushw	%es
	pushw	%ax			/* the block */
	xorw	%bx, %bx
	movw	%bx, %fs
	movw	%ax, %bx
	movw	REGS_CX(%bx), %cx
	movw	REGS_DX(%bx), %dx
	movw	REGS_BP(%bx), %bp
	movw	REGS_SI(%bx), %si
	movw	REGS_DI(%bx), %di
	movw	REGS_ES(%bx), %es
	pushw	REGS_DS(%bx)
	movw	REGS_AX(%bx), %ax
	movw	REGS_BX(%bx), %bx
	popw	%ds
	pushfw
	cli
	lcallw	*%fs:INT21_VECTOR
	pushfw
	pushw	%es
	pushw	%ds
	pushw	%di
	pushw	%si
	pushw	%bp
	pushw	%dx
	pushw	%cx
	pushw	%bx
	pushw	%ax
	movw	%sp, %si
	movw	%ss:CALL_FRAME_BLOCK(%si), %di
	movw	%ss:CALL_FRAME_SAVED_DS(%si), %es	/* our DS, saved on entry */
	pushw	%ss
	popw	%ds
	movw	$REGS_WORDS, %cx
	cld
	rep movsw
	addw	$CALL_FRAME_SAVED_ES, %sp	/* the registers and the block */
	popw	%es
	popw	%ds
	popal
	retl

/* Ctrl-Break: DOS left the program's registers and stack; the segment
   registers are made the program's own before the program ends with 255
   and no report. */
	.section .text.CtrlBreakEntry, "ax"
	.globl CtrlBreakEntry
CtrlBreakEntry:
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movzwl	%sp, %esp
	cld
	movl	$255, %eax
	calll	EndProgram

/* Critical error: nobody is asked. DOS's frame and the nine saved registers
   are dropped and the handler returns straight to the program with carry
   set: AX = 150 + the error code for services 39h and above, FFFFh below.
   The stack once DOS's frame is dropped and BP pushed is a
   CriticalErrorFrame (asm_layout.h). */
	.section .text.CriticalErrorEntry, "ax"
	.globl CriticalErrorEntry
CriticalErrorEntry:
	addw	$DOS_INT24_FRAME_SIZE, %sp
	pushw	%bp
	movw	%sp, %bp
	movw	$0xFFFF, %ax
	cmpb	$0x39, CRITICAL_FRAME_AH(%bp)
	jb	1f
	movw	%di, %ax
	andw	$0x1F, %ax
	addw	$150, %ax
1:	movw	%ax, CRITICAL_FRAME_AX(%bp)
	orw	$1, CRITICAL_FRAME_FLAGS(%bp)	/* carry */
	popw	%bp
	popw	%ax
	popw	%bx
	popw	%cx
	popw	%dx
	popw	%si
	popw	%di
	popw	%bp
	popw	%ds
	popw	%es
	iretw

/* The two vectors that check takes over. Each entry holds the vector that
   is not in the table right now: ours until the take-over, DOS's while the
   program runs; swapping twice puts everything back. */
	.section .data.swapped_vectors, "aw"
swapped_vectors:
	.byte	0x23
	.word	CtrlBreakEntry, 0
	.byte	0x24
	.word	CriticalErrorEntry, 0
swapped_vectors_end:

	.section .text.TakeOverInterrupts, "ax"
	.globl TakeOverInterrupts, RestoreInterrupts
TakeOverInterrupts:
	movw	%cs, swapped_vectors + SWAP_SEGMENT
	movw	%cs, swapped_vectors + SWAP_ENTRY_SIZE + SWAP_SEGMENT
RestoreInterrupts:
	pushl	%ebx
	pushl	%esi
	pushw	%es
	movw	$swapped_vectors, %si
1:	movb	SWAP_NUMBER(%si), %al
	movb	$0x35, %ah		/* get vector: ES:BX */
	int	$0x21
	pushw	%es
	pushw	%bx
	movb	SWAP_NUMBER(%si), %al
	movb	$0x25, %ah		/* set vector from DS:DX */
	movw	SWAP_OFFSET(%si), %dx
	pushw	%ds
	movw	SWAP_SEGMENT(%si), %ds
	int	$0x21
	popw	%ds
	popw	SWAP_OFFSET(%si)
	popw	SWAP_SEGMENT(%si)
	addw	$SWAP_ENTRY_SIZE, %si
	cmpw	$swapped_vectors_end, %si
	jne	1b
	popw	%es
	popl	%esi
	popl	%ebx
	retl

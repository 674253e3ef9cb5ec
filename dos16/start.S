/* Start-up of a one-segment DOS program: the segment registers all become
   the program's own, the stack gets a clean upper half of ESP (the code is
   32-bit code run in real mode), .bss is cleared, and the program's return
   value becomes the exit code. */
	.code16
	.section .text.start, "ax"
	.globl _start
_start:
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	cli
	movw	%ax, %ss
	movl	$__stack_top, %esp
	sti
	cld
	movw	$__bss_start, %di
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb
	calll	ProgramMain
	movb	$0x4C, %ah
	int	$0x21

/* Start-up of a one-segment DOS program: below an 80386 it says so and
   ends; otherwise the segment registers all become the program's own, the
   stack gets a clean upper half of ESP (the code is 32-bit code run in real
   mode), .bss is cleared, and the program's return value becomes the exit
   code. */
	.code16
	.section .text.start, "ax"
	.globl _start
_start:
	/* The processor, told with 8086 instructions alone: FLAGS bits 12-15
	   written as 0111b read back as 1111b on an 8086 or 8088 (always set)
	   and as 0000b on an 80286 in real mode (always clear); a 386 or later
	   keeps bits 12-14 (IOPL, NT) and bit 15 stays clear. The flags of the
	   entry are put back either way. */
	pushfw
	movb	$0x70, %ah
	pushw	%ax
	popfw
	pushfw
	popw	%ax
	popfw
	andb	$0xF0, %ah		/* 8086: negative, 286: zero */
	jle	.Lbelow_386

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
.Lend:
	movb	$0x4C, %ah
	int	$0x21

/* One line on standard error (handle 2), then exit code 1. */
.Lbelow_386:
	pushw	%cs
	popw	%ds
	movb	$0x40, %ah
	movw	$2, %bx
	movw	$cpu_message_end - cpu_message, %cx
	movw	$cpu_message, %dx
	int	$0x21
	movb	$1, %al
	jmp	.Lend

	.section .rodata.cpu_message, "a"
cpu_message:
	.ascii	"This program requires an 80386 or later.\r\n"
cpu_message_end:

/* One 64 KiB segment holds code, data and stack (CS = DS = SS), so the
   image needs no relocations. The MZ header is laid out here; the load
   image follows it at file offset 32 and runs from offset 0. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = DEFINED(STACK_SIZE) ? STACK_SIZE : 1024;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                        /* "MZ" */
    SHORT(__file_size % 512)             /* bytes in the last page */
    SHORT((__file_size + 511) / 512)     /* pages in the file */
    SHORT(0)                             /* relocations */
    SHORT(2)                             /* header paragraphs */
    SHORT(__extra_paragraphs)            /* minimum extra paragraphs */
    SHORT(__extra_paragraphs)            /* maximum: no more than needed */
    SHORT(0)                             /* SS, relative to the image */
    SHORT(__stack_top)                   /* SP */
    SHORT(0)                             /* checksum */
    SHORT(_start)                        /* IP */
    SHORT(0)                             /* CS, relative to the image */
    SHORT(0x1C)                          /* relocation table offset */
    SHORT(0)                             /* overlay */
    LONG(0)
  }

  .image 0 : AT(32)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    __image_end = .;
  }

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
    . = ALIGN(16);
    . += STACK_SIZE;
    __stack_top = .;
  }

  /* Nothing runs constructors in real mode: a program needing one must not link. */
  .constructors (NOLOAD) :
  {
    __constructors_start = .;
    KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    __constructors_end = .;
  }
  ASSERT(__constructors_end == __constructors_start, "static constructors are not run in real mode")

  __file_size = 32 + __image_end;
  __extra_paragraphs = (__stack_top - __image_end + 15) / 16;

  ASSERT(__stack_top <= 0xFFF0, "program does not fit one segment")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.group) }
}

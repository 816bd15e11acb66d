/* HARVEX.EXE: an MZ program of the small model, loaded by DOS with no relocations. The
   code is one segment at CS:0; the data (read-only data, data, .bss), the heap above it and
   the stack at its top are another segment of 64 KB, DS = SS = ES. Both are linked at
   offset 0 of their own segment, so their addresses overlap (--no-check-sections); the
   data segment's first bytes stay unused, so that no object has the null pointer's
   address. The MZ header is made here from the sizes the link gives. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

HEADER_BYTES = 32;
SEGMENT_BYTES = 0x10000;
NULL_GAP = 16;
/* The stack is the top of the data segment (the deepest calls take about 5 KB); the heap
   may grow up to its bottom, and a request that would pass it is refused, so that the two
   never meet. */
STACK_TOP = 0xFFF0;
STACK_BYTES = 12K;
HEAP_MIN_BYTES = 24K;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                      /* "MZ" */
    SHORT(__file_bytes % 512)                          /* bytes in the last page */
    SHORT((__file_bytes + 511) / 512)                  /* pages of 512 bytes */
    SHORT(0)                                           /* relocations */
    SHORT(HEADER_BYTES / 16)                           /* header, in paragraphs */
    SHORT(__extra_paragraphs)                          /* memory beyond the image, least */
    SHORT(__extra_paragraphs)                          /* and most */
    SHORT(__data_paragraph)                            /* SS */
    SHORT(STACK_TOP)                                   /* SP */
    SHORT(0)                                           /* checksum */
    SHORT(_start)                                      /* IP */
    SHORT(0)                                           /* CS */
    SHORT(0x1C)                                        /* relocation table */
    SHORT(0)                                           /* overlay */
    LONG(0)
  }

  .text 0 : AT(HEADER_BYTES)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  __data_paragraph = (SIZEOF(.text) + 15) / 16;

  .data NULL_GAP : AT(HEADER_BYTES + __data_paragraph * 16 + NULL_GAP)
  {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(4);
  }
  __file_bytes = LOADADDR(.data) + SIZEOF(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  __heap_start = __bss_end;
  __heap_end = STACK_TOP - STACK_BYTES;

  /* The load image is everything after the header; DOS gives the rest of the data
     segment on top of it. */
  __extra_paragraphs = __data_paragraph + SEGMENT_BYTES / 16
                       - (__file_bytes - HEADER_BYTES + 15) / 16;

  /DISCARD/ :
  {
    *(.note .note.*)
    *(.comment)
    *(.eh_frame .eh_frame_hdr)
    *(.fini_array .fini_array.*)
  }
}

ASSERT(SIZEOF(.text) <= SEGMENT_BYTES, "HARVEX.EXE: the code is larger than one 64 KB segment")
ASSERT(__bss_end + HEAP_MIN_BYTES + STACK_BYTES <= STACK_TOP,
       "HARVEX.EXE: the data, the least heap and the stack are larger than one 64 KB segment")

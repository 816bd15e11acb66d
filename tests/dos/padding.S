// 70 KB more code or more data, for the link checks of the DOS build; the link keeps the
// one that is asked for by name (--undefined).
        .section .text.harvexPadCode, "ax"
        .globl  harvexPadCode
harvexPadCode:
        .skip   70 * 1024

        .section .bss.harvexPadData, "aw", @nobits
        .globl  harvexPadData
harvexPadData:
        .skip   70 * 1024

        .section .note.GNU-stack, "", @progbits

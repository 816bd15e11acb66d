// The C library's memory and string functions, with the 386's string instructions, as the
// Linux kernel's real-mode start-up code has them. Called as g++ -m16 -mregparm=3 calls:
// 32-bit calls and returns, the arguments in %eax, %edx and %ecx, the result in %eax, and
// %ebx, %esi, %edi and %ebp kept. DS = ES = SS and the direction flag is clear
// (start-dos.S), so a pointer is an offset in both DS and ES. Every object lies in the
// 64 KB data segment, so a pointer and a size fit in 16 bits: SI, DI and CX address, and
// the top halves of ESI and EDI are left as they were.
        .code16
        .text

// void* memcpy(void* to, const void* from, size_t size): four bytes at a time, then the
// rest. A copy to a lower address is forward too, so memmove takes it.
        .globl  memcpy
memcpy:
        pushw   %si
        pushw   %di
        movw    %ax, %di
        movw    %dx, %si
        movw    %cx, %dx
        shrw    $2, %cx
        rep movsl
        movw    %dx, %cx
        andw    $3, %cx
        rep movsb
        popw    %di
        popw    %si
        retl

// void* memmove(void* to, const void* from, size_t size): forward unless the destination
// starts inside the source; then backwards from the end, the odd bytes first.
        .globl  memmove
memmove:
        cmpw    %dx, %ax
        jbe     memcpy
        pushw   %ax
        subw    %dx, %ax
        cmpw    %cx, %ax
        popw    %ax
        jae     memcpy
        pushw   %si
        pushw   %di
        movw    %ax, %di
        movw    %dx, %si
        addw    %cx, %di
        addw    %cx, %si
        decw    %di
        decw    %si
        movw    %cx, %dx
        andw    $3, %cx
        std
        rep movsb
        subw    $3, %di
        subw    $3, %si
        movw    %dx, %cx
        shrw    $2, %cx
        rep movsl
        cld
        popw    %di
        popw    %si
        retl

// void* memset(void* to, int value, size_t size)
        .globl  memset
memset:
        pushw   %di
        pushw   %ax
        movw    %ax, %di
        movb    %dl, %al
        rep stosb
        popw    %ax
        popw    %di
        retl

// void* memchr(const void* bytes, int value, size_t size): the first byte equal to the
// value as an unsigned char, or null.
        .globl  memchr
memchr:
        pushw   %di
        movw    %ax, %di
        movb    %dl, %al
        jcxz    1f
        repne scasb
        jne     1f
        leaw    -1(%di), %ax
        popw    %di
        retl
1:      xorl    %eax, %eax
        popw    %di
        retl

// int memcmp(const void* a, const void* b, size_t size): the sign of the first difference,
// the bytes taken as unsigned; 0 when there is none (or no byte), as the clear of %eax
// leaves ZF set.
        .globl  memcmp
memcmp:
        pushw   %si
        pushw   %di
        movw    %ax, %si
        movw    %dx, %di
        xorl    %eax, %eax
        repe cmpsb
        je      1f
        sbbl    %eax, %eax
        orb     $1, %al
1:      popw    %di
        popw    %si
        retl

// size_t strlen(const char* text)
        .globl  strlen
strlen:
        pushw   %di
        movw    %ax, %di
        movw    %ax, %dx
        xorb    %al, %al
        movw    $-1, %cx
        repne scasb
        movzwl  %di, %eax
        subw    %dx, %ax
        decw    %ax
        popw    %di
        retl

        .section .note.GNU-stack, "", @progbits

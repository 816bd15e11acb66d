// The DOS program's entry, and the few instructions that C++ cannot say: the calls of DOS
// and of the BIOS, a byte read from another segment, the Ctrl-C, Ctrl-Break and
// critical-error handlers, and the end. The code is 16-bit and called as g++ -m16 calls:
// 32-bit calls and returns, the first argument in %eax (-mregparm=3).
        .code16

        .section .text.start, "ax"
        .globl  _start
#ifdef HARVEX_DOS_MEMORY_REPORT
        .set    STACK_PAINT, 0xa5
#endif
// DOS enters with DS = ES = the program's PSP and SS:SP set from the header, SS being the
// data segment. The C++ code takes DS = ES = SS, the direction flag clear and the top
// half of ESP zero, since it addresses the stack through ESP.
_start:
        cld
        movw    %ds, %bx
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movzwl  %sp, %esp
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
#ifdef HARVEX_DOS_MEMORY_REPORT
        // The bench build paints the stack's reserve below SP, so that the deepest byte
        // the stack reached shows at the end (runtime-dos.cc).
        movw    $__heap_end, %di
        movw    %sp, %cx
        subw    %di, %cx
        movb    $STACK_PAINT, %al
        rep stosb
#endif
        movzwl  %bx, %eax
        calll   startDosProgram
        // startDosProgram ends the program itself; should it return, DOS still gets a status.
        movb    $1, %al
        jmp     endDos

        .text

// Every register but ESP and the segment registers is saved around the interrupt: DOS and
// BIOS calls may change the top halves of 32-bit registers, and some BIOSes change BP.
// struct InterruptRegisters { eax, ebx, ecx, edx, esi, edi, flags } at %eax, in and out.
.macro  interruptCall name, vector
        .globl  \name
\name:
        pushal
        pushw   %ds
        pushw   %es
        pushl   %eax
        movl    4(%eax), %ebx
        movl    8(%eax), %ecx
        movl    12(%eax), %edx
        movl    16(%eax), %esi
        movl    20(%eax), %edi
        movl    0(%eax), %eax
        int     $\vector
        movzwl  %sp, %esp
        pushfl
        xchgl   %eax, 4(%esp)
        movl    %ebx, 4(%eax)
        movl    %ecx, 8(%eax)
        movl    %edx, 12(%eax)
        movl    %esi, 16(%eax)
        movl    %edi, 20(%eax)
        popl    %ebx
        movl    %ebx, 24(%eax)
        popl    %ebx
        movl    %ebx, 0(%eax)
        popw    %es
        popw    %ds
        popal
        cld
        retl
.endm

        interruptCall callDos, 0x21
        interruptCall callBiosVideo, 0x10

// std::uint8_t peekFar(std::uint16_t segment, std::uint16_t offset)
        .globl  peekFar
peekFar:
        pushl   %ebx
        pushw   %es
        movw    %ax, %es
        movw    %dx, %bx
        movzbl  %es:(%bx), %eax
        popw    %es
        popl    %ebx
        retl

// void installDosHandlers(): DOS takes the handlers' addresses from DS:DX, and they are in
// the code segment. DOS puts the vectors of int 23h and int 24h back itself when the
// program ends; int 1Bh is the BIOS's, which endDos puts back.
        .globl  installDosHandlers
installDosHandlers:
        pushal
        pushw   %ds
        pushw   %es
        movw    $0x351b, %ax
        int     $0x21
        movw    %bx, %cs:oldCtrlBreak
        movw    %es, %cs:oldCtrlBreak+2
        movw    %cs, %ax
        movw    %ax, %ds
        movw    $0x251b, %ax
        movw    $onCtrlBreak, %dx
        int     $0x21
        movw    $0x2523, %ax
        movw    $onBreak, %dx
        int     $0x21
        movw    $0x2524, %ax
        movw    $onCriticalError, %dx
        int     $0x21
        popw    %es
        popw    %ds
        popal
        retl

// [[noreturn]] void endDos(std::uint8_t status): the BIOS's Ctrl-Break vector put back,
// and the program ended with that status. Every way the program ends comes here. A
// Ctrl-Break that no key read took (pressed while a run went on) ends it as a break, once
// the run has done its work: nothing is left half-written.
        .globl  endDos
endDos:
        cmpb    $0, %cs:ctrlBreak
        jne     endWithBreak
endDosNow:
        movb    $0x4c, %ah
endDosWithAx:
        pushw   %ax
        ldsw    %cs:oldCtrlBreak, %dx
        movw    $0x251b, %ax
        int     $0x21
        popw    %ax
        int     $0x21

// [[noreturn]] void endWithBreak(): ^C and a line end on the screen, as DOS shows a
// break, and the end with status 1. They are written through the BIOS, where DOS writes
// its own ^C: DOSBox-X keeps a break pending after its key has been read, and ends a
// program that then writes to the console through DOS, with status 0.
        .globl  endWithBreak
endWithBreak:
        movb    $0x0f, %ah
        int     $0x10                   // BH: the page shown, which the BIOS writes on
        movw    $breakShown, %si
1:      movb    %cs:(%si), %al
        testb   %al, %al
        jz      2f
        pushw   %si
        pushw   %bx
        movb    $0x0e, %ah
        int     $0x10
        popw    %bx
        popw    %si
        incw    %si
        jmp     1b
2:      movb    $1, %al
        jmp     endDosNow

breakShown:
        .asciz  "^C\r\n"

// std::uint8_t ctrlBreakPressed(): whether Ctrl-Break was pressed since the start.
        .globl  ctrlBreakPressed
ctrlBreakPressed:
        movzbl  %cs:ctrlBreak, %eax
        retl

// Ctrl-Break, which the BIOS reports while it takes the key (and then puts the key 0 in
// the buffer): only noted here, as the keyboard's interrupt is still being served; the
// console takes it as a break at its next key, or endDos as the program ends.
onCtrlBreak:
        movb    $1, %cs:ctrlBreak
        iret

// Ctrl-C, which DOS notices during console input and output: DOS has shown ^C, and the
// program ends at once with status 1, as a kill ends it on the other hosts.
onBreak:
        movw    $0x4c01, %ax
        jmp     endDosWithAx

// A drive not ready, a write-protected disk, a read fault: the call fails (answer 3,
// "Fail"), and the program goes on as for any failed open or write.
onCriticalError:
        movb    $3, %al
        iret

oldCtrlBreak:
        .long   0
ctrlBreak:
        .byte   0

        .section .note.GNU-stack, "", @progbits

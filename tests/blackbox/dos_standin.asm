; A stand-in DOS program (an MZ .EXE, as HARVEX.EXE is) for the test of the DOS launcher,
; built with nasm:
;   nasm -f bin -o STANDIN.EXE dos_standin.asm
; Run as
;   STANDIN <errorlevel> <file or -> [words]
; it writes "tail:<command tail>", then "self:<its own path from the environment block>"
; on handle 1, then copies handle 0 to handle 1 until its end; writes each environment
; string and then "done" on handle 2, one a line (CR LF); makes <file> (unless "-") with
; the line "made"; and ends with <errorlevel> (decimal).

        section header vstart=0
        db "MZ"
        dw file_size % 512             ; bytes in the last page
        dw (file_size + 511) / 512      ; pages
        dw 0                            ; relocations
        dw header_size / 16             ; header paragraphs
        dw (stack_top - buffer + 15) / 16 ; paragraphs needed after the image
        dw (stack_top - buffer + 15) / 16
        dw 0                            ; ss, relative to the image
        dw stack_top                    ; sp
        dw 0                            ; checksum
        dw start                        ; ip
        dw 0                            ; cs, relative to the image
        dw 0                            ; first relocation
        dw 0                            ; overlay
        align 16, db 0
header_size equ $ - $$

        section code follows=header vstart=0
start:
        ; ds and es hold the PSP; the program's own data is in its one segment.
        mov ax, cs
        mov [cs:psp], es
        mov ds, ax
        mov es, ax

        mov dx, tailtag
        mov cx, 5
        mov bx, 1
        call write
        push ds
        mov ds, [psp]
        xor ch, ch
        mov cl, [80h]
        mov dx, 81h
        mov ah, 40h
        int 21h
        pop ds
        call newline1

        ; The environment: strings up to an empty one, a word, then the program's path.
        push ds
        mov ds, [psp]
        mov ds, [2Ch]
        xor si, si
envstring:
        cmp byte [si], 0
        je envdone
        mov dx, si
        call strlen
        mov bx, 2
        mov ah, 40h
        int 21h
        add si, cx
        inc si
        push ds
        mov ax, cs
        mov ds, ax
        call newline
        pop ds
        jmp envstring
envdone:
        add si, 3
        mov dx, si
        call strlen
        pop ds
        push cx
        push dx
        mov dx, selftag
        mov cx, 5
        mov bx, 1
        call write
        pop dx
        pop cx
        push ds
        mov ds, [psp]
        mov ds, [2Ch]
        mov ah, 40h
        int 21h
        pop ds
        call newline1

copy:
        mov dx, buffer
        mov cx, 512
        xor bx, bx
        mov ah, 3Fh
        int 21h
        jc copied
        or ax, ax
        jz copied
        mov cx, ax
        mov bx, 1
        call write
        jmp copy
copied:
        mov dx, donetext
        mov cx, donetext_len
        mov bx, 2
        call write

        ; The tail's words: the errorlevel, then the file to make.
        push ds
        mov ds, [psp]
        xor bh, bh
        mov bl, [80h]
        mov byte [bx+81h], 0
        mov si, 81h
        xor dx, dx
skip:
        lodsb
        cmp al, ' '
        je skip
        dec si
number:
        lodsb
        sub al, '0'
        jb named
        cmp al, 9
        ja named
        xor ah, ah
        imul dx, dx, 10
        add dx, ax
        jmp number
named:
        mov [cs:level], dl
        dec si
skip2:
        lodsb
        cmp al, ' '
        je skip2
        dec si
        mov dx, si
        or al, al
        jz quit
        cmp al, '-'
        je quit
endname:
        lodsb
        or al, al
        jz cutname
        cmp al, ' '
        jne endname
cutname:
        mov byte [si-1], 0
        xor cx, cx
        mov ah, 3Ch
        int 21h
        jc quit
        mov bx, ax
        pop ds
        push ds
        mov dx, madetext
        mov cx, 6
        mov ah, 40h
        int 21h
        mov ah, 3Eh
        int 21h
quit:
        pop ds
        mov al, [level]
        mov ah, 4Ch
        int 21h

; cx is the length of the zero-terminated text at ds:dx.
strlen:
        push di
        push es
        push ax
        push ds
        pop es
        mov di, dx
        xor al, al
        mov cx, 0FFFFh
        repne scasb
        not cx
        dec cx
        pop ax
        pop es
        pop di
        ret

; Writes cx bytes at ds:dx on handle bx.
write:
        mov ah, 40h
        int 21h
        ret

newline1:
        mov bx, 1
        jmp newline2
newline:
        mov bx, 2
newline2:
        mov dx, crlf
        mov cx, 2
        jmp write

tailtag  db "tail:"
selftag  db "self:"
donetext db "done", 13, 10
donetext_len equ $ - donetext
madetext db "made", 13, 10
crlf     db 13, 10
psp      dw 0
level    db 0
code_size equ $ - $$

        section bss nobits vstart=code_size
buffer   resb 512
         resb 512
stack_top:

file_size equ header_size + code_size

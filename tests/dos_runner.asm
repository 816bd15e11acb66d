; The tests' own way to start a DOS program with its three standard handles on files and
; to write down its errorlevel; DOSBox's shell redirects neither handle 2 nor errorlevel to
; a file. A .COM program, built with nasm:
;   nasm -f bin -o RUN.COM dos_runner.asm
; Run as
;   RUN <input> <output> <errors> <status> <program> [arguments]
; it opens <input> for reading and makes <output> and <errors> new, puts them on handles
; 0, 1 and 2, runs <program> with the rest of the line as its command tail, and writes its
; errorlevel in decimal (and CR LF) into <status>. When the program cannot be started,
; <status> says "exec error <DOS error>", and so does RUN's own errorlevel 255; when one
; of the first four files cannot be had, <status> is not written.
; The vectors of int 1Bh (the BIOS's Ctrl-Break), 23h and 24h are read before and after
; the run: a program must leave each as it found it (DOS puts back 23h and 24h itself,
; 1Bh is the program's to put back). One that changed is a line after the errorlevel,
;   int 1Bh not put back: <segment>:<offset> before, <segment>:<offset> after
; in hexadecimal, so that <status> is no bare errorlevel and the run shows as failed.
; <input> may be CON and <output> and <errors> CON as well: the handles are then the
; console, as a user's are.

        org 100h

start:
        ; A .COM program owns all memory: it keeps only its own block, stack included.
        mov sp, stack_top
        mov bx, stack_top + 15
        mov cl, 4
        shr bx, cl
        mov ah, 4Ah
        int 21h
        jc fail

        ; The command tail (length at 80h, text from 81h) becomes zero-terminated words
        ; in place; the program's own tail is the text after its name, kept as it is.
        xor bh, bh
        mov bl, [80h]
        mov byte [bx+81h], 0
        mov si, 81h
        mov di, words
        mov cx, 5
nextword:
        call skipblanks
        or al, al
        jz fail
        mov [di], si
        add di, 2
endword:
        lodsb
        or al, al
        jz lastword
        cmp al, ' '
        je cutword
        cmp al, 9
        jne endword
cutword:
        mov byte [si-1], 0
        loop nextword

        ; The rest, after one blank, as DOS hands a tail on: length, text, CR.
        mov di, childtail + 1
        mov al, ' '
        stosb
        mov cx, 1
copytail:
        lodsb
        or al, al
        jz tailed
        stosb
        inc cx
        cmp cx, 126
        jb copytail
        jmp tailed
lastword:
        ; No arguments: the tail is empty.
        dec cx
        jnz fail
        mov di, childtail + 1
tailed:
        mov byte [di], 13
        mov [childtail], cl

        ; Handle 0 reads the input, handles 1 and 2 write the new output files.
        mov dx, [words]
        mov ax, 3D00h
        int 21h
        jc fail
        xor cx, cx
        call puton
        mov dx, [words+2]
        call create
        mov cx, 1
        call puton
        mov dx, [words+4]
        call create
        mov cx, 2
        call puton

        mov di, before
        call readvectors
        mov [savedsp], sp
        mov word [block+4], cs
        mov word [block+8], cs
        mov word [block+12], cs
        mov dx, [words+8]
        mov bx, block
        mov ax, 4B00h
        int 21h
        mov bx, cs
        mov ds, bx
        mov es, bx
        cli
        mov ss, bx
        mov sp, [savedsp]
        sti
        jc failed

        mov di, after
        call readvectors
        mov ah, 4Dh
        int 21h
        mov [level], al
        mov di, text
        xor ah, ah
        call decimal
        mov ax, 0A0Dh
        stosw

        ; A line for each vector that the program did not leave as it found it.
        xor bx, bx
comparevector:
        mov ax, [before+bx]
        mov dx, [before+bx+2]
        cmp ax, [after+bx]
        jne changed
        cmp dx, [after+bx+2]
        je samevector
changed:
        mov si, notback
        mov cx, notback_len
        rep movsb
        mov ax, bx
        shr ax, 1
        shr ax, 1
        xchg ax, si
        mov ah, [vectors+si]
        mov cx, 2
        call hex
        mov si, notback2
        mov cx, notback2_len
        rep movsb
        mov si, before
        call farpointer
        mov si, notback3
        mov cx, notback3_len
        rep movsb
        mov si, after
        call farpointer
        mov si, notback4
        mov cx, notback4_len
        rep movsb
samevector:
        add bx, 4
        cmp bx, 12
        jb comparevector
        jmp written

failed:
        ; The DOS error number, after the words that say what failed.
        mov di, text
        mov si, execerror
        mov cx, execerror_len
        rep movsb
        call decimal
        mov byte [level], 255

report:
        mov ax, 0A0Dh
        stosw
written:
        mov dx, [words+6]
        call create
        mov bx, ax
        mov dx, text
        mov cx, di
        sub cx, dx
        mov ah, 40h
        int 21h
        mov ah, 3Eh
        int 21h
        mov al, [level]
        mov ah, 4Ch
        int 21h

fail:
        mov ax, 4CFFh
        int 21h

; si past blanks and tabs; al is the first other byte.
skipblanks:
        lodsb
        cmp al, ' '
        je skipblanks
        cmp al, 9
        je skipblanks
        dec si
        ret

; Makes the file named at ds:dx new; its handle in ax. Ends RUN when it cannot.
create:
        push cx
        xor cx, cx
        mov ah, 3Ch
        int 21h
        pop cx
        jc fail
        ret

; Puts the file of handle ax on handle cx, and closes ax.
puton:
        mov bx, ax
        mov ah, 46h
        int 21h
        jc fail
        mov ah, 3Eh
        int 21h
        ret

; Writes ax in decimal at es:di.
decimal:
        mov bx, 10
        xor cx, cx
divide:
        xor dx, dx
        div bx
        push dx
        inc cx
        or ax, ax
        jnz divide
digit:
        pop ax
        add al, '0'
        stosb
        loop digit
        ret

; Reads the vectors of int 1Bh, 23h and 24h into ds:di, offset and segment each.
readvectors:
        mov si, vectors
        mov cx, 3
readvector:
        lodsb
        mov ah, 35h
        push es
        int 21h
        mov [di], bx
        mov [di+2], es
        pop es
        add di, 4
        loop readvector
        ret

; Writes the segment and offset of the vector at si+bx at es:di, as SSSS:OOOO.
farpointer:
        mov ax, [si+bx+2]
        mov cx, 4
        call hex
        mov al, ':'
        stosb
        mov ax, [si+bx]
        mov cx, 4
        ; falls through

; Writes the top cx hexadecimal digits of ax at es:di.
hex:
        push cx
        mov cl, 4
        rol ax, cl
        pop cx
        push ax
        and al, 0Fh
        add al, 90h
        daa
        adc al, 40h
        daa
        stosb
        pop ax
        loop hex
        ret

vectors  db 1Bh, 23h, 24h
notback  db "int "
notback_len equ $ - notback
notback2 db "h not put back: "
notback2_len equ $ - notback2
notback3 db " before, "
notback3_len equ $ - notback3
notback4 db " after", 13, 10
notback4_len equ $ - notback4

execerror db "exec error "
execerror_len equ $ - execerror

; EXEC's parameter block: the environment inherited, the tail, the two FCBs of the PSP.
block    dw 0, childtail, 0, 5Ch, 0, 6Ch, 0

        section .bss
level    resb 1
savedsp  resw 1
words    resw 5
childtail resb 128
before   resw 6
after    resw 6
text     resb 24 + 3 * 48
         resb 256
stack_top:

; A stand-in for pkzip in the DOS shell tests, built as a .COM program with nasm:
;   nasm -f bin -DERRLVL=<n> -DLOG='"T:\PKZIP.LOG"' -o PKZIP.COM pkzip_stub.asm
; It appends to LOG one line "args:<command tail>", then one line "file:<name>" for each
; file that matches its third word (the pattern in "pkzip -a <packet> <pattern>"), and
; ends with errorlevel ERRLVL. It packs nothing and deletes nothing.

%ifndef ERRLVL
%define ERRLVL 0
%endif
%ifndef LOG
%define LOG "PKZIP.LOG"
%endif

        org 100h

start:
        ; The log is opened for writing, or made, and written at its end.
        mov dx, logname
        mov ax, 3D01h
        int 21h
        jnc opened
        mov ah, 3Ch
        xor cx, cx
        int 21h
        jc quit
opened:
        mov [handle], ax
        mov bx, ax
        mov ax, 4202h
        xor cx, cx
        xor dx, dx
        int 21h

        ; The command tail as DOS handed it over (length at 80h, text from 81h).
        mov dx, argtag
        mov cx, argtag_len
        call put
        mov dx, 81h
        xor ch, ch
        mov cl, [80h]
        call put
        call newline

        ; The tail becomes one zero-terminated text, and si goes to its third word.
        xor bh, bh
        mov bl, [80h]
        mov byte [bx+81h], 0
        mov si, 81h
        mov cx, 3
nextword:
        lodsb
        cmp al, ' '
        je nextword
        cmp al, 9
        je nextword
        dec si
        or al, al
        jz done
        dec cx
        jz found
skipword:
        lodsb
        or al, al
        jz done
        cmp al, ' '
        je endword
        cmp al, 9
        jne skipword
endword:
        jmp nextword
found:
        mov di, si
endpattern:
        mov al, [di]
        or al, al
        jz search
        cmp al, ' '
        je cut
        cmp al, 9
        je cut
        inc di
        jmp endpattern
cut:
        mov byte [di], 0

search:
        ; A DTA of its own: the default one at 80h holds the command tail.
        mov dx, dta
        mov ah, 1Ah
        int 21h
        mov dx, si
        xor cx, cx
        mov ah, 4Eh
        int 21h
        jc done
match:
        mov dx, filetag
        mov cx, filetag_len
        call put
        mov di, dta + 1Eh
        mov dx, di
        xor cx, cx
namelength:
        cmp byte [di], 0
        je named
        inc di
        inc cx
        jmp namelength
named:
        call put
        call newline
        mov ah, 4Fh
        int 21h
        jnc match

done:
        mov bx, [handle]
        mov ah, 3Eh
        int 21h
quit:
        mov ax, 4C00h + ERRLVL
        int 21h

; Writes cx bytes from ds:dx to the log.
put:
        mov bx, [handle]
        mov ah, 40h
        int 21h
        ret

newline:
        mov dx, crlf
        mov cx, 2
        jmp put

logname  db LOG, 0
argtag   db "args:"
argtag_len equ $ - argtag
filetag  db "file:"
filetag_len equ $ - filetag
crlf     db 13, 10
handle   dw 0
dta      times 43 db 0

; The console tests' look at the screen as the user reads it, a .COM program built with
; nasm:
;   nasm -f bin -o SCREEN.COM screen_dump.asm
; Run as
;   SCREEN <file>
; it writes the 80x25 text page at B800:0000 into <file> (made new, or emptied): its 25
; rows of characters, attributes left out, each row followed by CR LF, and then one line
; "cursor <row> <column>" (from 0) with the BIOS's cursor of page 0, so that the end of
; the last line written shows too.
;   SCREEN /W <prefix>
; stays resident and writes the same picture each time a program waits for a key: at
; every call of DOS function 07h or 08h, and of 3Fh on handle 0 (a byte of the console's
; line).
; The pictures are <prefix>1.SCR, <prefix>2.SCR and on (prefix at most 60 characters,
; such as X:\K), each written as <prefix>.$$$ first and then renamed, so that a picture
; that has its name is whole. The resident part takes no key and changes no register: it
; writes its file and goes on into DOS.

        org 100h

ROWS    equ 25
COLUMNS equ 80

start:
        jmp main

; --- what stays resident -------------------------------------------------------------

old21   dd 0
count   dw 0
busy    db 0

hook21:
        cmp ah, 07h
        je waiting
        cmp ah, 08h
        je waiting
        cmp ah, 3Fh
        jne chain
        cmp bx, 0
        jne chain
waiting:
        cmp byte [cs:busy], 0
        jne chain
        mov byte [cs:busy], 1
        pushf
        push ax
        push bx
        push cx
        push dx
        push si
        push di
        push ds
        push es
        push cs
        pop ds
        push cs
        pop es
        cld
        inc word [count]
        ; The name: the prefix, the count in decimal, ".SCR".
        mov si, prefix
        mov di, picname
        call copyz
        mov ax, [count]
        call decimal
        mov si, extension
        call copyz
        mov dx, tempname
        call writepicture
        jc restore
        mov dx, tempname
        mov di, picname
        mov ah, 56h
        int 21h
restore:
        pop es
        pop ds
        pop di
        pop si
        pop dx
        pop cx
        pop bx
        pop ax
        popf
        mov byte [cs:busy], 0
chain:
        jmp far [cs:old21]

; Copies the zero-terminated string at DS:SI to ES:DI, the zero too; DI ends on the zero.
copyz:
        lodsb
        stosb
        or al, al
        jnz copyz
        dec di
        ret

; Writes AX in decimal at ES:DI, then a zero; DI ends on the zero.
decimal:
        mov bx, 10
        xor cx, cx
.divide:
        xor dx, dx
        div bx
        push dx
        inc cx
        or ax, ax
        jnz .divide
.put:
        pop ax
        add al, '0'
        stosb
        loop .put
        mov byte [di], 0
        ret

; Writes the picture of the screen into the file named at DS:DX (DS = CS); carry set when
; the file cannot be made or written.
writepicture:
        mov ah, 3Ch
        xor cx, cx
        int 21h
        jc .done
        mov [handle], ax
        push es
        mov ax, 0B800h
        mov es, ax
        xor si, si
        mov byte [row], 0
.row:
        mov di, line
        mov cx, COLUMNS
.char:
        mov al, [es:si]
        mov [di], al
        inc di
        add si, 2
        loop .char
        mov word [di], 0A0Dh
        mov dx, line
        mov cx, COLUMNS + 2
        call put
        inc byte [row]
        cmp byte [row], ROWS
        jb .row
        pop es
        ; The cursor of page 0, from the BIOS's data: column at 40:50h, row at 40:51h.
        push es
        mov ax, 40h
        mov es, ax
        mov bx, [es:50h]
        pop es
        mov di, line
        mov si, cursortag
        call copyz
        xor ah, ah
        mov al, bh
        push bx
        call decimal
        pop bx
        mov byte [di], ' '
        inc di
        xor ah, ah
        mov al, bl
        call decimal
        mov word [di], 0A0Dh
        add di, 2
        mov cx, di
        sub cx, line
        mov dx, line
        call put
        mov bx, [handle]
        mov ah, 3Eh
        int 21h
.done:
        ret

; Writes CX bytes at DS:DX to the picture's file.
put:
        mov bx, [handle]
        mov ah, 40h
        int 21h
        ret

handle  dw 0
row     db 0
cursortag db "cursor ", 0
extension db ".SCR", 0
tempname times 64 db 0
picname times 72 db 0
prefix  times 64 db 0
line    times COLUMNS + 2 db 0

resident_end:

; --- what runs once ------------------------------------------------------------------

main:
        ; The command tail (length at 80h, text from 81h): one word, or /W and a word.
        xor bh, bh
        mov bl, [80h]
        mov byte [bx+81h], 0
        mov si, 81h
        call skipblanks
        cmp byte [si], '/'
        jne once
        mov al, [si+1]
        or al, 20h
        cmp al, 'w'
        jne usage
        add si, 2
        call skipblanks
        call wordend
        cmp cx, 60
        ja usage
        jcxz usage
        mov si, di
        mov di, prefix
        rep movsb
        mov byte [di], 0
        mov si, prefix
        mov di, tempname
        call copyz
        mov si, tempext
        call copyz

        mov ax, 3521h
        int 21h
        mov [old21], bx
        mov [old21 + 2], es
        mov dx, hook21
        mov ax, 2521h
        int 21h
        ; The environment is given back; the resident part is all below resident_end.
        mov es, [2Ch]
        mov ah, 49h
        int 21h
        mov dx, resident_end + 15
        mov cl, 4
        shr dx, cl
        mov ax, 3100h
        int 21h

once:
        call wordend
        jcxz usage
        mov byte [si], 0
        mov dx, di
        call writepicture
        jc failed
        mov ax, 4C00h
        int 21h
failed:
        mov ax, 4C01h
        int 21h
usage:
        mov ax, 4C02h
        int 21h

; Moves SI past blanks and tabs.
skipblanks:
        cmp byte [si], ' '
        je .next
        cmp byte [si], 9
        jne .done
.next:
        inc si
        jmp skipblanks
.done:
        ret

; The word at SI: DI its start, SI its end (a blank, a tab or the zero), CX its length.
wordend:
        mov di, si
.scan:
        mov al, [si]
        or al, al
        jz .done
        cmp al, ' '
        je .done
        cmp al, 9
        je .done
        inc si
        jmp .scan
.done:
        mov cx, si
        sub cx, di
        ret

tempext db ".$$$", 0

; Stand-in loader for the boot tests. The test pads it to its full size with
; filler and fills the header fields; a dword of the filler makes the 32-bit
; sum of the first `file_size` bytes zero.
;
; Started at 2000:0000 (where the boot records hand over; with -DDOS, the
; IO.SYS stand-in, at 0070:0200, its first 512 bytes being the header), it
; checks what it was given: CS:IP, DL = 0x80, the file in memory (checksum
; over `file_size` bytes: the whole file, or for IO.SYS the part its boot
; record promises to load), the boot
; sector at 0:7C00 with its end mark, OEM name and the hidden-sector count
; of the volume it came from. It prints one line on COM1 and ends the
; machine through the isa-debug-exit port (0xF4): 0x10 pass, 0x11 fail.

        bits    16
        org     0

%ifdef DOS
%define LOAD_SEGMENT 0x70
%else
%define LOAD_SEGMENT 0x2000
%endif

%ifdef DOS
        dw      0                       ; never run: started at 0x200
        nop
        nop
%else
        jmp     short start
        nop
        nop
%endif
file_size:      dd 0            ; 4: bytes summed, a multiple of 4
hidden:         dd 0            ; 8: expected hidden sectors at 0:7C1C
oem:            times 8 db ' '  ; 12: expected OEM name at 0:7C03
name:           times 8 db ' '  ; 20: name printed

%ifdef DOS
        times   0x200 - ($ - $$) db 0
%endif
start:
        cli
        ; The sum first: nothing of the file is written before it.
        mov     bp, dx
        mov     ecx, [cs:file_size]
        shr     ecx, 2
        xor     ebx, ebx
        xor     si, si
        mov     ax, LOAD_SEGMENT
        mov     es, ax
.sum:
        add     ebx, [es:si]
        add     si, 4
        jnz     .same
        mov     ax, es
        add     ax, 0x1000
        mov     es, ax
.same:
        dec     ecx
        jnz     .sum
        mov     dx, bp

        call    .here
.here:
        pop     si
        mov     ax, cs
        push    cs
        pop     ds
        mov     [drive], dl
        mov     byte [reason], 'I'
        cmp     ax, LOAD_SEGMENT
        jne     failed
        cmp     si, .here
        jne     failed
        mov     byte [reason], 'D'
        cmp     dl, 0x80
        jne     failed

        xor     ax, ax
        mov     es, ax
        mov     byte [reason], 'S'
        cmp     word [es:0x7DFE], 0xAA55
        jne     failed
        mov     byte [reason], 'O'
        mov     si, oem
        mov     di, 0x7C03
        mov     cx, 8
        repe    cmpsb
        jne     failed
        mov     byte [reason], 'H'
        mov     eax, [es:0x7C1C]
        cmp     eax, [hidden]
        jne     failed
        mov     byte [reason], 'C'
        test    ebx, ebx
        jnz     failed

        mov     si, text_pass
        call    print_head
        mov     al, 0x10
        out     0xF4, al
        jmp     $

failed:
        mov     si, text_fail
        call    print_head
        mov     al, [reason]
        call    putc
        mov     al, ' '
        call    putc
        mov     cx, 8
.sum_digit:
        rol     ebx, 4
        mov     ax, bx
        call    hexdigit
        loop    .sum_digit
        mov     al, 10
        call    putc
        mov     al, 0x11
        out     0xF4, al
        jmp     $

; "TWLOADER <name> dl=XX <SI text>"
print_head:
        push    si
        mov     si, text_head
        call    puts
        mov     si, name
        mov     cx, 8
.n:     lodsb
        call    putc
        loop    .n
        mov     si, text_dl
        call    puts
        mov     al, [drive]
        shr     al, 4
        call    hexdigit
        mov     al, [drive]
        call    hexdigit
        pop     si
puts:
        lodsb
        test    al, al
        jz      .done
        call    putc
        jmp     puts
.done:  ret
hexdigit:
        and     al, 0x0F
        add     al, '0'
        cmp     al, '9'
        jbe     putc
        add     al, 'A' - '0' - 10
putc:
        push    dx
        push    ax
        mov     dx, 0x3FD
.wait:  in      al, dx
        test    al, 0x20
        jz      .wait
        pop     ax
        mov     dx, 0x3F8
        out     dx, al
        pop     dx
        ret

text_head:      db "TWLOADER ", 0
text_dl:        db " dl=", 0
text_pass:      db " PASS", 10, 0
text_fail:      db " FAIL ", 0
drive:          db 0
reason:         db 0
        align   4

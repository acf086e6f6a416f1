; The built-in boot files (bootmgr, NTLDR, NTDETECT.COM): stand-ins that say,
; on the screen and on COM1, that the real loader must come from a Windows
; installation and how TWYNDOR puts it there. Each is padded with zeros to the
; size the program writes.
;
; Contract:
;   started in real mode at offset 0 of any segment (our FAT and NTFS records
;   jump to 2000:0000 with the whole file loaded; a loader that reads only the
;   first three sectors, or runs the file as a .COM at offset 100h, works as
;   well: all code and text lie in the first 1536 bytes). Needs nothing from
;   the registers but CS:IP and a working stack (every loader leaves one).
;   Prints the text, then halts with interrupts on, so that Ctrl+Alt+Del
;   restarts the machine. Never returns.
; Build with -DFILE_SIZE=<bytes> and one of -DBOOT_MANAGER, -DNT_LOADER,
; -DNT_DETECT. Text lines stay below 80 characters: a full line would wrap
; into an empty one on the screen.

        bits    16
        org     0

COM1            equ 0x3F8
CODE_BUDGET     equ 1536

start:
        cli
        call    .here
.here:  pop     bx
        sub     bx, .here               ; where the file starts within CS
        shr     bx, 4
        mov     ax, cs
        add     ax, bx
        push    ax                      ; from here on CS:0 is the file's first byte
        push    word main
        retf

main:
        mov     ds, ax
        mov     es, ax
        sti
        cld
        call    serial_init
        mov     ax, 0x0003              ; 80x25 text, screen cleared
        int     0x10
        mov     si, message
.next:  lodsb
        test    al, al
        jz      .idle
        call    put_screen
        call    put_serial
        jmp     .next
.idle:  hlt
        jmp     .idle

; COM1 as the BIOS left it when it set it up (8 data bits); otherwise 9600
; baud, 8 data bits, no parity, one stop bit. Clobbers AX, DX.
serial_init:
        mov     dx, COM1 + 3
        in      al, dx
        and     al, 0x03
        cmp     al, 0x03
        je      .done
        mov     al, 0x80                ; divisor latch on
        out     dx, al
        mov     dx, COM1
        mov     al, 12                  ; 115200 / 12
        out     dx, al
        inc     dx
        xor     al, al
        out     dx, al
        mov     dx, COM1 + 3
        mov     al, 0x03                ; 8N1, divisor latch off
        out     dx, al
        mov     dx, COM1 + 1
        xor     al, al                  ; no port interrupts
        out     dx, al
        mov     dx, COM1 + 4
        mov     al, 0x03                ; DTR and RTS
        out     dx, al
.done:  ret

; AL = character on the screen at the cursor. All registers kept.
put_screen:
        pusha
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        popa
        ret

; AL = character to COM1. A port that never gets ready is given up for the
; rest of the text, so a missing or stuck port costs one wait at most.
; All registers kept.
put_serial:
        pusha
        cmp     byte [serial_dead], 0
        jne     .out
        mov     ah, al
        mov     dx, COM1 + 5
        mov     cx, 0xFFFF
.wait:  in      al, dx
        test    al, 0x20                ; transmitter holding register empty
        jnz     .send
        loop    .wait
        mov     byte [serial_dead], 1
        jmp     .out
.send:  mov     al, ah
        mov     dx, COM1
        out     dx, al
.out:   popa
        ret

serial_dead:    db 0

message:
%ifdef BOOT_MANAGER
        db      `TWYNDOR: this is a stand-in for the Windows boot manager, not bootmgr itself.\r\n`
        db      `The boot manager (bootmgr and the \\Boot folder) must come from a Windows\r\n`
        db      `installation. To put it here, start Windows on this computer, run TWYNDOR\r\n`
        db      `and choose Make Bootable for this volume: it copies bootmgr and \\Boot from\r\n`
        db      `the System Volume, the volume this computer starts Windows from.\r\n`
%elifdef NT_LOADER
        db      `TWYNDOR: this is a stand-in for the Windows XP loader, not ntldr itself.\r\n`
%elifdef NT_DETECT
        db      `TWYNDOR: this is a stand-in for ntdetect.com of Windows XP, not that file.\r\n`
%else
%error "one of BOOT_MANAGER, NT_LOADER, NT_DETECT must be defined"
%endif
%ifndef BOOT_MANAGER
        db      `The NT loader (ntldr and ntdetect.com) must come from a Windows XP\r\n`
        db      `installation. To put it here, start Windows on this computer, run TWYNDOR\r\n`
        db      `and choose Make Bootable for this volume: it copies ntldr and ntdetect.com\r\n`
        db      `from a volume of this computer that holds Windows XP.\r\n`
%endif
        db      `Press Ctrl+Alt+Del to restart.\r\n`, 0

%if ($ - $$) > CODE_BUDGET
%error "the program passes its 1536 bytes"
%endif
%ifndef FILE_SIZE
%error "FILE_SIZE must be defined"
%endif
        times   FILE_SIZE - ($ - $$) db 0

; Stand-in for the NT loader starting a boot-sector file (BOOTSECT.DOS,
; CMDCONS\BOOTSECT.DAT), for the boot tests. Its first 440 bytes go over the
; disk's MBR code; the test puts the file's bytes at the disk's sectors 1-16.
; Like the loader with the file, it reads those 8 KiB to 0:7C00 and jumps
; there with DL = the BIOS drive, DS = ES = SS = 0; the volume's own sectors
; are left as the program wrote them. A failed read ends the machine through
; the isa-debug-exit port with the fail code.

        bits    16
        org     0x0600

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7C00
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, 0x7C00
        mov     di, 0x0600
        mov     cx, 256
        rep     movsw
        jmp     0:relocated

relocated:
        push    dx
        mov     si, packet
        mov     ah, 0x42
        int     0x13
        pop     dx
        jc      .failed
        jmp     0:0x7C00
.failed:
        mov     al, 0x11
        out     0xF4, al
        cli
        hlt

packet:
        db      16, 0
        dw      16                      ; sectors
        dw      0x7C00, 0
        dq      1

        times   440 - ($ - $$) db 0

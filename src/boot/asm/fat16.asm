; FAT12/FAT16 volume boot sector (512 bytes).
;
; Contract:
;   loaded at 0:7C00 by the master boot record, DL = BIOS drive number;
;   bytes 11-61 hold the volume's own parameters (the program copies them in;
;   the FAT type is read from the marker at 0x36: "FAT12" or "FAT16").
;   Looks up the 8.3 name at 0x1A1 in the root folder, loads the whole file
;   by its cluster chain to 2000:0000 (it must end below 9F00:0000), and
;   jumps to 2000:0000 with DL = drive, this sector and its parameters left
;   at 0:7C00 (the drive number field at 0x24 set to DL), DS = SS = 0,
;   BP = 7C00, SP = 7BF0 (0:7BF0-7BFF hold this code's variables).
;   Assumes 512-byte sectors; without packet reads it reads by the BPB's
;   geometry.
;   DOS generation (-DDOS_LOADER, IO.SYS): IO.SYS expects to be read to
;   0070:0000, where a whole file of its size would run over the stack and
;   this sector at 0:7C00. So the record loads the file there up to its end
;   or up to 0:7900, whichever comes first (57 sectors; IO.SYS reads the rest
;   itself, as it always had to), and jumps to 0070:0200 with the same
;   registers and memory as above.
; Build with -DOEM_NAME='"MSDOS5.0"' -DLOADER_NAME='"NTLDR      "'.

%include "boot_layout.inc"
%include "disk.inc"

        bits    16
        org     0x7C00

%ifdef DOS_LOADER
%define LOAD_SEGMENT TW_BOOT_DOS_SEGMENT
%define LOAD_ENTRY   TW_BOOT_DOS_ENTRY
%else
%define LOAD_SEGMENT TW_BOOT_LOADER_SEGMENT
%define LOAD_ENTRY   0
%endif

%define GEOMETRY_IN_BPB
%define BPB(x)      bp + x
%define VAR_DRIVE   bp - 16
%define VAR_PACKET  bp - 15
%define VAR_SPT     bp + 0x18
%define VAR_HEADS   bp + 0x1A
%define VAR_FAT_LBA  bp - 12
%define VAR_DATA_LBA bp - 8
DIR_BUF         equ 0x8000
FAT_BUF         equ 0x8200          ; two sectors: a FAT12 entry may straddle

        jmp     short start
        nop
        db      OEM_NAME
        times   TW_BOOT_BPB_OFFSET + TW_BOOT_BPB_LEN_FAT16 - ($ - $$) db 0

start:
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax                  ; no interrupt before the next move
        mov     sp, 0x7BF0
        mov     bp, 0x7C00
        sti
        cld
        mov     [VAR_DRIVE], dl
        mov     [BPB(0x24)], dl
        call    disk_init

        mov     eax, [BPB(0x1C)]        ; hidden sectors: where the volume starts
        movzx   ebx, word [BPB(0x0E)]   ; reserved sectors
        add     eax, ebx
        mov     [VAR_FAT_LBA], eax
        movzx   ecx, byte [BPB(0x10)]   ; FATs
        movzx   ebx, word [BPB(0x16)]   ; sectors per FAT
        imul    ebx, ecx
        add     eax, ebx                ; first root folder sector
        mov     cx, [BPB(0x11)]         ; root folder entries
        add     cx, 15
        shr     cx, 4                   ; root folder sectors
        movzx   ebx, cx
        add     ebx, eax
        mov     [VAR_DATA_LBA], ebx

.dir_sector:
        mov     bx, DIR_BUF
        call    read1
        inc     eax
        mov     di, bx
.entry:
        mov     si, loader_name
        pusha
        mov     cx, TW_BOOT_FAT_NAME_LEN
        repe    cmpsb
        popa
        je      found
        add     di, 32
        cmp     di, DIR_BUF + 512
        jb      .entry
        loop    .dir_sector
        jmp     no_loader

found:
        mov     ax, [di + 0x1A]         ; first cluster
        push    word LOAD_SEGMENT
        pop     es
        xor     bx, bx
.cluster:
        push    ax
        dec     ax
        dec     ax
        movzx   eax, ax
        movzx   ecx, byte [BPB(0x0D)]   ; sectors per cluster
        mul     ecx
        add     eax, [VAR_DATA_LBA]
.sector:
        call    read1
        inc     eax
        mov     dx, es
        add     dx, 0x20
        mov     es, dx
%ifdef DOS_LOADER
        cmp     dx, TW_BOOT_DOS_END_SEGMENT
        jae     .full                   ; IO.SYS reads the rest itself
%else
        cmp     dh, 0x9F
        jae     disk_error              ; would run into the BIOS's memory
%endif
        loop    .sector
        pop     ax
        call    next_cluster
        jb      .cluster
%ifdef DOS_LOADER
        db      0xA8                    ; "test al, imm8": steps over the pop
.full:
        pop     ax
%endif

        mov     dl, [VAR_DRIVE]
        jmp     LOAD_SEGMENT:LOAD_ENTRY

; AX = cluster -> AX = its FAT entry; carry set while the chain goes on.
next_cluster:
        push    es
        push    ds
        pop     es
        mov     si, ax
        movzx   eax, ax
        mov     edx, eax
        cmp     byte [BPB(0x3A)], '2'   ; "FAT12"
        jne     .sum
        shr     edx, 1                  ; FAT12: 1.5 bytes an entry
.sum:
        add     eax, edx
        mov     di, ax
        and     di, 511
        shr     eax, 9
        add     eax, [VAR_FAT_LBA]
        push    bx
        mov     bx, FAT_BUF
        call    read1
        inc     eax
        mov     bh, (FAT_BUF + 512) >> 8
        call    read1
        pop     bx
        mov     ax, [FAT_BUF + di]
        cmp     byte [BPB(0x3A)], '2'
        jne     .fat16
        test    si, 1
        jz      .even
        shr     ax, 4
.even:
        and     ah, 0x0F
        cmp     ax, 0x0FF8
        jmp     .done
.fat16:
        cmp     ax, 0xFFF8
.done:
        pop     es
        ret

        READ1

        times   TW_BOOT_FAT16_NAME_OFFSET - ($ - $$) db 0
loader_name:
        db      LOADER_NAME
no_loader:
        mov     si, msg_no_loader
        jmp     fail_with
disk_error:
        mov     si, msg_disk
        FAIL_WITH
        DISK_INIT
msg_no_loader:  db "No loader", 0
msg_disk:       db "Disk error", 0
        times   510 - ($ - $$) db 0
        db      0x55, 0xAA

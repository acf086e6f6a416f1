; FAT32 volume boot record (3 sectors: boot sector, FSInfo, second code
; sector; the same three are the backup at sectors 6-8).
;
; Contract:
;   sector 0 is loaded at 0:7C00 by the master boot record, DL = BIOS drive
;   number; bytes 11-89 hold the volume's own parameters (the program copies
;   them in). Sector 0 reads sector 2 of the volume (hidden sectors + 2) to
;   0:8000 and goes on there.
;   Looks up the 8.3 name at 0x170 in the root folder (any number of
;   clusters), loads the whole file by its cluster chain to 2000:0000 (it
;   must end below 9F00:0000) using the active FAT, and jumps to 2000:0000
;   with DL = drive, sector 0 and its parameters left at 0:7C00 (the drive
;   number field at 0x40 set to DL), DS = SS = 0, BP = 7C00, SP = 7BF0
;   (0:7BF0-7BFF hold this code's variables). Assumes 512-byte sectors.
;   The FSInfo sector says "free count and next free cluster unknown".
;   DOS generation (-DDOS_LOADER, IO.SYS): IO.SYS expects to be read to
;   0070:0000, where a whole file of its size would run over the stack and
;   sector 0 at 0:7C00. So the record loads the file there up to its end or
;   up to 0:7900, whichever comes first (57 sectors; IO.SYS reads the rest
;   itself, as it always had to), and jumps to 0070:0200 with the same
;   registers and memory as above.
;   The generations differ in sector 0 only (names and the load parameters
;   after the messages); sectors 1 and 2 are the same bytes in every one.
;   That matters: the DOS record's sector 0 also runs as BOOTSECT.DOS or
;   from the backup at sector 6, where sector 2 of the volume is the NT
;   loader record's.
; Build with -DOEM_NAME='"MSDOS5.0"' -DLOADER_NAME='"NTLDR      "'.

%include "boot_layout.inc"
%include "disk.inc"

        bits    16
        org     0x7C00

%ifdef DOS_LOADER
%define LOAD_SEGMENT TW_BOOT_DOS_SEGMENT
%define LOAD_ENTRY   TW_BOOT_DOS_ENTRY
%define LOAD_END     TW_BOOT_DOS_END_SEGMENT
%define LOAD_PARTIAL 1
%else
%define LOAD_SEGMENT TW_BOOT_LOADER_SEGMENT
%define LOAD_ENTRY   0
%define LOAD_END     0x9F00
%define LOAD_PARTIAL 0
%endif

%define BPB(x)      bp + x
%define VAR_DRIVE   bp - 16
%define VAR_PACKET  bp - 15
%define VAR_SPT     bp - 14
%define VAR_HEADS   bp - 12
%define VAR_FAT_LBA  bp - 10
%define VAR_DATA_LBA bp - 6
DIR_BUF         equ 0x8200
FAT_BUF         equ 0x8400

        jmp     short start
        nop
        db      OEM_NAME
        times   TW_BOOT_BPB_OFFSET + TW_BOOT_BPB_LEN_FAT32 - ($ - $$) db 0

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
        mov     [BPB(0x40)], dl
        call    disk_init
        mov     eax, [BPB(0x1C)]        ; hidden sectors: where the volume starts
        add     eax, 2
        mov     bx, second_sector
        call    read1
        cmp     word [second_sector + 510], 0xAA55
        jne     disk_error
        jmp     find_loader

no_loader:
        mov     si, msg_no_loader
        jmp     fail_with
disk_error:
        mov     si, msg_disk
        FAIL_WITH
        DISK_INIT
        READ1

        times   TW_BOOT_FAT32_NAME_OFFSET - ($ - $$) db 0
loader_name:
        db      LOADER_NAME
msg_no_loader:  db "The loader is missing", 13, 10, 0
msg_disk:       db "Disk error", 13, 10, 0
; Where the loader goes, read by sector 2.
load_segment:   dw LOAD_SEGMENT
load_entry:     dw LOAD_ENTRY
load_end:       dw LOAD_END             ; segment the load stops at
load_partial:   db LOAD_PARTIAL         ; 1: stopping there is fine
        times   510 - ($ - $$) db 0
        db      0x55, 0xAA

; Sector 1: FSInfo.
fsinfo:
        dd      0x41615252
        times   484 - ($ - fsinfo) db 0
        dd      0x61417272
        dd      0xFFFFFFFF              ; free clusters: unknown
        dd      0xFFFFFFFF              ; next free cluster: unknown
        times   508 - ($ - fsinfo) db 0
        dd      0xAA550000

; Sector 2, read to 0:8000.
second_sector:
find_loader:
        mov     eax, [BPB(0x1C)]
        movzx   ebx, word [BPB(0x0E)]   ; reserved sectors
        add     eax, ebx
        mov     [VAR_FAT_LBA], eax
        mov     ebx, [BPB(0x24)]        ; sectors per FAT
        movzx   eax, byte [BPB(0x10)]   ; FATs
        mul     ebx
        add     eax, [VAR_FAT_LBA]
        mov     [VAR_DATA_LBA], eax
        test    byte [BPB(0x28)], 0x80  ; mirroring off: one FAT is active
        jz      .root
        movzx   eax, byte [BPB(0x28)]
        and     al, 0x0F
        mul     ebx
        add     [VAR_FAT_LBA], eax
.root:
        mov     eax, [BPB(0x2C)]        ; root folder cluster
.dir_cluster:
        push    eax
        call    cluster_sector
.dir_sector:
        mov     bx, DIR_BUF
        call    read1
        inc     eax
        mov     di, bx
.entry:
        cmp     byte [di], 0
        je      no_loader               ; end of the folder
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
        pop     eax
        call    next_cluster
        jb      .dir_cluster
        jmp     no_loader

found:
        pop     eax
        mov     ax, [di + 0x14]         ; first cluster, high half
        shl     eax, 16
        mov     ax, [di + 0x1A]         ; low half
        push    word [load_segment]
        pop     es
        xor     bx, bx
.cluster:
        push    eax
        call    cluster_sector
.sector:
        call    read1
        inc     eax
        mov     dx, es
        add     dx, 0x20
        mov     es, dx
        cmp     dx, [load_end]
        jae     .full
        loop    .sector
        pop     eax
        call    next_cluster
        jb      .cluster
        jmp     short .go
.full:
        pop     eax
        cmp     byte [load_partial], 0
        je      disk_error              ; would run into the BIOS's memory
.go:                                    ; (IO.SYS reads the rest itself)
        mov     dl, [VAR_DRIVE]
        push    word [load_segment]
        push    word [load_entry]
        retf

; EAX = cluster -> EAX = its first sector, CX = sectors per cluster.
cluster_sector:
        cmp     eax, 2
        jb      disk_error              ; a broken chain
        sub     eax, 2
        movzx   ecx, byte [BPB(0x0D)]
        mul     ecx
        add     eax, [VAR_DATA_LBA]
        ret

; EAX = cluster -> EAX = its FAT entry; carry set while the chain goes on.
next_cluster:
        push    es
        push    bx
        push    ds
        pop     es
        shl     eax, 2
        mov     di, ax
        and     di, 511
        shr     eax, 9
        add     eax, [VAR_FAT_LBA]
        mov     bx, FAT_BUF
        call    read1
        mov     eax, [FAT_BUF + di]
        and     eax, 0x0FFFFFFF
        cmp     eax, 0x0FFFFFF8
        pop     bx
        pop     es
        ret

        times   510 - ($ - second_sector) db 0
        db      0x55, 0xAA

; NTFS volume boot record (RECORD_SECTORS sectors: 9 for the boot manager
; generation, 7 for the NT loader generation).
;
; Contract:
;   sector 0 is loaded at 0:7C00 by the master boot record, DL = BIOS drive
;   number; bytes 11-83 hold the volume's own parameters (the program copies
;   them in). Sector 0 reads the record's other sectors (hidden sectors + 1
;   on) to 0:7E00 and goes on there.
;   Sector 1 starts with the loader's name: a 16-bit count and that many
;   UTF-16 letters (at most 8; the program may patch it, e.g. NTLDR to CMLDR).
;   Started as a boot-sector file (the whole record read to 0:7C00 by the NT
;   loader, CMDCONS\BOOTSECT.DAT), the record keeps its sectors in memory
;   when they equal the volume's but for that name, so that the patched name
;   is the one loaded.
;   Reads the MFT's own record (record 0) from the parameter block's MFT
;   cluster, the root folder's record (5) through the MFT's data runs, and
;   looks the name up in the root folder's index: the resident index root,
;   then down the sub-nodes in the index allocation (index blocks with their
;   update-sequence fix-ups). Names compare without regard to case for ASCII
;   letters, in the index's own order. The loader's unnamed data stream must
;   be non-resident, neither compressed nor encrypted, without holes, and
;   its runs in the base file record (any number of fragments).
;   Loads the whole file to 2000:0000 (it must end below 9F00:0000) and jumps
;   to 2000:0000 with DL = drive, sector 0 and its parameters left at 0:7C00
;   (the drive number field at 0x24 set to DL), DS = ES = SS = 0, BP = 7C00,
;   SP = 7BF0 (0:7BF0-7BFF hold this code's variables).
;   Assumes 512-byte sectors and file records of at most 4 KiB, index blocks
;   of at most 16 KiB, a volume within the first 2 TiB of the disk. Buffers:
;   0:1000-3FFF (file records), 0:9000-CFFF (index block).
;   Without packet reads it reads by the BIOS geometry.
; Build with -DLOADER_NAME='"NTLDR"' -DRECORD_SECTORS=7.

%include "boot_layout.inc"
%include "disk.inc"

        bits    16
        org     0x7C00

%define BPB(x)      bp + x
%define VAR_DRIVE   bp - 16
%define VAR_PACKET  bp - 15
%define VAR_SPT     bp - 14
%define VAR_HEADS   bp - 12
MFT_BUF         equ 0x1000          ; record 0: the MFT's own data runs
ROOT_BUF        equ 0x2000          ; record 5: the root folder
FILE_BUF        equ 0x3000          ; the loader's record
INDEX_BUF       equ 0x9000
REST_BUF        equ INDEX_BUF           ; sectors 1 on as the volume holds them
NAME_FIELD      equ 2 + 2 * TW_BOOT_NTFS_NAME_MAX
RECORD_MAX      equ 8               ; sectors
BLOCK_MAX       equ 32              ; sectors
LOAD_END        equ 0x9F00          ; segment

        jmp     short start
        nop
        db      "NTFS    "
        times   TW_BOOT_BPB_OFFSET + TW_BOOT_BPB_LEN_NTFS - ($ - $$) db 0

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
        cmp     word [BPB(0x0B)], 512
        jne     disk_error
        mov     eax, [BPB(0x1C)]        ; hidden sectors: where the volume starts
        mov     bx, REST_BUF
        mov     cx, RECORD_SECTORS - 1
.rest:
        inc     eax
        call    read1
        add     bh, 2
        loop    .rest
        ; Started as a boot-sector file, the whole record is in memory already
        ; and its name may be patched (CMLDR): the copy at 0:7E00 stays when
        ; all but the name equals the volume's. Started by the MBR, or left
        ; over from an earlier run (its variables are set), it does not.
        mov     si, 0x7E00 + NAME_FIELD
        mov     di, REST_BUF + NAME_FIELD
        mov     cx, (RECORD_SECTORS - 1) * 512 - NAME_FIELD
        repe    cmpsb
        je      stage2
        mov     si, REST_BUF
        mov     di, 0x7E00
        mov     cx, (RECORD_SECTORS - 1) * 256
        rep     movsw
        jmp     stage2

no_loader:
        mov     si, msg_no_loader
        jmp     fail_with
disk_error:
        mov     si, msg_disk
        FAIL_WITH
        DISK_INIT
        READ1

msg_disk:       db "Disk error", 13, 10, 0
msg_no_loader:  db LOADER_NAME, " is missing", 13, 10, 0
        times   510 - ($ - $$) db 0
        db      0x55, 0xAA

; Sector 1 on, at 0:7E00.
loader_name:
%strlen name_len LOADER_NAME
        dw      name_len
        dw      __utf16__(LOADER_NAME)
        times   2 + 2 * TW_BOOT_NTFS_NAME_MAX - ($ - loader_name) db 0

spc:            dd 0                    ; sectors per cluster
rec_sectors:    dd 0                    ; sectors per file record
block_sectors:  dd 0                    ; sectors per index block
vcn_sectors:    dd 0                    ; sectors per index VCN
mft_data:       dw 0                    ; the MFT's $DATA attribute in MFT_BUF
levels:         db 16                   ; index levels still allowed

stage2:
        ; Sectors per cluster: a count, or (above 0x80) a negative power of 2.
        mov     cl, [BPB(0x0D)]
        movzx   eax, cl
        cmp     cl, 0x80
        jbe     .spc
        neg     cl
        mov     eax, 1
        shl     eax, cl
.spc:
        mov     [spc], eax
        ; Bytes per file record: clusters, or (negative) a power of 2.
        movsx   eax, byte [BPB(0x40)]
        call    clusters_or_power
        cmp     eax, RECORD_MAX
        ja      disk_error
        mov     [rec_sectors], eax

        ; The MFT's own record, straight from the MFT's first cluster.
        mov     eax, [BPB(0x30)]
        imul    eax, [spc]
        add     eax, [BPB(0x1C)]
        mov     bx, MFT_BUF
        mov     cx, [rec_sectors]
.mft:
        call    read1
        inc     eax
        add     bh, 2
        loop    .mft
        mov     bx, MFT_BUF
        call    check_record
        mov     eax, 0x80
        call    find_attr
        jc      disk_error
        call    check_stream
        mov     [mft_data], si

        ; The root folder and its index.
        mov     eax, 5
        mov     bx, ROOT_BUF
        call    read_record
        mov     eax, 0x90
        call    find_attr
        jc      disk_error
        add     si, [si + 0x14]         ; the index root's value
        mov     eax, [si + 8]           ; bytes per index block
        shr     eax, 9
        jz      disk_error
        cmp     eax, BLOCK_MAX
        ja      disk_error
        mov     [block_sectors], eax
        ; Index VCNs count clusters, or 512-byte units when a cluster is
        ; larger than an index block.
        cmp     eax, [spc]
        mov     eax, 1
        jb      .vcn
        mov     eax, [spc]
.vcn:
        mov     [vcn_sectors], eax
        add     si, 0x10                ; its index header

; SI = index header of a node: walk its entries in order.
.node:
        mov     di, si
        add     di, [si]
.entry:
        cmp     word [di + 8], 0x10
        jb      disk_error              ; an entry shorter than its header
        test    byte [di + 0x0C], 2     ; the node's last entry: no key
        jnz     .down
        call    compare_name
        je      .found
        jb      .down
        add     di, [di + 8]
        jmp     .entry
.down:
        test    byte [di + 0x0C], 1     ; has a sub-node
        jz      no_loader
        dec     byte [levels]
        jz      disk_error              ; a loop in a broken index
        mov     bx, [di + 8]
        mov     eax, [di + bx - 8]      ; the sub-node's VCN
        imul    eax, [vcn_sectors]
        push    eax
        mov     eax, 0xA0
        mov     bx, ROOT_BUF
        call    find_attr
        pop     eax
        jc      disk_error
        call    check_stream
        mov     bx, INDEX_BUF
        mov     cx, [block_sectors]
        call    read_sectors
        call    fixup
        cmp     dword [bx], 'INDX'
        jne     disk_error
        lea     si, [bx + 0x18]
        jmp     .node

.found:
        mov     eax, [di]               ; file record number (low 32 bits)
        mov     bx, FILE_BUF
        call    read_record
        mov     eax, 0x80
        call    find_attr
        jc      no_loader
        call    check_stream
        cmp     dword [si + 0x34], 0
        jne     too_large
        mov     eax, [si + 0x30]        ; bytes in the file
        cmp     eax, (LOAD_END - TW_BOOT_LOADER_SEGMENT) * 16
        ja      too_large
        add     eax, 511
        shr     eax, 9
        jz      no_loader
        mov     ecx, eax
        xor     eax, eax
        push    word TW_BOOT_LOADER_SEGMENT
        pop     es
        xor     bx, bx
.load:
        call    read_sector
        inc     eax
        mov     dx, es
        add     dx, 0x20
        mov     es, dx
        loop    .load, ecx

        xor     ax, ax
        mov     es, ax
        mov     dl, [VAR_DRIVE]
        jmp     TW_BOOT_LOADER_SEGMENT:0

too_large:
        mov     si, msg_too_large
        jmp     fail_with

; EAX = a signed size field: > 0 clusters, else 2^-EAX bytes -> EAX sectors.
clusters_or_power:
        test    eax, eax
        jns     .clusters
        neg     eax
        mov     cl, al
        mov     eax, 1
        shl     eax, cl
        shr     eax, 9
        jz      disk_error
        ret
.clusters:
        imul    eax, [spc]
        ret

; EAX = file record number, BX = buffer: reads it through the MFT's runs,
; applies its fix-ups and checks that it is a record in use.
read_record:
        imul    eax, [rec_sectors]
        mov     si, [mft_data]
        mov     cx, [rec_sectors]
        call    read_sectors
check_record:
        call    fixup
        cmp     dword [bx], 'FILE'
        jne     disk_error
        test    byte [bx + 0x16], 1     ; in use
        jz      disk_error
        ret

; BX = multi-sector record: puts back the last two bytes of each 512 bytes
; from the update-sequence array, after checking the sequence number there.
fixup:
        pusha
        mov     si, bx
        add     si, [bx + 4]
        mov     cx, [bx + 6]
        lodsw
        mov     di, bx
        dec     cx
        jz      .done
.sector:
        add     di, 510
        cmp     [di], ax
        jne     disk_error              ; a torn write
        movsw
        loop    .sector
.done:
        popa
        ret

; BX = file record, EAX = attribute type -> SI = the first attribute of that
; type (for $DATA the unnamed one); carry when there is none.
find_attr:
        mov     si, bx
        add     si, [bx + 0x14]
.next:
        cmp     dword [si], 0xFFFFFFFF
        je      .none
        cmp     [si], eax
        jne     .skip
        cmp     al, 0x80
        jne     .found
        cmp     byte [si + 9], 0
        je      .found
.skip:
        mov     dx, [si + 4]
        test    dx, dx
        jz      .none
        add     si, dx
        jmp     .next
.found:
        clc
        ret
.none:
        stc
        ret

; SI = attribute that must be a plain non-resident stream.
check_stream:
        cmp     byte [si + 8], 1
        jne     no_loader
        test    word [si + 0x0C], 0x4001 ; compressed or encrypted
        jnz     no_loader
        ret

; SI = non-resident attribute, EAX = first sector within its data, CX =
; sectors, BX = buffer at ES = 0.
read_sectors:
        push    eax
        push    bx
        push    cx
.next:
        call    read_sector
        inc     eax
        add     bh, 2
        loop    .next
        pop     cx
        pop     bx
        pop     eax
        ret

; SI = non-resident attribute, EAX = sector within its data, ES:BX = buffer.
read_sector:
        pushad
        xor     edx, edx
        mov     ecx, [spc]
        div     ecx                     ; eax = VCN, edx = sector in the cluster
        call    map_vcn
        imul    eax, ecx
        add     eax, edx
        add     eax, [BPB(0x1C)]
        call    read1
        popad
        ret

; SI = non-resident attribute, EAX = VCN -> EAX = its LCN (data runs: a header
; byte with the sizes of a length and a signed LCN step; a step of no bytes
; is a hole). Other registers kept.
map_vcn:
        pushad
        mov     ebx, eax                ; VCNs still to pass
        add     si, [si + 0x20]
        xor     edi, edi                ; LCN of the current run
.run:
        mov     al, [si]
        test    al, al
        jz      disk_error              ; past the last run
        inc     si
        mov     ah, al
        and     al, 0x0F
        call    field
        mov     ebp, edx                ; run length
        shr     ah, 4
        mov     al, ah
        call    field
        add     edi, edx
        cmp     ebx, ebp
        jb      .inside
        sub     ebx, ebp
        jmp     .run
.inside:
        test    ah, ah
        jz      disk_error              ; a hole
        add     edi, ebx
        mov     bp, sp
        mov     [bp + 28], edi          ; the pushed EAX
        popad
        ret

; SI = little-endian field of AL bytes -> EDX = its value, sign-extended from
; its top byte (low 32 bits); SI moves past it. AH kept.
field:
        movzx   cx, al
        xor     edx, edx
        add     si, cx
        jcxz    .done
        push    si
        movsx   edx, byte [si - 1]
.byte:
        dec     si
        dec     cx
        jz      .last
        shl     edx, 8
        mov     dl, [si - 1]
        jmp     .byte
.last:
        pop     si
.done:
        ret

; DI = index entry -> flags as "cmp wanted name, entry's name": both upper
; case for ASCII letters, then the shorter first.
compare_name:
        pusha
        mov     si, loader_name
        lodsw
        mov     cx, ax
        movzx   dx, byte [di + 0x50]
        add     di, 0x52
.letter:
        test    cx, cx
        jz      .lengths
        test    dx, dx
        jz      .lengths
        lodsw
        call    upper
        mov     bx, ax
        mov     ax, [di]
        add     di, 2
        call    upper
        cmp     bx, ax
        jne     .done
        dec     cx
        dec     dx
        jmp     .letter
.lengths:
        cmp     cx, dx
.done:
        popa
        ret

upper:
        cmp     ax, 'a'
        jb      .keep
        cmp     ax, 'z'
        ja      .keep
        sub     ax, 0x20
.keep:
        ret

msg_too_large:  db "The loader is too large", 13, 10, 0

        times   RECORD_SECTORS * 512 - ($ - $$) db 0

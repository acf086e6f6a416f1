// Offsets and sizes of the built-in boot images that the program patches or
// checks. The assembly sources read the same values: the build turns every
// "#define NAME value" line of this file into a nasm "%define" (one source of
// truth for both sides). Keep to that one line form here.
#pragma once

#define TW_BOOT_SECTOR_SIZE 512
// Every volume boot record keeps the volume's own parameter block from here.
#define TW_BOOT_BPB_OFFSET 11
#define TW_BOOT_BPB_LEN_FAT16 51
#define TW_BOOT_BPB_LEN_FAT32 79
#define TW_BOOT_BPB_LEN_NTFS 73
// Master boot record: boot code before the disk signature and the table.
#define TW_BOOT_MBR_CODE_LEN 440
#define TW_BOOT_MBR_TABLE_OFFSET 446
// The loader's 8.3 name (11 bytes, blank padded) in the FAT records.
#define TW_BOOT_FAT16_NAME_OFFSET 0x1A1
#define TW_BOOT_FAT32_NAME_OFFSET 0x170
#define TW_BOOT_FAT_NAME_LEN 11
// NTFS records: a 16-bit count and the loader's UTF-16 name, start of sector 1.
#define TW_BOOT_NTFS_NAME_OFFSET 0x200
#define TW_BOOT_NTFS_NAME_MAX 8
// The boot code of a volume's first sector names its loader in ASCII here.
#define TW_BOOT_NAME_SEARCH_OFFSET 0x12A
#define TW_BOOT_NAME_SEARCH_LEN 192
// Image lengths.
#define TW_BOOT_FAT16_LEN 512
#define TW_BOOT_FAT32_LEN 1536
#define TW_BOOT_NTFS_BOOTMGR_LEN 4608
#define TW_BOOT_NTFS_NTLDR_LEN 3584
// Loaders are started at this segment, offset 0.
#define TW_BOOT_LOADER_SEGMENT 0x2000
// The DOS generation starts IO.SYS at 0070:0200 after loading as much of it
// to 0070:0000 as ends below this segment (clear of the stack and 0:7C00).
#define TW_BOOT_DOS_SEGMENT 0x70
#define TW_BOOT_DOS_ENTRY 0x200
#define TW_BOOT_DOS_END_SEGMENT 0x790

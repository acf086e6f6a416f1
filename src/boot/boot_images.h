// The built-in boot images: our own boot code, assembled at build time from
// src/boot/asm. The program copies an image, puts the volume's parameter
// block (or the disk's table) into the copy and writes it; the offsets it
// patches are in boot_layout.h.
#pragma once

#include <cstddef>

#include "boot/boot_layout.h"

enum class BootImageKind {
  Mbr,                 // 512 bytes, boot code in 0-439
  Fat16NtLoader,       // FAT12/FAT16 sector naming NTLDR
  Fat16BootManager,    // FAT12/FAT16 sector naming BOOTMGR
  Fat32NtLoader,       // FAT32 record (3 sectors) naming NTLDR
  Fat32BootManager,    // FAT32 record (3 sectors) naming BOOTMGR
  Fat32Continuation,   // FAT32 sector 12
  NtfsBootManager,     // NTFS record (9 sectors) naming BOOTMGR
  NtfsNtLoader,        // NTFS record (7 sectors) naming NTLDR
  Fat16Dos,            // FAT16 sector loading IO.SYS
  Fat32Dos,            // FAT32 record (3 sectors) loading IO.SYS
};

struct BootImageBytes {
  const unsigned char* bytes;
  std::size_t length;
};

// An image not built yet has length 0: callers treat it as no image.
BootImageBytes BuiltInBootImage(BootImageKind kind);

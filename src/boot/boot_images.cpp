#include "boot/boot_images.h"

#include "fat16_bootmgr.h"
#include "fat16_dos.h"
#include "fat16_ntldr.h"
#include "fat32_bootmgr.h"
#include "fat32_dos.h"
#include "fat32_next.h"
#include "fat32_ntldr.h"
#include "mbr.h"
#include "ntfs_bootmgr.h"
#include "ntfs_ntldr.h"

namespace {
template <std::size_t N>
BootImageBytes Bytes(const unsigned char (&image)[N]) {
  return {image, N};
}
}  // namespace

BootImageBytes BuiltInBootImage(BootImageKind kind) {
  switch (kind) {
    case BootImageKind::Mbr: return Bytes(kBootImage_mbr);
    case BootImageKind::Fat16NtLoader: return Bytes(kBootImage_fat16_ntldr);
    case BootImageKind::Fat16BootManager: return Bytes(kBootImage_fat16_bootmgr);
    case BootImageKind::Fat32NtLoader: return Bytes(kBootImage_fat32_ntldr);
    case BootImageKind::Fat32BootManager: return Bytes(kBootImage_fat32_bootmgr);
    case BootImageKind::Fat32Continuation: return Bytes(kBootImage_fat32_next);
    case BootImageKind::NtfsBootManager: return Bytes(kBootImage_ntfs_bootmgr);
    case BootImageKind::NtfsNtLoader: return Bytes(kBootImage_ntfs_ntldr);
    case BootImageKind::Fat16Dos: return Bytes(kBootImage_fat16_dos);
    case BootImageKind::Fat32Dos: return Bytes(kBootImage_fat32_dos);
  }
  return {nullptr, 0};
}

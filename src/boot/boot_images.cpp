#include "boot/boot_images.h"

#include "fat16_bootmgr.h"
#include "fat16_ntldr.h"
#include "fat32_bootmgr.h"
#include "fat32_next.h"
#include "fat32_ntldr.h"
#include "mbr.h"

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
    case BootImageKind::NtfsBootManager:
    case BootImageKind::NtfsNtLoader:
    case BootImageKind::Fat16Dos:
    case BootImageKind::Fat32Dos: break;
  }
  return {nullptr, 0};
}

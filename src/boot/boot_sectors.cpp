/*
 * Puts boot code on a target disk and volume: the MBR, the volume's boot record with its FAT32 or
 * NTFS copies, new disk signatures, and the boot-sector files in the target's root. Callers fill
 * the shared job through BootJob() first. WriteVolumeBootRecord then leaves the volume's leading
 * sectors in g_bootArea, and WriteBootSectorFiles builds its files from them, so it has to run
 * second. Device writes go through WriteChecked, which reads the sectors back, and an old MBR or
 * main boot record is archived before it is overwritten. Mind the return values: most writers give
 * 0 for success, but BuildFlashDriveMbr and WriteBootSectorFile give 0 for failure.
 */
#include "boot/boot_sectors.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot/boot_images.h"
#include "boot/boot_ini.h"
#include "clone/job_log.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "registry/restore_points.h"

namespace tw::boot {

namespace {

using volumes::kSectorBytes;

BootSectorJob g_job;
// The first sectors of the volume handled last. All zeros means that nothing was read, and the
// name comparisons in WriteBootSectorFiles then fail, so no CMDCONS file is made from it.
std::array<uint8_t, volumes::kBootAreaBytes> g_bootArea{};

constexpr uint32_t kMbrSignatureOffset = 440;
constexpr uint32_t kMbrTableOffset = TW_BOOT_MBR_TABLE_OFFSET;
// 440 + 72 = 512: copying this tail from the disk into a new image keeps everything that belongs
// to the disk and replaces just the code before it.
constexpr uint32_t kMbrTailBytes = 72;  // signature, reserved bytes, table, 0x55 0xAA
constexpr uint8_t kActive = 0x80;
constexpr uint8_t kDynamicDiskType = 0x42;
constexpr uint32_t kFat32BackupSector = 6;
constexpr uint32_t kFat32ContinuationSector = 12;
constexpr uint16_t kFat32BackupNeedsReserved = 12;
constexpr uint32_t kBootFileReadLimit = 16384;

// The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or more
// would be shifted into the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Works byte by byte, lowest first, so p needs no alignment. The table fields in a sector are not
// 4-byte aligned in memory.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Both the debug file and the log: these lines tell what happened to a disk.
void Note(const char* text) {
  clone::WriteDebugText(text);
  clone::WriteLogText(clone::kLogRecord, text);
}

// The step through uint8_t keeps a char above 0x7F from being sign-extended into a wrong UTF-16
// unit.
std::u16string Ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p; ++p) out += static_cast<char16_t>(static_cast<uint8_t>(*p));
  return out;
}

int Archive(const std::u16string& name, const uint8_t* bytes, size_t length) {
  return registry::SaveDataToArchive(name, u"bin", bytes, length);
}

// Signature 0x1A2B gives "mbr.00001a2b". The name depends on the signature alone, so the sectors
// before and after a rewrite that keeps the signature are filed under one name.
std::u16string MbrArchiveName(uint32_t signature) {
  char name[32];
  std::snprintf(name, sizeof name, "mbr.%08x", signature);
  return Ascii(name);
}

// A starting offset of 1048576 bytes gives sector 2048. The 32-bit result is used for archive
// names, not for addressing the disk.
uint32_t FirstSectorOf(const volumes::VolumeEntry& v) { return static_cast<uint32_t>(v.startingOffset / 512); }

// Tag "bootsect", disk signature 0x1A2B3C4D and first sector 2048 give
// "bootsect.1a2b3c4d.00000800". Signature and start together tell volumes apart that share a disk
// or a position.
std::u16string VolumeArchiveName(const char* tag, const volumes::VolumeEntry& v) {
  char name[64];
  std::snprintf(name, sizeof name, "%s.%08x.%08x", tag, v.diskSignature, FirstSectorOf(v));
  return Ascii(name);
}

// A write is only done when the device gives the same bytes back.
int ReadBackMatches(os::Handle device, uint32_t sector, const uint8_t* bytes, uint32_t length) {
  std::vector<uint8_t> back(length);
  uint32_t done = 0;
  // The sector number is widened to 64 bits before the multiplication; in 32 bits, the byte offset
  // would wrap from 4 GiB on. A short read counts as a mismatch, like a failed one.
  if (os::files().SetFilePointerEx(device, int64_t{sector} * kSectorBytes, nullptr, os::FILE_BEGIN) !=
          os::ERROR_SUCCESS ||
      os::files().ReadFile(device, back.data(), length, done) != os::ERROR_SUCCESS || done != length)
    return 0;
  return std::memcmp(back.data(), bytes, length) == 0 ? 1 : 0;
}

// WriteSectorsAt and the read-back; 0 on success. what names the device
// and place in the log line of a failure.
int WriteChecked(os::Handle device, uint32_t sector, const uint8_t* bytes, uint32_t length, const char* what) {
  // A single sector at 0 and a single sector elsewhere have writers of their own; longer runs take
  // the general one. All three return nonzero on failure.
  const int failed = length == kSectorBytes && sector == 0 ? volumes::WriteSector0(device, bytes)
                     : length == kSectorBytes              ? volumes::WriteSectorAt(device, sector, bytes)
                                                           : volumes::WriteSectorsAt(device, sector, bytes, length);
  if (failed) {
    Note(clone::FormatTemp("### Failed  Write %s, sector %u (%u bytes)\n", what, sector, length));
    return 1;
  }
  if (!ReadBackMatches(device, sector, bytes, length)) {
    Note(clone::FormatTemp("### Failed  Write %s, sector %u (%u bytes): the sectors read back differ\n", what,
                           sector, length));
    return 1;
  }
  return 0;
}

// Looks at the status byte that opens each of the four 16-byte table entries, at offsets 446, 462,
// 478 and 494. The top bit alone decides.
bool HasActiveEntry(const uint8_t* sector) {
  for (int i = 0; i < 4; ++i) {
    if (sector[kMbrTableOffset + 16 * i] & 0x80) return true;
  }
  return false;
}

// Returns a copy because callers patch the parameter block, signature or table into it. An image
// that is not built in comes back as an empty vector.
std::vector<uint8_t> ImageCopy(BootImageKind kind) {
  const BootImageBytes image = BuiltInBootImage(kind);
  if (image.bytes == nullptr || image.length == 0) return {};
  return {image.bytes, image.bytes + image.length};
}

// The volume's parameter block into an image.
void CopyBpb(std::vector<uint8_t>& image, const uint8_t* volumeSector, uint32_t bpbLength) {
  // The jump instruction and the name at offsets 3 to 10 stay those of the image, since copying
  // starts at 11. The image must hold at least 11 + bpbLength bytes, which is 90 for FAT32.
  std::memcpy(image.data() + TW_BOOT_BPB_OFFSET, volumeSector + TW_BOOT_BPB_OFFSET, bpbLength);
}

char AsciiLower(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Compares without regard to ASCII case, so "BootMgr" matches "BOOTMGR". The caller guarantees
// that length bytes can be read at both pointers.
bool NamedAt(const uint8_t* bytes, const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (AsciiLower(bytes[i]) != AsciiLower(static_cast<uint8_t>(name[i]))) return false;
  }
  return true;
}

// What a file system gets: the image, its length, its parameter block and
// the marker its first sector carries.
struct RecordChoice {
  std::vector<uint8_t> image;
  uint32_t bpbLength = 0;
  uint32_t markerOffset = 0;
  const char* marker = nullptr;
  const char* fileSystem = "";
};

// FAT12 shares the FAT16 images and parameter block length and differs in its marker alone. An
// unknown file system leaves both image and marker empty; a known one whose image is not built in
// still gets its marker, which lets WriteVolumeBootRecord word its log line accordingly.
RecordChoice ChooseRecord(uint16_t fileSystemCode, bool bootManager) {
  RecordChoice c;
  switch (fileSystemCode) {
    case kFsFat12:
    case volumes::kFsFat16:
      c.image = ImageCopy(bootManager ? BootImageKind::Fat16BootManager : BootImageKind::Fat16NtLoader);
      c.bpbLength = TW_BOOT_BPB_LEN_FAT16;
      c.markerOffset = 0x36;
      c.marker = fileSystemCode == kFsFat12 ? "FAT12   " : "FAT16   ";
      c.fileSystem = fileSystemCode == kFsFat12 ? "FAT12" : "FAT16";
      break;
    case volumes::kFsFat32:
      c.image = ImageCopy(bootManager ? BootImageKind::Fat32BootManager : BootImageKind::Fat32NtLoader);
      c.bpbLength = TW_BOOT_BPB_LEN_FAT32;
      c.markerOffset = 0x52;
      c.marker = "FAT32   ";
      c.fileSystem = "FAT32";
      break;
    case volumes::kFsNtfs:
      c.image = ImageCopy(bootManager ? BootImageKind::NtfsBootManager : BootImageKind::NtfsNtLoader);
      c.bpbLength = TW_BOOT_BPB_LEN_NTFS;
      c.markerOffset = 3;
      c.marker = "NTFS    ";
      c.fileSystem = "NTFS";
      break;
    default: break;
  }
  return c;
}

// The XP flash mode overrules everything else and selects the NT loader. Otherwise either
// condition is enough: generation 51 with kLoaderNt gives false, 51 with another loader kind gives
// true, and 61 gives true even with kLoaderNt.
bool BootManagerGeneration(const BootSectorJob& job) {
  return !job.xpFlashMode && (job.targetGeneration >= 60 || job.loaderKind != kLoaderNt);
}

// NTFS keeps a copy of its boot sector in the sector after the volume's
// last (at the BPB's sector count); a first sector that differs from it is a
// damaged volume to the file system's own checks. 0 on success.
int WriteNtfsBackup(os::Handle volume, const uint8_t* first) {
  uint64_t backup = 0;
  // Reads the 64-bit little-endian sector count from its highest byte down. first must already
  // carry the volume's own parameter block, or the copy would land at a foreign position.
  for (int i = 7; i >= 0; --i) backup = backup << 8 | first[0x28 + i];
  // WriteChecked takes a 32-bit sector number, so a larger position is skipped rather than cut
  // short. Skipping counts as success, as it does for a count of zero.
  if (backup == 0 || backup > UINT32_MAX) return 0;
  return WriteChecked(volume, static_cast<uint32_t>(backup), first, kSectorBytes, "NTFS Backup Boot Sector");
}

// Sectors 6-8 and 12 of a FAT32 volume with room for them: the record of
// sectors 0-2 again (the DOS one when the root holds io.sys). 0 on success.
int WriteFat32Backup(os::Handle volume, const uint8_t* first, bool bootManager) {
  if (Le16(first + 0x0E) < kFat32BackupNeedsReserved) return 0;
  const bool ioSys = LegacyFiles().ioSys;
  std::vector<uint8_t> backup = ImageCopy(ioSys         ? BootImageKind::Fat32Dos
                                          : bootManager ? BootImageKind::Fat32BootManager
                                                        : BootImageKind::Fat32NtLoader);
  // Without a DOS image the existing sectors 6-8 are left alone instead of receiving a record for
  // another loader. The continuation sector below is written in either case.
  if (ioSys && backup.empty()) {
    Note("### No DOS boot record of FAT32 built in: backup sectors 6-8 not written\n");
  } else if (!backup.empty()) {
    // The built-in image knows nothing of this volume, so its parameter block has to be replaced
    // before the write.
    CopyBpb(backup, first, TW_BOOT_BPB_LEN_FAT32);
    if (WriteChecked(volume, kFat32BackupSector, backup.data(), static_cast<uint32_t>(backup.size()),
                     "Boot Record backup"))
      return 1;
  }
  const std::vector<uint8_t> next = ImageCopy(BootImageKind::Fat32Continuation);
  return WriteChecked(volume, kFat32ContinuationSector, next.data(), kSectorBytes, "Boot Record continuation");
}

// One step of the running dialog's bar; the dialog's own timer takes it to
// the end, so a step never does.
void AdvanceProgress() {
  if (!g_job.advancesToolProgress) return;
  std::atomic<int>& progress = core::Tool().progress;
  // Other threads may move the bar too, so the step is a compare-and-exchange loop: when the
  // exchange fails, value is reloaded and the bound tested again. A value already at or past
  // kToolProgressEnd - 1 stays as it is, so a finished bar is not pulled back.
  int value = progress.load();
  while (value < core::kToolProgressEnd - 1 &&
         !progress.compare_exchange_weak(value, std::min(value + kBootRecordProgressStep, core::kToolProgressEnd - 1))) {
  }
}

// The volume opened for writing with its boot area read into g_bootArea:
// by its GUID path, else by its drive letter. Both name the same volume on
// Windows; the GUID paths Wine makes up for its drives open a device that
// gives no sectors.
os::Handle OpenVolumeAndReadBootArea(const volumes::VolumeEntry& v) {
  // The second path stays empty for a volume without a drive letter, and the loop skips it. The
  // caller owns the returned handle and must close it.
  std::u16string paths[2] = {volumes::VolumeGuidDevicePath(volumes::GuidText(v.guid))};
  if (v.driveLetter >= 'A' && v.driveLetter <= 'Z') paths[1] = volumes::DriveLetterDevicePath(v.driveLetter);
  for (const std::u16string& path : paths) {
    if (path.empty()) continue;
    const os::Handle h = volumes::OpenDeviceForWrite(path);
    if (h == os::INVALID_HANDLE_VALUE) continue;
    if (volumes::ReadBootArea(h, g_bootArea.data()) == 0) return h;
    volumes::CloseDevice(h);
  }
  // A failed read may have left part of a volume's sectors behind; clearing them keeps later steps
  // from taking them for valid ones.
  g_bootArea.fill(0);
  return os::INVALID_HANDLE_VALUE;
}

// The end fields of an entry; a cylinder past 254 is written 0xFF.
void PutFlashEntry(uint8_t* e, uint32_t head, uint32_t sector, uint32_t cylinder) {
  e[5] = static_cast<uint8_t>(head);
  e[6] = static_cast<uint8_t>(sector);
  e[7] = static_cast<uint8_t>(cylinder < 255 ? cylinder : 0xFF);
}

}  // namespace

// Hands out the shared job itself, not a copy. Its target and source must be set before the
// writers below are called.
BootSectorJob& BootJob() { return g_job; }

// Clears the sectors together with the job, so a later job cannot build files from an earlier
// volume.
void ResetBootSectorJob() {
  g_job = BootSectorJob{};
  g_bootArea.fill(0);
}

// After a successful rewrite by WriteVolumeBootRecord these are the new sectors, otherwise those
// read from the volume, or zeros when it could not be read.
const std::array<uint8_t, volumes::kBootAreaBytes>& LastBootArea() { return g_bootArea; }

// Builds the new MBR from the built-in code and the disk's own signature and partition table, sets
// the active entry and writes it if anything changed. Returns 1 when the disk cannot be opened or
// read or the write fails. A table without an active entry brings a warning but does not change
// the result.
int WriteTargetMbr() {
  TW_TRACE(188);
  const volumes::VolumeEntry& target = g_job.target;
  const volumes::VolumeEntry& source = g_job.source;
  const os::Handle disk = volumes::OpenDeviceForWrite(volumes::PhysicalDrivePath(target.diskNumber));
  if (disk == os::INVALID_HANDLE_VALUE) return 1;
  std::array<uint8_t, kSectorBytes> sector{};
  if (volumes::ReadSector0(disk, sector.data()) != 0) {
    volumes::CloseDevice(disk);
    return 1;
  }
  // Archived before anything is altered, so the old sector is on file even if the write fails
  // halfway.
  const std::u16string name = MbrArchiveName(Le32(sector.data() + kMbrSignatureOffset));
  Archive(name, sector.data(), sector.size());

  std::vector<uint8_t> image = ImageCopy(BootImageKind::Mbr);
  std::memcpy(image.data() + kMbrSignatureOffset, sector.data() + kMbrSignatureOffset, kMbrTailBytes);
  // Outside these conditions, such as a slot outside 0 to 3 or a dynamic disk, the status bytes
  // stay exactly as the disk had them.
  if (target.partitionTableSlot >= 0 && target.partitionTableSlot <= 3 && target.partitionType != kDynamicDiskType) {
    // Clears just the status byte of each entry; types, positions and sizes are kept. With a
    // target in slot 1 of another disk, byte 462 becomes 0x80 and bytes 446, 478 and 494 become 0.
    for (int i = 0; i < 4; ++i) image[kMbrTableOffset + 16 * i] = 0;
    // The disk that holds the running system keeps booting it.
    const int slot = source.diskNumber == target.diskNumber ? std::max(source.partitionTableSlot, 0)
                                                            : target.partitionTableSlot;
    image[kMbrTableOffset + 16 * std::min(slot, 3)] = kActive;
  }

  int result = 0;
  // An MBR that is already as wanted is not written again, which spares the disk a needless write
  // to its most critical sector.
  if (std::memcmp(image.data(), sector.data(), kSectorBytes) != 0) {
    result = WriteChecked(disk, 0, image.data(), kSectorBytes, "MBR");
    if (result == 0) Archive(name, image.data(), image.size());
  }
  // A disk without an active entry does not boot, whether or not the MBR
  // was just rewritten.
  if (!HasActiveEntry(image.data())) {
    Note(kNoActiveWarning);
    core::ShowErrorText(kNoActiveMessage);
  }
  volumes::CloseDevice(disk);
  return result;
}

// Returns 0 when the name is found and 1 when it is not. It searches g_bootArea, so the volume
// must have been read before.
int BootCodeNamesLoader(bool bootManagerGeneration) {
  TW_TRACE(189);
  const char* name = bootManagerGeneration ? "BOOTMGR" : "NTLDR";
  const size_t length = std::strlen(name);
  const uint8_t* area = g_bootArea.data() + TW_BOOT_NAME_SEARCH_OFFSET;
  // The bound keeps the whole name inside the search range: the 7 letters of BOOTMGR start at 185
  // at the latest, because 185 + 7 = 192. The range ends at 298 + 192 = 490, still within the
  // first sector.
  for (size_t at = 0; at + length <= TW_BOOT_NAME_SEARCH_LEN; ++at) {
    if (NamedAt(area + at, name, length)) return 0;
  }
  return 1;
}

// Picks the record for the file system and loader, then writes it only if forced or if the present
// one lacks the file system marker or names another loader. A file system without a record returns
// 0, so the caller does not take it for a failure. When no rewrite is needed, the backup copies
// are not touched either.
int WriteVolumeBootRecord() {
  TW_TRACE(190);
  const volumes::VolumeEntry& target = g_job.target;
  const bool bootManager = BootManagerGeneration(g_job);
  // Nothing of an earlier volume may reach the boot-sector files.
  g_bootArea.fill(0);
  RecordChoice record = ChooseRecord(target.fileSystemCode, bootManager);
  if (record.image.empty()) {
    // exFAT, other file systems, unformatted volumes and records not built
    // in: writing any image there would destroy the volume.
    Note(clone::FormatTemp("### No boot record for the file system of %s (%s): the boot sector is not written\n",
                           target.driveText.c_str(),
                           record.marker ? record.fileSystem : target.fileSystemName.c_str()));
    return 0;
  }
  const os::Handle volume = OpenVolumeAndReadBootArea(target);
  if (volume == os::INVALID_HANDLE_VALUE) return 1;
  AdvanceProgress();
  const uint8_t* first = g_bootArea.data();
  const auto length = static_cast<uint32_t>(record.image.size());
  // Forcing takes the sector item in both masks: requested in bootControl and permitted in
  // allowedItems.
  const bool forced = (g_job.bootControl & kBootItemSector) && (g_job.allowedItems & kBootItemSector);
  const bool needsWriting = forced || std::memcmp(first + record.markerOffset, record.marker, 8) != 0 ||
                            BootCodeNamesLoader(bootManager) == 1;
  const std::u16string name = VolumeArchiveName("bootsect", target);
  if (needsWriting) Archive(name, first, length);
  // Must come before the comparison and the write. Without the volume's own parameter block the
  // image would always look different, and writing it would make the file system unreadable.
  CopyBpb(record.image, first, record.bpbLength);

  int result = 0;
  if (needsWriting) {
    // An identical record is not rewritten, but the backups below are still renewed, since they
    // may differ from it.
    if (std::memcmp(record.image.data(), first, length) != 0) {
      result = WriteChecked(volume, 0, record.image.data(), length, "Boot Record");
      if (result == 0) {
        Archive(name, record.image.data(), length);
        // WriteBootSectorFiles patches its copies out of g_bootArea, so that has to show the
        // record now on the volume. The pointer first sees the new bytes as well.
        std::memcpy(g_bootArea.data(), record.image.data(), length);
      }
    }
    AdvanceProgress();
    // Backups follow only a verified main record, so a failed write leaves the old backup sectors
    // available.
    if (result == 0 && target.fileSystemCode == volumes::kFsFat32) result = WriteFat32Backup(volume, first, bootManager);
    if (result == 0 && target.fileSystemCode == volumes::kFsNtfs) result = WriteNtfsBackup(volume, record.image.data());
  }
  volumes::CloseDevice(volume);
  AdvanceProgress();
  return result;
}

uint32_t NewDiskSignature() {
  TW_TRACE(191);
  const os::FileTime now = os::system().GetSystemTimeAsFileTime();
  // Shifting out 14 bits of a 100 ns count leaves a seed that changes about every 1.6 ms.
  std::srand(static_cast<unsigned>(static_cast<uint64_t>(now) >> 14));
  uint32_t signature = 0;
  // Repeats on 0 because a zero signature counts as none in AssignDiskSignature.
  while (signature == 0) {
    const uint32_t r1 = static_cast<uint32_t>(std::rand());
    const uint32_t r2 = static_cast<uint32_t>(std::rand());
    const uint32_t r3 = static_cast<uint32_t>(std::rand());
    // rand() guarantees just 15 bits, so three draws fill the 32: 10 from r1, 11 from r2 and 11
    // from r3. Draws of 1, 2 and 3 give 0x400000 | 0x1000 | 3 = 0x00401003.
    signature = (r1 << 22) | ((r2 & 0x7FF) << 11) | (r3 & 0x7FF);
  }
  return signature;
}

// Gives a disk a new signature and carries it into every cached copy. With force 0, a nonzero
// signature on the disk is kept and 0 returned without any update. Returns 1 for a disk whose
// sector 0 was not read at the scan, or that is flagged kDiskBootCode, and for a failed open, read
// or write.
int AssignDiskSignature(volumes::VolumeEntry& volume, int force) {
  TW_TRACE(192);
  if (volume.diskNumber >= volumes::kDiskCount) return 1;
  volumes::DiskEntry& entry = volumes::Disk(volume.diskNumber);
  if (!(entry.flags & volumes::kDiskSector0Read) || (entry.flags & volumes::kDiskBootCode)) return 1;
  const uint32_t signature = NewDiskSignature();
  const os::Handle disk = volumes::OpenDeviceForWrite(volumes::PhysicalDrivePath(volume.diskNumber));
  if (disk == os::INVALID_HANDLE_VALUE) return 1;
  std::array<uint8_t, kSectorBytes> current{};
  if (volumes::ReadSector0(disk, current.data()) != 0) {
    volumes::CloseDevice(disk);
    return 1;
  }
  if (force == 0 && Le32(current.data() + kMbrSignatureOffset) != 0) {
    volumes::CloseDevice(disk);
    return 0;
  }
  // Filed under the signature the disk is about to get, so the sector from before the change can
  // be found by the number the disk carries afterwards.
  Archive(MbrArchiveName(signature), current.data(), current.size());
  // The new signature goes into the sector as the disk holds it now: the
  // copy cached at the scan may predate an MBR written since.
  std::array<uint8_t, kSectorBytes> updated = current;
  PutLe32(updated.data() + kMbrSignatureOffset, signature);
  const int failed = WriteChecked(disk, 0, updated.data(), kSectorBytes, "MBR");
  volumes::CloseDevice(disk);
  if (failed) return 1;
  // The cache follows only after the write has been verified, so on failure it still describes
  // what was there at the scan.
  entry.sector0 = updated;
  for (volumes::VolumeEntry& row : volumes::Volumes().rows) {
    if (row.diskNumber == volume.diskNumber) row.diskSignature = signature;
  }
  // The job's source and target and the caller's entry can be copies outside the rows, so they are
  // updated separately. VolumeArchiveName reads the signature from such an entry, and a stale one
  // would file later archives under the old number.
  for (volumes::VolumeEntry* row : {&g_job.source, &g_job.target, &volume}) {
    if (row->diskNumber == volume.diskNumber) row->diskSignature = signature;
  }
  return 0;
}

// Lays out one partition over the whole drive, starting at cylinder 0, head 2, sector 3. Returns
// false, with out untouched, when a geometry value is zero or the drive ends before that start.
bool ComputeFlashPartition(uint64_t cylinders, uint32_t tracksPerCylinder, uint32_t sectorsPerTrack,
                           FlashPartition& out) {
  constexpr uint32_t h0 = 2, s0 = 3, c0 = 0;
  // The limits are those of the table's CHS fields. The drive's size below is taken from the
  // unclamped geometry, so clamping does not shrink it.
  const uint32_t S = std::min<uint32_t>(sectorsPerTrack, 63);
  const uint32_t H = std::min<uint32_t>(tracksPerCylinder, 255);
  const uint64_t total = cylinders * tracksPerCylinder * sectorsPerTrack;
  // With 63 sectors per track this is 2 * 63 + 3 - 1 = 128 sectors before the partition; the -1 is
  // there because CHS sectors count from 1 and absolute ones from 0.
  const uint32_t first = (H * c0 + h0) * S + s0 - 1;
  // A drive no larger than the gap before the partition has no room for one.
  if (S == 0 || H == 0 || total <= first) return false;
  // The total is capped so that the count fits the 32-bit table field; larger drives are used up
  // to that limit. The check above ensures a count of at least 1.
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFF0u)) - first;
  const uint32_t q = count / S;
  const uint32_t r = q / H;
  uint32_t endSector = count - q * S + s0 - 1;
  uint32_t endHead = q - r * H + h0 - 1;
  uint32_t endCylinder = r + c0 - 1;
  while (endSector > S) {
    endSector -= S;
    ++endHead;
  }
  while (endHead >= H) {
    endHead -= H;
    ++endCylinder;
  }
  out = FlashPartition{};
  uint8_t* e = out.entry.data();
  e[0] = kActive;
  e[1] = h0;
  e[2] = s0;
  e[3] = c0;
  // 32768 sectors of 512 bytes are 16 MiB. Both types are nonzero, which lets BuildFlashDriveMbr
  // return the type and keep 0 for failure.
  out.type = count < 32768 ? 6 : 7;
  e[4] = out.type;
  PutFlashEntry(e, endHead, endSector, endCylinder);
  PutLe32(e + 8, first);
  PutLe32(e + 12, count);
  out.firstSector = first;
  out.sectorCount = count;
  return true;
}

// Replaces the partition table of a removable drive with a single active partition and returns its
// type, or 0 on failure. Everything that can be refused, including fixed media and unusable
// geometry, is checked before the disk is opened, because the old table is lost once the sector is
// written.
int BuildFlashDriveMbr(int diskNumber) {
  TW_TRACE(193);
  if (diskNumber < 0 || diskNumber >= volumes::kDiskCount) return 0;
  volumes::DiskEntry& entry = volumes::Disk(diskNumber);
  if (entry.cylinders == 0 || entry.tracksPerCylinder == 0 || entry.sectorsPerTrack == 0) return 0;
  if (entry.mediaType == os::MEDIA_TYPE_FIXED) {
    core::ShowErrorText(kFixedMediaMessage);
    return 0;
  }
  FlashPartition partition;
  if (!ComputeFlashPartition(entry.cylinders, entry.tracksPerCylinder, entry.sectorsPerTrack, partition)) return 0;
  const os::Handle disk = volumes::OpenDeviceForWrite(volumes::PhysicalDrivePath(diskNumber));
  if (disk == os::INVALID_HANDLE_VALUE) return 0;
  std::array<uint8_t, kSectorBytes> sector{};
  if (volumes::ReadSector0(disk, sector.data()) != 0) {
    volumes::CloseDevice(disk);
    return 0;
  }
  Archive(MbrArchiveName(Le32(sector.data() + kMbrSignatureOffset)), sector.data(), sector.size());

  const std::vector<uint8_t> image = ImageCopy(BootImageKind::Mbr);
  // Takes only the code part of the image; signature, table and end mark are set one by one below.
  std::memcpy(sector.data(), image.data(), TW_BOOT_MBR_CODE_LEN);
  // Clears the two bytes after the signature and all four entries, 444 to 509, so no old partition
  // survives beside the new one. It must precede the copy of the new entry.
  std::fill(sector.begin() + 444, sector.begin() + 510, 0);
  PutLe32(sector.data() + kMbrSignatureOffset, NewDiskSignature());
  sector[510] = 0x55;
  sector[511] = 0xAA;
  std::memcpy(sector.data() + kMbrTableOffset, partition.entry.data(), 16);
  const int failed = WriteChecked(disk, 0, sector.data(), kSectorBytes, "MBR");
  volumes::CloseDevice(disk);
  if (failed) return 0;
  // Updated after the verified write alone, so the cached sector matches the disk.
  entry.sector0 = sector;
  return partition.type;
}

// Replaces a boot-sector file and returns 1 on success, 0 on failure. Old and new contents go to
// the archive under one name made of the tag and the job's target.
int WriteBootSectorFile(const std::u16string& path, const char* tag, const uint8_t* bytes, uint32_t length) {
  TW_TRACE(194);
  const std::u16string name = VolumeArchiveName(tag, g_job.target);
  // CREATE_ALWAYS is refused for an existing read-only, hidden or system file, and boot files
  // commonly carry these attributes. The result is ignored because the file may not exist yet.
  os::files().SetFileAttributes(path.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  os::Handle file = os::INVALID_HANDLE_VALUE;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING,
                             os::FILE_ATTRIBUTE_NORMAL, file) == os::ERROR_SUCCESS) {
    std::vector<uint8_t> old(kBootFileReadLimit);
    uint32_t done = 0;
    const bool read = os::files().ReadFile(file, old.data(), kBootFileReadLimit, done) == os::ERROR_SUCCESS;
    os::system().CloseHandle(file);
    // Only an old file of the same length is archived. For a new sector of 512 bytes, an old file
    // of 8192 bytes gives done = 8192 and is passed over.
    if (read && done == length) Archive(name, old.data(), done);
  }
  Archive(name, bytes, length);
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL,
                             file) != os::ERROR_SUCCESS)
    return 0;
  uint32_t written = 0;
  const bool ok = os::files().WriteFile(file, bytes, length, written) == os::ERROR_SUCCESS && written == length;
  os::system().CloseHandle(file);
  return ok ? 1 : 0;
}

// Needs the sectors that WriteVolumeBootRecord left in g_bootArea. Does nothing unless the NT
// loader is involved, whose boot menu can start such files.
void WriteBootSectorFiles() {
  TW_TRACE(195);
  if (!g_job.xpFlashMode && g_job.loaderKind != kLoaderNt && g_job.loaderKind != kLoaderBoth) return;
  const volumes::VolumeEntry& target = g_job.target;
  const std::u16string root = g_job.targetRoot;
  uint32_t attributes = 0;
  const std::u16string cmdcons = root + u"\\CMDCONS";
  if (os::files().GetFileAttributes(cmdcons.c_str(), attributes) == os::ERROR_SUCCESS &&
      (attributes & os::FILE_ATTRIBUTE_DIRECTORY)) {
    const std::u16string file = cmdcons + u"\\BOOTSECT.DAT";
    if (target.fileSystemCode != volumes::kFsNtfs) {
      // The name is changed only where NTLDR really stands; a record for another loader, or a
      // cleared area, produces no file.
      if (std::memcmp(g_bootArea.data() + TW_BOOT_FAT32_NAME_OFFSET, "NTLDR   ", 8) == 0) {
        std::array<uint8_t, kSectorBytes> sector{};
        std::memcpy(sector.data(), g_bootArea.data(), kSectorBytes);
        sector[0x41] = 1;
        // Replaces the 8 name characters; the 3 of the extension keep their blanks.
        std::memcpy(sector.data() + TW_BOOT_FAT32_NAME_OFFSET, "CMLDR   ", 8);
        WriteBootSectorFile(file, "cmdcbsdt", sector.data(), kSectorBytes);
      }
    } else {
      // A 16-bit count of 5 and the first three UTF-16 letters. Exchanging these 8 bytes turns
      // NTLDR into CMLDR, since both names have five letters and end in "LDR"; the "DR" behind
      // them stays in place.
      static const uint8_t kNtl[8] = {5, 0, 'N', 0, 'T', 0, 'L', 0};
      static const uint8_t kCml[8] = {5, 0, 'C', 0, 'M', 0, 'L', 0};
      if (std::memcmp(g_bootArea.data() + TW_BOOT_NTFS_NAME_OFFSET, kNtl, 8) == 0) {
        // Patched in a copy, because g_bootArea must go on showing what the volume itself holds.
        std::array<uint8_t, volumes::kBootAreaBytes> area = g_bootArea;
        std::memcpy(area.data() + TW_BOOT_NTFS_NAME_OFFSET, kCml, 8);
        WriteBootSectorFile(file, "cmdcbsdt", area.data(), volumes::kBootAreaBytes);
      }
    }
  }
  if (!LegacyFiles().ioSys) return;
  const bool fat32 = target.fileSystemCode == volumes::kFsFat32;
  if (!fat32 && target.fileSystemCode != volumes::kFsFat16) return;
  std::vector<uint8_t> dos = ImageCopy(fat32 ? BootImageKind::Fat32Dos : BootImageKind::Fat16Dos);
  if (dos.empty()) {
    Note("### No DOS boot record built in: BOOTSECT.DOS not written\n");
    return;
  }
  // DOS reads the volume's layout from this sector, so the built-in record needs the target's
  // parameter block, in the length its file system uses.
  CopyBpb(dos, g_bootArea.data(), fat32 ? TW_BOOT_BPB_LEN_FAT32 : TW_BOOT_BPB_LEN_FAT16);
  WriteBootSectorFile(root + u"\\BOOTSECT.DOS", "rootbsds", dos.data(), kSectorBytes);
}

}  // namespace tw::boot

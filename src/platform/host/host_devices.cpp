#include "platform/host/host_devices.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/device_io.h"
#include "platform/text.h"

namespace tw::os::host {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSector = 512;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

bool ReadAt(std::ifstream& in, uint64_t offset, uint8_t* buffer, size_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

// A volume boot sector in sector 0 (a disk without partition table): a
// jump, 512 bytes a sector in its BIOS parameter block.
bool LooksLikeBootSector(const uint8_t* s) {
  return (s[0] == 0xEB || s[0] == 0xE9) && s[11] == 0x00 && s[12] == 0x02;
}

void ReadGpt(std::ifstream& in, DiskLayout& layout) {
  uint8_t header[kSector];
  if (!ReadAt(in, kSector, header, sizeof header) || std::memcmp(header, "EFI PART", 8) != 0) return;
  const uint64_t entriesLba = Le64(header + 72);
  const uint32_t count = std::min<uint32_t>(Le32(header + 80), 256);
  const uint32_t entrySize = Le32(header + 84);
  if (entrySize < 128 || entrySize > 4096) return;
  layout.style = PARTITION_STYLE_GPT;
  std::vector<uint8_t> entry(entrySize);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadAt(in, entriesLba * kSector + uint64_t{i} * entrySize, entry.data(), entrySize)) break;
    if (std::all_of(entry.begin(), entry.begin() + 16, [](uint8_t b) { return b == 0; })) continue;
    PartitionFacts p;
    p.number = i + 1;
    std::copy(entry.begin(), entry.begin() + 16, p.gptType.begin());
    std::copy(entry.begin() + 16, entry.begin() + 32, p.gptId.begin());
    const uint64_t first = Le64(entry.data() + 32), last = Le64(entry.data() + 40);
    p.startingOffset = first * kSector;
    p.length = last >= first ? (last - first + 1) * kSector : 0;
    layout.partitions.push_back(p);
  }
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// An MBR or EBR entry whose start counts from the sector at base.
void AddMbrPartition(DiskLayout& layout, const uint8_t* e, uint64_t base) {
  PartitionFacts p;
  p.number = static_cast<uint32_t>(layout.partitions.size() + 1);
  p.mbrType = e[4];
  p.bootIndicator = e[0] == 0x80;
  p.startingOffset = (base + Le32(e + 8)) * kSector;
  p.length = uint64_t{Le32(e + 12)} * kSector;
  layout.partitions.push_back(p);
}

// The chain of extended boot records from the extended partition's first
// sector: each holds one logical partition (its start counted from that
// record) and the link to the next record (counted from the extended
// partition's start). A chain that loops or leaves the image ends there.
void ReadLogicalPartitions(std::ifstream& in, uint64_t extendedStart, DiskLayout& layout) {
  std::set<uint64_t> seen;
  for (uint64_t ebr = extendedStart; seen.insert(ebr).second && seen.size() <= 128;) {
    uint8_t s[kSector];
    if (!ReadAt(in, ebr * kSector, s, sizeof s) || s[510] != 0x55 || s[511] != 0xAA) return;
    const uint8_t* logical = s + 446;
    const uint8_t* link = s + 446 + 16;
    if (logical[4] != 0 && !IsExtended(logical[4])) AddMbrPartition(layout, logical, ebr);
    if (!IsExtended(link[4]) || Le32(link + 8) == 0) return;
    ebr = extendedStart + Le32(link + 8);
  }
}

}  // namespace

DiskLayout ReadDiskLayout(const fs::path& image) {
  DiskLayout layout;
  std::error_code ec;
  layout.size = fs::file_size(image, ec);
  if (ec) return layout;
  std::ifstream in(image, std::ios::binary);
  uint8_t s[kSector];
  if (!in || !ReadAt(in, 0, s, sizeof s)) return layout;
  layout.readable = true;
  if (s[510] != 0x55 || s[511] != 0xAA) return layout;
  layout.style = PARTITION_STYLE_MBR;
  if (LooksLikeBootSector(s)) return layout;
  layout.signature = Le32(s + 440);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* e = s + 446 + 16 * i;
    if (e[4] == 0xEE) {
      ReadGpt(in, layout);
      if (layout.style == PARTITION_STYLE_GPT) return layout;
    }
  }
  // Windows numbers the primary partitions in table order, then the
  // logical ones in the order of their chain; containers get no number.
  uint64_t extendedStart = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* e = s + 446 + 16 * i;
    if (e[4] == 0) continue;
    if (IsExtended(e[4])) {
      if (extendedStart == 0) extendedStart = Le32(e + 8);
      continue;
    }
    AddMbrPartition(layout, e, 0);
  }
  if (extendedStart != 0) ReadLogicalPartitions(in, extendedStart, layout);
  return layout;
}

std::u16string VolumeName(const VolumeFacts& v) { return u"\\\\?\\Volume" + Utf8ToUtf16(v.guid) + u"\\"; }

std::u16string VolumeDeviceName(const MachineDescription& d, const VolumeFacts& v) {
  if (!v.deviceName.empty()) return v.deviceName;
  size_t index = 0;
  while (index < d.volumes.size() && &d.volumes[index] != &v) ++index;
  return u"\\Device\\HarddiskVolume" + Utf8ToUtf16(std::to_string(index + 1));
}

namespace {

const DiskFacts* DiskByNumber(const MachineDescription& d, int number) {
  for (const DiskFacts& k : d.disks) {
    if (k.number == number && number >= 0) return &k;
  }
  return nullptr;
}

bool IsCdRom(const MachineDescription& d, const VolumeFacts& v) {
  const std::u16string name = VolumeDeviceName(d, v);
  return name.find(u"CdRom") != std::u16string::npos || v.driveType == DRIVE_CDROM;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::u16string Utf16Le(const uint8_t* p, size_t bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) out += static_cast<char16_t>(Le16(p + i));
  return out;
}

// An 11-byte FAT label; "NO NAME" is none. Bytes above ASCII are taken as
// Latin-1, near enough for the code pages labels are written in.
std::u16string FatLabel(const uint8_t* p) {
  std::u16string out(p, p + 11);
  while (!out.empty() && out.back() == u' ') out.pop_back();
  return out == u"NO NAME" ? u"" : out;
}

// The name in the $Volume record (number 3) of the master file table.
std::u16string NtfsLabel(std::ifstream& in, uint64_t region, const uint8_t* boot) {
  const uint32_t sectorBytes = Le16(boot + 0x0B);
  const uint8_t perCluster = boot[0x0D];
  const uint64_t clusterBytes = uint64_t{sectorBytes} * (perCluster > 0x80 ? 1u << (256 - perCluster) : perCluster);
  const auto recordCode = static_cast<int8_t>(boot[0x40]);
  const uint64_t recordBytes = recordCode > 0 ? recordCode * clusterBytes : uint64_t{1} << -recordCode;
  if (sectorBytes < 256 || clusterBytes == 0 || recordBytes < 512 || recordBytes > 4096) return {};
  std::vector<uint8_t> r(recordBytes);
  if (!ReadAt(in, region + Le64(boot + 0x30) * clusterBytes + 3 * recordBytes, r.data(), r.size()) ||
      std::memcmp(r.data(), "FILE", 4) != 0)
    return {};
  // The last two bytes of each sector of the record stand in the update
  // sequence array; the sector ends hold its number.
  const uint16_t usa = Le16(&r[4]), usaCount = Le16(&r[6]);
  for (uint32_t i = 1; i < usaCount; ++i) {
    const size_t end = size_t{i} * sectorBytes - 2;
    if (end + 2 > r.size() || usa + 2 * i + 2 > r.size()) return {};
    r[end] = r[usa + 2 * i];
    r[end + 1] = r[usa + 2 * i + 1];
  }
  for (size_t at = Le16(&r[0x14]); at + 0x18 <= r.size();) {
    const uint32_t type = Le32(&r[at]), length = Le32(&r[at + 4]);
    if (type == 0xFFFFFFFFu || length == 0 || at + length > r.size()) break;
    if (type == 0x60 && r[at + 8] == 0) {  // the resident volume name
      const uint32_t size = Le32(&r[at + 0x10]);
      const uint16_t offset = Le16(&r[at + 0x14]);
      if (offset + size <= length) return Utf16Le(&r[at + offset], size);
      break;
    }
    at += length;
  }
  return {};
}

// The volume label entry of the root folder (its first cluster on FAT32).
std::optional<std::u16string> FatRootLabel(std::ifstream& in, uint64_t region, const uint8_t* boot, bool fat32) {
  const uint64_t sectorBytes = Le16(boot + 0x0B), perCluster = boot[0x0D];
  const uint64_t reserved = Le16(boot + 0x0E), fats = boot[0x10];
  uint64_t start = 0, bytes = 0;
  if (fat32) {
    const uint64_t data = reserved + fats * Le32(boot + 0x24);
    start = (data + (uint64_t{Le32(boot + 0x2C)} - 2) * perCluster) * sectorBytes;
    bytes = perCluster * sectorBytes;
  } else {
    start = (reserved + fats * Le16(boot + 0x16)) * sectorBytes;
    bytes = uint64_t{Le16(boot + 0x11)} * 32;
  }
  std::vector<uint8_t> root(std::min<uint64_t>(bytes, 65536));
  if (root.empty() || !ReadAt(in, region + start, root.data(), root.size())) return std::nullopt;
  for (size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) {
    const uint8_t attributes = root[at + 11];
    if (root[at] != 0xE5 && attributes != 0x0F && (attributes & 0x08)) return FatLabel(&root[at]);
  }
  return std::nullopt;
}

template <typename T>
uint32_t Put(const T& value, void* out, uint32_t outSize, uint32_t& bytesReturned) {
  if (out == nullptr || outSize < sizeof(T)) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(out, &value, sizeof(T));
  bytesReturned = sizeof(T);
  return ERROR_SUCCESS;
}

// The volume's entry of its disk's table; found by its starting offset.
bool VolumePartition(const MachineDescription& d, const VolumeFacts& v, DiskLayout& layout, PartitionFacts& part) {
  const DiskFacts* disk = DiskByNumber(d, v.diskNumber);
  if (disk) layout = ReadDiskLayout(disk->image);
  if (disk && layout.readable) {
    for (const PartitionFacts& p : layout.partitions) {
      if (p.startingOffset == v.startingOffset) {
        part = p;
        return true;
      }
    }
    // No table (or no entry) and the volume at sector 0: the whole disk.
    if (v.startingOffset == 0 && layout.partitions.empty()) {
      part.number = 1;
      part.startingOffset = 0;
      part.length = v.length ? v.length : layout.size;
      return true;
    }
    return false;
  }
  // A volume of the description alone.
  layout.style = PARTITION_STYLE_MBR;
  part.number = static_cast<uint32_t>(std::max(v.partitionNumber, 0));
  part.startingOffset = v.startingOffset;
  part.length = v.length;
  part.mbrType = 0x07;
  return true;
}

}  // namespace

std::optional<FileSystemFacts> ReadFileSystemFacts(const MachineDescription& d, const VolumeFacts& v) {
  const DiskFacts* disk = v.extents.empty() ? DiskByNumber(d, v.diskNumber) : nullptr;
  if (!disk) return std::nullopt;
  std::ifstream in(disk->image, std::ios::binary);
  uint8_t boot[kSector];
  if (!in || !ReadAt(in, v.startingOffset, boot, sizeof boot) || boot[510] != 0x55 || boot[511] != 0xAA)
    return std::nullopt;
  FileSystemFacts facts;
  if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) {
    facts.name = u"NTFS";
    facts.serial = Le32(boot + 0x48);
    facts.label = NtfsLabel(in, v.startingOffset, boot);
    return facts;
  }
  if (!LooksLikeBootSector(boot)) return std::nullopt;
  const bool fat32 = std::memcmp(boot + 0x52, "FAT32", 5) == 0 && boot[0x42] == 0x29;
  if (!fat32 && !(std::memcmp(boot + 0x36, "FAT", 3) == 0 && boot[0x26] == 0x29)) return std::nullopt;
  facts.name = fat32 ? u"FAT32" : u"FAT";
  facts.serial = Le32(boot + (fat32 ? 0x43 : 0x27));
  facts.label = FatRootLabel(in, v.startingOffset, boot, fat32).value_or(FatLabel(boot + (fat32 ? 0x47 : 0x2B)));
  return facts;
}

uint32_t DeviceControl(const MachineDescription& d, const VolumeFacts* volume, const DiskFacts* disk,
                       uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t& bytesReturned) {
  bytesReturned = 0;
  if (volume && !disk) disk = volume->extents.empty() ? DiskByNumber(d, volume->diskNumber) : nullptr;
  const bool spanned = volume && volume->extents.size() > 1;
  switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
      if (!disk) return ERROR_INVALID_FUNCTION;
      const DiskLayout layout = ReadDiskLayout(disk->image);
      if (!layout.readable) return ERROR_NOT_READY;
      DiskGeometry g{};
      g.bytesPerSector = 512;
      g.sectorsPerTrack = 63;
      g.tracksPerCylinder = 255;
      g.cylinders = static_cast<int64_t>(layout.size / (512ull * 63 * 255));
      g.mediaType = disk->removable ? MEDIA_TYPE_REMOVABLE : MEDIA_TYPE_FIXED;
      return Put(g, out, outSize, bytesReturned);
    }
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
      PartitionInformationEx p{};
      if (volume) {
        if (spanned || IsCdRom(d, *volume)) return ERROR_INVALID_FUNCTION;
        DiskLayout layout;
        PartitionFacts part;
        if (!VolumePartition(d, *volume, layout, part)) return ERROR_INVALID_FUNCTION;
        p.partitionStyle = layout.style == PARTITION_STYLE_GPT ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
        p.startingOffset = static_cast<int64_t>(part.startingOffset);
        p.partitionLength = static_cast<int64_t>(part.length);
        p.partitionNumber = part.number;
        if (p.partitionStyle == PARTITION_STYLE_GPT) {
          std::memcpy(p.gpt.partitionType, part.gptType.data(), 16);
          std::memcpy(p.gpt.partitionId, part.gptId.data(), 16);
        } else {
          p.mbr.partitionType = part.mbrType;
          p.mbr.bootIndicator = part.bootIndicator ? 1 : 0;
          p.mbr.recognizedPartition = 1;
          p.mbr.hiddenSectors = static_cast<uint32_t>(part.startingOffset / 512);
        }
      } else {
        if (!disk) return ERROR_INVALID_FUNCTION;
        const DiskLayout layout = ReadDiskLayout(disk->image);
        if (!layout.readable) return ERROR_NOT_READY;
        p.partitionStyle = layout.style;
        p.partitionLength = static_cast<int64_t>(layout.size);
      }
      return Put(p, out, outSize, bytesReturned);
    }
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
      StorageDeviceNumber n{};
      if (volume) {
        // Spanned volumes belong to no single disk.
        if (spanned || volume->diskNumber < 0) {
          if (!IsCdRom(d, *volume)) return ERROR_INVALID_FUNCTION;
        }
        n.deviceType = IsCdRom(d, *volume) ? FILE_DEVICE_CD_ROM : FILE_DEVICE_DISK;
        n.deviceNumber = static_cast<uint32_t>(std::max(volume->diskNumber, 0));
        DiskLayout layout;
        PartitionFacts part;
        n.partitionNumber = VolumePartition(d, *volume, layout, part) ? part.number : 0xFFFFFFFFu;
      } else {
        if (!disk) return ERROR_INVALID_FUNCTION;
        n.deviceType = FILE_DEVICE_DISK;
        n.deviceNumber = static_cast<uint32_t>(disk->number);
      }
      return Put(n, out, outSize, bytesReturned);
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
      StoragePropertyQuery q{};
      if (in == nullptr || inSize < sizeof q) return ERROR_INVALID_PARAMETER;
      std::memcpy(&q, in, sizeof q);
      if (q.propertyId != STORAGE_DEVICE_PROPERTY || q.queryType != PROPERTY_STANDARD_QUERY)
        return ERROR_INVALID_FUNCTION;
      StorageDeviceDescriptor s{};
      s.version = sizeof s;
      s.size = sizeof s;
      uint32_t bus = disk ? disk->busType : 0;
      bool removable = disk && disk->removable;
      if (volume) {
        if (volume->busType != 0) bus = volume->busType;
        removable = removable || volume->removable;
      } else if (disk) {
        for (const VolumeFacts& v : d.volumes) {
          if (v.diskNumber == disk->number && v.busType) bus = v.busType;
        }
      }
      s.busType = bus;
      s.removableMedia = removable ? 1 : 0;
      return Put(s, out, outSize, bytesReturned);
    }
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
      if (!volume) return ERROR_INVALID_FUNCTION;
      std::vector<DiskExtent> extents;
      if (!volume->extents.empty()) {
        for (const VolumeFacts::Extent& e : volume->extents)
          extents.push_back({static_cast<uint32_t>(e.diskNumber), 0, static_cast<int64_t>(e.startingOffset),
                             static_cast<int64_t>(e.length)});
      } else if (volume->diskNumber >= 0 && !IsCdRom(d, *volume)) {
        extents.push_back({static_cast<uint32_t>(volume->diskNumber), 0,
                           static_cast<int64_t>(volume->startingOffset), static_cast<int64_t>(volume->length)});
      } else {
        return ERROR_INVALID_FUNCTION;
      }
      const size_t head = offsetof(VolumeDiskExtents, extents);
      if (out == nullptr || outSize < sizeof(VolumeDiskExtents)) return ERROR_INSUFFICIENT_BUFFER;
      const auto count = static_cast<uint32_t>(extents.size());
      std::memcpy(out, &count, sizeof count);
      const size_t room = (outSize - head) / sizeof(DiskExtent);
      const size_t n = std::min(room, extents.size());
      std::memcpy(static_cast<uint8_t*>(out) + head, extents.data(), n * sizeof(DiskExtent));
      bytesReturned = static_cast<uint32_t>(head + n * sizeof(DiskExtent));
      return n < extents.size() ? ERROR_MORE_DATA : ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace tw::os::host

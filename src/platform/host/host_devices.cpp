#include "platform/host/host_devices.h"

#include <algorithm>
#include <cstring>
#include <fstream>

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
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* e = s + 446 + 16 * i;
    if (e[4] == 0) continue;
    PartitionFacts p;
    p.number = i + 1;
    p.mbrType = e[4];
    p.bootIndicator = e[0] == 0x80;
    p.startingOffset = uint64_t{Le32(e + 8)} * kSector;
    p.length = uint64_t{Le32(e + 12)} * kSector;
    layout.partitions.push_back(p);
  }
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
      uint32_t bus = 0;
      bool removable = disk && disk->removable;
      if (volume) {
        bus = volume->busType;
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

// Building the inventory: enumeration, the probes of volumes and disks,
// volume information and the refresh operations.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/job_options.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace tw::volumes {

namespace {

struct Inventory {
  VolumeTable table;
  std::array<DiskEntry, kDiskCount> disks{};
  std::atomic<bool> current{false};
  std::atomic<int> scans{0};
  SystemVolumeLocator locator = nullptr;
};

Inventory& State() {
  static Inventory inventory;
  return inventory;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && os::EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string Widen(std::string_view text) {
  std::u16string out;
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

void ClearTable(VolumeTable& t) {
  const char windowsLetter = t.windowsLetter;
  t = VolumeTable{};
  t.windowsLetter = windowsLetter;
  for (int i = 0; i < kSlotCount; ++i) t.slots[i] = &t.blankRows[i];
}

}  // namespace

VolumeTable& Volumes() {
  return State().table;
}

DiskEntry& Disk(int number) {
  return State().disks[static_cast<size_t>(number) % kDiskCount];
}

void ResetVolumeInventory() {
  Inventory& s = State();
  s.table.windowsLetter = 'C';
  ClearTable(s.table);
  s.disks = {};
  s.current = false;
  s.scans = 0;
}

bool TableCurrent() {
  return State().current.load();
}
void SetTableCurrent(bool current) {
  State().current = current;
}

void SetSystemVolumeLocator(SystemVolumeLocator locator) {
  State().locator = locator;
}

bool LocateSystemVolume() {
  TW_TRACE(70);
  const SystemVolumeLocator locator = State().locator;
  return locator != nullptr && locator();
}

std::string GuidText(const std::array<uint8_t, 16>& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Le32(g.data()),
                g[4] | (g[5] << 8), g[6] | (g[7] << 8), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

bool ParseGuid(std::string_view text, std::array<uint8_t, 16>& g) {
  g = {};
  // Field widths of the 36-character form.
  static constexpr int kWidths[11] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
  static constexpr bool kDashAfter[11] = {true, true, true, false, true, false, false, false, false, false, false};
  uint32_t values[11] = {};
  size_t at = 0;
  for (int f = 0; f < 11; ++f) {
    for (int i = 0; i < kWidths[f]; ++i, ++at) {
      if (at >= text.size()) return false;
      const char c = text[at];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) {
        g = {};
        return false;
      }
      values[f] = values[f] << 4 | static_cast<uint32_t>(digit);
    }
    if (kDashAfter[f]) {
      if (at >= text.size() || text[at] != '-') {
        g = {};
        return false;
      }
      ++at;
    }
  }
  for (int i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(values[0] >> (8 * i));
  g[4] = static_cast<uint8_t>(values[1]);
  g[5] = static_cast<uint8_t>(values[1] >> 8);
  g[6] = static_cast<uint8_t>(values[2]);
  g[7] = static_cast<uint8_t>(values[2] >> 8);
  for (int i = 0; i < 8; ++i) g[8 + i] = static_cast<uint8_t>(values[3 + i]);
  return true;
}

std::string SizeText(uint64_t bytes) {
  const uint64_t rounded = (bytes + 0xFFFFF) & ~uint64_t{0xFFFFF};
  char text[32];
  if (rounded >= (uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%7.2f GiB", static_cast<double>(rounded) / static_cast<double>(1u << 30));
  else if (rounded >= (uint64_t{1} << 20))
    std::snprintf(text, sizeof text, "%7d MiB", static_cast<int>(rounded >> 20));
  else
    std::snprintf(text, sizeof text, "0 Byte");
  return text;
}

bool IsRootCompressed(const std::u16string& path) {
  TW_TRACE(71);
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS &&
         (attributes & os::FILE_ATTRIBUTE_COMPRESSED) != 0;
}

int ReadVolumeInformation(const std::string& rootPath, VolumeEntry& row) {
  TW_TRACE(72);
  std::u16string root;
  os::system().MultiByteToWideChar(os::CP_ACP, rootPath, root);
  std::u16string label, fileSystem;
  uint32_t serial = 0;
  if (os::files().GetVolumeInformation(root.c_str(), &label, &serial, nullptr, nullptr, &fileSystem) !=
      os::ERROR_SUCCESS) {
    row.flags |= kVolQueried | kVolUnformatted;
    row.serialLow = 0;
    row.fileSystemCode = kFsNone;
    row.fileSystemName.clear();
    row.label = u"** Unformatted **";
    row.shortLabel = row.label;
    return 0;
  }
  // The buffers of the call: 33 characters of label, 8 of file system name.
  row.label = label.substr(0, kLabelChars - 1);
  row.serialLow = serial;
  std::string name = Narrow(fileSystem.substr(0, 7));
  if (name == "FAT") name = "FAT16";
  row.fileSystemName = name;
  row.fileSystemCode = name == "FAT16" ? kFsFat16 : name == "FAT32" ? kFsFat32 : name == "NTFS" ? kFsNtfs : kFsOther;
  uint64_t total = 0;
  if (!core::Optional().getDiskFreeSpaceExW ||
      os::files().GetDiskFreeSpaceEx(root.c_str(), nullptr, &total, nullptr) != os::ERROR_SUCCESS) {
    // The older call; a failure leaves no clusters, so the size is 0.
    uint32_t bytesPerSector = 512, sectorsPerCluster = 32, totalClusters = 0;
    if (os::files().GetDiskFreeSpace(root.c_str(), &sectorsPerCluster, &bytesPerSector, nullptr, &totalClusters) !=
        os::ERROR_SUCCESS) {
      bytesPerSector = 512;
      sectorsPerCluster = 32;
      totalClusters = 0;
    }
    total = uint64_t{bytesPerSector} * sectorsPerCluster * totalClusters;
  }
  row.sizeText = SizeText(total);
  return 1;
}

void ApplyUsbFriendlyName(const VolumeEntry& row, const std::u16string& data, size_t count) {
  static constexpr std::u16string_view kPrefix = u"USBSTOR#Disk&Ven_";
  if (row.diskNumber >= kDiskCount || count < 40) return;
  if ((row.flags & (kVolRemovable | kVolUsb)) != (kVolRemovable | kVolUsb)) return;
  DiskEntry& disk = Disk(row.diskNumber);
  if (!disk.friendlyName.empty()) return;
  std::u16string copy = data.substr(0, count);
  if (copy.size() < 4 || !StartsNoCase(std::u16string_view(copy).substr(4), kPrefix)) return;
  for (char16_t& c : copy) {
    if (c == u'_') c = u' ';
    else if (c == u'&') c = 0;
  }
  const size_t vendorStart = 4 + kPrefix.size();
  const size_t vendorEnd = copy.find(char16_t{0}, vendorStart);
  if (vendorEnd == std::u16string::npos) return;
  const std::u16string vendor = copy.substr(vendorStart, vendorEnd - vendorStart);
  const size_t productPiece = vendorEnd + 1;
  if (copy.compare(productPiece, 5, u"Prod ") != 0) return;
  size_t productEnd = copy.find(char16_t{0}, productPiece + 5);
  if (productEnd == std::u16string::npos) productEnd = copy.size();
  const std::u16string product = copy.substr(productPiece + 5, productEnd - productPiece - 5);
  std::u16string name = vendor.empty() ? product : vendor + u" " + product;
  disk.friendlyName = name.substr(0, 23);
}

int ProbeDisk(VolumeEntry& row) {
  TW_TRACE(73);
  if (row.diskNumber >= kDiskCount) return 1;
  DiskEntry& disk = Disk(row.diskNumber);
  if (!(disk.flags & kDiskProbed)) {
    const os::Handle h = OpenDiskForRead(PhysicalDrivePath(row.diskNumber));
    if (h == os::INVALID_HANDLE_VALUE) return 1;
    os::DiskGeometry geometry{};
    os::PartitionInformationEx partition{};
    uint32_t returned = 0;
    if (os::files().DeviceIoControl(h, os::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry,
                                    returned) != os::ERROR_SUCCESS ||
        os::files().DeviceIoControl(h, os::IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition,
                                    sizeof partition, returned) != os::ERROR_SUCCESS) {
      CloseDevice(h);
      return 1;
    }
    disk.flags = partition.partitionStyle == os::PARTITION_STYLE_MBR   ? kDiskProbed | kDiskMbr
                 : partition.partitionStyle == os::PARTITION_STYLE_GPT ? kDiskProbed | kDiskGpt
                                                                       : kDiskProbed;
    disk.cylinders = static_cast<uint64_t>(geometry.cylinders);
    disk.tracksPerCylinder = geometry.tracksPerCylinder;
    disk.sectorsPerTrack = geometry.sectorsPerTrack;
    disk.totalSectors = uint64_t{geometry.sectorsPerTrack} * geometry.tracksPerCylinder * disk.cylinders;
    disk.sizeMiB = static_cast<uint32_t>((uint64_t{geometry.bytesPerSector} * disk.totalSectors) >> 20);
    disk.mediaType = geometry.mediaType;
    if (ReadSector0(h, disk.sector0.data()) == 0) {
      disk.flags |= kDiskSector0Read;
      if (ClassifyBootCode(disk.sector0.data()) != kBootCodeNone) disk.flags |= kDiskBootCode;
    }
    CloseDevice(h);
  }
  if (disk.mediaType == os::MEDIA_TYPE_REMOVABLE) row.flags |= kVolRemovable;
  row.flags &= ~(kVolMbr | kVolGpt);
  if (disk.flags & kDiskMbr) row.flags |= kVolMbr;
  else if (disk.flags & kDiskGpt) row.flags |= kVolGpt;
  if (disk.flags & kDiskSector0Read) {
    const uint8_t* s = disk.sector0.data();
    if (row.startingOffset == 0 && row.partitionNumber == 1 && disk.sector0 != row.bootSector) {
      row.flags |= kVolWholeDisk | kVolActive;
      disk.flags |= kDiskBootCode;
      row.diskSignature = 0;
      row.partitionType = 6;
      return 0;
    }
    row.diskSignature = Le32(s + 440);
    if (s[450] == 0x42 || s[450] == 0xEE) {
      row.partitionType = s[450];
    } else if (row.partitionNumber >= 1 && row.partitionNumber <= 4) {
      row.partitionType = s[446 + 16 * (row.partitionNumber - 1) + 4];
    }
    // The MBR writer needs this volume's own entry: the one whose first
    // sector lies at the partition's starting offset.
    row.partitionTableSlot = -1;
    if (disk.flags & kDiskMbr) {
      for (int i = 0; i < 4; ++i) {
        const uint8_t* e = s + 446 + 16 * i;
        if (e[4] != 0 && e[4] != 0xEE && uint64_t{Le32(e + 8)} * 512 == row.startingOffset) {
          row.partitionTableSlot = i;
          break;
        }
      }
    }
  }
  return 0;
}

int ProbeVolume(const std::u16string& volumeName, VolumeEntry& row) {
  TW_TRACE(74);
  std::u16string device = u"\\\\.\\" + volumeName.substr(4);
  if (!device.empty() && device.back() == u'\\') device.pop_back();
  const std::string root = Narrow(volumeName);
  if (ReadVolumeInformation(root, row)) {
    row.flags |= kVolQueried;
    if (IsRootCompressed(volumeName)) row.flags |= kVolCompressed;
  }

  uint32_t failed = 0;
  std::vector<uint8_t> extentBuffer(sizeof(os::VolumeDiskExtents) + 63 * sizeof(os::DiskExtent), 0);
  os::StorageDeviceNumber number{};
  os::StoragePropertyQuery query{};
  os::StorageDeviceDescriptor descriptor{};
  os::PartitionInformationEx partition{};
  const os::Handle h = OpenDeviceForQuery(device);
  uint32_t returned = 0;
  os::Files& f = os::files();
  if (h == os::INVALID_HANDLE_VALUE ||
      f.DeviceIoControl(h, os::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extentBuffer.data(),
                        static_cast<uint32_t>(extentBuffer.size()), returned) != os::ERROR_SUCCESS)
    failed |= kProbeNoExtents;
  if (h == os::INVALID_HANDLE_VALUE ||
      f.DeviceIoControl(h, os::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, returned) !=
          os::ERROR_SUCCESS)
    failed |= kProbeNoDeviceNumber;
  query.propertyId = os::STORAGE_DEVICE_PROPERTY;
  query.queryType = os::PROPERTY_STANDARD_QUERY;
  if (h == os::INVALID_HANDLE_VALUE ||
      f.DeviceIoControl(h, os::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor, sizeof descriptor,
                        returned) != os::ERROR_SUCCESS)
    failed |= kProbeNoStorageProperty;
  if (h == os::INVALID_HANDLE_VALUE ||
      f.DeviceIoControl(h, os::IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof partition,
                        returned) != os::ERROR_SUCCESS)
    failed |= kProbeNoPartitionInfo;
  CloseDevice(h);

  bool bootIndicator = false;
  if (!(failed & kProbeNoPartitionInfo)) {
    row.partitionStyle = static_cast<uint16_t>(partition.partitionStyle);
    row.startingOffset = static_cast<uint64_t>(partition.startingOffset);
    row.partitionLength = static_cast<uint64_t>(partition.partitionLength);
    bootIndicator = partition.partitionStyle == os::PARTITION_STYLE_MBR && partition.mbr.bootIndicator != 0;
  }
  if (!(failed & kProbeNoStorageProperty)) {
    row.busType = static_cast<uint16_t>(descriptor.busType);
    if (descriptor.busType == os::BUS_TYPE_USB) row.flags |= kVolUsb;
  }
  if (!(failed & kProbeNoDeviceNumber)) {
    row.deviceType = static_cast<uint16_t>(number.deviceType);
    row.diskNumber = static_cast<uint8_t>(number.deviceNumber);
    row.partitionNumber = static_cast<uint8_t>(number.partitionNumber);
  }
  if (!(failed & kProbeNoExtents)) {
    os::VolumeDiskExtents head{};
    std::memcpy(&head, extentBuffer.data(), sizeof head);
    const uint32_t count = std::min<uint32_t>(head.numberOfDiskExtents, 64);
    row.extentCount = static_cast<uint16_t>(count);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      os::DiskExtent e{};
      std::memcpy(&e, extentBuffer.data() + offsetof(os::VolumeDiskExtents, extents) + i * sizeof e, sizeof e);
      if (i == 0) row.firstExtentOffset = static_cast<uint64_t>(e.startingOffset);
      total += static_cast<uint64_t>(e.extentLength);
    }
    row.extentLength = total;
    if (count > 1 || (failed & kProbeNoDeviceNumber)) row.flags |= kVolDynamic;
  }

  if (row.driveType == os::DRIVE_REMOVABLE || row.driveType == os::DRIVE_FIXED) {
    ProbeDisk(row);
    if ((row.flags & kVolMbr) && bootIndicator) row.flags |= kVolActive;
    const os::Handle b = OpenVolumeForRead(device);
    if (b != os::INVALID_HANDLE_VALUE) {
      uint32_t done = 0;
      if (os::files().ReadFile(b, row.bootSector.data(), kSectorBytes, done) == os::ERROR_SUCCESS &&
          done == kSectorBytes) {
        row.flags |= kVolBootSectorRead;
        if (row.fileSystemCode == kFsNtfs) row.serialHigh = Le32(row.bootSector.data() + 76);
      }
      CloseDevice(b);
    }
  }
  if (row.diskNumber > 31) row.diskNumber = 31;
  VolumeTable& t = Volumes();
  if (row.diskNumber > t.highestDiskNumber) t.highestDiskNumber = row.diskNumber;

  if (row.diskNumber < kDiskCount && Disk(row.diskNumber).friendlyName.empty()) {
    os::HKey key = 0;
    if (os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, u"SYSTEM\\MountedDevices", 0, os::KEY_READ, key) ==
        os::ERROR_SUCCESS) {
      std::u16string valueName = device;
      valueName.replace(0, 4, u"\\??\\");
      uint8_t data[256] = {};
      uint32_t size = sizeof data, type = 0;
      if (os::registry().RegQueryValueEx(key, valueName.c_str(), &type, data, &size) == os::ERROR_SUCCESS &&
          type == os::REG_BINARY) {
        std::u16string text(size / 2, u'\0');
        std::memcpy(text.data(), data, text.size() * 2);
        ApplyUsbFriendlyName(row, text, std::min<size_t>(240, text.size()));
      }
      os::registry().RegCloseKey(key);
    }
  }
  return (failed & kProbeNoExtents) ? 1 : 0;
}

int RefreshDiskSector0(int diskNumber) {
  TW_TRACE(75);
  if (diskNumber < 0 || diskNumber >= kDiskCount) return 1;
  DiskEntry& disk = Disk(diskNumber);
  if (!(disk.flags & kDiskProbed)) return 1;
  disk.flags &= ~(kDiskSector0Read | kDiskBootCode);
  const os::Handle h = OpenDiskForRead(PhysicalDrivePath(diskNumber));
  if (h == os::INVALID_HANDLE_VALUE) return 1;
  const int failed = ReadSector0(h, disk.sector0.data());
  CloseDevice(h);
  if (failed) return 1;
  disk.flags |= kDiskSector0Read;
  if (ClassifyBootCode(disk.sector0.data()) != kBootCodeNone) disk.flags |= kDiskBootCode;
  return 0;
}

int RefreshVolumeBootSector(VolumeEntry& row) {
  TW_TRACE(76);
  row.flags &= ~(kVolBootSectorRead | kVolUnformatted);
  const std::string guid = GuidText(row.guid);
  if (!ReadVolumeInformation("\\\\?\\Volume{" + guid + "}\\", row)) return 1;
  os::system().Sleep(500);
  const os::Handle h = OpenVolumeForRead(VolumeGuidDevicePath(guid));
  if (h == os::INVALID_HANDLE_VALUE) return 1;
  uint32_t done = 0;
  if (os::files().ReadFile(h, row.bootSector.data(), kSectorBytes, done) == os::ERROR_SUCCESS &&
      done == kSectorBytes) {
    row.flags |= kVolBootSectorRead;
    if (row.fileSystemCode == kFsNtfs) row.serialHigh = Le32(row.bootSector.data() + 76);
  }
  CloseDevice(h);
  return 0;
}

VolumeEntry& FindVolumeBySignatureAndOffset(uint32_t signature, uint64_t startingOffset) {
  TW_TRACE(77);
  VolumeTable& t = Volumes();
  for (int i = 0; i < t.slotCount; ++i) {
    VolumeEntry* row = t.slots[i];
    if (row && row->flags != 0 && row->diskSignature == signature && row->startingOffset == startingOffset)
      return *row;
  }
  return t.notFound;
}

namespace {

// One enumerated name into the next discovery row; false when skipped.
bool TakeVolume(VolumeTable& t, const std::u16string& name) {
  if (!(StartsNoCase(name, u"\\\\?\\Volume{") || StartsNoCase(name, u"\\??\\Volume{"))) return false;
  if (name.size() != 11 + 36 + 2 || name[47] != u'}' || name[48] != u'\\') return false;
  VolumeEntry& row = t.rows[t.volumeCount];
  row = VolumeEntry{};
  if (!ParseGuid(Narrow(name.substr(11, 36)), row.guid)) return false;

  std::u16string target;
  const std::u16string dosName = name.substr(4, name.size() - 5);
  if (os::files().QueryDosDevice(dosName.c_str(), target) == os::ERROR_SUCCESS)
    row.deviceName = Narrow(target.substr(0, 31));
  const std::u16string kind = StartsNoCase(Widen(row.deviceName), u"\\Device\\")
                                  ? Widen(row.deviceName).substr(8)
                                  : std::u16string();
  if (StartsNoCase(kind, u"Floppy")) {
    row.flags |= kVolFloppy;
    row.fileSystemName = "FAT12";
    row.tagText = "[floppy] ";
  } else if (StartsNoCase(kind, u"CdRom")) {
    row.flags |= kVolCdDvd;
    row.tagText = "[cd/dvd] ";
  } else if (StartsNoCase(kind, u"HarddiskVolume")) {
    row.flags |= kVolHardDisk;
    unsigned number = 0;
    if (std::sscanf(Narrow(kind.substr(14)).c_str(), "%u", &number) == 1 && number > 0) {
      row.volumeDeviceNumber = static_cast<uint16_t>(number);
      if (static_cast<int>(number) > t.highestVolumeDevice) t.highestVolumeDevice = static_cast<int>(number);
    }
  }

  char marker = ' ';
  if (core::Optional().getVolumePathNamesForVolumeNameA) {
    std::vector<std::u16string> paths;
    const uint32_t e = os::files().GetVolumePathNamesForVolumeName(name.c_str(), paths);
    if (e == os::ERROR_SUCCESS && !paths.empty()) {
      const std::u16string& first = paths.front();
      const char16_t letter = first.size() == 3 && first[1] == u':' && first[2] == u'\\'
                                  ? static_cast<char16_t>(os::AsciiLower(first[0]) - 32)
                                  : 0;
      if (letter >= u'A' && letter <= u'Z') {
        row.driveLetter = static_cast<char>(letter);
        row.driveText = std::string(1, row.driveLetter) + ":";
        t.slots[row.driveLetter - 'A'] = &row;
        if (row.driveLetter == t.windowsLetter) {
          row.flags |= kVolBootVolume;
          marker = '*';
          char sentence[128];
          std::snprintf(sentence, sizeof sentence,
                        "\n    %c: is the \"Boot Volume\" (where the current \\Windows folder resides).\n",
                        row.driveLetter);
          t.bootVolumeSentence = sentence;
          t.bootVolume = &row;
        }
      }
    } else if (e == os::ERROR_SUCCESS && t.slotCount < kSlotCount) {
      t.slots[t.slotCount++] = &row;
      ++t.numericCount;
      row.driveLetter = static_cast<char>('0' + t.numericCount);
    }
  }

  row.driveType = static_cast<uint16_t>(os::files().GetDriveType(name.c_str()));
  if (row.driveType == os::DRIVE_REMOVABLE) row.flags |= kVolRemovable;
  if (row.driveType == os::DRIVE_CDROM) row.flags |= kVolCdDvd;
  if (row.driveType == os::DRIVE_RAMDISK) row.flags |= kVolRamDisk;
  row.diskNumber = 255;

  if (row.flags & kVolHardDisk) {
    if (ProbeVolume(name, row) == 0) {
      if (row.partitionNumber != 0) {
        char tag[24];
        std::snprintf(tag, sizeof tag, "[d:%d,p:%d]%c", row.diskNumber & 63, row.partitionNumber & 63, marker);
        row.tagText = tag;
        if (row.partitionType == 0xEE || row.partitionType == 0xEF) row.flags |= kVolGpt;
      } else {
        row.flags |= kVolDynamic;
        row.tagText = "[dynamic] ";
      }
      ++t.hardDiskVolumes;
    }
  }
  return true;
}

}  // namespace

int ScanVolumes(int mode) {
  TW_TRACE(78);
  Inventory& s = State();
  // One scan at a time: a second caller waits until the first has ended.
  for (int idle = 0;;) {
    if (s.scans.compare_exchange_weak(idle, 1)) break;
    idle = 0;
    core::ShortPause(2200, 1);
  }
  VolumeTable& t = s.table;
  std::u16string windows;
  if (os::system().GetWindowsDirectory(windows) == os::ERROR_SUCCESS && !windows.empty() && windows[0] < 0x80)
    t.windowsLetter = static_cast<char>(os::AsciiLower(windows[0]) - 32);
  ClearTable(t);

  os::Handle find = os::INVALID_HANDLE_VALUE;
  std::u16string name;
  uint32_t e = os::files().FindFirstVolume(find, name);
  while (e == os::ERROR_SUCCESS && t.volumeCount < kSlotCount) {
    if (TakeVolume(t, name)) ++t.volumeCount;
    e = os::files().FindNextVolume(find, name);
  }
  if (find != os::INVALID_HANDLE_VALUE) os::files().FindVolumeClose(find);
  const ScanNoticeHooks& notice = ScanNotice();
  if (notice.setRange) notice.setRange(t.hardDiskVolumes + 5, 2);

  if (t.numericCount > 0)
    t.numericLetterNote =
        "\n    A numeric drive letter is assigned to volumes without an alphabetic drive letter\n"
        "    for user convenience strictly for the use within TWYNDOR operations.\n";

  const bool vistaOrLater = core::Windows().versionWord >= core::VersionWord(6, 0, 0);
  if (vistaOrLater) LocateSystemVolume();
  t.report = "\n=========== List of Volumes =================================================\n";
  for (int i = 0; i < t.slotCount; ++i) {
    ListSlot(i);
    if (notice.step) notice.step();
  }
  // Waiting again only helps a locator that is there to ask.
  if (vistaOrLater && State().locator != nullptr) {
    for (int retry = 0; retry < 3 && t.systemVolumeSentence.empty() && !t.systemVolume; ++retry) {
      os::system().Sleep(100);
      LocateSystemVolume();
    }
  }
  if (!t.systemVolume && t.systemVolumeSentence.empty())
    t.systemVolumeSentence = "\n    Failed to determine the \"System Volume\" (where the system boot started) .\n";

  if (mode >= 2) RefindJobVolumes();
  s.scans = 0;
  return 0;
}

int ShowScanAndScan(int mode) {
  TW_TRACE(79);
  if (TableCurrent()) return 0;
  // The diagnostic collection scans without the notice.
  const ScanNoticeHooks& notice = ScanNotice();
  const bool shown = core::Options().diagMode == 0 && notice.open != nullptr;
  if (shown) notice.open(u"Scanning Disks for Partitions...");
  const int result = ScanVolumes(mode);
  if (shown && notice.close) notice.close();
  SetTableCurrent(true);
  return result;
}

ScanNoticeHooks& ScanNotice() {
  static ScanNoticeHooks hooks;
  return hooks;
}

}  // namespace tw::volumes

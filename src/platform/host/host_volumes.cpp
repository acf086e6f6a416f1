// The volume calls of the simulated machine.
#include <algorithm>
#include <string_view>

#include "platform/host/host_devices.h"
#include "platform/host/host_files.h"
#include "platform/text.h"

namespace tw::os::host {

namespace {

class VolumeSearch : public HostObject {
 public:
  std::vector<std::u16string> names;
  size_t next = 0;
};

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

std::u16string WithBackslash(std::u16string s) {
  if (s.empty() || s.back() != u'\\') s += u'\\';
  return s;
}

// "C:", "C:\\", "\\\\?\\Volume{guid}\\", "Volume{guid}", "\\\\.\\C:" name a volume.
const VolumeFacts* FindVolume(const Machine& m, std::u16string_view root) {
  if (root.starts_with(u"\\\\?\\") || root.starts_with(u"\\\\.\\")) root.remove_prefix(4);
  while (!root.empty() && root.back() == u'\\') root.remove_suffix(1);
  if (root.size() == 2 && root[1] == u':' && root[0] < 0x80) return m.VolumeByLetter(static_cast<char>(Upper(root[0])));
  if (root.size() > 6 && EqualsIgnoringAsciiCase(root.substr(0, 6), u"Volume")) {
    for (const VolumeFacts& v : m.Description().volumes) {
      if (!v.guid.empty() && EqualsIgnoringAsciiCase(root.substr(6), Utf8ToUtf16(v.guid))) return &v;
    }
  }
  return nullptr;
}

}  // namespace

uint32_t HostFiles::FindFirstVolume(Handle& find, std::u16string& volumeName) {
  machine_.TakeOutsideChanges();
  find = INVALID_HANDLE_VALUE;
  volumeName.clear();
  auto search = std::make_shared<VolumeSearch>();
  for (const VolumeFacts& v : machine_.Description().volumes) {
    if (!v.guid.empty()) search->names.push_back(VolumeName(v));
  }
  if (search->names.empty()) return ERROR_NO_MORE_FILES;
  volumeName = search->names[search->next++];
  find = machine_.Handles().Add(search);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::FindNextVolume(Handle find, std::u16string& volumeName) {
  volumeName.clear();
  const auto search = machine_.Handles().Get<VolumeSearch>(find);
  if (!search) return ERROR_INVALID_HANDLE;
  if (search->next >= search->names.size()) return ERROR_NO_MORE_FILES;
  volumeName = search->names[search->next++];
  return ERROR_SUCCESS;
}

uint32_t HostFiles::FindVolumeClose(Handle find) {
  if (!machine_.Handles().Get<VolumeSearch>(find)) return ERROR_INVALID_HANDLE;
  machine_.Handles().Remove(find);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetVolumePathNamesForVolumeName(const char16_t* volumeName, std::vector<std::u16string>& paths) {
  paths.clear();
  if (volumeName == nullptr) return ERROR_INVALID_PARAMETER;
  const std::u16string_view name(volumeName);
  if (!name.starts_with(u"\\\\?\\Volume{")) return ERROR_INVALID_NAME;
  machine_.TakeOutsideChanges();
  const VolumeFacts* v = FindVolume(machine_, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (v->letter) paths.push_back(std::u16string(1, static_cast<char16_t>(v->letter)) + u":\\");
  for (const std::u16string& folder : v->mountFolders) paths.push_back(WithBackslash(folder));
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetVolumeNameForVolumeMountPoint(const char16_t* mountPoint, std::u16string& volumeName) {
  volumeName.clear();
  if (mountPoint == nullptr) return ERROR_INVALID_PARAMETER;
  const std::u16string point(mountPoint);
  if (point.empty() || point.back() != u'\\') return ERROR_INVALID_NAME;
  const VolumeFacts* found = nullptr;
  if (point.size() == 3 && point[1] == u':') {
    found = machine_.VolumeByLetter(static_cast<char>(Upper(point[0])));
  } else {
    for (const VolumeFacts& v : machine_.Description().volumes) {
      for (const std::u16string& folder : v.mountFolders) {
        if (EqualsIgnoringAsciiCase(WithBackslash(folder), point)) found = &v;
      }
    }
  }
  if (!found || found->guid.empty()) return ERROR_FILE_NOT_FOUND;
  volumeName = VolumeName(*found);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::QueryDosDevice(const char16_t* deviceName, std::u16string& target) {
  target.clear();
  if (deviceName == nullptr) return ERROR_INVALID_PARAMETER;
  const std::u16string_view name(deviceName);
  if (name.find(u'\\') != std::u16string_view::npos) return ERROR_FILE_NOT_FOUND;
  const VolumeFacts* v = FindVolume(machine_, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  target = VolumeDeviceName(machine_.Description(), *v);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetDriveType(const char16_t* rootPath) {
  if (rootPath == nullptr) return DRIVE_NO_ROOT_DIR;
  const std::u16string_view root(rootPath);
  if (const VolumeFacts* v = FindVolume(machine_, root)) return v->driveType;
  if (root.starts_with(u"\\\\") && !root.starts_with(u"\\\\?\\")) {
    std::u16string_view rest = root.substr(2);
    const size_t cut = rest.find(u'\\');
    if (cut != std::u16string_view::npos) {
      std::u16string_view share = rest.substr(cut + 1);
      while (!share.empty() && share.back() == u'\\') share.remove_suffix(1);
      if (machine_.ShareByName(rest.substr(0, cut), share)) return DRIVE_REMOTE;
    }
  }
  return DRIVE_NO_ROOT_DIR;
}

uint32_t HostFiles::GetVolumeInformation(const char16_t* rootPath, std::u16string* label, uint32_t* serialNumber,
                                         uint32_t* maxComponentLength, uint32_t* fileSystemFlags,
                                         std::u16string* fileSystemName) {
  if (rootPath == nullptr) return ERROR_INVALID_PARAMETER;
  const VolumeFacts* v = FindVolume(machine_, rootPath);
  if (!v) return GetDriveType(rootPath) == DRIVE_REMOTE ? ERROR_NOT_SUPPORTED : ERROR_PATH_NOT_FOUND;
  // A file system in the volume's image speaks for itself; the description
  // stands for volumes without one.
  const std::optional<FileSystemFacts> image = ReadFileSystemFacts(machine_.Description(), *v);
  const std::u16string& fileSystem = image ? image->name : v->fileSystem;
  if (fileSystem.empty()) return ERROR_UNRECOGNIZED_VOLUME;
  if (label) *label = image ? image->label : v->label;
  if (serialNumber) *serialNumber = image ? image->serial : v->serial;
  if (maxComponentLength) *maxComponentLength = 255;
  // Case-preserved and Unicode names; NTFS also compresses files.
  if (fileSystemFlags) *fileSystemFlags = 0x2 | 0x4 | (fileSystem == u"NTFS" ? 0x10u : 0u);
  if (fileSystemName) *fileSystemName = fileSystem;
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetLogicalDrives() {
  uint32_t mask = 0;
  for (const VolumeFacts& v : machine_.Description().volumes) {
    if (v.letter >= 'A' && v.letter <= 'Z') mask |= 1u << (v.letter - 'A');
  }
  return mask;
}

uint32_t HostFiles::GetDiskFreeSpace(const char16_t* rootPath, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                                     uint32_t* freeClusters, uint32_t* totalClusters) {
  uint64_t free = 0, total = 0;
  if (const uint32_t e = GetDiskFreeSpaceEx(rootPath, &free, &total, nullptr)) return e;
  constexpr uint64_t kClusterBytes = 8 * 512;
  const auto clusters = [](uint64_t bytes) {
    return static_cast<uint32_t>(std::min<uint64_t>(bytes / kClusterBytes, 0xFFFFFFFFu));
  };
  if (sectorsPerCluster) *sectorsPerCluster = 8;
  if (bytesPerSector) *bytesPerSector = 512;
  if (freeClusters) *freeClusters = clusters(free);
  if (totalClusters) *totalClusters = clusters(total);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::WNetGetUniversalName(const char16_t* localPath, std::u16string& universalName) {
  universalName.clear();
  for (const std::string& missing : machine_.Description().missingFunctions) {
    if (EqualsIgnoringAsciiCase(Utf8ToUtf16(missing), u"mpr.dll!WNetGetUniversalNameW")) return ERROR_CALL_NOT_IMPLEMENTED;
  }
  const std::u16string_view path = localPath ? localPath : u"";
  if (path.size() < 2 || path[1] != u':' || path[0] >= 0x80) return ERROR_BAD_DEVICE;
  const char letter = static_cast<char>(Upper(path[0]));
  for (const NetworkDriveFacts& n : machine_.Description().networkDrives) {
    if (n.letter != letter) continue;
    universalName = n.remote;
    std::u16string_view rest = path.substr(2);
    // "N:" alone is the share itself.
    if (!rest.empty() && rest.front() != u'\\' && !universalName.ends_with(u'\\')) universalName += u'\\';
    if (!rest.empty() && rest.front() == u'\\' && universalName.ends_with(u'\\')) rest.remove_prefix(1);
    universalName += rest;
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_CONNECTED;
}

}  // namespace tw::os::host

// Version facts of the simulated machine: GetVersionEx and the locale from
// the description, file versions from the version resource of real PE files
// on the machine's volumes.
#include <vector>

#include "platform/host/host_system.h"
#include "platform/host/pe_version.h"
#include "platform/platform.h"

namespace tw::os::host {

namespace {

// kernel32.dll is about 1 MiB; nothing we read a version from comes near.
constexpr uint64_t kMaxImageBytes = 64ull << 20;
// kNoResource: what GetFileVersionInfo and VerQueryValue
// leave in GetLastError when there is no such resource or value.
constexpr uint32_t kNoResource = 1813;

}  // namespace

uint32_t HostSystem::GetVersionEx(OsVersionInfo& info) {
  const VersionFacts& v = machine_.Description().version;
  info.majorVersion = v.major;
  info.minorVersion = v.minor;
  info.buildNumber = v.build;
  info.platformId = v.platformId;
  info.csdVersion = v.csdVersion.substr(0, 127);
  info.servicePackMajor = v.servicePackMajor;
  info.servicePackMinor = v.servicePackMinor;
  info.suiteMask = v.suiteMask;
  info.productType = v.productType;
  return ERROR_SUCCESS;
}

uint32_t HostSystem::GetSystemDefaultLocaleName(std::u16string& name) {
  name = machine_.Description().version.localeName;
  return ERROR_SUCCESS;
}

uint32_t HostSystem::GetFileVersionInfo(const char16_t* path, std::vector<uint8_t>& block) {
  // The file is read through the machine's own Files, as Windows opens it.
  Files& files = os::files();
  Handle file = 0;
  if (uint32_t e = files.CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, file)) {
    return e;
  }
  uint64_t size = 0;
  uint32_t status = files.GetFileSizeEx(file, size);
  std::vector<uint8_t> image;
  if (status == ERROR_SUCCESS && size > kMaxImageBytes) status = kNoResource;
  if (status == ERROR_SUCCESS) {
    image.resize(static_cast<size_t>(size));
    size_t total = 0;
    while (total < image.size()) {
      uint32_t got = 0;
      status = files.ReadFile(file, image.data() + total,
                              static_cast<uint32_t>(image.size() - total), got);
      if (status != ERROR_SUCCESS || got == 0) break;
      total += got;
    }
    image.resize(total);
  }
  os::system().CloseHandle(file);
  if (status != ERROR_SUCCESS) return status;
  std::string error;
  if (!FindVersionResource(image.data(), image.size(), block, error)) {
    block.clear();
    return kNoResource;
  }
  return ERROR_SUCCESS;
}

uint32_t HostSystem::VerQueryValue(const std::vector<uint8_t>& block, const char16_t* subBlock,
                                   std::vector<uint8_t>& value, bool& isText) {
  if (!subBlock ||
      !QueryVersionValue(block.data(), block.size(), subBlock, value, isText)) {
    value.clear();
    return kNoResource;
  }
  return ERROR_SUCCESS;
}

}  // namespace tw::os::host

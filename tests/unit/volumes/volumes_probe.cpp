// volumes_probe.exe: the volume inventory through the real Win32 layer, for
// the Wine cases volumes_*.sh:
//   volumes_probe raw X:   boot area, sector 0 and a sector write on \\.\X:
//   volumes_probe scan     the scan's report and one line per row
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/windows_version.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace {

using namespace tw;

// Runs the volume functions on the real platform layer and prints their results as lines a script
// can compare. wmain installs the platform first, then goes to Raw or Scan. Raw also writes to the
// device, including zeros to sector 0, so it belongs only on a volume whose contents may be lost.
// Its exit code 1 means that a handle could not be opened; results of single reads and writes
// appear only in the output.
int Raw(wchar_t letter) {
  const std::u16string path = volumes::DriveLetterDevicePath(static_cast<char>(letter));
  os::Handle h = volumes::OpenVolumeForRead(path);
  if (h == os::INVALID_HANDLE_VALUE) {
    std::printf("open-read failed\n");
    return 1;
  }
  uint8_t area[volumes::kBootAreaBytes];
  std::printf("bootArea=%d\n", volumes::ReadBootArea(h, area));
  std::printf("classify=%d\n", volumes::ClassifyBootCode(area));
  volumes::CloseDevice(h);

  h = volumes::OpenDeviceForWrite(path);
  if (h == os::INVALID_HANDLE_VALUE) {
    std::printf("open-write failed\n");
    return 1;
  }
  uint8_t sector[volumes::kSectorBytes];
  std::memset(sector, 0, sizeof sector);
  // Offset 3 is the name field of a boot sector, and bytes 510 and 511 take its closing signature.
  std::memcpy(sector + 3, "TWPROBE", 7);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  std::printf("writeAt=%d\n", volumes::WriteSectorAt(h, 20, sector));
  uint8_t zero[volumes::kSectorBytes] = {};
  std::printf("write0=%d\n", volumes::WriteSector0(h, zero));
  std::printf("read0=%d\n", volumes::ReadSector0(h, sector));
  volumes::CloseDevice(h);
  return 0;
}

int Scan() {
  // The platform's optional functions and the Windows version are settled before the scan runs.
  core::ResolveOptionalFunctions();
  core::DetectRunningWindows();
  volumes::ScanVolumes(1);
  const volumes::VolumeTable& t = volumes::Volumes();
  std::printf("volumes=%d slots=%d\n", t.volumeCount, t.slotCount);
  for (int i = 0; i < t.slotCount; ++i) {
    const volumes::VolumeEntry& row = *t.slots[i];
    // Unused slots are skipped, so there can be fewer row lines than the slot count printed above.
    if (row.flags == 0) continue;
    std::printf("row %c flags=%08x device=%s fs=%s tag=[%s]\n", volumes::ShownLetter(i), row.flags,
                row.deviceName.c_str(), row.fileSystemName.c_str(), row.tagText.c_str());
  }
  std::fputs(t.report.c_str(), stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Code 2 covers both a failed installation and bad arguments; only the latter prints the usage.
  if (os::InstallDefault() != os::ERROR_SUCCESS) return 2;
  if (argc >= 3 && std::wcscmp(argv[1], L"raw") == 0) return Raw(argv[2][0]);
  if (argc >= 2 && std::wcscmp(argv[1], L"scan") == 0) return Scan();
  std::fprintf(stderr, "usage: volumes_probe raw X: | scan\n");
  return 2;
}

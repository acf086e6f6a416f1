// flash_make: the Boot Flash Drive tool run whole on a simulated machine
// whose flash drive is a given image, for the virtual-machine boot of
// flash_drive_vm.py.
//
//   flash_make <machine dir> <disk image> <MiB>
//
// The machine (made anew): the running Windows 10 on C: (fixed disk 1), a
// USB flash drive F: of that size (disk 0, one FAT32 volume from 1 MiB that
// set-up formats). The worker initialises the drive ("Initialize" ticked)
// for the Windows 10 line. Prints the worker's outcome and, on the last
// line, "root=<host folder of F: as the machine now holds it>".
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "boot/flash_drive.h"
#include "flow/flash_drive_tool.h"
#include "simulated_run.h"
#include "volumes/volume_table.h"

int main(int argc, char** argv) {
  using namespace tw;
  using testing::kMiB;
  namespace fs = std::filesystem;
  if (argc != 4) {
    std::fprintf(stderr, "usage: flash_make <machine dir> <disk image> <MiB>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const uint64_t size = std::stoull(argv[3]) * kMiB;
  fs::remove_all(dir);
  {
    os::host::MachineBuilder builder(dir);
    os::host::DiskFacts& disk = builder.AddDisk(0);
    disk.image = fs::absolute(argv[2]);
    fs::remove(disk.image);
    disk.size = size;
    disk.signature = 0x5eed0001;
    disk.removable = true;
    disk.busType = 7;
    os::host::VolumeFacts& f = builder.AddVolume('F', u"STICK", size - 2 * kMiB);
    f.fileSystem = u"FAT32";
    f.diskNumber = 0;
    f.startingOffset = kMiB;
    f.length = size - 2 * kMiB;
    f.partitionNumber = 1;
    f.driveType = os::DRIVE_REMOVABLE;
    f.removable = true;
    testing::AddRunningSystem(builder, 1, 0x5eed0002);
    builder.Description().timeScale = 0.1;
    builder.Keep();
    builder.Build();
  }
  // Every question is answered No: none is expected on this road.
  const std::unique_ptr<testing::SimulatedRun> run = testing::StartSimulatedRun(dir, "no,no,no", "flash_make");
  if (!run) return 2;
  if (volumes::ScanVolumes(1) != 0) {
    std::fprintf(stderr, "flash_make: the scan failed\n");
    return 2;
  }

  core::FlashDriveRequest request;
  for (const std::u16string& line : boot::FlashDriveLines())
    if (line.size() > 1 && line[1] == u'F') request.flashLine = line;
  for (const std::u16string& line : boot::BootVolumeLines())
    if (line.size() > 1 && line[1] == u'C') request.bootLine = line;
  request.initialize = true;
  std::printf("flash line: %s\nboot line: %s\n", os::Utf16ToUtf8(request.flashLine).c_str(),
              os::Utf16ToUtf8(request.bootLine).c_str());
  core::FlashDriveWorker(request);
  testing::PrintBoxes(*run->ui);
  const bool ranThrough = core::FlashTool().ranThrough != 0;
  std::printf("ran through: %s\n", ranThrough ? "yes" : "no");

  if (!testing::PrintRoot(dir, 'F')) return 1;
  return ranThrough && run->ui->Boxes().empty() ? 0 : 1;
}

// bootable_make: Make Bootable run whole on a simulated machine whose
// target disk is a given image, for the virtual-machine boot of
// bootable_vm.py.
//
//   bootable_make <machine dir> <disk image> <MiB> FAT32|NTFS [no-mbr]
//
// The machine (made anew): the running Windows 10 on C: (disk 0, with no
// boot manager to copy, so the target gets our stand-in), and a clone of
// Windows 7 on D: (disk 1, the image, one volume from 1 MiB that set-up
// formats). The dialog's course with all three items ticked ("no-mbr":
// the MBR's box left clear), the last chance answered Yes, the worker.
// Prints the failed items and the boxes shown and, on the last line,
// "root=<host folder of D:>".
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "flow/make_bootable.h"
#include "simulated_run.h"
#include "volumes/startup_selection.h"
#include "volumes/volume_table.h"

namespace {

using namespace tw;

int Fail(const char* text) {
  std::fprintf(stderr, "bootable_make: %s\n", text);
  return 2;
}

volumes::VolumeEntry* Row(char letter) { return volumes::Volumes().slots[letter - 'A']; }

}  // namespace

int main(int argc, char** argv) {
  using testing::kMiB;
  namespace fs = std::filesystem;
  const std::string skip = argc == 6 ? argv[5] : "";
  if ((argc != 5 && argc != 6) || (argc == 6 && skip != "no-mbr")) {
    std::fprintf(stderr, "usage: bootable_make <machine dir> <disk image> <MiB> FAT32|NTFS [no-mbr]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const uint64_t size = std::stoull(argv[3]) * kMiB;
  fs::remove_all(dir);
  {
    os::host::MachineBuilder builder(dir);
    testing::AddRunningSystem(builder, 0, 0x5eed0010);
    os::host::DiskFacts& disk = builder.AddDisk(0);
    disk.image = fs::absolute(argv[2]);
    fs::remove(disk.image);
    disk.size = size;
    disk.signature = 0x5eed0011;
    os::host::VolumeFacts& d = builder.AddVolume('D', u"CLONE", size - 2 * kMiB);
    d.fileSystem = os::Utf8ToUtf16(argv[4]);
    d.diskNumber = 1;
    d.startingOffset = kMiB;
    d.length = size - 2 * kMiB;
    d.partitionNumber = 1;
    builder.File(u"D:\\Windows\\System32\\config\\SOFTWARE", testing::SoftwareHive(u"Windows 7 Professional"));
    builder.Description().timeScale = 0.1;
    builder.Keep();
    builder.Build();
  }
  // The last chance is answered Yes; any further question No.
  const std::unique_ptr<testing::SimulatedRun> run = testing::StartSimulatedRun(dir, "yes,no,no", "bootable_make");
  if (!run) return 2;
  // Start-up's scan, then the main page's lists: the running system as
  // source, the clone as target.
  volumes::StartupScanVolumes();
  if (Row('C') == nullptr || Row('D') == nullptr) return Fail("the scan lists no C: or D:");
  if (volumes::SelectVolume(Row('C')->listLine, 0) != 0 || volumes::SelectVolume(Row('D')->listLine, 1) != 0)
    return Fail("C: and D: cannot be chosen");

  core::MakeBootableBoxes boxes{true, true, skip.empty(), false};
  if (!core::CheckMakeBootableTarget()) return Fail("the button refused the target");
  core::InitMakeBootableDialog();
  core::MakeBootableBoxesChanged(boxes);
  const int confirmed = core::ConfirmMakeBootable(boxes);
  std::printf("confirmed: %d\n", confirmed);
  if (confirmed == 0) core::MakeBootableWorker(nullptr);
  std::printf("failed items: %u\n", core::MakeBootable().failedItems);
  testing::PrintBoxes(*run->ui);
  if (!testing::PrintRoot(dir, 'D')) return 1;
  return confirmed == 0 ? 0 : 1;
}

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
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "boot/bcd_store.h"
#include "boot/flash_drive.h"
#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/startup.h"
#include "core/windows_version.h"
#include "flow/flash_drive_tool.h"
#include "flow/job_flow.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/host_ui.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1 << 20;

void PrintDebug(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: flash_make <machine dir> <disk image> <MiB>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const uint64_t size = std::stoull(argv[3]) * kMiB;
  fs::remove_all(dir);
  {
    os::host::MachineBuilder builder(dir);
    // The system's disk: the loader's partition=C: must name a partition.
    os::host::VolumeFacts& c = builder.AddVolume('C', u"System", 32 * kMiB);
    c.diskNumber = 1;
    c.startingOffset = kMiB;
    c.length = 32 * kMiB;
    c.partitionNumber = 1;
    builder.Folder(u"C:\\Windows\\System32");
    builder.Folder(u"C:\\Windows\\twyndor.arc");
    builder.File(u"C:\\Windows\\System32\\cmd.exe", "");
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
    os::host::DiskFacts& system = builder.AddDisk(0);
    fs::remove(system.image);
    system.size = 34 * kMiB;
    system.signature = 0x5eed0002;
    builder.Description().timeScale = 0.1;
    builder.Keep();
    builder.Build();
  }
  std::string error;
  if (!os::host::SetUpMachineFolder(dir, error)) {
    std::fprintf(stderr, "flash_make: %s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<os::host::Machine> machine = os::host::Machine::Load(dir, error);
  if (!machine) {
    std::fprintf(stderr, "flash_make: %s\n", error.c_str());
    return 2;
  }
  os::host::HostFiles files(*machine);
  os::host::HostSystem system(*machine);
  std::unique_ptr<os::host::HostRegistry> registry = os::host::HostRegistry::Create(*machine, error);
  if (!registry) {
    std::fprintf(stderr, "flash_make: %s\n", error.c_str());
    return 2;
  }
  // Every question is answered No: none is expected on this road.
  os::host::HostUi ui("no,no,no", {});
  os::ScopedPlatform use(os::Platform{&files, registry.get(), &system, &ui});
  core::ResolveOptionalFunctions();
  core::InstallJobFlow();
  if (core::SetUpFolders() != 0 || core::EnsureFolder(core::Process().archiveFolder, true) != 0) {
    std::fprintf(stderr, "flash_make: no archive folder\n");
    return 2;
  }
  files.SetCurrentDirectory(core::Process().archiveFolder.c_str());
  core::Options().developerValue = boot::kDeveloperNoPauses;
  core::Windows().productIndex = core::kProductWindows10;
  core::Windows().versionWord = core::VersionWord(10, 0, 19045);
  core::Windows().localeNameA = "en-US";
  clone::SetDiagnosticSink(PrintDebug);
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
  for (const auto& box : ui.Boxes())
    std::printf("box: %s: %s\n", os::Utf16ToUtf8(box.caption).c_str(), os::Utf16ToUtf8(box.text).c_str());
  const bool ranThrough = core::FlashTool().ranThrough != 0;
  std::printf("ran through: %s\n", ranThrough ? "yes" : "no");

  const std::unique_ptr<os::host::Machine> now = os::host::Machine::Load(dir, error);
  const os::host::VolumeFacts* f = now ? now->VolumeByLetter('F') : nullptr;
  if (f == nullptr) {
    std::fprintf(stderr, "flash_make: F: is gone\n");
    return 1;
  }
  std::printf("root=%s\n", f->root.c_str());
  return ranThrough && ui.Boxes().empty() ? 0 : 1;
}

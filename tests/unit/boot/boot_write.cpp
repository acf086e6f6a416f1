// boot_write: the program's own MBR and boot-record writers run on a
// simulated machine whose disk 0 is a given image, for the virtual-machine
// boots of boot_vm.py.
//
//   boot_write <machine dir> <disk image> record <first sector> <sectors> <FAT|FAT32|NTFS>
//              <NTLDR|BOOTMGR|IO.SYS|CMLDR> [flash]
//       The boot items of Make Bootable on the volume T: at that place of
//       disk 0 (a removable disk with "flash"): the legacy boot files looked
//       for on T:, WriteTargetMbr, WriteVolumeBootRecord and
//       WriteBootSectorFiles; prints the results and the host paths of the
//       boot-sector files written. IO.SYS and CMLDR make T: a Windows XP
//       target whose root also holds io.sys (an earlier DOS-based system) or
//       the recovery console's CMDCONS folder.
//   boot_write <machine dir> <disk image> flash-mbr
//       BuildFlashDriveMbr on disk 0 (removable); prints the type written.
//
// The machine folder is made anew; the system C: (no disk) holds the archive.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "boot/boot_ini.h"
#include "boot/boot_sectors.h"
#include "clone/job_log.h"
#include "core/process_state.h"
#include "core/windows_version.h"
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

int Usage() {
  std::fprintf(stderr, "usage: boot_write <machine dir> <disk image> record <first> <sectors> <FAT|FAT32> "
                       "<NTLDR|BOOTMGR> [flash]\n       boot_write <machine dir> <disk image> flash-mbr\n");
  return 2;
}

void PrintDebug(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const fs::path dir = argv[1];
  const fs::path image = fs::absolute(argv[2]);
  const std::string op = argv[3];
  const bool record = op == "record" && argc >= 8;
  const bool flash = op == "flash-mbr" || (record && argc >= 9 && std::string(argv[8]) == "flash");
  if (!record && op != "flash-mbr") return Usage();

  const std::string loader = record ? argv[7] : "";
  fs::remove_all(dir);
  os::host::MachineBuilder builder(dir);
  builder.AddVolume('C', u"System");
  builder.Folder(u"C:\\Windows\\twyndor.arc");
  builder.Description().hives.push_back({u"HKLM\\SYSTEM", dir / "SYSTEM"});
  os::host::DiskFacts& disk = builder.AddDisk(0);
  disk.image = image;
  disk.removable = flash;
  {
    // The volume being made bootable; before the flash drive has a table,
    // the unformatted drive as a whole.
    const uint64_t first = record ? std::stoull(argv[4]) : 0;
    const uint64_t bytes = record ? std::stoull(argv[5]) * 512 : fs::file_size(image);
    os::host::VolumeFacts& v = builder.AddVolume('T', u"TWBOOT", bytes);
    v.diskNumber = 0;
    v.startingOffset = first * 512;
    v.length = bytes;
    v.partitionNumber = 0;
    v.fileSystem = record ? os::Utf8ToUtf16(argv[6]) : u"";
    if (flash) {
      v.driveType = os::DRIVE_REMOVABLE;
      v.removable = true;
      v.busType = 7;
    }
  }
  if (loader == "IO.SYS") builder.File(u"T:\\io.sys", "IO.SYS stand-in");
  if (loader == "CMLDR") builder.Folder(u"T:\\CMDCONS");
  std::unique_ptr<os::host::Machine> machine = builder.Build();
  os::host::HostFiles files(*machine);
  os::host::HostSystem system(*machine);
  std::string error;
  std::unique_ptr<os::host::HostRegistry> registry = os::host::HostRegistry::Create(*machine, error);
  if (!registry) {
    std::fprintf(stderr, "boot_write: %s\n", error.c_str());
    return 2;
  }
  os::host::HostUi ui("", {});
  os::ScopedPlatform use(os::Platform{&files, registry.get(), &system, &ui});
  core::ResolveOptionalFunctions();
  core::Process().windowsFolder = u"C:\\Windows";
  clone::SetDiagnosticSink(PrintDebug);
  if (volumes::ScanVolumes(1) != 0) {
    std::fprintf(stderr, "boot_write: the scan failed\n");
    return 2;
  }

  if (!record) {
    const int type = boot::BuildFlashDriveMbr(0);
    std::printf("BuildFlashDriveMbr=%d\n", type);
    return type == 0 ? 1 : 0;
  }
  const volumes::VolumeEntry* target = volumes::Volumes().slots['T' - 'A'];
  if (!target || target->diskNumber != 0) {
    std::fprintf(stderr, "boot_write: T: is not on disk 0\n");
    return 2;
  }
  boot::BootSectorJob& job = boot::BootJob();
  job.source = *volumes::Volumes().slots['C' - 'A'];
  job.target = *target;
  job.targetRoot = u"T:";
  // What Make Bootable takes from the target's Windows: XP for the targets
  // that chain an earlier system or the recovery console.
  const bool earlierWindows = loader == "IO.SYS" || loader == "CMLDR";
  job.targetGeneration = earlierWindows ? 51 : 0;
  job.loaderKind = loader == "BOOTMGR" ? boot::kLoaderBootManager : boot::kLoaderNt;
  std::printf("slot=%d signature=%08x type=%02x\n", target->partitionTableSlot, target->diskSignature,
              target->partitionType);
  boot::BootIniTargets().targetRoot = u"T:";
  boot::DetectLegacyBootFiles();
  const int mbr = boot::WriteTargetMbr();
  const int vbr = boot::WriteVolumeBootRecord();
  boot::WriteBootSectorFiles();
  std::printf("WriteVolumeBootRecord=%d WriteTargetMbr=%d\n", vbr, mbr);
  for (const char16_t* file : {u"T:\\BOOTSECT.DOS", u"T:\\CMDCONS\\BOOTSECT.DAT"}) {
    const fs::path written = builder.HostPath(file);
    if (fs::exists(written)) std::printf("%s=%s\n", os::Utf16ToUtf8(file).c_str() + 3, written.string().c_str());
  }
  return vbr == 0 && mbr == 0 ? 0 : 1;
}

// boot_probe.exe: the boot-record writer through the real Win32 layer, for
// the Wine case boot_record_raw.sh:
//   boot_probe record X: NTLDR|BOOTMGR
//       the scan, then WriteVolumeBootRecord on the row of X: as Make
//       Bootable runs it (the legacy boot files looked for first); prints
//       the row and the result.
#include <cstdio>
#include <cwchar>
#include <string>

#include "boot/boot_ini.h"
#include "boot/boot_sectors.h"
#include "clone/job_log.h"
#include "core/process_state.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace {

using namespace tw;

// A string_view need not end in a zero byte, so the text is written by its length and not with
// printf.
void PrintDebug(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Returns 2 when the setup fails before the writer is reached, otherwise the writer's own result.
int Record(char letter, const std::wstring& loader) {
  core::ResolveOptionalFunctions();
  core::DetectRunningWindows();
  std::u16string windows;
  if (os::system().GetWindowsDirectory(windows) != os::ERROR_SUCCESS) return 2;
  core::Process().windowsFolder = windows;
  // The result is not looked at, since the folder may be there from an earlier run.
  os::files().CreateDirectory((windows + u"\\twyndor.arc").c_str());
  clone::SetDiagnosticSink(PrintDebug);
  if (volumes::ScanVolumes(1) != 0) {
    std::printf("the scan failed\n");
    return 2;
  }
  // The slot is the letter's distance from A, so C is slot 2. wmain lets only A to Z through,
  // which keeps the index within 0 to 25.
  const volumes::VolumeEntry* target = volumes::Volumes().slots[letter - 'A'];
  if (target == nullptr || target->flags == 0) {
    // A row with flags 0 counts as no volume. The rows that do exist are listed to show what the
    // scan found.
    std::printf("no row for %c:\n", letter);
    const volumes::VolumeTable& t = volumes::Volumes();
    for (int i = 0; i < t.slotCount; ++i) {
      if (t.slots[i] != nullptr && t.slots[i]->flags != 0)
        std::printf("row %c flags=%08x fs=%s\n", volumes::ShownLetter(i), t.slots[i]->flags,
                    t.slots[i]->fileSystemName.c_str());
    }
    return 2;
  }
  std::printf("row %c fs=%s code=%u guid=%s\n", letter, target->fileSystemName.c_str(), target->fileSystemCode,
              volumes::GuidText(target->guid).c_str());
  boot::BootSectorJob& job = boot::BootJob();
  job.source = *target;
  job.target = *target;
  job.targetRoot = std::u16string(1, static_cast<char16_t>(letter)) + u":";
  // Any word other than BOOTMGR, in capitals, selects the NT loader.
  job.loaderKind = loader == L"BOOTMGR" ? boot::kLoaderBootManager : boot::kLoaderNt;
  // The detection looks under this root, so it has to be set first.
  boot::BootIniTargets().targetRoot = job.targetRoot;
  boot::DetectLegacyBootFiles();
  const int result = boot::WriteVolumeBootRecord();
  std::printf("WriteVolumeBootRecord=%d\n", result);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Has to come before anything that goes through os::.
  if (os::InstallDefault() != os::ERROR_SUCCESS) return 2;
  if (argc >= 4 && std::wcscmp(argv[1], L"record") == 0 && argv[2][0] >= L'A' && argv[2][0] <= L'Z')
    return Record(static_cast<char>(argv[2][0]), argv[3]);
  std::fprintf(stderr, "usage: boot_probe record X: NTLDR|BOOTMGR\n");
  return 2;
}

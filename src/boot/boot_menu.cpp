// WriteBootMenu: the menu files of the volume being made bootable.
#include "boot/boot_menu.h"

#include "boot/bcd_store.h"
#include "boot/boot_files.h"
#include "boot/boot_ini.h"
#include "clone/job_log.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "platform/platform.h"

namespace tw::boot {

namespace {

constexpr char kCriticalTitle[] = "TWYNDOR:  Critical Error";

BootMenuInputs g_inputs;

bool Exists(const std::u16string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS;
}

std::string Utf8(const std::u16string& text) {
  return os::Utf16ToUtf8(text);
}

int WriteBootIniMenu(const BootMenuInputs& in, int force) {
  BootIniInputs& ini = BootIniTargets();
  ini.targetRoot = in.targetRoot;
  ini.targetDisk = in.targetDisk;
  ini.targetPartition = in.targetPartition;
  ini.archiveSignature = in.targetSignature;
  ini.archiveFirstSector = in.targetFirstSector;
  const std::u16string path = in.targetRoot + u"\\boot.ini";
  if (force == 0 && Exists(path)) return 0;
  if (WriteDefaultBootIni() != 0) {
    core::ShowMessageFmt(kCriticalTitle, os::MB_ICONERROR, "%s", "Failed to properly initialize the BOOT.INI file.        \n");
    clone::WriteLogLine(clone::kLogRecord, "*    Boot menu  %s  not written\n", Utf8(path).c_str());
    return 1;
  }
  clone::WriteLogLine(clone::kLogRecord, "Boot menu  %s  written\n", Utf8(path).c_str());
  return 0;
}

// Our built-in boot files carry this text near their start.
bool IsBuiltInStandIn(const std::u16string& path) {
  os::Handle file = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING, 0, file) !=
      os::ERROR_SUCCESS)
    return false;
  std::string head(2048, '\0');
  uint32_t read = 0;
  const uint32_t error = os::files().ReadFile(file, head.data(), static_cast<uint32_t>(head.size()), read);
  os::system().CloseHandle(file);
  head.resize(error == os::ERROR_SUCCESS ? read : 0);
  return head.find("TWYNDOR: this is a stand-in for the Windows") != std::string::npos;
}

// The store's script run to its end; its output tells whether every line
// of it worked.
bool BuildStoreToEnd() {
  const int started = BuildNewBcdStore();
  if (started != 0)
    clone::WriteLogLine(clone::kLogRecord, "*    BCD script %s not started (%d)\n", WorkingPath(kScriptFile).c_str(), started);
  return started == 0 && CheckScriptResult(kScriptEndWaitMs) == 0;
}

int WriteBcdMenu(const BootMenuInputs& in, int force) {
  const std::u16string path = in.targetRoot + u"\\Boot\\BCD";
  const bool existed = Exists(path);
  if (force == 0 && existed) return 0;
  SetBcdStoreBuilder(BuildStoreToEnd);
  const bool built = (PrepareBootManagerFiles() & kBcdNotBuilt) == 0;
  const std::u16string bootmgr = in.targetRoot + u"\\bootmgr";
  if (!Exists(bootmgr)) WriteBuiltInBootFiles();
  if (!Exists(bootmgr))
    core::ShowMessageFmt(kCriticalTitle, os::MB_ICONERROR,
                         "Cannot initialize the bootmgr file.     \n\nYou may manually save it into %s\nfrom somewhere.\n",
                         Utf8(bootmgr).c_str());
  if (!built) {
    // A store the script left half made must not pass for a finished one
    // at the next job, which keeps what it finds.
    if (!existed && Exists(path)) {
      os::files().SetFileAttributes(path.c_str(), os::FILE_ATTRIBUTE_NORMAL);
      os::files().DeleteFile(path.c_str());
    }
    if (!Exists(path))
      core::ShowMessageFmt(kCriticalTitle, os::MB_ICONERROR, "Failed to initialize the BCD file at     \n%s\n",
                           Utf8(path).c_str());
    clone::WriteLogLine(clone::kLogRecord, "*    Boot menu  %s  not written\n", Utf8(path).c_str());
    return 2;
  }
  clone::WriteLogLine(clone::kLogRecord, "Boot menu  %s  written: loader for %c: (template level %d)\n",
                      Utf8(path).c_str(), in.targetBootLetter, TemplateLevel(in.targetGeneration));
  return 0;
}

}  // namespace

BootMenuInputs& BootMenuTargets() {
  return g_inputs;
}

int WriteBootMenu(int force) {
  TW_TRACE(187);
  const BootMenuInputs& in = g_inputs;
  BcdInputs& bcd = BcdTargets();
  bcd.bootManagerLetter = in.targetBootLetter;
  bcd.windowsLetter = in.windowsLetter != 0 ? in.windowsLetter : in.targetBootLetter;
  // The store lies under the target's root even when the entries name another letter.
  bcd.storePathA = "\\\\?\\" + os::Utf16ToUtf8(in.targetRoot) + "\\Boot\\BCD";
  bcd.targetProduct = in.targetProduct;
  bcd.targetGeneration = in.targetGeneration;
  bcd.description = in.description;
  bcd.earlierWindowsEntry = in.earlierWindowsEntry;

  CopyNtLoaderFiles();
  os::files().DeleteFile(os::Utf8ToUtf16(WorkingPath(kResultFile)).c_str());
  if (in.sourceIsFolder && !in.targetIsFolder) force = 1;

  int failures = 0;
  if (in.xpFlashMode || (in.loaderKind & 1)) {
    failures |= WriteBootIniMenu(in, force);
    if (in.xpFlashMode) return failures;
  }
  if (in.loaderKind & 2) {
    failures |= WriteBcdMenu(in, force);
    // A store without the boot manager beside it boots nothing; nor does
    // our stand-in, which only tells where the boot manager must come from.
    const std::u16string bootmgr = in.targetRoot + u"\\bootmgr";
    if (!Exists(bootmgr)) {
      clone::WriteLogLine(clone::kLogRecord, "*    Boot manager  %s  missing\n", Utf8(bootmgr).c_str());
      failures |= 4;
    } else if (IsBuiltInStandIn(bootmgr)) {
      clone::WriteLogLine(clone::kLogRecord, "*    Boot manager  %s  is a stand-in: copy it from a Windows installation\n",
                          Utf8(bootmgr).c_str());
      failures |= 4;
    }
  }
  return failures;
}

}  // namespace tw::boot

// The first start of Windows from a clone: RunOnce starts the program with
// /STEP5, and the INI the clone carries says which volumes were the source
// and the target.
#include "clone/job_log.h"
#include "core/ini_file.h"
#include "core/job_options.h"
#include "core/outside_commands.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/startup.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "registry/drive_letters.h"
#include "volumes/volume_table.h"

namespace tw::registry {

namespace {

// Controls of the progress page.
constexpr int kCancelButton = 2;
constexpr int kProgressTitle = 2506;
constexpr uint32_t kBarEnd = 10000;

constexpr char16_t kWindowTitle[] = u" First Boot on the target volume as the newly cloned volume ";
constexpr char16_t kCompletedStatus[] =
    u"TWYNDOR completed the \"Boot Volume\" cloning operation.\n"
    u"This (target) volume can become the \"Boot Volume.\"\n";
constexpr char16_t kExamineStatus[] =
    u"Please examine the Disk Management display and confirm\n"
    u"that the drive letters are swapped successfully\n"
    u"(only when booted from the target volume).\n\nYou may exit now.";
constexpr char16_t kCongratulationTitle[] = u"TWYNDOR  First Boot on Target Volume";
constexpr char16_t kCongratulationText[] =
    u"Congratulations!!!\n\nThis is the first invocation of Windows after TWYNDOR\n"
    u"transferred the system registry data to this volume.\n\n"
    u"This volume may become your new permanent \"Boot Volume.\"       \n"
    u"Or, you may continue to use this volume as a destination\n"
    u"for periodic backup operations.";
constexpr char16_t kMismatch[] =
    u"The current drive letter of the Windows' \"Boot Volume\"\n"
    u"(where the \"Windows\" folder resides) does not match the\n"
    u"original setting for the source volume before the cloning.      \n";
constexpr char16_t kMismatchStatusTail[] =
    u"Please examine the Disk Management display and determine\n"
    u"whether or not the drive letters were correctly swapped.";
constexpr char16_t kCautionTitle[] = u"TWYNDOR:  Caution!!!";
constexpr char16_t kCautionTail[] =
    u"It is important that this (cloned) volume is assigned\n"
    u"with the same drive letter as in the source volume for\n"
    u"stable system operations.\n\n"
    u"Do you want TWYNDOR to adjust the drive letter now?\n";
constexpr char16_t kRepairFailedTitle[] = u"TWYNDOR:  Error!!!";
constexpr char16_t kRepairFailedText[] =
    u"An attempt to fix the drive letter problem         \nhas failed.\n";
constexpr char16_t kRebootText[] =
    u" Adjustments were made to the drive letters\n"
    u" so that the new (target) volume will assume\n"
    u" the drive letter of the source volume.\n"
    u" In order for the new drive letter assignments\n"
    u" to come into effect, one more reboot is needed.\n\n"
    u" (The next reboot may take longer than usual.)\n\n"
    u" At the next reboot, you should expect\n"
    u" TWYNDOR to be launched automatically.\n"
    u" Click  [ Reboot Now ]  when you are ready.\n\n"
    u"( The computer will reboot in 60 seconds.)\n";

void SetText(int control, const char16_t* text) {
  os::ui().SetDlgItemText(core::Process().mainWindow, control, text);
}

void Status(const char16_t* text) {
  if (LetterHooks().setStatusLine != nullptr) LetterHooks().setStatusLine(text);
}

void Bar(uint32_t position, uint32_t milliseconds) {
  if (LetterHooks().progressSet != nullptr) LetterHooks().progressSet(position, milliseconds);
}

void Captions(const volumes::VolumeEntry& source, const volumes::VolumeEntry& target) {
  if (LetterHooks().showVolumeCaptions != nullptr)
    LetterHooks().showVolumeCaptions(source.listLine, target.listLine);
}

std::u16string Root(char letter) {
  return letter != 0 ? std::u16string{static_cast<char16_t>(letter), u':'} : std::u16string();
}

// The running Windows folder without its drive ("\\Windows").
std::u16string WindowsTail() {
  const std::u16string& folder = core::Process().windowsFolder;
  return folder.size() > 2 && folder[1] == u':' ? folder.substr(2) : folder;
}

char Letter(const volumes::VolumeEntry& row) {
  const char c = row.driveLetter;
  return c >= 'A' && c <= 'Z' ? c : 0;
}

// One side of the INI from a row as it is now.
void Record(const volumes::VolumeEntry& row, core::IniVolume& ini) {
  ini.diskNumber = row.diskNumber;
  ini.partitionNumber = row.partitionNumber;
  ini.diskSignature = row.diskSignature;
  ini.byteOffset = row.startingOffset;
  ini.guid = core::VolumeGuid{};
  core::ParseVolumeGuid(volumes::GuidText(row.guid).c_str(), ini.guid);
  ini.driveLetter = Letter(row);
  const std::u16string root = Root(ini.driveLetter);
  ini.windowsFolder = root.empty() ? std::u16string() : root + WindowsTail();
  const std::u16string& profiles = core::Process().profilesFolder;
  ini.profilesFolder =
      root.empty() ? std::u16string() : root + (profiles.size() > 2 && profiles[1] == u':' ? profiles.substr(2) : profiles);
}

// The clone booted with the source's letter: it is the source from now on,
// the volume it was cloned from the target.
uint32_t Congratulate(const volumes::VolumeEntry& source, const volumes::VolumeEntry& target) {
  Captions(source, target);
  Status(kCompletedStatus);
  for (uint32_t position = 1000; position <= kBarEnd; position += 1000) Bar(position, 50);
  Status(u"Updating the TWYNDOR.INI file.");
  Record(target, core::Ini().source);
  Record(source, core::Ini().target);
  core::Ini().source.windowsFolder = core::Process().windowsFolder;
  core::WriteIni(0);
  SetText(kCancelButton, u"Exit");
  Status(kExamineStatus);
  core::ShowMessageFmt(kCongratulationTitle, os::MB_ICONINFORMATION, u"%s", kCongratulationText);
  return 0;
}

// The clone runs on another letter: the repair deletes the letter table,
// so that Windows builds it anew and the Boot Volume keeps the letter its
// Windows was installed under, and needs one more reboot.
uint32_t OfferRepair(const volumes::VolumeEntry& source, const volumes::VolumeEntry& target) {
  Captions(target, source);
  Status((std::u16string(kMismatch) + kMismatchStatusTail).c_str());
  const int answer =
      core::AskYesNo(core::Process().mainWindow, (std::u16string(kMismatch) + kCautionTail).c_str(),
                     kCautionTitle, os::MB_ICONERROR | os::MB_TOPMOST);
  if (answer != os::IDYES) {
    core::PostCloseMainWindow();
    return 0;
  }
  if (const uint32_t error = DeleteMountedDevices(); error != 0) {
    clone::WriteDebugLine("First boot: MountedDevices not deleted (error %u).\n", error);
    core::ShowMessageFmt(kRepairFailedTitle, os::MB_ICONERROR, u"%s", kRepairFailedText);
    return core::kExitStartup;
  }
  if (RegisterFirstBootCommand() != 0)
    clone::WriteDebugLine("First boot: the RunOnce command for the next start was not written.\n");
  Bar(8000, 100);
  Bar(kBarEnd, 200);
  SetText(kCancelButton, u"Reboot Later");
  const int choice =
      LetterHooks().countdown != nullptr ? LetterHooks().countdown(u"Reboot Now", kRebootText) : 2;
  if (choice == 2) return 0;
  if (const uint32_t error = os::system().ExitWindowsEx(os::EWX_REBOOT, os::SHTDN_REASON_FLAG_PLANNED);
      error != 0) {
    clone::WriteDebugLine("First boot: the reboot was refused (error %u).\n", error);
  }
  core::PostCloseMainWindow();
  return 0;
}

}  // namespace

uint32_t RunFirstBootStep() {
  TW_TRACE(125);
  core::IniState& ini = core::Ini();
  core::ProcessState& p = core::Process();
  // Without the INI's record of the job there is nothing to check, and
  // offering to delete the letter table would be a guess.
  const uint32_t both = core::kIniSourceFound | core::kIniDestinationFound;
  if ((ini.status & both) != both || (ini.status & core::kIniErrorBits) != 0 ||
      ini.source.driveLetter == 0) {
    clone::WriteDebugLine("First boot: the INI file records no clone job.\n");
    return core::kExitStartup;
  }

  // 1.
  os::ui().SetWindowText(p.mainWindow, kWindowTitle);
  if (LetterHooks().progressTitle != nullptr)
    SetText(kProgressTitle, LetterHooks().progressTitle(core::OperationIndex(core::Options().operationMode)));
  // 2.
  std::string systemFolder;
  os::system().WideCharToMultiByte(os::CP_ACP, p.systemFolder, systemFolder);
  core::RunSystemProgram("MMC.EXE", systemFolder + "\\diskmgmt.msc", 0);
  // 3.
  volumes::SetTableCurrent(false);
  volumes::ShowScanAndScan(5);
  const volumes::VolumeEntry& source =
      volumes::FindVolumeBySignatureAndOffset(ini.source.diskSignature, ini.source.byteOffset);
  const volumes::VolumeEntry& target =
      volumes::FindVolumeBySignatureAndOffset(ini.target.diskSignature, ini.target.byteOffset);
  // 4. The letters the RunOnce command carries again after a repair.
  volumes::JobSides& sides = volumes::Sides();
  sides.sourceRoot = u"C:";
  sides.targetRoot = Root(Letter(target));
  sides.exchangeLetter = ini.source.driveLetter;
  sides.targetJobLetter = ini.target.driveLetter != 0 ? ini.target.driveLetter : 'C';
  // 5.
  clone::WriteDebugLine("Src Volume:%s\n", clone::LogUtf8(target.listLine).c_str());
  clone::WriteDebugLine("Dst Volume:%s\n", clone::LogUtf8(source.listLine).c_str());
  // 6. and 7.
  if (p.windowsDrive == ini.source.driveLetter) return Congratulate(source, target);
  return OfferRepair(source, target);
}

}  // namespace tw::registry

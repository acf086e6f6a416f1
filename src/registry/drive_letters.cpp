#include "registry/drive_letters.h"

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "volumes/job_volumes.h"

namespace tw::registry {

namespace {

// The letter character of "\\DosDevices\\C:".
constexpr size_t kLetterIndex = 12;

constexpr char16_t kProblemText[] =
    u"TWYNDOR had problems in saving the registry file correctly.\n"
    u"Some unexpected data structure was encountered.  As a result,\n"
    u"the newly cloned target volume may not self-boot successfully.      \n\n"
    u"    Error Code = 0x%x\n\n"
    u"Please send the following problematic file :\n\n"
    u"    %s\n\n"
    u"to Halvoss for analysis in order to alleviate this problem\n"
    u"which is so far unique to your computer.\n";

DriveLetterHooks g_hooks;

bool IsLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string DosDevicesName(char letter) {
  std::string name = "\\DosDevices\\C:";
  name[kLetterIndex] = letter;
  return name;
}

// The target's letter for the exchange; a target without one counts as C.
char TargetLetter() {
  const char letter = Upper(volumes::Sides().targetJobLetter);
  return IsLetter(letter) ? letter : 'C';
}

// The file name of the running program ("twyndor.exe").
std::u16string ProgramName() {
  const std::string& path = core::Process().programFileA;
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) name = "twyndor.exe";
  std::u16string wide;
  if (os::system().MultiByteToWideChar(os::CP_ACP, name, wide) != os::ERROR_SUCCESS) wide = u"twyndor.exe";
  return wide;
}

}  // namespace

std::u16string FirstBootCommandText(const std::u16string& windowsFolder,
                                    const std::u16string& programName, char sourceLetter,
                                    char targetLetter) {
  std::u16string text = u"\"" + windowsFolder + u"\\system32\\" + programName + u"\"  ";
  text += static_cast<char16_t>(static_cast<unsigned char>(sourceLetter));
  text += u": ";
  text += static_cast<char16_t>(static_cast<unsigned char>(targetLetter));
  text += u": /STEP5";
  return text;
}

std::u16string FirstBootCommand() {
  return FirstBootCommandText(core::Process().windowsFolder, ProgramName(),
                              volumes::Sides().exchangeLetter, TargetLetter());
}

uint32_t ExchangeLetterNames(HiveFile& hive, char sourceLetter, char targetLetter) {
  uint8_t* root = hive.Root();
  uint8_t* mounted = hive.FindKey(root, nullptr, "\\MountedDevices");
  if (mounted == nullptr) {
    hive.errorBits |= kHiveNoMountedDevices;
    return 0;
  }
  uint8_t* first = hive.FindValue(mounted, DosDevicesName(sourceLetter));
  uint8_t* second = hive.FindValue(mounted, DosDevicesName(targetLetter));
  if (first == nullptr || second == nullptr || first == second) return 0;
  // FindValue ignores letter case; the exchange wants the letters as named.
  uint8_t& firstLetter = first[kValueNameOffset + kLetterIndex];
  uint8_t& secondLetter = second[kValueNameOffset + kLetterIndex];
  if (firstLetter != static_cast<uint8_t>(sourceLetter) ||
      secondLetter != static_cast<uint8_t>(targetLetter)) {
    return 0;
  }
  firstLetter = static_cast<uint8_t>(targetLetter);
  secondLetter = static_cast<uint8_t>(sourceLetter);
  hive.SetModified();
  return kLettersExchanged;
}

uint32_t SwapDriveLetters(const std::u16string& hivePath) {
  TW_TRACE(120);
  if (core::Options().letterPolicy == 0) return 0;
  HiveFile& hive = LoadedHive();
  volumes::JobSides& sides = volumes::Sides();
  if (!IsLetter(sides.exchangeLetter)) {
    hive.errorBits = kHiveSourceLetterNotLetter;
    sides.exchangeLetter = 'C';
  }
  const char source = sides.exchangeLetter;
  const char target = TargetLetter();
  if (hive.LoadHive(hivePath) == nullptr) {
    hive.errorBits |= kHiveLoadFailedForLetters;
    return 0;
  }
  if (source == target) {
    hive.CloseHive();
    return kLettersEqual;
  }
  uint32_t result = ExchangeLetterNames(hive, source, target);
  hive.CloseHive();
  // A rename that could not be written back is no exchange.
  if ((hive.errorBits & kHiveWriteBackFailed) != 0) result = 0;
  return result;
}

uint32_t AdjustDriveLetters(const std::u16string& hivePath) {
  TW_TRACE(121);
  HiveFile& hive = LoadedHive();
  hive.errorBits = 0;
  const uint32_t result = SwapDriveLetters(hivePath);
  if (result == 0 && hive.errorBits != 0) {
    // An unattended run has nobody to read the box; the completion still
    // reports the problem.
    if (core::Options().startNow == 0) {
      core::ShowMessageFmt(kProblemTitle, os::MB_ICONINFORMATION, kProblemText, hive.errorBits,
                           hivePath.c_str());
    }
    if (g_hooks.noteRegistryProblem != nullptr) g_hooks.noteRegistryProblem();
  }
  return result;
}

int RegisterFirstBootCommand() {
  TW_TRACE(122);
  std::u16string key;
  if (os::system().MultiByteToWideChar(os::CP_ACP, kRunOnceKey, key) != os::ERROR_SUCCESS) return 1;
  if (core::WriteRegStringW(os::HKEY_LOCAL_MACHINE, key.c_str(), kFirstBootValue, FirstBootCommand()) != 0)
    return 1;
  return core::FlushRegKey(os::HKEY_LOCAL_MACHINE, kRunOnceKey);
}

uint32_t RemoveFirstBootCommand() {
  TW_TRACE(123);
  std::u16string key;
  os::system().MultiByteToWideChar(os::CP_ACP, kRunOnceKey, key);
  os::HKey opened = 0;
  const uint32_t status =
      os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, key.c_str(), 0, os::KEY_SET_VALUE, opened);
  if (status != os::ERROR_SUCCESS) return status;
  const uint32_t deleted = os::registry().RegDeleteValue(opened, kFirstBootValue);
  os::registry().RegCloseKey(opened);
  return deleted;
}

uint32_t DeleteMountedDevices() {
  TW_TRACE(124);
  std::u16string key;
  os::system().MultiByteToWideChar(os::CP_ACP, kMountedDevicesKey, key);
  return os::registry().RegDeleteKey(os::HKEY_LOCAL_MACHINE, key.c_str());
}

void SetDriveLetterHooks(const DriveLetterHooks& hooks) {
  g_hooks = hooks;
}

const DriveLetterHooks& LetterHooks() {
  return g_hooks;
}

}  // namespace tw::registry

// The job options: one process-wide record that describes the clone job,
// filled at start-up from the saved option string and then the command line,
// edited later by the main window and turned back into an option string by
// "Save Settings". The switch syntax is both the command-line interface and
// the settings format.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::core {

// Values are the control identifiers of the Operation Mode radio buttons;
// they are stored and compared as they are (other values may appear).
enum class OperationMode : uint32_t {
  FullVolume = 2801,
  IncrementalVolume = 2802,
  KeyFolders = 2803,
  WindowsFolder = 3502,
  RegistryOnly = 3503,
  RegistryRestore = 2807,
};

// 0..5: 3503 -> 0, 2801 -> 1, 2802 -> 2, 2803 -> 3, 3502 -> 4, anything else -> 5.
int OperationIndex(OperationMode mode);

// Field limits, kept as truncation rules.
inline constexpr size_t kSpecChars = 261;
inline constexpr size_t kLabelChars = 33;
inline constexpr size_t kDiagPathChars = 260;
inline constexpr size_t kSettingsChars = 8182;     // DefaultSettings as read
inline constexpr size_t kCommandLineChars = 8192;  // the converted command-line tail

// Results of a parser pass.
inline constexpr int kParseOk = 0;
inline constexpr int kParseArgumentError = 34;
inline constexpr int kParseSyntaxShown = 36;

// Passes of ParseOptions.
inline constexpr int kSettingsPass = 0;
inline constexpr int kCommandLinePass = 2;

// "Flags" are 32-bit integers used as 0 or non-zero.
struct JobOptions {
  OperationMode operationMode = OperationMode::IncrementalVolume;
  std::u16string sourceSpec;  // as typed, at most 261 characters
  char sourceGivenLetter = 0; // 'A'..'Z', '@' for a UNC path
  std::u16string targetSpec;
  char targetGivenLetter = 0;
  std::u16string sourceLabel;  // /sv:, at most 33 characters
  std::u16string targetLabel;  // /tv:
  int32_t startNow = 0;
  int32_t hyperSync = 0;
  int32_t hyperTest = 0;
  int32_t compression = 0;  // 0 by source, 1 by target, 2 uncompress, 3 compress
  int32_t wallpaper = 0;
  int32_t fixSecurity = 0;
  int32_t skipReserve = 0;
  int32_t nonSystemClone = 0;
  int32_t endAction = 0;  // 0 nothing, 1 sleep, 2 shut down
  int32_t endActionGiven = 0;
  int32_t showCommand = 1;  // SW_SHOWNORMAL, SW_MINIMIZE or SW_HIDE
  int32_t idleCycles = 0;   // 0..60000
  int32_t logOn = 0;
  int32_t logLevel = 8;     // 0..31 once ApplyLogOption ran with logOn
  int32_t debugFile = 0;
  int32_t statsFile = 0;
  int32_t diagMode = 0;     // 0 off, 1 default file, 3 diagPath
  std::u16string diagPath;  // absolute, at most 260 characters
  int32_t allowSecondInstance = 0;
  int32_t uninstall = 0;
  int32_t keepArchive = 0;  // 3 with /karc
  int32_t step = 0;         // 0..7, reset at the start of every pass
  uint32_t bootControl = 0; // 1 boot menu, 2 boot sector, 4 MBR
  int32_t stayAwake = 1;    // 0 none, 1 system and away mode, 2 system and display
  int32_t userProfileCheck = 0;
  int32_t flashScan = 1;
  int32_t letterPolicy = 2;
  int32_t windowPosX = 0;
  int32_t windowPosY = 0;
  int32_t windowPosGiven = 0;
  int32_t oneStep = 0;
  int32_t copyExclusion = 0;
  int32_t cleanupSwitch = 0;
  int32_t demoRun = 0;
  int32_t registryTrace = 0;
  uint32_t developerValue = 0;
  int32_t helpRequested = 0;
  std::u16string commandError;  // "Command argument error (%s)"
  std::u16string profileText;   // /prof..., kept and never used

  // Derived by ApplyLogOption: the " /log:%d" switch text for the option
  // string builders (8-bit and wide) and the level mask the log writers test.
  std::string logSwitchA;
  std::u16string logSwitchW;
  uint32_t logMask = 0;

  bool operator==(const JobOptions&) const = default;
};

JobOptions& Options();
void ResetOptions();

// The job's working source and target, preset by the parser from the drive
// specifiers and later taken from the selected volumes and folders.
struct JobSelection {
  char sourceLetter = 0;  // working letters; 0 unset, '@' UNC, '\\' no letter
  char targetLetter = 0;
  // 0 the side is a volume, 1 a local folder, 3 a UNC folder.
  int sourceFolderKind = 0;
  int targetFolderKind = 0;
  // Full folder paths ("D:\\data\\", "\\\\server\\share\\").
  std::u16string sourceFolderPath;
  std::u16string targetFolderPath;
  // Path of the restore point after the target's "X:" (registry restore jobs).
  std::u16string restorePointPath;
};

JobSelection& Selection();
void ResetSelection();

// pass 0: the saved DefaultSettings value; pass 2: the command-line tail.
// Returns kParseOk, kParseArgumentError or kParseSyntaxShown.
int ParseOptions(int pass);
// One pass over a given option string (what ParseOptions runs after reading).
int ParseOptionString(int pass, std::u16string_view text);

// The tail of a full command line: the program name skipped as Windows
// skips it for WinMain (a quoted first token up to its closing quote, else up
// to the first control character or blank), then the blanks and tabs after it.
std::string_view CommandLineTail(std::string_view commandLine);

// Normalises the log level, forms the log switch text and the log mask, and
// stores DefaultLogValue; with updateDialog the level edit box shows it too.
void ApplyLogOption(bool updateDialog);
// The main window registers how its level edit box (control 3336) is set.
using LogLevelDisplay = void (*)(int32_t level);
void SetLogLevelDisplay(LogLevelDisplay display);

// The option string saved as DefaultSettings; pass 0 reads it back.
std::u16string BuildSettingsString();
// Its two parts: the source and target specifiers, and the switches from the
// mode switch on; the command-line builder puts the volume labels between.
std::u16string BuildSpecifierText();
std::u16string BuildSwitchText();

// 0, or 41 / 42 after reporting a source / target spec whose third
// character exists and is not a backslash.
int CheckAbsolutePaths();

// Records the command error for token (none for a requested syntax box) and,
// unless startNow, shows the pass's message.
void ShowSyntax(int pass, const char16_t* token);

// The syntax text, every line ending in a line feed.
std::u16string SyntaxText();
// The address of the command-line page named in the syntax text.
inline constexpr char16_t kSyntaxPageAddress[] = u"docs/command-line.md";

// Removes leading and trailing blanks and tabs in place.
void TrimBlanks(std::u16string& text);

}  // namespace tw::core

#include "core/batch_file.h"

#include <string_view>

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"

namespace tw::core {

namespace {

constexpr size_t kEnvironmentChars = 4095;

// cmd.exe gives these a meaning outside double quotes.
bool NeedsQuotes(std::string_view text) {
  return text.find_first_of(" &|<>^(),;=%!") != std::string_view::npos;
}

// A piece of the line that neither our tokeniser nor cmd.exe could carry:
// a double quote would end the quoting early, a control character ends the
// line (a line feed would start a second command in the script).
bool CarriesOnALine(std::u16string_view text) {
  for (const char16_t c : text) {
    if (c == u'"' || c < u' ') return false;
  }
  return true;
}

// In a batch file "%" starts a variable; "%%" stands for the character.
std::string DoublePercents(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::u16string FileNamePart(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/:");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// PUBLIC, else ALLUSERSPROFILE, with "\\Desktop"; empty when neither is set.
std::u16string CommonDesktopFolder() {
  for (const char16_t* variable : {u"PUBLIC", u"ALLUSERSPROFILE"}) {
    std::u16string value;
    if (os::system().GetEnvironmentVariable(variable, value) == os::ERROR_SUCCESS && !value.empty() &&
        value.size() <= kEnvironmentChars) {
      return value + u"\\Desktop";
    }
  }
  return {};
}

bool WriteWholeFile(const std::u16string& path, const std::string& text) {
  os::Handle file = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS,
                             os::FILE_ATTRIBUTE_NORMAL, file) != os::ERROR_SUCCESS) {
    return false;
  }
  uint32_t written = 0;
  const uint32_t error =
      os::files().WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), written);
  os::system().CloseHandle(file);
  return error == os::ERROR_SUCCESS && written == text.size();
}

}  // namespace

const std::u16string* PieceThatBreaksTheLine(const SelectedLabels& labels) {
  const JobSelection& s = Selection();
  for (const std::u16string* piece : {&labels.source, &labels.target, &s.sourceFolderPath,
                                      &s.targetFolderPath, &s.restorePointPath}) {
    if (!CarriesOnALine(*piece)) return piece;
  }
  return nullptr;
}

std::string BuildCommandLine(int mode, const SelectedLabels& labels) {
  TW_TRACE(1);
  const JobOptions& o = Options();
  std::u16string switches = BuildSpecifierText();
  if (!labels.source.empty()) switches += u" /sv:\"" + labels.source + u"\"";
  if (!labels.target.empty()) switches += u" /tv:\"" + labels.target + u"\"";
  switches += BuildSwitchText();
  if (o.stayAwake == 0) switches += u" /sa0";
  if (o.stayAwake == 2) switches += u" /sa2";
  if (mode == 2 || mode == 1 || o.startNow) switches += u" /start";

  std::string line = os::AnsiText(switches);
  if (mode == 2) return line;
  const std::string& program = Process().programFileA;
  const std::string path = NeedsQuotes(program) ? "\"" + program + "\"" : program;
  return path + "  " + line;
}

std::u16string DefaultBatchPath() {
  return Process().systemFolder + u"\\Run_Twyndor.BAT";
}

int CreateBatchFile(const BatchFileRequest& request, const SelectedLabels& labels) {
  TW_TRACE(2);
  if (request.path.empty() || request.path.size() > kBatchPathChars) {
    ShowMessageFmt(kErrorTitleW, os::MB_ICONERROR, u"Can't create the batch file:\n\n   %s        \n",
                   request.path.c_str());
    return 1;
  }
  if (const std::u16string* piece = PieceThatBreaksTheLine(labels)) {
    ShowMessageFmt(kErrorTitleW, os::MB_ICONERROR,
                   u"The batch file was not written: a batch line cannot carry a double quote\n"
                   u"or a control character, and one of them is in\n\n   %s        \n",
                   piece->c_str());
    return 1;
  }
  const std::string text = DoublePercents(BuildCommandLine(1, labels)) +
                           (request.addPause ? "\npause\n" : "\n");
  if (!WriteWholeFile(request.path, text)) {
    ShowMessageFmt(kErrorTitleW, os::MB_ICONERROR, u"Can't create the batch file:\n\n   %s        \n",
                   request.path.c_str());
    return 1;
  }
  ShowMessageFmt(u"TWYNDOR Batch File Created", os::MB_ICONINFORMATION,
                 u"The current settings are saved in the following    \n"
                 u"batch file as a script (for later execution).\n\n   %s        \n\n",
                 request.path.c_str());
  if (!request.createShortcut) return 0;
  const std::u16string desktop = CommonDesktopFolder();
  if (desktop.empty()) return 0;
  std::u16string name = FileNamePart(request.path);
  if (name.empty()) name = u"Shortcut to Run_Twyndor.BAT";
  CreateShortcut(desktop, name + u".lnk", request.path, os::WideFromAnsi(Process().programFileA));
  return 0;
}

int CreateShortcut(const std::u16string& folder, const std::u16string& name,
                   const std::u16string& target, const std::u16string& iconFile) {
  TW_TRACE(3);
  if (EnsureFolder(folder, true) != 0) return 1;
  os::ShellLinkFields link;
  link.target = target;
  link.description = u"This script runs Twyndor.";
  link.showCommand = os::SW_SHOWMINNOACTIVE;
  link.iconFile = iconFile;
  link.iconIndex = 14;
  return os::files().CreateShellLink((folder + u"\\" + name).c_str(), link) == os::ERROR_SUCCESS ? 0 : 1;
}

ScheduledTaskTexts ScheduledTaskDialogTexts(const SelectedLabels& labels) {
  return {Process().programFileA, BuildCommandLine(Windows().atLeast523791 ? 2 : 1, labels)};
}

}  // namespace tw::core

#include "core/job_options.h"

#include <cstdio>
#include <initializer_list>

#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/trace.h"
#include "platform/platform.h"

namespace tw::core {

namespace {

JobOptions g_options;
JobSelection g_selection;
LogLevelDisplay g_logLevelDisplay = nullptr;

constexpr char16_t kSyntaxTitle[] = u"TWYNDOR Invocation Syntax";
constexpr char16_t kInvocationErrorTitle[] = u"TWYNDOR Invocation Error";

constexpr char16_t kProblematicDataText[] =
    u"The System Registry entry for TWYNDOR has a problematic data.       \n\n"
    u"Entry Key: \\HKLM\\Software\\Halvoss\\Twyndor\n"
    u"Item Name: DefaultSettings\n"
    u"Item Data: %s\n\n"
    u"(You may manually delete the entry.)\n"
    u"Please report this to Halvoss.\n";

constexpr char16_t kProblematicEntryText[] =
    u"The System Registry entry for TWYNDOR has a problematic entry.       \n\n"
    u"Entry Key: HKLM\\Software\\Halvoss\\Twyndor\n"
    u"Item Name: DefaultSettings\n"
    u"Item Data: %s\n\n"
    u"(You may manually delete the entry.)\n"
    u"Please report this to Halvoss.\n";

constexpr char16_t kSourceNotAbsoluteText[] =
    u"The source path specifier must be an absolute path\n"
    u"(i.e., a backslash must follow the colon character).\n\n"
    u"To specify the source volume label, use the new\n"
    u"/sv command switch (syntax: /sv:<volume_label>).\n";

constexpr char16_t kTargetNotAbsoluteText[] =
    u"The target path specifier must be an absolute path\n"
    u"(i.e., a backslash must follow the colon character).\n\n"
    u"To specify the target volume label, use the new\n"
    u"/tv command switch (syntax: /tv:<volume_label>).\n";

// The syntax text without its trailing blanks; every line gets a line feed.
constexpr const char16_t* kSyntaxLines[] = {
    u"=====================================================",
    u"",
    u"  TWYNDOR  [source [target] ] [opmode] [/start] [/hyper] [/wp]",
    u"                  [/co:<x>] [sv:label] [tv:label] [/sys0] [/hide:<n>]",
    u"                  [/pos:<x>,<y>] [/ni:<n>] [/log[:<n>]",
    u"                  [/debug] [/diag] [/walkout] [/uninst]",
    u"",
    u"      source:[\\path]   source drive (or folder path) (see below)",
    u"      target:[\\path]   target drive (or folder path) (see below)",
    u"",
    u"      opmode          specifies one of the following operations",
    u"                           /backup1        full backup of the volume",
    u"                           /backup2        incremental backup of the volume",
    u"                           /backup3        incremental backup of Windows key folders",
    u"                           /backup4        incremental backup of the Windows folder",
    u"                           /backup0        registry transfer only",
    u"      /start          starts the action without the click of Start button",
    u"      /hyper          uses \"Hypersync\" method (for faster incremental backup)",
    u"      /wp             sets the alternative wallpaper on Target Desktop",
    u"      /co:<x>       compresses the volume to save space",
    u"                           <x> may be any of the following four letters",
    u"                                     C    Compress always",
    u"                                     U    Uncompress always",
    u"                                     S    using Source attributes",
    u"                                     T    using Target attributes",
    u"      /sv:label      source volume label for safety check",
    u"      /tv:label      target volume label for safety check",
    u"      /sys0          clones a non-system disk (suppresses the warning)",
    u"      /hide:<n>    hides the TWYNDOR windows (n: digit 0 - 2)",
    u"      /ni:<n>       incerts idle cycles (CPU throttle)",
    u"      /pos:<x>,<y>  sets the display position on Desktop",
    u"      /log[:<n>]    creates a log file (twyndor.log)",
    u"      /debug        creates a log file (twyndor.dbg)",
    u"      /diag           creates a diagnostic file (twyndor.dat)",
    u"      /walkout      shuts down the computer after completion",
    u"      /uninst        uninstalls the TWYNDOR program from the computers",
    u"",
    u"      The source and target specifier may be a folder path.",
    u"      A folder path (or volume label) with embedded space needs to be",
    u"      surrounded by a pair of quotes (\").",
    u"",
    nullptr,  // the address line, formed from kSyntaxPageAddress
    u"",
};

std::u16string AsciiLowered(std::u16string_view text) {
  std::u16string lowered(text);
  for (char16_t& c : lowered) c = os::AsciiLower(c);
  return lowered;
}

bool IsAsciiLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Index of the form that equals token (already lower-cased), or -1.
int ExactForm(std::u16string_view token, std::initializer_list<std::u16string_view> forms) {
  int index = 0;
  for (std::u16string_view form : forms) {
    if (token == form) return index;
    ++index;
  }
  return -1;
}

enum class NumberMatch { NoMatch, Ok, Bad };

// "<prefix><n>" or "<prefix>:<n>": n unsigned decimal, the whole rest of the
// token, at most max. A token with the prefix and anything else is Bad.
NumberMatch PrefixNumber(std::u16string_view token, std::u16string_view prefix, uint32_t max,
                         uint32_t& number) {
  if (token.substr(0, prefix.size()) != prefix) return NumberMatch::NoMatch;
  std::u16string_view rest = token.substr(prefix.size());
  if (!rest.empty() && rest.front() == u':') rest.remove_prefix(1);
  if (rest.empty()) return NumberMatch::Bad;
  uint64_t value = 0;
  for (char16_t c : rest) {
    if (c < u'0' || c > u'9') return NumberMatch::Bad;
    value = value * 10 + (c - u'0');
    if (value > max) return NumberMatch::Bad;
  }
  number = static_cast<uint32_t>(value);
  return NumberMatch::Ok;
}

// The first of several prefix forms that the token begins with decides.
NumberMatch PrefixNumber(std::u16string_view token,
                         std::initializer_list<std::u16string_view> prefixes, uint32_t max,
                         uint32_t& number) {
  for (std::u16string_view prefix : prefixes) {
    const NumberMatch match = PrefixNumber(token, prefix, max, number);
    if (match != NumberMatch::NoMatch) return match;
  }
  return NumberMatch::NoMatch;
}

// scanf "%u": optional white space and sign, then digits; the value wraps
// modulo 2^32. False (number unchanged) when no digit follows.
bool ScanUnsigned(std::u16string_view text, uint32_t& number) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return false;
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
  }
  number = negative ? 0u - value : value;
  return true;
}

// scanf "%d" at text[i]: optional white space and sign, then digits; values
// beyond 32 bits saturate.
bool ScanSigned(std::u16string_view text, size_t& i, int32_t& number) {
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return false;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (value <= INT32_MAX) value = value * 10 + (text[i] - u'0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  number = static_cast<int32_t>(value);
  return true;
}

// "/pos:" followed by "%d,%d" and nothing else.
bool ScanPosition(std::u16string_view rest, int32_t& x, int32_t& y) {
  size_t i = 0;
  int32_t first = 0;
  int32_t second = 0;
  if (!ScanSigned(rest, i, first)) return false;
  if (i >= rest.size() || rest[i] != u',') return false;
  ++i;
  if (!ScanSigned(rest, i, second)) return false;
  if (i != rest.size()) return false;
  x = first;
  y = second;
  return true;
}

std::string AnsiFromWide(std::u16string_view text) {
  std::string ansi;
  if (os::system().WideCharToMultiByte(os::CP_ACP, std::u16string(text), ansi) !=
      os::ERROR_SUCCESS) {
    ansi.clear();
  }
  return ansi;
}

// Positional tokens: the first two drive or UNC specifiers are the source
// and the target.
int ApplySpecifier(int pass, const std::u16string& token, int& positionals) {
  JobOptions& options = g_options;
  const bool drive = token.size() >= 2 && token[1] == u':' && IsAsciiLetter(token[0]);
  const bool unc = token.size() >= 2 && token[0] == u'\\' && token[1] == u'\\';
  if (!drive && !unc) {
    if (pass == kSettingsPass) return kParseOk;
    ShowSyntax(pass, token.c_str());
    return kParseArgumentError;
  }
  if (positionals >= 2) {
    if (pass == kSettingsPass) {
      options.commandError = u"Command argument error (" + token + u")";
      // Shown even with /start: a broken saved setting would otherwise go
      // unnoticed by every unattended run.
      ShowMessageFmt(kErrorTitleW, os::MB_ICONERROR, kProblematicEntryText, token.c_str());
    } else {
      ShowSyntax(pass, token.c_str());
    }
    return kParseArgumentError;
  }
  const char letter = drive ? static_cast<char>(os::AsciiLower(token[0]) - u'a' + 'A') : '@';
  std::u16string spec = token.substr(0, kSpecChars);
  TrimBlanks(spec);
  if (positionals == 0) {
    options.sourceGivenLetter = letter;
    options.sourceSpec = spec;
    if (drive) g_selection.sourceLetter = letter;
  } else {
    options.targetGivenLetter = letter;
    options.targetSpec = spec;
    if (drive) g_selection.targetLetter = letter;
  }
  ++positionals;
  return kParseOk;
}

// One switch token (it begins with a slash). Returns kParseOk, or the
// pass result that ends the pass.
int ApplySwitch(int pass, const std::u16string& token) {
  JobOptions& o = g_options;
  const std::u16string t = AsciiLowered(token);
  const std::u16string_view view = t;
  int form = -1;
  uint32_t n = 0;
  const auto argumentError = [&]() {
    ShowSyntax(pass, token.c_str());
    return kParseArgumentError;
  };

  if (ExactForm(t, {u"/uninst", u"/uninstall"}) >= 0) {
    o.uninstall = 1;
  } else if (t == u"/karc") {
    o.keepArchive = 3;
  } else if ((form = ExactForm(t, {u"/start", u"/start0"})) >= 0) {
    o.startNow = form == 0;
  } else if ((form = ExactForm(t, {u"/debug", u"/debug0"})) >= 0) {
    o.debugFile = form == 0;
  } else if (view.starts_with(u"/diag:")) {
    std::u16string path = token.substr(6);
    if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"') {
      path = path.substr(1, path.size() - 2);
    }
    std::u16string full;
    // A report path that cannot be made absolute would send the report nowhere.
    if (path.empty() || os::files().GetFullPathName(path.c_str(), full) != os::ERROR_SUCCESS ||
        full.size() >= kDiagPathChars) {
      return argumentError();
    }
    o.diagPath = full;
    o.diagMode = 3;
    o.allowSecondInstance = 1;
  } else if ((form = ExactForm(t, {u"/diag", u"/diag0"})) >= 0) {
    o.diagMode = form == 0;
    o.allowSecondInstance = form == 0;
  } else if (ExactForm(t, {u"/trace", u"/trace0", u"/vek2"}) >= 0) {
    // accepted, no effect
  } else if (t == u"/vek") {
    o.developerValue = 1;
  } else if (view.starts_with(u"/vek:")) {
    ScanUnsigned(view.substr(5), o.developerValue);
  } else if (t == u"/slow") {
  } else if (view.starts_with(u"/sv:") || view.starts_with(u"/tv:")) {
    std::u16string label = token.substr(4, kLabelChars);
    TrimBlanks(label);
    (view[1] == u's' ? o.sourceLabel : o.targetLabel) = label;
  } else if (t == u"/onestep") {
    o.oneStep = 1;
  } else if (t == u"/vekuto") {
    o.registryTrace = 1;
  } else if (t == u"/kx") {
    o.copyExclusion = 1;
  } else if (ExactForm(t, {u"/hypersync", u"/hyper", u"/hy"}) >= 0) {
    o.hyperSync = 1;
  } else if (ExactForm(t, {u"/hypersync0", u"/hyper0", u"/hy0"}) >= 0) {
    o.hyperSync = 0;
  } else if (t == u"/hytst") {
    o.hyperTest = 1;
  } else if (t == u"/priv") {
  } else if ((form = ExactForm(t, {u"/sa0", u"/sa1", u"/sa2"})) >= 0) {
    o.stayAwake = form;
  } else if (t == u"/new") {
  } else if (t == u"/sys") {
    o.nonSystemClone = 0;
  } else if (t == u"/sys0") {
    o.nonSystemClone = 1;
  } else if (view.starts_with(u"/pos:")) {
    if (!ScanPosition(view.substr(5), o.windowPosX, o.windowPosY)) {
      o.windowPosGiven = 0;
      return argumentError();
    }
    o.windowPosGiven = 1;
  } else if (t == u"/safe") {
  } else if (t == u"/sleep") {
    o.endAction = 1;
    o.endActionGiven = 1;
  } else if (ExactForm(t, {u"/shutdown", u"/walkout"}) >= 0) {
    o.endAction = 2;
    o.endActionGiven = 1;
  } else if (ExactForm(t, {u"/sleep0", u"/shutdown0", u"/walkout0"}) >= 0) {
    o.endAction = 0;
    o.endActionGiven = 0;
  } else if ((form = ExactForm(t, {u"/flash", u"/flash0"})) >= 0) {
    o.flashScan = form == 0;
  } else if (const NumberMatch m = PrefixNumber(t, u"/backup", 4, n); m != NumberMatch::NoMatch) {
    if (m == NumberMatch::Bad) return argumentError();
    constexpr OperationMode kModes[] = {OperationMode::RegistryOnly, OperationMode::FullVolume,
                                        OperationMode::IncrementalVolume, OperationMode::KeyFolders,
                                        OperationMode::WindowsFolder};
    o.operationMode = kModes[n];
  } else if ((form = ExactForm(t, {u"/step0", u"/step2", u"/step3", u"/step4", u"/step5",
                                   u"/step6", u"/step7"})) >= 0) {
    o.step = form == 0 ? 0 : form + 1;
  } else if (const NumberMatch m = PrefixNumber(t, u"/bc", 7, n); m != NumberMatch::NoMatch) {
    if (m == NumberMatch::Bad) return argumentError();
    o.bootControl = n;
  } else if (const NumberMatch m = PrefixNumber(t, {u"/hide", u"/hi"}, 2, n);
             m != NumberMatch::NoMatch) {
    if (m == NumberMatch::Bad) return argumentError();
    constexpr int32_t kShowStates[] = {os::SW_SHOWNORMAL, os::SW_MINIMIZE, os::SW_HIDE};
    o.showCommand = kShowStates[n];
  } else if (const NumberMatch m = PrefixNumber(t, {u"/nice", u"/ni"}, 60000, n);
             m != NumberMatch::NoMatch) {
    if (m == NumberMatch::Bad) return argumentError();
    o.idleCycles = static_cast<int32_t>(n);
  } else if (t == u"/stats") {
    o.statsFile = 1;
  } else if (t == u"/log") {
    o.logOn = 1;
    o.logLevel = 8;
  } else if (const NumberMatch m = PrefixNumber(t, {u"/log", u"/lo"}, 31, n);
             m != NumberMatch::NoMatch) {
    if (m == NumberMatch::Bad) return argumentError();
    o.logLevel = static_cast<int32_t>(n);
    o.logOn = n != 0;
  } else if (t == u"/pchk") {
    o.userProfileCheck = 0;
  } else if (t == u"/pchk0") {
    o.userProfileCheck = 1;
  } else if (view.starts_with(u"/prof")) {
    o.profileText = token.substr(5);
  } else if ((form = ExactForm(t, {u"/sd0", u"/sd"})) >= 0) {
    o.fixSecurity = form;
  } else if ((form = ExactForm(t, {u"/wp", u"/wp0"})) >= 0) {
    o.wallpaper = form == 0;
  } else if ((form = ExactForm(t, {u"/co:s", u"/co:t", u"/co:u", u"/co:c"})) >= 0) {
    o.compression = form;
  } else if (t == u"/xr") {
    o.cleanupSwitch = 1;
  } else if ((form = ExactForm(t, {u"/p0", u"/p1", u"/p2"})) >= 0) {
    o.letterPolicy = form;
  } else if (ExactForm(t, {u"/r0", u"/r1", u"/r2"}) >= 0) {
  } else if ((form = ExactForm(t, {u"/reserve0", u"/reserve"})) >= 0) {
    o.skipReserve = form;
  } else if ((form = ExactForm(t, {u"/demo", u"/demo0"})) >= 0) {
    o.demoRun = form == 0;
  } else if (t == u"/adv") {
  } else if (t == u"/double") {
    o.allowSecondInstance = 1;
  } else if (ExactForm(t, {u"/vekl", u"/mapstem"}) >= 0) {
  } else if (token == u"/?" || t == u"/help") {
    o.helpRequested = 1;
    ShowSyntax(pass, nullptr);
    return kParseSyntaxShown;
  } else {
    return argumentError();
  }
  return kParseOk;
}

}  // namespace

int OperationIndex(OperationMode mode) {
  switch (mode) {
    case OperationMode::RegistryOnly: return 0;
    case OperationMode::FullVolume: return 1;
    case OperationMode::IncrementalVolume: return 2;
    case OperationMode::KeyFolders: return 3;
    case OperationMode::WindowsFolder: return 4;
    default: return 5;
  }
}

JobOptions& Options() {
  return g_options;
}

void ResetOptions() {
  g_options = JobOptions{};
}

JobSelection& Selection() {
  return g_selection;
}

void ResetSelection() {
  g_selection = JobSelection{};
}

void TrimBlanks(std::u16string& text) {
  TW_TRACE(8);
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  size_t end = text.size();
  while (end > 0 && blank(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && blank(text[begin])) ++begin;
  text = text.substr(begin, end - begin);
}

std::string_view CommandLineTail(std::string_view commandLine) {
  size_t i = 0;
  if (!commandLine.empty() && commandLine[0] == '"') {
    i = 1;
    while (i < commandLine.size() && commandLine[i] != '"') ++i;
    if (i < commandLine.size()) ++i;
  } else {
    while (i < commandLine.size() && static_cast<unsigned char>(commandLine[i]) > ' ') ++i;
  }
  while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
  return commandLine.substr(i);
}

int ParseOptionString(int pass, std::u16string_view text) {
  g_options.step = 0;
  int positionals = 0;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && text[i] <= u' ') ++i;
    if (i >= text.size()) break;
    std::u16string token;
    bool quoted = false;
    while (i < text.size()) {
      const char16_t c = text[i];
      if (c < u' ') break;
      if (c == u'"') {
        ++i;
        if (quoted) break;
        quoted = true;
        continue;
      }
      if (c == u' ' && !quoted) break;
      token.push_back(c);
      ++i;
    }
    if (token.starts_with(u"//")) break;
    const int result = !token.empty() && token[0] == u'/'
                           ? ApplySwitch(pass, token)
                           : ApplySpecifier(pass, token, positionals);
    if (result != kParseOk) return result;
  }
  ApplyLogOption(false);
  return kParseOk;
}

int ParseOptions(int pass) {
  TW_TRACE(9);
  if (pass == kSettingsPass) {
    std::u16string saved;
    // A missing or unreadable value is an empty settings string.
    if (ReadRegStringW(os::HKEY_LOCAL_MACHINE, kProgramKeyW, kDefaultSettingsValue, saved,
                       kSettingsChars + 1) != 0) {
      saved.clear();
    }
    return ParseOptionString(pass, saved);
  }
  // The program receives its command-line tail in the ANSI code page.
  const std::string ansi = AnsiFromWide(os::system().GetCommandLine());
  const std::string_view tailAnsi = CommandLineTail(ansi);
  std::u16string tail;
  if (!tailAnsi.empty() &&
      os::system().MultiByteToWideChar(os::CP_ACP, std::string(tailAnsi), tail) !=
          os::ERROR_SUCCESS) {
    tail.clear();
  }
  if (tail.size() >= kCommandLineChars) {
    // Cutting the line would change what its last switch says.
    g_options.commandError = u"Command argument error (command line too long)";
    ShowSyntax(pass, nullptr);
    return kParseArgumentError;
  }
  return ParseOptionString(pass, tail);
}

void SetLogLevelDisplay(LogLevelDisplay display) {
  g_logLevelDisplay = display;
}

void ApplyLogOption(bool updateDialog) {
  TW_TRACE(10);
  JobOptions& o = g_options;
  if (o.logOn) {
    o.logLevel &= 31;
    if (o.logLevel == 0) o.logLevel = 8;
    char text[32];
    std::snprintf(text, sizeof text, " /log:%d", o.logLevel);
    o.logSwitchA = text;
    o.logSwitchW.assign(o.logSwitchA.begin(), o.logSwitchA.end());
    o.logMask = static_cast<uint32_t>(o.logLevel) | 8u;
  } else {
    o.logSwitchA.clear();
    o.logSwitchW.clear();
    o.logMask = 0;
  }
  if (updateDialog && g_logLevelDisplay != nullptr) g_logLevelDisplay(o.logLevel);
  WriteRegStringA(kProgramKeyA, kDefaultLogValue, std::to_string(o.logLevel));
}

std::u16string BuildSettingsString() {
  TW_TRACE(11);
  return BuildSpecifierText() + BuildSwitchText();
}

std::u16string BuildSpecifierText() {
  const JobOptions& o = g_options;
  const JobSelection& s = g_selection;
  // An unset letter would end the string at a zero character; leave its
  // piece out instead.
  const auto letter = [](char c) { return std::u16string(1, static_cast<char16_t>(c)); };
  const auto folder = [&](int kind, char driveLetter, const std::u16string& path) {
    if (kind == 3) return u"\"" + path + u"\"";
    const std::u16string rest = path.size() >= 2 && path[1] == u':' ? path.substr(2) : path;
    return u"\"" + letter(driveLetter) + u":" + rest + u"\"";
  };

  const int index = OperationIndex(o.operationMode);
  std::u16string source;
  std::u16string target;
  if (index == 5) {
    if (s.targetLetter != 0) {
      source = letter(s.targetLetter) + u":" + s.restorePointPath;
      if (source.find(u' ') != std::u16string::npos) source = u"\"" + source + u"\"";
    }
  } else {
    if (s.sourceFolderKind != 0) {
      source = folder(s.sourceFolderKind, s.sourceLetter, s.sourceFolderPath);
    } else if (s.sourceLetter != 0) {
      source = letter(s.sourceLetter) + u":";
    }
    if (s.targetFolderKind != 0) {
      target = u" " + folder(s.targetFolderKind, s.targetLetter, s.targetFolderPath);
    } else if (s.targetLetter != 0) {
      target = u" " + letter(s.targetLetter) + u":";
    }
  }
  return source + target;
}

std::u16string BuildSwitchText() {
  const JobOptions& o = g_options;
  constexpr const char16_t* kModeSwitches[] = {u" /backup0", u" /backup1", u" /backup2",
                                               u" /backup3", u" /backup4", u" /repair"};
  std::u16string text = kModeSwitches[OperationIndex(o.operationMode)];
  text += o.hyperSync ? u" /hyper" : u" /hyper0";
  const std::string idle = " /ni:" + std::to_string(o.idleCycles);
  text.append(idle.begin(), idle.end());
  text += o.logSwitchW;
  text += o.debugFile ? u" /debug" : u" /debug0";
  if (o.nonSystemClone) text += u" /sys0";
  if (o.wallpaper) text += u" /wp";
  if (o.fixSecurity) text += u" /sd";
  if (o.skipReserve) text += u" /reserve";
  if (o.endAction == 1) text += u" /sleep";
  if (o.endAction == 2) text += u" /shutdown";
  if (o.hyperTest) text += u" /hytst";
  return text;
}

int CheckAbsolutePaths() {
  TW_TRACE(12);
  const JobOptions& o = g_options;
  // Only drive specifiers: a UNC path has no colon and is refused later as
  // not being a local volume.
  const auto relative = [](const std::u16string& spec, char given) {
    return given != '@' && spec.size() > 2 && spec[2] != u'\\';
  };
  if (relative(o.sourceSpec, o.sourceGivenLetter)) {
    ReportError(true, 41, kSourceNotAbsoluteText);
    return 41;
  }
  if (relative(o.targetSpec, o.targetGivenLetter)) {
    ReportError(true, 42, kTargetNotAbsoluteText);
    return 42;
  }
  return 0;
}

std::u16string SyntaxText() {
  std::u16string text;
  for (const char16_t* line : kSyntaxLines) {
    if (line == nullptr) {
      text += u"      Please look up at   ";
      text += kSyntaxPageAddress;
      text += u"   for details";
    } else {
      text += line;
    }
    text += u'\n';
  }
  return text;
}

void ShowSyntax(int pass, const char16_t* token) {
  TW_TRACE(13);
  JobOptions& o = g_options;
  if (token != nullptr) o.commandError = u"Command argument error (" + std::u16string(token) + u")";
  if (o.startNow) return;
  if (pass == kSettingsPass) {
    if (token != nullptr) ShowMessageFmt(kErrorTitleW, os::MB_ICONERROR, kProblematicDataText, token);
    return;
  }
  std::u16string text;
  if (token != nullptr) text = u"Invalid argument\n\n  " + std::u16string(token) + u"\n\n";
  const std::string& title = Process().programTitle;
  text += u"  ";
  text.append(title.begin(), title.end());
  text += u" --- Command Line Syntax\n";
  text += SyntaxText();
  const bool requested = token == nullptr && o.helpRequested;
  // The 8-bit form: its 4096 bytes hold the whole syntax text, the wide
  // form's 1024 characters would cut it.
  const std::string ansiText = AnsiFromWide(text);
  const std::string ansiTitle = AnsiFromWide(requested ? kSyntaxTitle : kInvocationErrorTitle);
  os::ui().MessageBeep(os::MB_OK);
  ShowMessageFmt(ansiTitle.c_str(), os::MB_ICONERROR, "%s", ansiText.c_str());
}

}  // namespace tw::core

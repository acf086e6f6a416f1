// Building and changing \Boot\BCD stores through generated bcdedit scripts.
#include "boot/bcd_store.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/outside_commands.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "resources/bcd_template.h"
#include "volumes/volume_table.h"

namespace tw::boot {

namespace {

constexpr char kSeparator[] = "==============================================================================";
// The last line of every script, so that its end can be told from a pause.
constexpr char kScriptEndMark[] = "twmkbcd.bat has ended.";
constexpr uint32_t kFileSteps = 100;
constexpr uint32_t kFileStepMs = 100;
constexpr uint32_t kReadLimit = 131072;
constexpr uint32_t kIoctlVolumeOffline = 0x0056C00C;
constexpr uint32_t kIoctlVolumeOnline = 0x0056C008;
constexpr uint32_t kSynchronize = 0x00100000;

struct BcdState {
  BcdInputs inputs;
  std::string script;
  std::string log;
  bool logOpen = false;
  bool latch = false;
  GuidSource guidSource = nullptr;
};

BcdState& State() {
  static BcdState state;
  return state;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string Vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = Vformat(format, args);
  va_end(args);
  return out;
}

// The facts of a file, false when there is none.
bool FileFacts(const std::string& path, os::FindData& data) {
  os::Handle find = os::INVALID_HANDLE_VALUE;
  if (os::files().FindFirstFile(os::WideFromAnsi(path).c_str(), find, data) != os::ERROR_SUCCESS) return false;
  os::files().FindClose(find);
  return true;
}

bool Exists(const std::string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(os::WideFromAnsi(path).c_str(), attributes) == os::ERROR_SUCCESS;
}

bool WaitUntil(bool (*done)(const std::string&, uint64_t), const std::string& path, uint64_t size) {
  for (uint32_t i = 0; i < kFileSteps; ++i) {
    if (done(path, size)) return true;
    os::system().Sleep(kFileStepMs);
  }
  return done(path, size);
}

bool Gone(const std::string& path, uint64_t) {
  return !Exists(path);
}

bool HasSize(const std::string& path, uint64_t size) {
  os::FindData data;
  return FileFacts(path, data) && data.nFileSize >= size;
}

// Delete, wait until gone, write, wait until the whole file is there.
int WriteWorkingFile(const std::string& path, const void* bytes, size_t size) {
  const std::u16string wide = os::WideFromAnsi(path);
  os::files().SetFileAttributes(wide.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  os::files().DeleteFile(wide.c_str());
  if (!WaitUntil(Gone, path, 0)) return 1;
  os::Handle file = 0;
  if (os::files().CreateFile(wide.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL,
                             file) != os::ERROR_SUCCESS) {
    return 1;
  }
  uint32_t written = 0;
  const uint32_t e = os::files().WriteFile(file, bytes, static_cast<uint32_t>(size), written);
  os::system().CloseHandle(file);
  if (e != os::ERROR_SUCCESS || written != size) return 1;
  return WaitUntil(HasSize, path, size) ? 0 : 1;
}

// The file's bytes (at most limit); false when it cannot be opened.
bool ReadText(const std::string& path, uint32_t limit, std::string& text) {
  text.clear();
  os::Handle file = 0;
  if (os::files().CreateFile(os::WideFromAnsi(path).c_str(), os::GENERIC_READ,
                             os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE, os::OPEN_EXISTING,
                             0, file) != os::ERROR_SUCCESS) {
    return false;
  }
  char buffer[8192];
  uint32_t got = 0;
  while (text.size() < limit &&
         os::files().ReadFile(file, buffer, static_cast<uint32_t>(std::min<size_t>(sizeof buffer, limit - text.size())),
                              got) == os::ERROR_SUCCESS &&
         got > 0) {
    text.append(buffer, got);
  }
  os::system().CloseHandle(file);
  return true;
}

void DeleteWorkingFile(const char* name) {
  os::files().DeleteFile(os::WideFromAnsi(WorkingPath(name)).c_str());
}

int RunScript() {
  return core::RunSystemProgram("cmd.exe", "/c " + WorkingPath(kScriptFile) + " > " + WorkingPath(kResultFile), 1);
}

std::string Locale() {
  return core::Windows().localeNameA.empty() ? "en-US" : core::Windows().localeNameA;
}

bool LocaleDiffers() {
  return !EqualNoCase(Locale(), "en-US");
}

bool PaeEdition(int product) {
  if (product <= 0 || product >= core::kWindowsProductCount) return true;
  return core::kWindowsProducts[product].is64 == 0;
}

std::string Drive(char letter) {
  return std::string(1, letter) + ":";
}

bool IsSystemVolumeLetter(char letter) {
  const volumes::VolumeEntry* system = volumes::Volumes().systemVolume;
  return system != nullptr && letter != 0 && Lower(system->driveLetter) == Lower(letter);
}

// The store is the running system's own when it is \Boot\BCD at the root
// of the System Volume (a folder's store never is).
bool StoreOnSystemVolume(const std::string& storePath) {
  const std::string p = storePath.starts_with("\\\\?\\") ? storePath.substr(4) : storePath;
  return p.size() == 11 && EqualNoCase(p.substr(1), ":\\Boot\\BCD") && IsSystemVolumeLetter(p[0]);
}

// The ANSI \Boot\BCD path without its "\\?\" prefix, for messages.
std::string ShownStorePath() {
  const std::string& path = State().inputs.storePathA;
  return path.starts_with("\\\\?\\") ? path.substr(4) : path;
}

// ---- The script's pieces. ----

void AppendResumeObject(const std::string& r, const std::string& w, bool pae, bool oneSpace) {
  const char* set = oneSpace ? "/set    " : "/set     ";
  AppendBcdeditLine("%s {%s} /application resume   /d \"Windows Resume Application\"\n",
                    oneSpace ? "/create" : "/create ", r.c_str());
  AppendBcdeditLine("%s{%s} device                partition=%s\n", set, r.c_str(), w.c_str());
  AppendBcdeditLine("%s{%s} path                  %s\n", set, r.c_str(),
                    oneSpace ? "\\windows\\system32\\winresume.exe" : "\\Windows\\system32\\winresume.exe");
  AppendBcdeditLine("%s{%s} locale                %s\n", set, r.c_str(), Locale().c_str());
  AppendBcdeditLine("%s{%s} inherit               {resumeloadersettings}\n", set, r.c_str());
  AppendBcdeditLine("%s{%s} filedevice            partition=%s\n", set, r.c_str(), w.c_str());
  AppendBcdeditLine("%s{%s} filepath              \\hiberfil.sys\n", set, r.c_str());
  if (pae) AppendBcdeditLine("%s{%s} pae                   Yes\n", set, r.c_str());
  AppendBcdeditLine("%s{%s} debugoptionenabled    No\n", set, r.c_str());
}

void AppendRamdiskSdiLines(const std::string& d, const std::string& v, const std::string& w) {
  AppendBcdeditLine("/set     {%s} ramdisksdidevice      partition=%s\n", d.c_str(), w.c_str());
  AppendBcdeditLine("/set     {%s} ramdisksdipath        \\Recovery\\%s\\boot.sdi\n", d.c_str(), v.c_str());
}

void AppendRecoveryObjects(const std::string& d, const std::string& v, char w) {
  AppendBcdeditLine("/create  {%s} /device               /d \"Ramdisk Options\"\n", d.c_str());
  AppendRamdiskSdiLines(d, v, Drive(w));
  AppendBcdeditLine("/create  {%s} /application osloader /d \"Windows Recovery Environment\"\n", v.c_str());
  AppendBcdeditLine("/set     {%s} device                ramdisk=[%c:]\\Recovery\\%s\\Winre.wim,{%s}\n", v.c_str(), w,
                    v.c_str(), d.c_str());
  AppendBcdeditLine("/set     {%s} path                  \\windows\\system32\\winload.exe\n", v.c_str());
  AppendBcdeditLine("/set     {%s} inherit               {bootloadersettings}\n", v.c_str());
  AppendBcdeditLine("/set     {%s} osdevice              ramdisk=[%c:]\\Recovery\\%s\\Winre.wim,{%s}\n", v.c_str(), w,
                    v.c_str(), d.c_str());
  AppendBcdeditLine("/set     {%s} systemroot            \\windows\n", v.c_str());
  AppendBcdeditLine("/set     {%s} nx                    OptIn\n", v.c_str());
  AppendBcdeditLine("/set     {%s} winpe                 Yes\n", v.c_str());
}

struct LoaderLines {
  std::string guid, description, w, r, v;
  int level = 0;
  bool oneSpace = false;
};

void AppendLoader(const LoaderLines& l) {
  const char* set = l.oneSpace ? "/set    " : "/set     ";
  const char* g = l.guid.c_str();
  AppendBcdeditLine("%s {%s} /application osloader /d \"%s\"\n", l.oneSpace ? "/create" : "/create ", g,
                    ScriptText(l.description).c_str());
  AppendBcdeditLine("%s{%s} device                partition=%s\n", set, g, l.w.c_str());
  AppendBcdeditLine("%s{%s} path                  \\Windows\\system32\\winload.exe\n", set, g);
  AppendBcdeditLine("%s{%s} locale                %s\n", set, g, Locale().c_str());
  AppendBcdeditLine("%s{%s} inherit               {bootloadersettings}\n", set, g);
  if (l.level >= 1) {
    AppendBcdeditLine("%s{%s} recoverysequence      {%s}\n", set, g, l.v.c_str());
    AppendBcdeditLine("%s{%s} recoveryenabled       Yes\n", set, g);
  }
  if (l.level >= 2) AppendBcdeditLine("%s{%s} integrityservices     Enable\n", set, g);
  AppendBcdeditLine("%s{%s} osdevice              partition=%s\n", set, g, l.w.c_str());
  AppendBcdeditLine("%s{%s} systemroot            %s\n", set, g, l.oneSpace ? "\\windows" : "\\Windows");
  AppendBcdeditLine("%s{%s} resumeobject          {%s}\n", set, g, l.r.c_str());
  AppendBcdeditLine("%s{%s} nx                    OptIn\n", set, g);
}

// A menu's entry for the earlier Windows on the volume w.
void AppendLegacyLoader(const std::string& description, const std::string& w) {
  AppendBcdeditLine("/create  {ntldr} /d \"%s\"\n", ScriptText(description).c_str());
  AppendBcdeditLine("/set     {ntldr} device      partition=%s\n", w.c_str());
  AppendBcdeditLine("/set     {ntldr} path        \\ntldr\n");
}

void AppendNtldrEntry(const std::string& w) {
  AppendLegacyLoader("Windows XP      (or alike)", w);
  AppendBcdeditLine("/displayorder {ntldr} /addlast\n");
}

// The closing listing, the copy-back (or the import on the System Volume)
// and the end mark; then the script is written and started.
int FinishAndRunScript() {
  const BcdInputs& in = State().inputs;
  AppendBcdeditLine("/enum   all\n@echo %s\nchoice.exe  /n /t 3 /d y >nul\n", kSeparator);
  const std::string temporary = WorkingPath(kTemporaryStore);
  if (!StoreOnSystemVolume(in.storePathA)) {
    AppendScriptText("attrib -r -s -h " + temporary + "\n");
    AppendScriptText("attrib -r -s -h " + in.storePathA + "\n");
    AppendScriptText("copy /y " + temporary + " " + in.storePathA + "\n");
    AppendScriptText("attrib  +s +h " + in.storePathA + "\n");
  } else {
    AppendScriptText("bcdedit.exe /import " + temporary + "\n");
  }
  AppendScriptText(std::string("@echo ") + kScriptEndMark + "\n");
  if (WriteScriptFile() != 0) return 1;
  DeleteWorkingFile(kResultFile);
  const int result = RunScript();
  FlushSystemVolume();
  return result;
}

// The store's folder (\Boot), made when missing.
void EnsureBootFolder(const std::string& storePath) {
  const std::u16string boot = os::WideFromAnsi(storePath.substr(0, storePath.find_last_of('\\')));
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(boot.c_str(), attributes) != os::ERROR_SUCCESS)
    os::files().CreateDirectory(boot.c_str());
}

std::string FreshGuid() {
  std::random_device device;
  std::array<uint8_t, 16> g{};
  for (size_t i = 0; i < g.size(); i += 4) {
    const uint32_t x = device();
    std::memcpy(&g[i], &x, 4);
  }
  g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40);  // version 4 (byte 7 is the high byte of field 3)
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
  return volumes::GuidText(g);
}

bool IsGuidIdentifier(const char* id) {
  if (std::strlen(id) != 38 || id[0] != '{' || id[37] != '}') return false;
  for (int i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash != (id[i] == '-')) return false;
  }
  return true;
}

// A board whose maker reads "ASUS" followed by more: the store's
// re-import is not tried there. Read once.
bool AsusBoard() {
  static const bool asus = [] {
    std::string maker;
    core::ReadRegStringA(os::HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\BIOS", "BaseBoardManufacturer", maker,
                         128);
    return maker.size() > 4 && maker.compare(0, 4, "ASUS") == 0 && maker[4] != ' ' && maker[4] != '\t';
  }();
  return asus;
}

}  // namespace

BcdInputs& BcdTargets() {
  return State().inputs;
}

void ResetBcdStore() {
  const GuidSource source = State().guidSource;
  State() = BcdState{};
  State().guidSource = source;
}

int TemplateLevel(int generation) {
  if (generation <= 0) return 2;  // unknown counts as 10.0
  if (generation <= 60) return 0;
  return generation == 61 ? 1 : 2;
}

std::string EntryDescription(const std::string& edition, const std::u16string& label, const std::string& sizeText) {
  return Format("%s %-25s %s", edition.c_str(), ("(" + os::AnsiText(label) + ")").c_str(), sizeText.c_str());
}

std::string ScriptText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"') {
      out += '\'';
    } else if (u < 0x20 || c == '%' || c == '&' || c == '|' || c == '<' || c == '>' || c == '^' || c == '!') {
      out += '_';
    } else {
      out += c;
    }
  }
  return out;
}

std::string RamdiskOptionsGuid(const std::string& recoveryGuid) {
  std::array<uint8_t, 16> g{};
  volumes::ParseGuid(recoveryGuid, g);
  // Little-endian 64-bit halves; the carry out of the first goes on into the second.
  for (size_t half = 0; half < 2; ++half) {
    bool carry = true;
    for (size_t i = half * 8; i < half * 8 + 8 && carry; ++i) {
      carry = ++g[i] == 0;
    }
    if (!carry) break;
  }
  return volumes::GuidText(g);
}

void SetGuidSource(GuidSource source) {
  State().guidSource = source;
}

std::string NewGuidText() {
  return State().guidSource != nullptr ? State().guidSource() : FreshGuid();
}

const std::string& ScriptBuffer() {
  return State().script;
}

void ResetScript() {
  State().script.clear();
}

void AppendScriptText(const std::string& text) {
  if (State().script.size() < kScriptLimit) State().script += text;
}

void AppendBcdeditLine(const char* format, ...) {
  TW_TRACE(161);
  va_list args;
  va_start(args, format);
  const std::string command = Vformat(format, args);
  va_end(args);
  const std::string store = WorkingPath(kTemporaryStore);
  if (core::Options().developerValue == kDeveloperNoPauses) {
    AppendScriptText("bcdedit.exe /store " + store + " " + command);
  } else {
    AppendScriptText(std::string("@echo ") + kSeparator + "\nchoice.exe  /n /t 2 /d y >nul\nbcdedit.exe /store " +
                     store + " " + command);
  }
}

std::string WorkingPath(const char* name) {
  return os::AnsiText(core::Process().archiveFolder) + "\\" + name;
}

int BuildNewBcdStore() {
  TW_TRACE(162);
  const BcdInputs& in = State().inputs;
  const bool localeDiffers = LocaleDiffers();
  const bool pae = PaeEdition(in.targetProduct);
  const int level = TemplateLevel(in.targetGeneration);
  if (WriteTemplateStore() != 0) return 1;

  const std::string r = NewGuidText();
  const std::string l = NewGuidText();
  std::string v;
  FindRecoveryFolder(in.windowsLetter, v);
  const std::string d = RamdiskOptionsGuid(v);
  const std::string s = Drive(in.bootManagerLetter), w = Drive(in.windowsLetter);

  ResetScript();
  AppendBcdeditLine("/set     {memdiag} device          partition=%s\n", w.c_str());
  if (localeDiffers) AppendBcdeditLine("/set     {memdiag} locale          %s\n", Locale().c_str());
  AppendResumeObject(r, w, pae, false);
  if (level == 0) {
    AppendBcdeditLine("/set     {bootloadersettings} inherit {hypervisorsettings} /remove\n");
    AppendBcdeditLine("/delete  {hypervisorsettings}  /f\n");
  } else {
    AppendRecoveryObjects(d, v, in.windowsLetter);
  }
  std::string defaultLoader = l;
  if (in.menu.empty()) {
    AppendLoader({l, in.description, w, r, v, level, false});
    AppendBcdeditLine("/displayorder {%s} /addlast\n", l.c_str());
  } else {
    for (const MenuEntry& entry : in.menu) {
      if (entry.guid == kLegacyLoaderGuid)
        AppendLegacyLoader(entry.description, Drive(entry.letter));
      else
        AppendLoader({entry.guid, entry.description, Drive(entry.letter), r, v, level, false});
    }
    defaultLoader = in.menu[in.menuDefault < in.menu.size() ? in.menuDefault : 0].guid;
  }
  if (level >= 1) AppendRamdiskSdiLines(d, v, w);
  AppendBcdeditLine("/set     {bootmgr} device          partition=%s\n", s.c_str());
  if (localeDiffers) AppendBcdeditLine("/set     {bootmgr} locale          %s\n", Locale().c_str());
  if (level >= 1) AppendBcdeditLine("/set     {bootmgr} resumeobject    {%s}\n", r.c_str());
  if (level >= 2) AppendBcdeditLine("/set     {bootmgr} integrityservices  Enable\n");
  AppendBcdeditLine("/default {%s}\n", defaultLoader.c_str());
  for (const MenuEntry& entry : in.menu) AppendBcdeditLine("/displayorder {%s} /addlast\n", entry.guid.c_str());
  AppendBcdeditLine("/delete     %s\n", kPlaceholderLoader);
  if (in.earlierWindowsEntry) AppendNtldrEntry(w);

  EnsureBootFolder(in.storePathA);
  return FinishAndRunScript();
}

int AddBcdBootEntry() {
  TW_TRACE(163);
  const BcdInputs& in = State().inputs;
  const std::string r = NewGuidText();
  const std::string l = NewGuidText();
  std::string v;
  FindRecoveryFolder(in.windowsLetter, v);
  const std::string d = RamdiskOptionsGuid(v);
  const bool pae = PaeEdition(in.targetProduct);
  const bool loader = in.targetGeneration <= 0 || in.targetGeneration >= 60;

  if (!Exists(in.storePathA)) {
    core::ShowErrorText(Format("The BCD file (%s)\ncannot be located.     \nRun the Boot Up Settings > Make Bootable "
                               "operation, first.     \n",
                               ShownStorePath().c_str())
                            .c_str());
    return 1;
  }
  const int level = TemplateLevel(in.targetGeneration);
  BeginBcdLog();
  const std::string temporary = WorkingPath(kTemporaryStore);
  const char* failure = nullptr;
  if (!StoreOnSystemVolume(in.storePathA)) {
    const std::u16string wideTemporary = os::WideFromAnsi(temporary);
    os::files().SetFileAttributes(wideTemporary.c_str(), os::FILE_ATTRIBUTE_NORMAL);
    if (os::files().CopyFileEx(os::WideFromAnsi(in.storePathA).c_str(), wideTemporary.c_str(), nullptr, nullptr, nullptr, 0) !=
        os::ERROR_SUCCESS)
      failure = "(1)";
  } else if (RunBcdeditNow(0, "/export %s\n", temporary.c_str()) == 0) {
    failure = "(2)";
  }
  if (failure == nullptr && (RunBcdeditNow(3, "/enum all > %s\n", WorkingPath(kBeforeFile).c_str()) == 0 ||
                             ReadCommandOutput(WorkingPath(kBeforeFile), 10000) == 0))
    failure = "(3)";
  if (failure != nullptr) {
    EndBcdLog();
    core::ShowErrorText(Format("The BCD file (%s)\ncannot be accessed %s.\n", ShownStorePath().c_str(), failure).c_str());
    return 1;
  }
  DeleteStaleEntries();
  EndBcdLog();

  const std::string t = Drive(in.windowsLetter);
  ResetScript();
  AppendResumeObject(r, t, pae, true);
  if (level >= 1) AppendRecoveryObjects(d, v, in.windowsLetter);
  if (!loader) {
    AppendNtldrEntry(t);
  } else {
    AppendLoader({l, in.description, t, r, v, level, true});
    AppendBcdeditLine("/displayorder {%s} /addlast\n", l.c_str());
  }
  return FinishAndRunScript();
}

void DeleteStaleEntries() {
  TW_TRACE(164);
  os::system().Sleep(1000);
  std::string text;
  bool opened = false;
  for (int i = 0; i < 100 && !(opened = ReadText(WorkingPath(kBeforeFile), 1 << 20, text)); ++i)
    os::system().Sleep(100);
  if (!opened) return;
  const char letter = State().inputs.sourceLetter;
  const std::string partition = Format("partition=%c:", letter);
  const std::string ramdisk = Format("ramdisk=[%c:]", letter);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, std::min<size_t>(end - start, 4095));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, 19, std::string(19, '-')) != 0 || i + 1 >= lines.size()) continue;
    char id[39] = {};
    if (std::sscanf(lines[++i].c_str(), "identifier %38s", id) != 1 || !IsGuidIdentifier(id)) continue;
    for (size_t j = i + 1; j < lines.size() && lines[j].compare(0, 19, std::string(19, '-')) != 0; ++j) {
      char device[121] = {};
      if (std::sscanf(lines[j].c_str(), "device %120s", device) != 1) continue;
      const std::string value(device);
      if (EqualNoCase(value, partition) || StartsNoCase(value, ramdisk))
        RunBcdeditNow(1, "/delete %s /f /cleanup\n", id);
      break;
    }
  }
}

int RunBcdeditNow(int mode, const char* format, ...) {
  TW_TRACE(165);
  BcdState& s = State();
  if (s.latch) return 0;
  va_list args;
  va_start(args, format);
  const std::string command = Vformat(format, args);
  va_end(args);
  const std::string line = mode != 0 ? "@bcdedit.exe /store " + WorkingPath(kTemporaryStore) + " " + command
                                     : "@bcdedit.exe " + command;
  s.script = line;
  s.log += Format("%s\n%s>%s", kSeparator, os::AnsiText(core::Process().archiveFolder).c_str(), line.c_str() + 1);
  if (!s.log.empty() && s.log.back() != '\n') s.log += '\n';
  if (WriteScriptFile() != 0) return 0;
  DeleteWorkingFile(kResultFile);
  if (RunScript() != 0) {
    s.latch = true;
    return 0;
  }
  os::system().Sleep(100);
  if (mode & 2) return 1;
  if (ReadCommandOutput(WorkingPath(kResultFile), 15000) != 0) return 1;
  s.latch = true;
  return 0;
}

int ReadCommandOutput(const std::string& file, uint32_t timeoutMs) {
  TW_TRACE(166);
  std::string text;
  for (uint32_t slept = 0, sleep = 100;; sleep *= 2) {
    if (ReadText(file, kReadLimit, text) && !text.empty()) {
      State().log += text;
      return 1;
    }
    if (slept >= timeoutMs) break;
    os::system().Sleep(sleep);
    slept += sleep;
  }
  State().log += "(program_output:blank)\n";
  return 0;
}

int WaitForStableOutput(uint32_t timeoutMs, uint32_t minimumAgeMs) {
  TW_TRACE(167);
  const std::string path = WorkingPath(kResultFile);
  size_t previous = 0;
  for (uint32_t slept = 0, sleep = 100; slept < timeoutMs; sleep *= 2) {
    os::system().Sleep(sleep);
    slept += sleep;
    std::string text;
    ReadText(path, kReadLimit, text);
    os::FindData facts;
    // Stable: the same length twice and nothing written for the minimum age.
    const os::FileTime now = os::system().GetSystemTimeAsFileTime();
    if (!text.empty() && text.size() == previous && FileFacts(path, facts) &&
        now >= facts.ftLastWriteTime + static_cast<os::FileTime>(minimumAgeMs) * 10000)
      return 1;
    previous = text.size();
  }
  return 0;
}

void BeginBcdLog() {
  TW_TRACE(168);
  State().latch = false;
  State().log.clear();
  State().log.reserve(kCommandLogBytes);
  State().logOpen = true;
}

void EndBcdLog() {
  TW_TRACE(169);
  BcdState& s = State();
  if (!s.logOpen) return;
  if (s.log.size() > kCommandLogBytes) s.log.resize(kCommandLogBytes);
  WriteWorkingFile(WorkingPath(kResultFile), s.log.data(), s.log.size());
  s.logOpen = false;
}

const std::string& CommandLog() {
  return State().log;
}

int WriteTemplateStore() {
  TW_TRACE(170);
  return WriteWorkingFile(WorkingPath(kTemporaryStore), resources::kBcdTemplateStore,
                          resources::kBcdTemplateStoreSize);
}

int WriteScriptFile() {
  TW_TRACE(171);
  const std::string& script = State().script;
  return WriteWorkingFile(WorkingPath(kScriptFile), script.data(), script.size());
}

int FindRecoveryFolder(char letter, std::string& guid) {
  TW_TRACE(172);
  std::string root;
  if (letter >= 'A' && letter <= 'Z') {
    root = Drive(letter);
  } else if (letter >= 'a' && letter <= 'z') {
    root = Drive(static_cast<char>(letter - 32));
  } else {
    for (int i = 0; i < volumes::kSlotCount; ++i) {
      const volumes::VolumeEntry* row = volumes::Volumes().slots[i];
      if (row != nullptr && row->driveLetter == letter && letter != 0)
        root = "\\\\?\\Volume{" + volumes::GuidText(row->guid) + "}";
    }
  }
  if (!root.empty()) {
    os::Handle find = os::INVALID_HANDLE_VALUE;
    os::FindData data;
    const std::u16string pattern = os::WideFromAnsi(root + "\\recovery\\" + std::string(8, '?') + "-" + std::string(4, '?') + "-" + std::string(4, '?') + "-" +
                                            std::string(4, '?') + "-" + std::string(12, '?'));
    uint32_t e = os::files().FindFirstFile(pattern.c_str(), find, data);
    while (e == os::ERROR_SUCCESS) {
      std::array<uint8_t, 16> parsed{};
      const std::string name = os::AnsiText(data.cFileName);
      if ((data.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) && name.size() == 36 &&
          volumes::ParseGuid(name, parsed)) {
        os::files().FindClose(find);
        guid = name;
        return 1;
      }
      e = os::files().FindNextFile(find, data);
    }
    if (find != os::INVALID_HANDLE_VALUE) os::files().FindClose(find);
  }
  guid = NewGuidText();
  return 0;
}

void FlushSystemVolume() {
  TW_TRACE(173);
  const char lower = Lower(State().inputs.bootManagerLetter);
  if (lower < 'a' || lower > 'z') return;
  const char letter = static_cast<char>(lower - 32);
  const std::u16string device = os::WideFromAnsi(Format("\\\\.\\%c:", letter));
  os::Handle volume = 0;
  if (os::files().CreateFile(device.c_str(), os::GENERIC_READ | os::GENERIC_WRITE,
                             os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_EXISTING, 0,
                             volume) == os::ERROR_SUCCESS) {
    os::files().FlushFileBuffers(volume);
    os::system().CloseHandle(volume);
  }
  for (int i = 0; i < 2; ++i) {
    if (os::files().CreateFile(device.c_str(), kSynchronize | os::FILE_READ_DATA, os::FILE_SHARE_READ,
                               os::OPEN_EXISTING, 0, volume) == os::ERROR_SUCCESS) {
      os::files().FlushFileBuffers(volume);
      os::system().CloseHandle(volume);
    }
  }
  const int generation = State().inputs.targetGeneration;
  if (generation != 0 && generation < 60) return;
  if (os::files().CreateFile(device.c_str(), os::GENERIC_READ | os::GENERIC_WRITE,
                             os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_EXISTING, 0,
                             volume) != os::ERROR_SUCCESS) {
    return;
  }
  uint32_t returned = 0;
  os::files().DeviceIoControl(volume, kIoctlVolumeOffline, nullptr, 0, nullptr, 0, returned);
  os::system().Sleep(1000);
  os::files().DeviceIoControl(volume, kIoctlVolumeOnline, nullptr, 0, nullptr, 0, returned);
  os::system().CloseHandle(volume);
}

int LocateSystemVolume() {
  TW_TRACE(174);
  volumes::VolumeTable& t = volumes::Volumes();
  if (core::Windows().versionWord < core::VersionWord(6, 0, 0) || AsusBoard()) return 0;
  // No volume holds a store: the re-import cannot point at one.
  std::vector<volumes::VolumeEntry*> candidates;
  if (t.bootVolume != nullptr) candidates.push_back(t.bootVolume);
  for (int i = 0; i < volumes::kLetterSlots; ++i) {
    volumes::VolumeEntry* row = t.slots[i];
    if (row != nullptr && row != t.bootVolume && row->driveLetter >= 'A' && row->driveLetter <= 'Z')
      candidates.push_back(row);
  }
  bool anyStore = false;
  for (const volumes::VolumeEntry* row : candidates) anyStore = anyStore || Exists(Drive(row->driveLetter) + "\\Boot\\BCD");
  if (!anyStore) return 5;

  const std::string exported = WorkingPath(kExportFile), result = WorkingPath(kResultFile);
  DeleteWorkingFile(kResultFile);
  if (core::RunSystemProgram("cmd.exe", "/c @bcdedit.exe /export " + exported + " >" + result, 1) != 0) return 1;
  os::system().Sleep(100);
  if (WaitForStableOutput(15000, 100) == 0) return 2;
  os::system().Sleep(50);
  DeleteWorkingFile(kResultFile);
  const os::FileTime started = os::system().GetSystemTimeAsFileTime();
  if (core::RunSystemProgram("cmd.exe", "/c @bcdedit.exe /import " + exported + " >" + result, 1) != 0) return 3;
  os::system().Sleep(50);
  if (WaitForStableOutput(15000, 100) == 0) return 4;
  os::system().Sleep(50);
  for (volumes::VolumeEntry* row : candidates) {
    os::FindData facts;
    if (!FileFacts(Drive(row->driveLetter) + "\\Boot\\BCD", facts) || facts.ftLastWriteTime <= started) continue;
    if (t.systemVolume != nullptr) t.systemVolume->flags &= ~volumes::kVolSystemVolume;
    row->flags |= volumes::kVolSystemVolume;
    t.systemVolume = row;
    t.systemVolumeSentence = Format(
        "\n    %c: is the \"System Volume\" (whose \\bootmgr file started the system boot).\n", row->driveLetter);
    return 0;
  }
  return 5;
}

int CheckScriptResult(uint32_t timeoutMs) {
  const std::string path = WorkingPath(kResultFile);
  std::string text;
  bool ended = false;
  for (uint32_t waited = 0; !ended; waited += 100) {
    ended = ReadText(path, 1 << 22, text) && text.find(kScriptEndMark) != std::string::npos;
    if (ended || waited >= timeoutMs) break;
    os::system().Sleep(100);
  }
  if (!ended) {
    clone::WriteLogLine(clone::kLogRecord, "*    BCD script did not end: %s\n", path.c_str());
    return 2;
  }
  int failed = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A command not found reads "... is not recognized as an internal or external command" on
    // Windows and "Can't recognize ... as an internal or external command" under Wine.
    if (line.starts_with("An error occurred") || line.starts_with("The boot configuration data store could not") ||
        line.find("is not recognized as") != std::string::npos ||
        line.find(" as an internal or external command") != std::string::npos ||
        line.find("is not a command") != std::string::npos ||
        line.starts_with("The system cannot find")) {
      clone::WriteLogLine(clone::kLogRecord, "*    BCD script: %s\n", line.c_str());
      ++failed;
    }
    start = end + 1;
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace tw::boot

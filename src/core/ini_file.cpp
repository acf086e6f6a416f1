#include "core/ini_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/job_options.h"
#include "core/settings_state.h"
#include "core/trace.h"
#include "platform/platform.h"

namespace tw::core {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kAccessCheck[] = "AccessCheck=0x";
// "AccessCheck=0x%08x\r\n" is 24 bytes; the search window allows for the
// line end being LF only or missing, and a few stray bytes.
constexpr size_t kCheckFarthest = 30;
constexpr size_t kCheckNearest = 23;

struct Scanner {
  std::string text;
  size_t position = 0;
  bool pending = false;
  std::string pendingLine;
  int lineNumber = 0;
};

Scanner& TheScanner() {
  static Scanner scanner;
  return scanner;
}

IniState& State() {
  static IniState state;
  return state;
}

JobVolumesPreparer g_prepareVolumes = nullptr;
IniDebugNote g_debugNote = nullptr;

bool SameName(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::u16string WideFolder(const std::string& text) {
  return os::Utf8ToUtf16(text);
}

// Reads one key of a volume section; false when its value does not read.
bool ReadVolumeKey(const std::string& key, const std::string& value, IniVolume& volume,
                   bool isSource) {
  const char* v = value.c_str();
  if (SameName(key, "Partition")) {
    int disk = 0;
    int partition = 0;
    if (std::sscanf(v, "%d,%d", &disk, &partition) != 2) return false;
    volume.diskNumber = disk;
    volume.partitionNumber = partition;
  } else if (SameName(key, "VolData")) {
    // The older form: the offset counts 512-byte sectors.
    unsigned signature = 0;
    unsigned sectors = 0;
    if (std::sscanf(v, "0x%x,0x%x", &signature, &sectors) != 2) return false;
    volume.diskSignature = signature;
    volume.byteOffset = uint64_t{sectors} * 512;
  } else if (SameName(key, "VolumeData")) {
    unsigned signature = 0;
    uint64_t offset = 0;
    if (std::sscanf(v, "0x%x,0x%" SCNx64, &signature, &offset) != 2) return false;
    volume.diskSignature = signature;
    volume.byteOffset = offset;
  } else if (SameName(key, "VolumeGUID")) {
    char text[49] = {};
    if (std::sscanf(v, "{%48s}", text) != 1) return false;
    VolumeGuid guid;
    if (!ParseVolumeGuid(text, guid)) return false;
    volume.guid = guid;
  } else if (SameName(key, "DriveLetter")) {
    char letter = 0;
    if (std::sscanf(v, "%c:", &letter) != 1) return false;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    // WriteIni writes a blank for a volume without a letter.
    if (letter == ' ') letter = 0;
    volume.driveLetter = letter;
    if (isSource) {
      Selection().sourceLetter = letter;
    } else {
      Selection().targetLetter = letter;
    }
  } else if (SameName(key, "WinDir")) {
    volume.windowsFolder = WideFolder(value);
  } else if (SameName(key, "Profiles")) {
    volume.profilesFolder = WideFolder(value);
  }
  // Other keys of a volume section are left alone.
  return true;
}

enum class Section { None, Source, Destination, Twyndor, Uninstall, Ignored, Unknown };

bool IsSound(uint32_t status) {
  if (status & kIniErrorBits) return false;
  if ((status & kIniTwyndorFound) == 0 || (status & kIniUninstallFound) == 0) return false;
  const bool source = (status & kIniSourceFound) != 0;
  const bool destination = (status & kIniDestinationFound) != 0;
  return source == destination;
}

// Folder names go out as UTF-8, as the byte-order mark of the file says.
std::string FolderText(const std::u16string& wide) {
  return os::Utf16ToUtf8(wide);
}

void AppendVolume(std::string& out, const char* section, const IniVolume& volume) {
  char line[1200];
  std::snprintf(line, sizeof line, "[%s]\r\n", section);
  out += line;
  std::snprintf(line, sizeof line, "Partition=%d,%d\r\n", volume.diskNumber,
                volume.partitionNumber);
  out += line;
  std::snprintf(line, sizeof line, "VolumeData=0x%08x,0x%016" PRIx64 "\r\n",
                volume.diskSignature, volume.byteOffset);
  out += line;
  out += "VolumeGUID={" + FormatVolumeGuid(volume.guid) + "}\r\n";
  std::snprintf(line, sizeof line, "DriveLetter=%c:\r\n",
                volume.driveLetter ? volume.driveLetter : ' ');
  out += line;
  out += "Windir=" + FolderText(volume.windowsFolder) + "\r\n";
  out += "Profiles=" + FolderText(volume.profilesFolder) + "\r\n";
  out += "\r\n";
}

// The running Windows folder split into its drive ("C:") and its name
// ("Windows").
void SplitWindowsFolder(std::u16string& drive, std::u16string& name) {
  std::u16string folder;
  drive.clear();
  name.clear();
  if (os::system().GetWindowsDirectory(folder) != os::ERROR_SUCCESS || folder.size() < 2) return;
  drive = folder.substr(0, 2);
  name = folder.size() > 3 ? folder.substr(3) : std::u16string();
}

bool WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  os::Handle file = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS,
                             os::FILE_ATTRIBUTE_NORMAL, file) != os::ERROR_SUCCESS) {
    return false;
  }
  uint32_t written = 0;
  const uint32_t status = os::files().WriteFile(file, bytes.data(),
                                                static_cast<uint32_t>(bytes.size()), written);
  os::system().CloseHandle(file);
  return status == os::ERROR_SUCCESS && written == bytes.size();
}

}  // namespace

IniState& Ini() {
  return State();
}

void ResetIni() {
  State() = IniState{};
  TheScanner() = Scanner{};
}

void SetJobVolumesPreparer(JobVolumesPreparer prepare) {
  g_prepareVolumes = prepare;
}
void SetIniDebugNote(IniDebugNote note) {
  g_debugNote = note;
}

std::string FormatVolumeGuid(const VolumeGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

bool ParseVolumeGuid(const char* text, VolumeGuid& guid) {
  unsigned d1 = 0;
  unsigned d2 = 0;
  unsigned d3 = 0;
  unsigned d4[8] = {};
  const int read =
      std::sscanf(text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", &d1, &d2, &d3, &d4[0],
                  &d4[1], &d4[2], &d4[3], &d4[4], &d4[5], &d4[6], &d4[7]);
  if (read != 11) return false;
  guid.data1 = d1;
  guid.data2 = static_cast<uint16_t>(d2);
  guid.data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<uint8_t>(d4[i]);
  return true;
}

uint32_t IniChecksum(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// ---------------------------------------------------------------- scanner

size_t LoadIniBytes(bool raw, const std::string& bytes) {
  Scanner& s = TheScanner();
  s = Scanner{};
  const std::string limited = bytes.substr(0, kIniFileLimit);
  if (raw) {
    s.text = limited;
  } else {
    s.text.reserve(limited.size());
    for (size_t i = 0; i < limited.size(); ++i) {
      if (limited[i] == '\r' && i + 1 < limited.size() && limited[i + 1] == '\n') continue;
      s.text += limited[i];
    }
  }
  if (s.text.compare(0, 3, kBom) == 0) s.position = 3;
  return s.text.size();
}

size_t LoadIniText(bool raw, const char16_t* path) {
  TW_TRACE(4);
  TheScanner() = Scanner{};
  os::Handle file = 0;
  if (os::files().CreateFile(path, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING,
                             os::FILE_ATTRIBUTE_NORMAL, file) != os::ERROR_SUCCESS) {
    return 0;
  }
  std::string bytes(kIniFileLimit, '\0');
  size_t total = 0;
  while (total < kIniFileLimit) {
    uint32_t got = 0;
    if (os::files().ReadFile(file, bytes.data() + total,
                             static_cast<uint32_t>(kIniFileLimit - total),
                             got) != os::ERROR_SUCCESS ||
        got == 0) {
      break;
    }
    total += got;
  }
  os::system().CloseHandle(file);
  bytes.resize(total);
  return LoadIniBytes(raw, bytes);
}

const std::string& LoadedIniText() {
  return TheScanner().text;
}
int IniLineNumber() {
  return TheScanner().lineNumber;
}

int NextIniItem(bool stopAtSection, std::string* rawLine, std::string& name,
                std::string& value) {
  TW_TRACE(5);
  Scanner& s = TheScanner();
  for (;;) {
    std::string line;
    if (s.pending) {
      line = s.pendingLine;
    } else {
      if (s.position >= s.text.size()) return 0;
      // A line ends after its line feed, or after 1023 characters as a
      // fixed line buffer would cut it.
      size_t end = s.text.find('\n', s.position);
      end = end == std::string::npos ? s.text.size() : end + 1;
      if (end - s.position > kIniLineLimit) end = s.position + kIniLineLimit;
      line = s.text.substr(s.position, end - s.position);
      s.position = end;
      ++s.lineNumber;
    }
    s.pending = false;
    name.clear();
    value.clear();
    if (rawLine) *rawLine = line;

    // sscanf stops at a zero byte, as the scanned buffer would.
    const char* text = line.c_str();
    char first[33] = {};
    char close = 0;
    char rest[2] = {};
    if (std::sscanf(text, "[%32[ A-Za-z]%c%1s", first, &close, rest) == 2 && close == ']') {
      if (stopAtSection) {
        s.pending = true;
        s.pendingLine = line;
        return 0;
      }
      name = first;
      return 1;
    }
    char key[65] = {};
    char equals = 0;
    char data[97] = {};
    const int items = std::sscanf(text, "%64[!-<>-}]%c%96[ -}]", key, &equals, data);
    if (items >= 2 && equals == '=') {
      name = key;
      if (items == 3) value = data;
      return items;
    }
  }
}

// ---------------------------------------------------------------- reading

std::u16string RunningIniPath() {
  std::u16string folder;
  if (os::system().GetWindowsDirectory(folder) != os::ERROR_SUCCESS) return {};
  return folder + u"\\TWYNDOR.INI";
}

int ReadIni(bool withVolumeData) {
  TW_TRACE(6);
  return ReadIniFile(RunningIniPath().c_str(), withVolumeData);
}

int ReadIniFile(const char16_t* path, bool withVolumeData) {
  IniState& ini = State();
  const size_t size = LoadIniText(true, path);
  if (size < kIniMinimumSize) {
    ini.status = 0;
    ini.errorLine = 0;
    return 0;
  }

  const std::string& text = LoadedIniText();
  ini.status = kIniBadChecksum;
  ini.errorLine = 0;
  for (size_t back = kCheckFarthest; back >= kCheckNearest; --back) {
    const size_t at = size - back;
    if (text.compare(at, sizeof kAccessCheck - 1, kAccessCheck) != 0) continue;
    unsigned stored = 0;
    const std::string number = text.substr(at + sizeof kAccessCheck - 1);
    if (std::sscanf(number.c_str(), "%x", &stored) == 1 &&
        stored == IniChecksum(text.data(), at)) {
      ini.status = 0;
    }
    break;
  }

  Settings().positionX = 10;
  Settings().positionY = 10;

  Section section = Section::None;
  bool noted = false;
  // After each section, the first error seen is pinned to the line it ended on.
  auto noteError = [&](int line) {
    if (!noted && (ini.status & kIniErrorBits)) {
      ini.errorLine = line;
      noted = true;
    }
  };
  std::string name;
  std::string value;
  for (;;) {
    const int item = NextIniItem(false, nullptr, name, value);
    if (item == 0) break;
    if (item == 1) {
      if (section != Section::None) noteError(IniLineNumber() - 1);
      if (SameName(name, "Source")) {
        section = Section::Source;
        ini.status |= kIniSourceFound;
        ini.source = IniVolume{};
      } else if (SameName(name, "Destination")) {
        section = Section::Destination;
        ini.status |= kIniDestinationFound;
        ini.target = IniVolume{};
      } else if (SameName(name, "Twyndor")) {
        section = Section::Twyndor;
        ini.status |= kIniTwyndorFound;
        ini.step = 0;
      } else if (SameName(name, "Uninstall")) {
        section = Section::Uninstall;
        ini.status |= kIniUninstallFound;
      } else if (SameName(name, "VolumeList")) {
        section = Section::Ignored;
      } else {
        section = Section::Unknown;
        ini.status |= kIniUnexpectedItem;
      }
      continue;
    }
    // The checksum line was dealt with above; it ends whichever section is last.
    if (SameName(name, "AccessCheck")) continue;
    switch (section) {
      case Section::Source:
      case Section::Destination:
        if (withVolumeData) {
          const bool isSource = section == Section::Source;
          if (!ReadVolumeKey(name, value, isSource ? ini.source : ini.target, isSource)) {
            ini.status |= kIniBadValue;
          }
        }
        break;
      case Section::Twyndor:
        if (SameName(name, "Step")) {
          int step = 0;
          if (std::sscanf(value.c_str(), "%d", &step) != 1 || step < 0) {
            ini.status |= kIniBadValue;
          } else {
            ini.step = step;
          }
        } else if (SameName(name, "Position")) {
          int x = 10;
          int y = 10;
          if (std::sscanf(value.c_str(), "%d,%d", &x, &y) != 2) {
            x = 10;
            y = 10;
          }
          Settings().positionX = x;
          Settings().positionY = y;
        } else {
          ini.status |= kIniUnexpectedItem;
        }
        break;
      case Section::Uninstall:
        if (SameName(name, "ExecDir")) {
          ini.execDir = value;
        } else if (SameName(name, "ProgDir")) {
          ini.progDir = value;
        } else if (SameName(name, "UserDir")) {
          ini.userDir = value;
        } else {
          ini.status |= kIniUnexpectedItem;
        }
        break;
      case Section::None:
        // A key before any section is as unexpected as an unknown section.
        ini.status |= kIniUnexpectedItem;
        break;
      case Section::Ignored:
      case Section::Unknown:
        break;
    }
  }
  noteError(IniLineNumber());

  if (IsSound(ini.status)) return 0;
  // The uninstall deletes the folders these name: a file that does not hold
  // together must not pass them on, nor may the next WriteIni sign them.
  ini.execDir.clear();
  ini.progDir.clear();
  ini.userDir.clear();
  if (noted) {
    std::printf("\n\a##### TWYNDOR.INI file is corrupt (Line %d). #####\n\n", ini.errorLine);
  } else {
    std::printf("\n\a##### TWYNDOR.INI file missing some items. #####\n\n");
  }
  std::fflush(stdout);
  return 1;
}

// ---------------------------------------------------------------- writing

std::string FormatIniText(int32_t step) {
  const IniState& ini = State();
  std::string out = kBom;
  char line[1200];
  out += "[Twyndor]\r\n";
  std::snprintf(line, sizeof line, "Step=%d\r\nPosition=%d,%d\r\n\r\n", step,
                Settings().positionX, Settings().positionY);
  out += line;
  AppendVolume(out, "Source", ini.source);
  AppendVolume(out, "Destination", ini.target);
  out += "[Uninstall]\r\n";
  out += "ExecDir=" + ini.execDir + "\r\n";
  out += "ProgDir=" + ini.progDir + "\r\n";
  out += "UserDir=" + ini.userDir + "\r\n";
  out += "\r\n";
  std::snprintf(line, sizeof line, "AccessCheck=0x%08x\r\n", IniChecksum(out.data(), out.size()));
  out += line;
  return out;
}

void WriteIni(int32_t step) {
  TW_TRACE(7);
  if (State().anotherCopyRunning) return;
  SaveWindowState();
  if (g_prepareVolumes) g_prepareVolumes();

  std::u16string drive;
  std::u16string folderName;
  SplitWindowsFolder(drive, folderName);
  const char target = State().target.driveLetter;
  struct Copy {
    std::u16string drive;
    int32_t step;
  };
  const Copy copies[2] = {
      {drive, 0},
      {target ? std::u16string{static_cast<char16_t>(target), u':'} : std::u16string(), step},
  };
  for (const Copy& copy : copies) {
    if (copy.drive.empty() || folderName.empty()) continue;
    const std::u16string path = copy.drive + u"\\" + folderName + u"\\twyndor.ini";
    if (!WriteWholeFile(path, FormatIniText(copy.step)) && g_debugNote) {
      g_debugNote((u"Failed to create file: " + path + u"\n").c_str());
    }
  }
}

bool WriteIniCopy(const std::u16string& path, int32_t step) {
  return WriteWholeFile(path, FormatIniText(step));
}

}  // namespace tw::core

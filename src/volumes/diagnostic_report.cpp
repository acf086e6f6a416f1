// The diagnostic report: its buffer, its sections in their order and the
// outside commands (bcdedit, diskpart) whose listings it carries.
#include "volumes/diagnostic_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/job_options.h"
#include "core/outside_commands.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings_state.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "platform/time_convert.h"
#include "volumes/volume_table.h"

namespace tw::volumes {

// ---- The buffer. --------------------------------------------------------------

ReportBuffer::ReportBuffer(size_t initialCapacity) {
  // Starts through Reset, so a failed first allocation leaves an empty buffer that can still grow.
  Reset(initialCapacity);
}

// Drops the old text. When memory is refused, the capacity is 0 and a later Reserve tries again.
void ReportBuffer::Reset(size_t initialCapacity) {
  data_.reset(new (std::nothrow) char[initialCapacity]);
  capacity_ = data_ ? initialCapacity : 0;
  position_ = 0;
}

// Makes sure that room more bytes fit, doubling the capacity until they do. With 1000 bytes of
// capacity, 900 used and 300 wanted, it grows to 2000. On false the text already held is
// unchanged.
bool ReportBuffer::Reserve(size_t room) {
  if (capacity_ - position_ >= room) return true;
  // Starting from at least 1 keeps the doubling from standing still at 0.
  size_t capacity = std::max<size_t>(capacity_, 1);
  while (capacity - position_ < room) {
    // Tested before the doubling, so the capacity neither passes the limit nor overflows.
    if (capacity > limit_ / 2) return false;
    capacity *= 2;
  }
  std::unique_ptr<char[]> larger(new (std::nothrow) char[capacity]);
  if (!larger) return false;
  if (position_ > 0) std::memcpy(larger.get(), data_.get(), position_);
  data_ = std::move(larger);
  capacity_ = capacity;
  return true;
}

// Appends the whole text or nothing; a false result leaves the position where it was.
bool ReportBuffer::Append(std::string_view text) {
  if (!Reserve(text.size())) return false;
  if (!text.empty()) std::memcpy(data_.get() + position_, text.data(), text.size());
  position_ += text.size();
  return true;
}

// Formats twice, first to measure and then to write, so the length of a line is bounded only by
// the buffer. The second pass needs its own copy of the arguments because the first one uses them
// up. A formatting error appends nothing.
bool ReportBuffer::Appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return Append(text);
}

// The one report of the process. DumpRegistryKey and DumpSector write to it directly, while the
// other sections receive it as an argument.
ReportBuffer& Report() {
  static ReportBuffer report;
  return report;
}

namespace {

// Null until SetBootMenuSummarizer is called; the listings then appear without a summary.
BootMenuSummarizer g_summarizer = nullptr;

constexpr char16_t kMountedDevicesKey[] = u"SYSTEM\\MountedDevices";
constexpr size_t kListingLimit = 128000;
constexpr uint32_t kBcdWaitMs = 15000;
constexpr size_t kDiskpartScriptLimit = 4000;

// Each name begins with a backslash because it is appended directly to a volume root that ends
// without one.
constexpr const char* kBootFiles[] = {
    "\\bootmgr",         "\\bootnxt",          "\\ntldr",
    "\\ntdetect.com",    "\\ntbootdd.sys",     "\\bootsect.dos",
    "\\boot.ini",        "\\bootsect.bak",     "\\Boot\\BCD",
    "\\Boot\\bootstat.dat", "\\Boot\\memtest.exe", "\\Boot\\en-us\\bootmgr.exe.mui",
    "\\Boot\\en-us\\memtest.exe.mui", "\\cmdcons\\bootsect.dat"};

std::string Utf8(std::u16string_view text) {
  return os::Utf16ToUtf8(text);
}

std::u16string Wide(std::string_view text) {
  return os::Utf8ToUtf16(text);
}

// The bytes 78 56 34 12 give 0x12345678. The top byte is widened before the shift, since a value
// of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Le64(const uint8_t* p) {
  return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

std::string TimeText(const os::SystemTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return text;
}

// A time that cannot be converted gives zeros in the same 19-character shape, so the columns of
// the file list stay aligned.
std::string LocalTimeText(os::FileTime utc) {
  os::FileTime local = 0;
  os::SystemTime t{};
  if (os::system().FileTimeToLocalFileTime(utc, local) != os::ERROR_SUCCESS ||
      !os::FileTimeToSystemTime(local, t))
    return "0000-00-00 00:00:00";
  return TimeText(t);
}

// "1,234,567".
std::string GroupedNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right so that earlier insertions do not move the later positions: 1234567 gets
  // a comma at 4, then at 1. The signed index ends the loop at once for numbers of up to three
  // digits.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

// The row's drive root: "C:", or the volume GUID path.
std::string RootOf(const VolumeEntry& row) {
  // A row whose letter is a digit gets the GUID path, because only A to Z form a usable drive
  // name. Neither form ends with a backslash; the callers add it.
  if (row.driveLetter >= 'A' && row.driveLetter <= 'Z') return std::string(1, row.driveLetter) + ":";
  return "\\\\?\\Volume{" + GuidText(row.guid) + "}";
}

bool IsFile(const std::string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(Wide(path).c_str(), attributes) == os::ERROR_SUCCESS &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Only the found data is wanted, so the search handle is closed at once. A directory counts as not
// found, although data has then been filled.
bool FindFile(const std::string& path, os::FindData& data) {
  os::Handle find = os::INVALID_HANDLE_VALUE;
  if (os::files().FindFirstFile(Wide(path).c_str(), find, data) != os::ERROR_SUCCESS) return false;
  os::files().FindClose(find);
  return (data.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Returns at most limit bytes. A file that cannot be opened gives an empty text, the same as an
// empty file, and a read error part way keeps what was read so far.
std::string ReadFileText(const std::string& path, size_t limit) {
  os::Handle file = os::INVALID_HANDLE_VALUE;
  // Sharing for writing lets the file be opened while a command may still hold its output open.
  if (os::files().CreateFile(Wide(path).c_str(), os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                             os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL, file) != os::ERROR_SUCCESS)
    return {};
  std::string text(limit, '\0');
  size_t have = 0;
  // One read may deliver less than was asked for, so reading goes on until the limit, an error or
  // the end of the file, where done is 0.
  while (have < limit) {
    uint32_t done = 0;
    if (os::files().ReadFile(file, text.data() + have, static_cast<uint32_t>(std::min<size_t>(limit - have, 65536)),
                             done) != os::ERROR_SUCCESS ||
        done == 0)
      break;
    have += done;
  }
  os::system().CloseHandle(file);
  text.resize(have);
  return text;
}

// A missing file gives 0, which WaitForOutput reads as no output yet.
uint64_t FileSize(const std::string& path) {
  os::FindData data;
  return FindFile(path, data) ? data.nFileSize : 0;
}

// Polls every 100 ms until the output file has content that no longer
// grows, at most timeoutMs.
bool WaitForOutput(const std::string& path, uint32_t timeoutMs) {
  uint64_t previous = 0;
  for (uint32_t waited = 0; waited < timeoutMs; waited += 100) {
    os::system().Sleep(100);
    const uint64_t size = FileSize(path);
    if (size > 0 && size == previous) return true;
    previous = size;
  }
  return false;
}

// A command through the command interpreter; false when it could not start.
bool RunCommand(const std::string& arguments) {
  // The callers redirect output with ">", which the command interpreter carries out, not the
  // program itself. Any result other than 255 counts as started, so whether the command did its
  // work is judged by its output file.
  return core::RunSystemProgram("cmd.exe", arguments, 1) != 255;
}

// The first matching flag decides, so a row with several of them shows the kind tested earliest.
// No row, or none of the flags, gives an empty text that the callers replace with their own.
std::string KindOf(const VolumeEntry* row) {
  if (row == nullptr) return "";
  if (row->flags & kVolWholeDisk) return "(VBR Volume)";
  if (row->flags & kVolDynamic) return "(DYN Volume)";
  if (row->flags & kVolGpt) return "(GPT Volume)";
  if (row->flags & kVolMbr) return "(MBR Volume)";
  return "";
}

// The row a value's name stands for: "\\DosDevices\\X:" or "\\??\\Volume{guid}".
const VolumeEntry* RowOfValueName(std::u16string_view name) {
  const VolumeTable& t = Volumes();
  // The prefix is 12 characters long, so the letter is at 12 and the colon at 13.
  if (name.size() == 14 && name.starts_with(u"\\DosDevices\\") && name[13] == u':') {
    // Lower-casing and then subtracting 32 yields the capital of either case: "c" and "C" both
    // become 67. Other characters fall outside A to Z and are refused before the slot index is
    // formed.
    const char16_t letter = static_cast<char16_t>(os::AsciiLower(name[12]) - 32);
    if (letter < u'A' || letter > u'Z') return nullptr;
    const VolumeEntry* row = t.slots[letter - u'A'];
    return row != nullptr && row->flags != 0 ? row : nullptr;
  }
  std::array<uint8_t, 16> guid{};
  // Eleven characters of prefix, 36 of GUID and the closing brace make 48.
  if (name.size() >= 48 && name.starts_with(u"\\??\\Volume{") && ParseGuid(Utf8(name.substr(11, 36)), guid)) {
    for (int i = 0; i < t.volumeCount; ++i)
      if (t.rows[i].guid == guid) return &t.rows[i];
  }
  return nullptr;
}

// Stops at the first zero character, so of a multi-string value only the first string is returned.
// An odd last byte is ignored.
std::string Utf16Data(const std::vector<uint8_t>& data) {
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    text += c;
  }
  return Utf8(text);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. from must not be empty.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Compares without converting: each ASCII character must be followed by a zero byte, as in
// little-endian UTF-16.
bool StartsWithUtf16(const std::vector<uint8_t>& data, std::string_view ascii) {
  if (data.size() < ascii.size() * 2) return false;
  for (size_t i = 0; i < ascii.size(); ++i)
    if (data[2 * i] != static_cast<uint8_t>(ascii[i]) || data[2 * i + 1] != 0) return false;
  return true;
}

// The name column: the name, with the letter given by its "\\DosDevices\\"
// partner in front.
std::string NameColumn(const MountedValue& value) {
  const std::string name = Utf8(value.name);
  return value.letterText.empty() ? name : value.letterText + "  " + name;
}

std::string HexBytes(const std::vector<uint8_t>& data, size_t count) {
  std::string text;
  char hex[4];
  for (size_t i = 0; i < std::min(count, data.size()); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", data[i]);
    text += hex;
  }
  return text;
}

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// For short lines: the buffer cuts the text after 1023 characters. Text of unknown length goes
// through ReportBuffer::Appendf instead.
std::string Line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// ---- The sections the table gives. ---------------------------------------

void AppendHeader(ReportBuffer& r) {
  const std::string& title = core::Process().programTitle;
  // This marker only changes the heading, which then names the error that led to the report.
  if (Sides().diagErrorMarker == 4321)
    r.Appendf("=========== %-37s ===========================\n\n  Diagnostic system data (due to  Error #4321)\n\n",
              title.c_str());
  else
    r.Appendf("=========== %-37s ===========================\n\n  Diagnostic system data\n\n", title.c_str());
}

// Takes the version numbers from two places. Below 6.2 they are those of GetVersionEx; from 6.2 on
// they come from the version word, because newer Windows answers GetVersionEx according to the
// program's manifest. Platform and service pack are from GetVersionEx in both forms.
void AppendVersions(ReportBuffer& r) {
  const core::RunningWindows& w = core::Windows();
  std::u16string architecture;
  if (os::system().GetEnvironmentVariable(u"PROCESSOR_ARCHITECTURE", architecture) != os::ERROR_SUCCESS)
    architecture.clear();
  r.Appendf(
      "=========== TWYNDOR and OS Version Information ==============================\n"
      "       Product Name and Ver: %s\n"
      "            Invocation Time: %s\n"
      "              System Locale: %s\n"
      "     Processor Architecture: %s\n",
      core::Process().programTitle.c_str(), TimeText(core::Settings().runStart).c_str(), w.localeNameA.c_str(),
      Utf8(architecture).c_str());
  os::OsVersionInfo info;
  os::system().GetVersionEx(info);
  if (w.versionWord < core::VersionWord(6, 2, 0)) {
    r.Appendf(
        "      Windows  MajorVersion: %u\n               MinorVersion: %u\n                BuildNumber: %u\n"
        "                 PlatformId: %u\n                 CSDVersion: %s\n",
        info.majorVersion, info.minorVersion, info.buildNumber, info.platformId, info.csdVersion.c_str());
  } else {
    r.Appendf(
        "  CurrentMajorVersionNumber: %u\n  CurrentMinorVersionNumber: %u\n         CurrentBuildNumber: %u\n"
        "                 PlatformId: %u\n                 CSDVersion: %s\n",
        w.versionWord >> 24, (w.versionWord >> 16) & 0xFF, w.versionWord & 0xFFFF, info.platformId,
        info.csdVersion.c_str());
  }
}

// Writes one line per disk number up to the highest one, each with the lettered volumes on that
// disk that are neither GPT nor RAM disk.
void AppendDisks(ReportBuffer& r) {
  const VolumeTable& t = Volumes();
  r.Append("\n=========== List of Hard Disks =============================================\n");
  bool anyActive = false;
  for (int n = 0; n <= t.highestDiskNumber && n < kDiskCount; ++n) {
    const DiskEntry& disk = Disk(n);
    // The order of the tests decides: a GPT disk is shown as such whatever other flags it carries,
    // and a disk without any of the three is raw.
    const char* style = (disk.flags & kDiskGpt)        ? "(GPT)"
                        : (disk.flags & kDiskBootCode) ? "(VBR)"
                        : (disk.flags & kDiskMbr)      ? "(MBR)"
                                                       : "(RAW)";
    // The signature is the four bytes at offset 440 of a master boot record. It is shown as 0
    // where sector 0 was not read or is not such a record.
    const bool signed_ = (disk.flags & kDiskSector0Read) && !(disk.flags & (kDiskGpt | kDiskBootCode));
    const uint32_t signature = signed_ ? Le32(disk.sector0.data() + 440) : 0;
    std::string line = Line(" Disk %2d  %5s  %-11s    dsig:0x%08x ", n, style,
                            SizeText(uint64_t{disk.sizeMiB} << 20).c_str(), signature);
    // Looping over the partition numbers outside the slots puts the volumes in partition order,
    // whatever their letters.
    for (int partition = 1; partition <= 31; ++partition) {
      for (int s = 0; s < t.slotCount; ++s) {
        const VolumeEntry* row = t.slots[s];
        if (row == nullptr || row->flags == 0 || row->diskNumber != n || row->partitionNumber != partition) continue;
        if (row->flags & (kVolGpt | kVolRamDisk)) continue;
        const char letter = row->driveLetter;
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= '1' && letter <= '9'))) continue;
        const bool active = (row->flags & kVolActive) != 0;
        anyActive |= active;
        line += Line("   %c:%c %-11s ", letter, active ? '+' : ' ', row->sizeText.c_str());
      }
    }
    r.Append(line + "\n");
  }
  // The legend appears only when a plus sign was printed for some disk.
  if (anyActive) r.Append("\n    + denotes the active partition of the disk.\n");
}

// Reads at most 100 values, optionally binary ones only. types, when given, must start empty: it
// grows together with the result, so one index serves both. A key that cannot be opened gives an
// empty list.
std::vector<MountedValue> ReadMountedValues(bool binaryOnly, std::vector<uint32_t>* types) {
  std::vector<MountedValue> values;
  os::HKey key = 0;
  if (os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, kMountedDevicesKey, 0, os::KEY_READ, key) !=
      os::ERROR_SUCCESS)
    return values;
  for (uint32_t index = 0; values.size() < 100; ++index) {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data(4096);
    // Set anew for each value, because the call overwrites it with the length it delivered.
    uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t e = os::registry().RegEnumValue(key, index, name, &type, data.data(), &size);
    if (e == os::ERROR_NO_MORE_ITEMS) break;
    if (e != os::ERROR_SUCCESS) continue;
    // Skipped values do not count towards the 100, as the loop tests the values kept.
    if (binaryOnly && type != os::REG_BINARY) continue;
    data.resize(size);
    values.push_back({name, data, {}});
    if (types) types->push_back(type);
  }
  os::registry().RegCloseKey(key);
  return values;
}

void AppendMountedDevices(ReportBuffer& r) {
  r.Append("\n=========== List of Mounted Devices ========================================\n");
  for (const std::string& line : MountedDeviceLines(ReadMountedValues(true, nullptr))) r.Append(line);
}

void AppendDeviceNames(ReportBuffer& r) {
  const VolumeTable& t = Volumes();
  r.Append("\n=========== List of Device Names ===========================================\n");
  // The outer loop runs over the device numbers, which sorts the list by them without a sort. Rows
  // without a number in this range are left out.
  for (int number = 1; number <= t.highestVolumeDevice; ++number) {
    for (int i = 0; i < t.volumeCount; ++i) {
      const VolumeEntry& row = t.rows[i];
      if (row.volumeDeviceNumber != number) continue;
      r.Appendf("  %-25s  %c:   %-13s Volume{%s}\n", row.deviceName.c_str(), row.driveLetter ? row.driveLetter : ' ',
                row.tagText.c_str(), GuidText(row.guid).c_str());
    }
  }
}

// Writes 16 bytes a line: offset, hexadecimal bytes and characters, with a dot for bytes outside
// 0x20 to 0x7F.
void AppendHexLines(ReportBuffer& r, const uint8_t* bytes, size_t size) {
  for (size_t at = 0; at < size; at += 16) {
    // Tested for each line, so a report that reached its limit ends the dump between two lines.
    if (!r.Reserve(ReportBuffer::kDumpRoom)) return;
    std::string line = Line("%10zx:", at);
    std::string chars;
    for (size_t i = at; i < at + 16; ++i) {
      if (i < size) {
        line += Line(" %02x", bytes[i]);
        chars += bytes[i] >= 0x20 && bytes[i] <= 0x7F ? static_cast<char>(bytes[i]) : '.';
      } else {
        // Blanks for the missing bytes keep the character column aligned: with 20 bytes the second
        // line has 4 values and 12 blanks of three characters.
        line += "   ";
      }
    }
    r.Append(line + "  " + chars + "\n");
  }
}

// Shows the values in registry order and unpaired, unlike AppendMountedDevices. Binary data is
// dumped, strings are printed and other types are left out.
void AppendMountedDump(ReportBuffer& r) {
  r.Append("\n=========== HKLM/SYSTEM/MountedDevices =====================================\n");
  std::vector<uint32_t> types;
  const std::vector<MountedValue> values = ReadMountedValues(false, &types);
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string name = Utf8(values[i].name);
    if (types[i] == os::REG_BINARY) {
      r.Appendf("%50s:\n", name.c_str());
      AppendHexLines(r, values[i].data.data(), values[i].data.size());
    } else if (types[i] == os::REG_SZ || types[i] == os::REG_EXPAND_SZ) {
      r.Appendf("%50s %s\n", name.c_str(), Utf16Data(values[i].data).c_str());
    }
  }
}

// Takes no buffer because DumpSector writes to Report() itself. Nothing is read from a disk here:
// the sectors are the copies held in the volume table, and those not marked as read are passed
// over.
void AppendSectorDumps() {
  const VolumeTable& t = Volumes();
  for (int n = 0; n <= t.highestDiskNumber && n < kDiskCount; ++n) {
    if (!(Disk(n).flags & kDiskSector0Read)) continue;
    DumpSector(Disk(n).sector0.data(), Line(" Disk %d  Sector 0x00000000 ============================", n),
               Line("           (Disk %d   Master boot record (MBR) )\n\n", n));
  }
  for (int s = 0; s < t.slotCount; ++s) {
    const VolumeEntry* row = t.slots[s];
    if (row == nullptr || !(row->flags & kVolBootSectorRead)) continue;
    DumpSector(row->bootSector.data(),
               Line(" %c: Volume{%s} ======", ShownLetter(s), GuidText(row->guid).c_str()),
               Line("           (Boot Sector: %s)\n\n", Utf8(row->label).c_str()));
  }
}

// ---- The boot sections. ------------------------------------------------------

bool IsReportedRow(const VolumeEntry* row) {
  return row != nullptr && (row->flags & kVolQueried) && !(row->flags & (kVolUnformatted | kVolFolder));
}

std::string StoreTitle(const std::string& path) {
  std::string title = "\n\n=========== [" + path + "] ";
  // The two leading line breaks count towards the 81, so the visible title is 79 characters wide.
  // A path too long for that gets no padding.
  if (title.size() < 81) title.append(81 - title.size(), '=');
  return title + "\n";
}

// One volume's store listed by bcdedit; false when the command could not
// be run or its output did not come in time.
bool AppendStoreListing(ReportBuffer& r, const VolumeEntry& row, const std::string& store) {
  const core::ProcessState& p = core::Process();
  // The system volume's store is the one bcdedit opens by default, so it is listed without /store;
  // the others are named by path.
  const bool system = (row.flags & kVolSystemVolume) || &row == Volumes().systemVolume;
  const std::string command = system ? "/c @bcdedit.exe /enum all >" + p.resultFileA
                                     : "/c @bcdedit.exe /store " + store + " /enum all >" + p.resultFileA;
  // An old result file would satisfy WaitForOutput at once and be reported as this volume's
  // listing.
  os::files().DeleteFile(p.resultFile.c_str());
  if (!RunCommand(command) || !WaitForOutput(p.resultFileA, kBcdWaitMs)) return false;
  const std::string listing = ReadFileText(p.resultFileA, kListingLimit);
  // The summary goes in front of the listing it was made from.
  if (!listing.empty() && g_summarizer != nullptr) r.Append(g_summarizer(listing));
  r.Append(listing);
  return true;
}

void AppendBootStores(ReportBuffer& r) {
  const VolumeTable& t = Volumes();
  // After one failed listing no further store is tried, since each attempt could cost another wait
  // of 15 seconds. The boot.ini files need no command and are still copied.
  bool commandsWork = true;
  for (int s = 0; s < t.slotCount; ++s) {
    const VolumeEntry* row = t.slots[s];
    if (!IsReportedRow(row)) continue;
    const std::string root = RootOf(*row);
    const std::string store = root + "\\Boot\\BCD";
    if (commandsWork && IsFile(store)) {
      r.Append(StoreTitle(store));
      commandsWork = AppendStoreListing(r, *row, store);
    }
    const std::string bootIni = root + "\\boot.ini";
    if (IsFile(bootIni)) {
      r.Append(StoreTitle(bootIni));
      r.Append(ReadFileText(bootIni, kListingLimit));
    }
  }
}

// The "FileVersion" text of the version resource, else the text that
// follows a UTF-16 "FileVersion" inside the file.
std::string VersionTextOf(const std::string& path) {
  std::string text;
  if (core::ReadFileVersion(Wide(path).c_str(), text) == 0) return text;
  // Reached only when the version resource could not be read. The search covers the first 4 MiB of
  // the file.
  const std::string bytes = ReadFileText(path, 4 << 20);
  static constexpr char kKey[] = "F\0i\0l\0e\0V\0e\0r\0s\0i\0o\0n\0\0";
  const size_t at = bytes.find(std::string_view(kKey, sizeof kKey - 1));
  if (at == std::string::npos) return {};
  size_t i = at + sizeof kKey - 1;
  while (i + 1 < bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0) i += 2;
  std::u16string version;
  for (; i + 1 < bytes.size() && version.size() < 64; i += 2) {
    const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    if (c == 0) break;
    version += c;
  }
  return Utf8(version);
}

void AppendBootFiles(ReportBuffer& r) {
  const VolumeTable& t = Volumes();
  r.Append("\n\n=========== List of Boot-related files ======================================\n");
  for (int s = 0; s < t.slotCount; ++s) {
    const VolumeEntry* row = t.slots[s];
    if (!IsReportedRow(row)) continue;
    // A code beyond the product table falls back to entry 0, so the index below stays inside it.
    const int code = row->windowsVersionCode < core::kWindowsProductCount ? row->windowsVersionCode : 0;
    r.Appendf("\n %c: {%s}  %-11s %-5s %5s %-34s %s\n", ShownLetter(s), GuidText(row->guid).c_str(),
              row->tagText.c_str(), row->fileSystemName.c_str(), row->sizeText.c_str(),
              core::kWindowsProducts[code].name, Utf8(row->label).c_str());
    // The GUID path is used even for lettered volumes, so that those without a letter are searched
    // in the same way.
    const std::string root = "\\\\?\\Volume{" + GuidText(row->guid) + "}";
    for (const char* name : kBootFiles) {
      os::FindData data;
      // Files that do not exist are left out, so a volume may show its heading line alone.
      if (!FindFile(root + name, data)) continue;
      r.Appendf("   %-30s  %12s bytes  %19s  %s\n", name, GroupedNumber(data.nFileSize).c_str(),
                LocalTimeText(data.ftLastWriteTime).c_str(), VersionTextOf(root + name).c_str());
    }
  }
}

// For two disks the script lists the disks and volumes, selects disk 0 and lists its partitions,
// does the same for disk 1 and exits.
std::string DiskpartScript() {
  std::string script = "list disk\nlist volume\n";
  for (int n = 0; n <= Volumes().highestDiskNumber; ++n) {
    const std::string more = Line("select disk %d\nlist partition\n", n);
    // Stops at a whole disk entry, so a script cut by the limit still ends with complete commands
    // and the exit line.
    if (script.size() + more.size() >= kDiskpartScriptLimit) break;
    script += more;
  }
  return script + "exit\n";
}

// Replaces an existing file. A short write counts as a failure; the handle is closed either way,
// and what was written remains on disk.
bool WriteWholeFile(const std::u16string& path, std::string_view bytes) {
  os::Handle file = os::INVALID_HANDLE_VALUE;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL,
                             file) != os::ERROR_SUCCESS)
    return false;
  uint32_t done = 0;
  const bool written =
      os::files().WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), done) == os::ERROR_SUCCESS &&
      done == bytes.size();
  os::system().CloseHandle(file);
  return written;
}

// Runs diskpart on a temporary script and copies its output. If the script cannot be written or
// too little output arrives, the whole section is left out, heading included.
void AppendDiskpart(ReportBuffer& r) {
  const core::ProcessState& p = core::Process();
  const std::u16string script = Wide(p.diskPartScriptA);
  if (!WriteWholeFile(script, DiskpartScript())) return;
  os::files().DeleteFile(p.resultFile.c_str());
  const bool started = RunCommand("/c @diskpart.exe /s " + p.diskPartScriptA + " >" + p.resultFileA);
  bool arrived = false;
  // Waits up to 400 times 100 ms, about 40 seconds, for more than 500 bytes, so that a few opening
  // lines are not taken for the listing.
  for (int i = 0; started && i < 400 && !arrived; ++i) {
    arrived = FileSize(p.resultFileA) > 500;
    if (!arrived) os::system().Sleep(100);
  }
  // Deleted only after the wait, because diskpart reads the script while it runs.
  os::files().DeleteFile(script.c_str());
  if (!arrived) return;
  // The size check can see the file before its last bytes are in.
  WaitForOutput(p.resultFileA, 2000);
  r.Append("\n=========== DISKPART Analysis ===============================================\n");
  r.Append(ReadFileText(p.resultFileA, kListingLimit));
}

}  // namespace

// ---- Mounted-device lines. -----------------------------------------------------

std::string MountedDeviceLine(const MountedValue& value) {
  const std::vector<uint8_t>& d = value.data;
  const std::string name = NameColumn(value);
  const VolumeEntry* row = RowOfValueName(value.name);
  // Disk signature in the first four bytes, then the partition's start in bytes as a 64-bit
  // number. A start of 1048576 is divided by 512 and shown as sector 0x00000800.
  if (d.size() == 12) {
    return Line("%50s:    (MBR Volume) dsig:0x%08x  sctr:0x%08x\n", name.c_str(), Le32(d.data()),
                static_cast<uint32_t>(Le64(d.data() + 4) / 512));
  }
  // The size is tested first, so the comparison and the copy of the 16 GUID bytes behind the
  // prefix stay inside the data.
  if (d.size() == 24 && std::memcmp(d.data(), "DMIO:ID:", 8) == 0) {
    std::array<uint8_t, 16> guid{};
    std::memcpy(guid.data(), d.data() + 8, 16);
    std::string letter = value.letterText;
    // Without a partner the value may be the drive letter itself; the text behind the 12-character
    // prefix is then the letter with its colon.
    if (letter.empty() && value.name.starts_with(u"\\DosDevices\\")) letter = Utf8(value.name.substr(12));
    return Line("      Volume{%s}: %s (GPT Volume) %s\n", GuidText(guid).c_str(), letter.c_str(), KindOf(row).c_str());
  }
  if (StartsWithUtf16(d, "\\??\\")) {
    std::string text = Utf16Data(d);
    // The two well-known interface GUIDs are replaced by their names for the reader.
    ReplaceAll(text, "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}", "{GUID_DEVINTERFACE_VOLUME}");
    ReplaceAll(text, "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", "{GUID_DEVINTERFACE_DISK}");
    const std::string kind = row ? KindOf(row) : "";
    return Line("%50s:    %12s %s\n", name.c_str(), kind.empty() ? "(xxx Volume)" : kind.c_str(), text.c_str());
  }
  // "_??_" texts, and any other shape, by their first bytes.
  const std::string kind = row ? KindOf(row) : "";
  return Line("%50s:    %12s %s ...\n", name.c_str(), kind.empty() ? "(unexpected)" : kind.c_str(),
              HexBytes(d, 16).c_str());
}

std::vector<std::string> MountedDeviceLines(std::vector<MountedValue> values) {
  std::vector<bool> dropped(values.size(), false);
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i].name.starts_with(u"\\DosDevices\\")) continue;
    for (size_t j = 0; j < values.size(); ++j) {
      if (j == i || !values[j].name.starts_with(u"\\??\\Volume{") || values[j].data != values[i].data) continue;
      values[j].letterText = Utf8(values[i].name.substr(12));
      dropped[i] = true;
      break;
    }
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < values.size(); ++i)
    if (!dropped[i]) lines.push_back(MountedDeviceLine(values[i]));
  // Sorted as text, so the order does not depend on the order in the registry.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// ---- Operations. -----------------------------------------------------------------

void DumpRegistryKey(const char* title, const char16_t* key) {
  TW_TRACE(48);
  ReportBuffer& r = Report();
  r.Append(title);
  os::HKey handle = 0;
  if (os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, key, 0, os::KEY_READ, handle) != os::ERROR_SUCCESS) {
    r.Append("No entries\n");
    return;
  }
  for (uint32_t index = 0; index < 200; ++index) {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data(4096);
    uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t e = os::registry().RegEnumValue(handle, index, name, &type, data.data(), &size);
    if (e == os::ERROR_NO_MORE_ITEMS) break;
    const std::string shown = Utf8(name.substr(0, 4096));
    // A value that cannot be read, for instance one larger than the 4096-byte buffer, is still
    // listed by name.
    if (e != os::ERROR_SUCCESS) {
      r.Appendf("%27s: \n", shown.c_str());
      continue;
    }
    data.resize(size);
    if (type == os::REG_SZ || type == os::REG_EXPAND_SZ || type == os::REG_MULTI_SZ) {
      r.Appendf("%27s: %s\n", shown.c_str(), Utf16Data(data).c_str());
    } else if (type == os::REG_DWORD && size >= 4) {
      const uint32_t number = Le32(data.data());
      if (name == u"InstallDate") {
        os::SystemTime t{};
        // Unix seconds count from 1970 and file times from 1601, so the distance is added before
        // scaling to ticks: 0 becomes 1970-01-01 00:00:00. The sum is made in 64 bits, and the
        // time is shown in UTC.
        const os::FileTime when = (number + static_cast<uint64_t>(os::kUnixEpochSeconds)) * os::kTicksPerSecond;
        os::FileTimeToSystemTime(when, t);
        r.Appendf("%27s: %u (%s)\n", shown.c_str(), number, TimeText(t).c_str());
      } else {
        r.Appendf("%27s: %u\n", shown.c_str(), number);
      }
    } else {
      // Other types, binary ones among them, show their name only.
      r.Appendf("%27s: \n", shown.c_str());
    }
  }
  os::registry().RegCloseKey(handle);
}

// sector must point at kSectorBytes readable bytes. The room is tested first, so a full report
// gets no title without a dump.
void DumpSector(const uint8_t* sector, const std::string& title, const std::string& note) {
  TW_TRACE(49);
  ReportBuffer& r = Report();
  if (!r.Reserve(ReportBuffer::kDumpRoom)) return;
  r.Append("\n===========" + title + "===========\n");
  r.Append(note);
  AppendHexLines(r, sector, kSectorBytes);
  r.Append("\n");
}

// The volume table must have been scanned, since the sections print what the scan left in it. r
// must be Report(): the registry and sector dumps write there directly, and with another buffer
// the sections would be split between the two.
void AppendTableSections(ReportBuffer& r, bool withSectorDumps) {
  AppendHeader(r);
  AppendVersions(r);
  DumpRegistryKey("\n=========== TWYNDOR Installation Data =======================================\n",
                  u"SOFTWARE\\Halvoss\\Twyndor");
  DumpRegistryKey("\n=========== HKLM/SOFTWARE/Microsoft/Windows NT/CurrentVersion ===============\n",
                  u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  DumpRegistryKey("\n=========== HKLM/HARDWARE/DESCRIPTION/System/BIOS ===========================\n",
                  u"HARDWARE\\DESCRIPTION\\System\\BIOS");
  const VolumeTable& t = Volumes();
  r.Append(t.report);
  r.Append(t.numericLetterNote);
  r.Append(t.bootVolumeSentence);
  r.Append(t.systemVolumeSentence);
  AppendDisks(r);
  AppendMountedDevices(r);
  AppendDeviceNames(r);
  AppendMountedDump(r);
  if (withSectorDumps) AppendSectorDumps();
}

// Scans afresh, builds the report in memory and writes it in one go to diagReportFile, which must
// be set beforehand. Returns 0 when the file was written, else 1.
int WriteDiagnosticReport(bool showResult) {
  TW_TRACE(50);
  // Marks the table as out of date before the scan, so the report does not rest on an earlier one.
  SetTableCurrent(false);
  ShowScanAndScan(1);
  ReportBuffer& r = Report();
  // Reset follows the scan, so text put into the shared buffer before this point does not reach
  // the file.
  r.Reset();
  AppendTableSections(r, core::Options().diagMode != 0);
  AppendBootStores(r);
  AppendBootFiles(r);
  AppendDiskpart(r);

  const std::u16string& path = core::Process().diagReportFile;
  if (!WriteWholeFile(path, r.Text())) {
    // A failure is shown even when showResult is false; that argument governs the success message
    // only.
    core::ShowMessageFmt(core::kErrorTitleW, os::MB_ICONERROR, u"Can't open the diagnostic output file  %s        ",
                         path.c_str());
    return 1;
  }
  if (showResult && core::Options().startNow == 0) {
    os::ui().MessageBeep(os::MB_OK);
    core::ShowMessageFmt(u"TWYNDOR:  Diagnostic", os::MB_ICONINFORMATION,
                         u"The system diagnostic file was created at   \n%s  (a text file)\n", path.c_str());
  }
  return 0;
}

int WriteDiagnosticReportStage() {
  const int result = WriteDiagnosticReport(core::Options().diagMode != 0);
  // A /diag run that wrote nothing must not end as if it had.
  if (result != 0 && core::Options().diagMode != 0) {
    core::Process().jobResult = 1;
    core::ReportError(false, 1, u"The diagnostic file could not be written.");
  }
  return result;
}

// The hook's form has no return value. The stage has already recorded and reported a failed /diag
// run, so its result can be dropped here.
void WriteDiagnosticReportHook() {
  WriteDiagnosticReportStage();
}

// A null argument turns the summary off again.
void SetBootMenuSummarizer(BootMenuSummarizer summarizer) {
  g_summarizer = summarizer;
}

}  // namespace tw::volumes

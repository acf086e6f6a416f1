#include "registry/restore_points.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "clone/clean_pass.h"
#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/metadata.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace tw::registry {

namespace {

constexpr uint32_t kNeedsNormal =
    os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_HIDDEN | os::FILE_ATTRIBUTE_SYSTEM;
constexpr size_t kCompareBytes = 16384;
constexpr int kMostNumberedCopies = 999;
constexpr size_t kRestorePointBytes = 128;

RestorePointState g_state;

// Days before each month of a common year.
constexpr int32_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

struct Level {
  const char16_t* extension;
  int32_t (*period)(int32_t);
  int32_t keep;
  const char16_t* next;  // null at the yearly level
};

std::string Narrow(std::u16string_view text) {
  return os::Utf16ToUtf8(text);
}

std::u16string Wide(std::string_view text) {
  return os::Utf8ToUtf16(text);
}

std::u16string DatedName(int32_t date, const char16_t* extension) {
  char text[32];
  std::snprintf(text, sizeof text, "%08d.", date);
  return Wide(text) + extension;
}

bool IsDots(const std::u16string& name) {
  return name == u"." || name == u"..";
}

// A folder name read as "%d.%d.%s" (three fields) or "%d.%s" (two), with the
// extension compared without letter case.
struct PointName {
  int fields = 0;
  int32_t date = 0;
  int32_t number = 0;
  std::u16string extension;
};

PointName ReadPointName(const std::u16string& name) {
  PointName p;
  const std::string text = Narrow(name);
  char rest[260] = {};
  int date = 0;
  int number = 0;
  if (std::sscanf(text.c_str(), "%d.%d.%259s", &date, &number, rest) == 3) {
    p.fields = 3;
  } else if (std::sscanf(text.c_str(), "%d.%259s", &date, rest) == 2) {
    p.fields = 2;
  } else {
    return p;
  }
  p.date = date;
  p.number = number;
  p.extension = Wide(rest);
  return p;
}

std::vector<std::u16string> FolderEntries(const std::u16string& pattern) {
  std::vector<std::u16string> names;
  os::Handle find = 0;
  os::FindData entry;
  if (os::files().FindFirstFile(pattern.c_str(), find, entry) != os::ERROR_SUCCESS) return names;
  do {
    if (!IsDots(entry.cFileName)) names.push_back(entry.cFileName);
  } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
  os::files().FindClose(find);
  return names;
}

bool IsFile(const std::u16string& path) {
  const uint32_t attributes = clone::EntryAttributes(path);
  return attributes != os::INVALID_FILE_ATTRIBUTES && (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The volume of a side: "C:" also for a folder side ("C:\\Data").
std::u16string VolumeRoot(std::u16string root) {
  if (root.size() >= 2 && root[1] == u':') return root.substr(0, 2);
  while (root.size() > 1 && root.back() == u'\\') root.pop_back();
  return root;
}

// A surplus folder moves up to its own date at the next level, replacing a
// folder already there; at the top level it goes.
void RetireSurplus(const std::u16string& archive, const Level& level, int32_t date, const std::u16string& name) {
  const std::u16string path = archive + u"\\" + name;
  if (level.next == nullptr) {
    DeleteRestorePoint(path);
    return;
  }
  const std::u16string upper = archive + u"\\" + DatedName(date, level.next);
  if (clone::EntryAttributes(upper) != os::INVALID_FILE_ATTRIBUTES) DeleteRestorePoint(upper);
  MoveRestorePoint(path, upper);
}

// One level; returns the highest same-day number of today seen.
int32_t ApplyLevel(const std::u16string& archive, const Level& level, int32_t today) {
  struct Kept {
    int32_t date;
    std::u16string name;
  };
  std::map<int32_t, Kept> slots;  // one a period age
  int32_t maxSeq = 0;
  const int32_t now = level.period(today);
  for (const std::u16string& name : FolderEntries(archive + u"\\*." + level.extension)) {
    const PointName p = ReadPointName(name);
    if (p.fields == 0 || !os::EqualsIgnoringAsciiCase(p.extension, level.extension)) continue;
    if (p.fields == 3) {
      if (p.date == today) {
        maxSeq = std::max(maxSeq, p.number);
      } else {
        DeleteRestorePoint(archive + u"\\" + name);
      }
      continue;
    }
    const int32_t age = now - level.period(p.date);
    if (age < 0) continue;
    if (age > level.keep) {
      RetireSurplus(archive, level, p.date, name);
      continue;
    }
    auto slot = slots.find(age);
    if (slot == slots.end()) {
      slots.emplace(age, Kept{p.date, name});
    } else if (slot->second.date > p.date) {
      const Kept later = slot->second;
      slot->second = Kept{p.date, name};
      RetireSurplus(archive, level, later.date, later.name);
    } else {
      RetireSurplus(archive, level, p.date, name);
    }
  }
  return maxSeq;
}

// Today's folder, an earlier one of today first moved to the next number.
void MakeTodaysFolder(const std::u16string& archive, int32_t today, int32_t maxSeq) {
  const std::u16string daily = archive + u"\\" + DatedName(today, u"xcd");
  if (clone::EntryAttributes(daily) != os::INVALID_FILE_ATTRIBUTES) {
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "%08d.%03d.xcd", today, maxSeq + 1);
    MoveRestorePoint(daily, archive + u"\\" + Wide(numbered));
  }
  // It could not be moved away: the job archives into it.
  if (clone::EntryAttributes(daily) != os::INVALID_FILE_ATTRIBUTES) return;
  if (core::EnsureFolder(archive, true) != 0) return;
  os::files().CreateDirectory(daily.c_str());
}

std::string AnsiPath(const std::u16string& path) {
  std::string ansi;
  os::system().WideCharToMultiByte(os::CP_ACP, path, ansi);
  return ansi;
}

// The job's time stamp on a saved data file, once a job has taken one.
void StampSaved(const std::u16string& path) {
  if (clone::StampTime() == 0) return;
  clone::StampFileTime(AnsiPath(path));
}

// Up to limit bytes of the file; false when it cannot be read.
bool ReadHead(const std::u16string& path, size_t limit, std::string& bytes) {
  os::Handle h = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING, 0, h) !=
      os::ERROR_SUCCESS) {
    return false;
  }
  bytes.assign(limit, '\0');
  size_t got = 0;
  bool ok = true;
  while (got < limit) {
    uint32_t read = 0;
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(limit - got, 1u << 20));
    if (os::files().ReadFile(h, bytes.data() + got, chunk, read) != os::ERROR_SUCCESS) {
      ok = false;
      break;
    }
    if (read == 0) break;
    got += read;
  }
  os::system().CloseHandle(h);
  bytes.resize(got);
  return ok;
}

// 0 when the whole data was written.
int WriteWhole(const std::u16string& path, const void* data, size_t size) {
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS && (attributes & kNeedsNormal)) {
    os::files().SetFileAttributes(path.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  }
  os::Handle h = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL, h) !=
      os::ERROR_SUCCESS) {
    return 1;
  }
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    uint32_t written = 0;
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 20));
    if (os::files().WriteFile(h, bytes + done, chunk, written) != os::ERROR_SUCCESS || written == 0) {
      ok = false;
      break;
    }
    done += written;
  }
  os::system().CloseHandle(h);
  return ok ? 0 : 1;
}

std::u16string RunningArchiveFolder() {
  return core::Process().windowsFolder + u"\\" + kArchiveFolderName;
}

void LogArchivedProfileHive(const std::u16string& path, uint32_t error) {
  const std::string shown = clone::LogUtf8(path);
  os::FindData entry;
  clone::FindEntry(path, entry);
  if (error == os::ERROR_SUCCESS) {
    clone::WriteDebugLine("Rgstry-Xfer %s\n", shown.c_str());
    clone::WriteLogLine(clone::kLogCopied, "Rgstry-Xfer %s\n", shown.c_str());
    clone::WriteListingLine(clone::kLogCopied, path, entry, ' ', "cpy-x", "System Registry File");
    return;
  }
  if (error == os::ERROR_DISK_FULL || error == os::ERROR_HANDLE_DISK_FULL) {
    clone::SetFirstError(44, u"Target disk full");
    core::StoreFlag(core::Process().stop, 1);
    clone::WriteDebugLine("Rgstry-Xfer %s\n        ### Registry Transfer Failed (Disk Full)\n", shown.c_str());
    clone::WriteListingLine(clone::kLogRecord, path, entry, '*', "cpy-x",
                            "  ### Registry File Copy Failed (Disk Full) ###");
    return;
  }
  clone::WriteDebugLine("Rgstry-Xfer %s\n        ### Registry Transfer Failed\n", shown.c_str());
  clone::WriteListingLine(clone::kLogRecord, path, entry, '*', "cpy-x",
                          clone::FormatTemp("  ### Copy Failed (errnum:%d) ###", static_cast<int>(error)));
}

std::u16string DisplayText(char16_t letter, const PointName& p) {
  char text[64];
  char suffix[16] = "    ";
  if (p.fields == 3) std::snprintf(suffix, sizeof suffix, ".%03d", p.number % 1000);
  std::snprintf(text, sizeof text, " %c: %04d-%02d-%02d%s ", static_cast<char>(letter), p.date / 10000,
                p.date / 100 % 100, p.date % 100, suffix);
  return Wide(text);
}

int32_t KindOf(const std::u16string& extension) {
  static const std::pair<const char16_t*, int32_t> kinds[] = {
      {u"xcd", kPointDaily}, {u"xcw", kPointWeekly}, {u"xcm", kPointMonthly}, {u"xcy", kPointYearly}};
  for (const auto& [name, kind] : kinds) {
    if (os::EqualsIgnoringAsciiCase(extension, name)) return kind;
  }
  return kPointOther;
}

}  // namespace

RestorePointState& RestorePoints() {
  return g_state;
}

void ResetRestorePoints() {
  g_state = RestorePointState{};
}

int32_t DateNumber(const os::SystemTime& local) {
  return local.wYear * 10000 + local.wMonth * 100 + local.wDay;
}

int32_t TodayDateNumber() {
  if (g_state.today != 0) return g_state.today;
  os::SystemTime start = core::Settings().runStart;
  if (start.wYear == 0) os::system().GetLocalTime(start);
  g_state.today = DateNumber(start);
  return g_state.today;
}

int32_t DayPeriod(int32_t date) {
  const int32_t year = date / 10000;
  const int32_t month = std::clamp(date / 100 % 100, 1, 12);
  const int32_t day = date % 100;
  int32_t days = 365 * (year - 1970);
  for (int32_t y = 1970; y < year; ++y) {
    if (y % 4 == 0) ++days;
  }
  days += kDaysBefore[month - 1] + day - 1;
  if (year % 4 == 0 && month > 2) ++days;
  return days;
}

int32_t WeekPeriod(int32_t date) {
  return (DayPeriod(date) + 4) / 7;
}

int32_t MonthPeriod(int32_t date) {
  return 12 * (date / 10000 - 1970) + date / 100 % 100 - 1;
}

int32_t YearPeriod(int32_t date) {
  return date / 10000 - 1970;
}

void SetRestorePointPlace(const std::u16string& sourceRoot, const std::u16string& targetRoot,
                          const std::u16string& windowsFolder) {
  g_state.sourceRoot = VolumeRoot(sourceRoot);
  g_state.targetRoot = VolumeRoot(targetRoot);
  std::u16string name = windowsFolder.size() >= 2 && windowsFolder[1] == u':' ? windowsFolder.substr(2) : windowsFolder;
  while (!name.empty() && name.front() == u'\\') name.erase(0, 1);
  g_state.windowsName = name;
}

std::u16string ArchiveFolderOf(const std::u16string& root) {
  return root + u"\\" + g_state.windowsName + u"\\" + kArchiveFolderName;
}

std::u16string RestorePointName() {
  return DatedName(TodayDateNumber(), u"xcd");
}

void PrepareRestorePoints() {
  TW_TRACE(146);
  ApplyRetention(ArchiveFolderOf(g_state.sourceRoot), TodayDateNumber(), core::Settings().retention);
}

void ApplyRetention(const std::u16string& archiveFolder, int32_t today, const core::RetentionCounts& counts) {
  const Level levels[4] = {{u"xcd", DayPeriod, counts.days, u"xcw"},
                           {u"xcw", WeekPeriod, counts.weeks, u"xcm"},
                           {u"xcm", MonthPeriod, counts.months, u"xcy"},
                           {u"xcy", YearPeriod, counts.years, nullptr}};
  // Only the daily level has same-day numbers.
  const int32_t maxSeq = ApplyLevel(archiveFolder, levels[0], today);
  for (int i = 1; i < 4; ++i) ApplyLevel(archiveFolder, levels[i], today);
  MakeTodaysFolder(archiveFolder, today, maxSeq);
}

uint32_t ArchiveHiveFile(const std::u16string& savedPath, const std::u16string& relativePath) {
  TW_TRACE(147);
  os::FindData facts;
  if (clone::FindEntry(g_state.sourceRoot + relativePath, facts) != 0) clone::FindEntry(savedPath, facts);
  const std::u16string archived = ArchiveFolderOf(g_state.sourceRoot) + u"\\" + RestorePointName() + relativePath;
  return CopyWithFacts(savedPath, archived, &facts);
}

uint32_t ArchiveProfileHive(const std::u16string& relativePath) {
  TW_TRACE(148);
  const std::u16string onTarget = g_state.targetRoot + u"\\" + relativePath;
  const std::u16string point = u"\\" + RestorePointName() + u"\\" + relativePath;
  const std::u16string inSource = ArchiveFolderOf(g_state.sourceRoot) + point;
  if (!IsFile(onTarget) || IsFile(inSource)) return os::ERROR_SUCCESS;
  CopyWithFacts(onTarget, inSource, nullptr);
  const std::u16string inTarget = ArchiveFolderOf(g_state.targetRoot) + point;
  const uint32_t error = CopyWithFacts(onTarget, inTarget, nullptr);
  LogArchivedProfileHive(inTarget, error);
  return error;
}

uint32_t ArchiveIniFile() {
  TW_TRACE(149);
  const std::u16string ini = g_state.sourceRoot + u"\\" + g_state.windowsName + u"\\twyndor.ini";
  return CopyWithFacts(ini, ArchiveFolderOf(g_state.sourceRoot) + u"\\" + RestorePointName() + u"\\twyndor.ini",
                       nullptr);
}

uint32_t CopyWithFacts(const std::u16string& source, const std::u16string& target, const os::FindData* facts) {
  TW_TRACE(150);
  os::FindData own;
  if (facts == nullptr) {
    if (clone::FindEntry(source, own) != 0) return os::ERROR_PATH_NOT_FOUND;
    facts = &own;
  }
  core::EnsureFolder(target, false);
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(target.c_str(), attributes) == os::ERROR_SUCCESS && (attributes & kNeedsNormal)) {
    os::files().SetFileAttributes(target.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  }
  const uint32_t error = os::files().CopyFileEx(source.c_str(), target.c_str(), nullptr, nullptr, nullptr, 0);
  if (error != os::ERROR_SUCCESS) {
    os::files().DeleteFile(target.c_str());
    return error;
  }
  clone::SetEntryMetadata(target, facts->dwFileAttributes & ~os::FILE_ATTRIBUTE_DIRECTORY, facts->ftCreationTime,
                          facts->ftLastAccessTime, facts->ftLastWriteTime);
  return os::ERROR_SUCCESS;
}

int DeleteRestorePoint(const std::u16string& path) {
  TW_TRACE(151);
  std::u16string folder = path;
  clone::DeleteTree(folder, 0);
  return clone::EntryAttributes(path) == os::INVALID_FILE_ATTRIBUTES ? 0 : 1;
}

uint32_t MoveRestorePoint(const std::u16string& oldPath, const std::u16string& newPath) {
  TW_TRACE(152);
  uint32_t attributes = 0;
  const bool known = os::files().GetFileAttributes(oldPath.c_str(), attributes) == os::ERROR_SUCCESS;
  const uint32_t error = os::files().MoveFileEx(oldPath.c_str(), newPath.c_str(), 0);
  if (error == os::ERROR_SUCCESS && known) os::files().SetFileAttributes(newPath.c_str(), attributes);
  return error;
}

int SaveDataToArchive(const std::u16string& name, const std::u16string& extension, const void* data, size_t size) {
  TW_TRACE(153);
  const std::u16string archive = RunningArchiveFolder();
  const std::string wanted(static_cast<const char*>(data), size);
  // One byte more than the data tells a longer file from an equal one.
  const size_t limit = std::max(kCompareBytes, size + 1);
  int next = 1;
  for (const std::u16string& entry : FolderEntries(archive + u"\\" + name + u".???." + extension)) {
    if (entry.size() < name.size() + 4) continue;
    const std::string digits = Narrow(entry.substr(name.size() + 1, 3));
    int number = 0;
    if (std::sscanf(digits.c_str(), "%3d", &number) != 1 || number >= 1000) continue;
    const std::u16string path = archive + u"\\" + entry;
    std::string held;
    if (ReadHead(path, limit, held) && held == wanted) {
      StampSaved(path);
      next = 0;
      break;
    }
    next = std::max(next, number + 1);
  }
  const std::u16string latest = archive + u"\\" + name + u"." + extension;
  const int result = WriteWhole(latest, data, size);
  if (result == 0) StampSaved(latest);
  if (next != 0 && next <= kMostNumberedCopies) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", next);
    const std::u16string numbered = archive + u"\\" + name + u"." + Wide(number) + u"." + extension;
    if (WriteWhole(numbered, data, size) == 0) StampSaved(numbered);
  }
  return result;
}

void ListRestorePoints() {
  TW_TRACE(154);
  g_state.list.clear();
  const core::ProcessState& p = core::Process();
  char16_t letter = static_cast<char16_t>(core::Selection().sourceLetter);
  if (letter == 0) letter = static_cast<char16_t>(p.windowsDrive);
  const std::u16string tail =
      p.windowsFolder.size() >= 2 && p.windowsFolder[1] == u':' ? p.windowsFolder.substr(1) : p.windowsFolder;
  const std::u16string archive = std::u16string(1, letter) + tail + u"\\" + kArchiveFolderName;
  for (const std::u16string& name : FolderEntries(archive + u"\\*.xc?")) {
    const PointName point = ReadPointName(name);
    if (point.fields == 0) continue;
    g_state.list.push_back(RestorePointEntry{KindOf(point.extension), archive + u"\\" + name, DisplayText(letter, point)});
  }
}

std::string RetentionText(const core::RetentionCounts& counts) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", counts.days, counts.weeks, counts.months, counts.years);
  return text;
}

std::array<std::u16string, 4> ShowRetentionSchedule() {
  TW_TRACE(155);
  const core::RetentionCounts& r = core::Settings().retention;
  const int32_t counts[4] = {r.days, r.weeks, r.months, r.years};
  std::array<std::u16string, 4> fields;
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = Wide(std::to_string(counts[i]));
  return fields;
}

bool ApplyRetentionSchedule(os::Hwnd owner, const std::array<std::u16string, 4>& fields) {
  TW_TRACE(156);
  if (core::AskYesNo(owner, kScheduleQuestionText, kScheduleQuestionTitle, os::MB_ICONINFORMATION) != os::IDYES) {
    return false;
  }
  // A field that is no count is read like a bad field of the stored text.
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].find(u',') == std::u16string::npos) joined += Narrow(fields[i]);
    if (i + 1 < fields.size()) joined += ',';
  }
  core::RetentionCounts& counts = core::Settings().retention;
  core::ParseRetentionSchedule(joined.c_str(), counts);
  const std::string text = RetentionText(counts);
  std::string stored;
  if (core::ReadRegStringA(os::HKEY_LOCAL_MACHINE, core::kProgramKeyA, core::kDefaultRestorePointValue, stored,
                           kRestorePointBytes) != 0 ||
      stored != text) {
    core::WriteRegStringA(core::kProgramKeyA, core::kDefaultRestorePointValue, text);
  }
  return true;
}

}  // namespace tw::registry

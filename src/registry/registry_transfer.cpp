#include "registry/registry_transfer.h"

#include <cstring>

#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "registry/drive_letters.h"
#include "registry/hive_file.h"
#include "volumes/volume_table.h"

namespace tw::registry {

namespace {

using os::EqualsIgnoringAsciiCase;
using os::Utf8ToUtf16;

TransferState g_transfer;
TransferSeams g_seams;

constexpr char16_t kHivelistKey[] = u"SYSTEM\\CurrentControlSet\\Control\\hivelist";
constexpr char16_t kMarkerKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Twyndor";
constexpr char16_t kRunOnceKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char16_t kMemoryKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
constexpr char16_t kDesktopKey[] = u"Control Panel\\Desktop";
constexpr char16_t kProfileListKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr char16_t kMachinePrefix[] = u"\\REGISTRY\\MACHINE\\";
constexpr char16_t kUserPrefix[] = u"\\REGISTRY\\USER\\";
constexpr char16_t kDevicePrefix[] = u"\\Device\\Harddisk";
constexpr uint32_t kHivelistDataBytes = 520;
constexpr size_t kVolumePathStart = 23;  // "\\Device\\HarddiskVolumeN" ends here or later

constexpr const char16_t* kRegistryFiles[] = {
    u"system32\\config\\system",   u"system32\\config\\sam",     u"system32\\config\\security",
    u"system32\\config\\software", u"system32\\config\\default",
};
constexpr const char16_t* kServiceProfileFiles[] = {
    u"ServiceProfiles\\LocalService\\ntuser.dat",
    u"ServiceProfiles\\NetworkService\\ntuser.dat",
};

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool Vista() { return core::Windows().versionWord >= core::VersionWord(6, 0, 0); }

const char16_t* UsrClassFile() {
  return Vista() ? u"AppData\\Local\\Microsoft\\Windows\\UsrClass.dat"
                 : u"Local Settings\\Application Data\\Microsoft\\Windows\\UsrClass.dat";
}

std::u16string TrimmedRoot(std::u16string root) {
  while (root.size() > 2 && root.back() == u'\\') root.pop_back();
  return root;
}

std::u16string SourceRoot() { return TrimmedRoot(volumes::Sides().sourceRoot); }
std::u16string TargetRoot() { return TrimmedRoot(volumes::Sides().targetRoot); }

bool SideIsFolder(const volumes::VolumeEntry* row) {
  return row != nullptr && (row->flags & volumes::kVolFolder) != 0;
}

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A path without its drive part: "C:\\Windows" -> "\\Windows".
std::u16string WithoutDrive(const std::u16string& path) {
  return path.size() >= 2 && path[1] == u':' ? path.substr(2) : path;
}

// The path within its volume of a hivelist data text, from the first
// backslash at or after character 23; empty when there is none.
std::u16string VolumePath(std::u16string_view data) {
  if (data.size() <= kVolumePathStart) return {};
  const size_t slash = data.find(u'\\', kVolumePathStart);
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(data.substr(slash));
}

std::u16string TextOf(const uint8_t* data, uint32_t size) {
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  const size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

std::vector<uint8_t> BytesOf(std::u16string_view text) {
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

std::string Utf8(std::u16string_view text) { return clone::LogUtf8(text); }

bool StopRequested() { return core::LoadFlag(core::Process().stop) != 0; }

// ---- One value of the running registry, as it was before we changed it. --

struct ValueSnapshot {
  bool taken = false;   // read (existing or not); false: unreadable, left alone
  bool existed = false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// ERROR_SUCCESS with the snapshot (a missing value is a snapshot too).
uint32_t TakeValue(os::HKey key, const char16_t* name, uint32_t maxBytes, ValueSnapshot& value) {
  value = ValueSnapshot{};
  value.data.resize(maxBytes);
  uint32_t size = maxBytes;
  const uint32_t e = os::registry().RegQueryValueEx(key, name, &value.type, value.data.data(), &size);
  if (e == os::ERROR_FILE_NOT_FOUND) {
    value.taken = true;
    value.data.clear();
    return os::ERROR_SUCCESS;
  }
  if (e != os::ERROR_SUCCESS) return e;
  value.data.resize(size);
  value.taken = value.existed = true;
  return os::ERROR_SUCCESS;
}

// Puts the value back as it was (deletes it when it was absent). A put-back
// is retried once: our values must not stay in the running registry.
uint32_t PutValueBack(os::HKey key, const char16_t* name, const ValueSnapshot& value) {
  if (!value.taken) return os::ERROR_SUCCESS;
  uint32_t e = os::ERROR_SUCCESS;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (value.existed) {
      e = os::registry().RegSetValueEx(key, name, value.type, value.data.data(),
                                       static_cast<uint32_t>(value.data.size()));
    } else {
      e = os::registry().RegDeleteValue(key, name);
      if (e == os::ERROR_FILE_NOT_FOUND) e = os::ERROR_SUCCESS;
    }
    if (e == os::ERROR_SUCCESS) return e;
  }
  clone::WriteDebugLine("Rgstry-Xfer ### %s not put back (error %u)\n", Utf8(name ? name : u"").c_str(), e);
  return e;
}

uint32_t SetText(os::HKey key, const char16_t* name, std::u16string_view text) {
  const std::vector<uint8_t> bytes = BytesOf(text);
  return os::registry().RegSetValueEx(key, name, os::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Keeps the first failure of a run of steps.
void Keep(uint32_t& result, uint32_t e) {
  if (result == os::ERROR_SUCCESS) result = e;
}

// ---- The temporary values around the saves. -------------------------------

// Paging file on the source letter while the hives are saved.
struct PagingChange {
  os::HKey key = 0;
  ValueSnapshot before;  // taken only when the value was replaced
};

bool PagingOnLetter(const std::vector<uint8_t>& data, char16_t letter) {
  const std::u16string list(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
  size_t at = 0;
  while (at < list.size() && list[at] != 0) {
    if (list[at] == letter) return true;
    const size_t end = list.find(u'\0', at);
    if (end == std::u16string::npos) break;
    at = end + 1;
  }
  return false;
}

uint32_t ReplacePagingFile(char16_t letter, PagingChange& change) {
  uint32_t e = os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, kMemoryKey, 0,
                                           os::KEY_QUERY_VALUE | os::KEY_SET_VALUE, change.key);
  if (e == os::ERROR_FILE_NOT_FOUND) return os::ERROR_SUCCESS;  // nothing to read, nothing changed
  if (e != os::ERROR_SUCCESS) return e;
  ValueSnapshot value;
  e = TakeValue(change.key, u"PagingFiles", 1024, value);
  if (e == os::ERROR_MORE_DATA) return os::ERROR_SUCCESS;  // not ours to read: left alone
  if (e != os::ERROR_SUCCESS) return e;
  if (!value.existed || value.type != os::REG_MULTI_SZ || PagingOnLetter(value.data, letter)) {
    return os::ERROR_SUCCESS;
  }
  // "C:\pagefile.sys 0 0", its terminator and the list's: 21 UTF-16 units.
  std::u16string replacement = u"C:\\pagefile.sys 0 0";
  replacement[0] = letter;
  std::vector<uint8_t> bytes = BytesOf(replacement);
  bytes.push_back(0);
  bytes.push_back(0);
  change.before = value;  // from here on the value is ours to put back
  return os::registry().RegSetValueEx(change.key, u"PagingFiles", os::REG_MULTI_SZ, bytes.data(),
                                      static_cast<uint32_t>(bytes.size()));
}

uint32_t RestorePagingFile(PagingChange& change) {
  uint32_t result = PutValueBack(change.key, u"PagingFiles", change.before);
  if (change.before.taken) Keep(result, os::registry().RegFlushKey(change.key));
  if (change.key != 0) Keep(result, os::registry().RegCloseKey(change.key));
  change = PagingChange{};
  return result;
}

// The wallpaper values while the hives are saved (/wp).
struct WallpaperChange {
  os::HKey key = 0;
  ValueSnapshot wallpaper, tile, style;
};

uint32_t WriteWallpaperBitmap(const std::u16string& path) {
  if (core::EnsureFolder(path, false) != 0) return os::ERROR_PATH_NOT_FOUND;
  os::Handle file = 0;
  uint32_t e = os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS,
                                      os::FILE_ATTRIBUTE_NORMAL, file);
  if (e != os::ERROR_SUCCESS) return e;
  const std::vector<uint8_t> bitmap = WallpaperBitmap();
  uint32_t written = 0;
  e = os::files().WriteFile(file, bitmap.data(), static_cast<uint32_t>(bitmap.size()), written);
  if (e == os::ERROR_SUCCESS && written != bitmap.size()) e = os::ERROR_WRITE_FAULT;
  os::system().CloseHandle(file);
  return e;
}

uint32_t SetTransferWallpaper(WallpaperChange& change) {
  uint32_t e = os::registry().RegCreateKeyEx(os::HKEY_CURRENT_USER, kDesktopKey, 0,
                                             os::KEY_QUERY_VALUE | os::KEY_SET_VALUE, change.key, nullptr);
  if (e != os::ERROR_SUCCESS) return e;
  ValueSnapshot wallpaper, tile, style;
  if ((e = TakeValue(change.key, u"Wallpaper", 520, wallpaper)) != os::ERROR_SUCCESS) return e;
  if ((e = TakeValue(change.key, u"TileWallpaper", 30, tile)) != os::ERROR_SUCCESS) return e;
  if ((e = TakeValue(change.key, u"WallpaperStyle", 30, style)) != os::ERROR_SUCCESS) return e;
  change.wallpaper = wallpaper;
  change.tile = tile;
  change.style = style;
  const std::u16string picture = core::Process().windowsFolder + u"\\Web\\Wallpaper\\Windows\\twyndor.bmp";
  if ((e = SetText(change.key, u"Wallpaper", picture)) != os::ERROR_SUCCESS) return e;
  if ((e = SetText(change.key, u"TileWallpaper", u"1")) != os::ERROR_SUCCESS) return e;
  if ((e = SetText(change.key, u"WallpaperStyle", u"0")) != os::ERROR_SUCCESS) return e;
  if ((e = WriteWallpaperBitmap(TargetRoot() + WithoutDrive(picture))) != os::ERROR_SUCCESS) return e;
  return os::registry().RegFlushKey(change.key);
}

uint32_t RestoreWallpaper(WallpaperChange& change) {
  uint32_t result = PutValueBack(change.key, u"Wallpaper", change.wallpaper);
  Keep(result, PutValueBack(change.key, u"TileWallpaper", change.tile));
  Keep(result, PutValueBack(change.key, u"WallpaperStyle", change.style));
  if (change.key != 0) {
    Keep(result, os::registry().RegFlushKey(change.key));
    Keep(result, os::registry().RegCloseKey(change.key));
  }
  change = WallpaperChange{};
  return result;
}

// The marker key in SYSTEM or the RunOnce value in SOFTWARE, around one save.
struct HiveTrace {
  os::HKey key = 0;
  const char16_t* valueName = nullptr;
  bool keyCreated = false;  // the marker key was not there before
  ValueSnapshot before;
};

uint32_t PlaceTrace(const char16_t* keyPath, const char16_t* valueName, std::u16string_view text, HiveTrace& trace) {
  uint32_t disposition = 0;
  uint32_t e = os::registry().RegCreateKeyEx(os::HKEY_LOCAL_MACHINE, keyPath, 0,
                                             os::KEY_QUERY_VALUE | os::KEY_SET_VALUE, trace.key, &disposition);
  if (e != os::ERROR_SUCCESS) return e;
  trace.keyCreated = disposition == os::REG_CREATED_NEW_KEY;
  trace.valueName = valueName;
  ValueSnapshot before;
  if ((e = TakeValue(trace.key, valueName, 1040, before)) != os::ERROR_SUCCESS) return e;
  trace.before = before;
  if ((e = SetText(trace.key, valueName, text)) != os::ERROR_SUCCESS) return e;
  return os::registry().RegFlushKey(trace.key);
}

uint32_t TakeTraceBack(const char16_t* keyPath, HiveTrace& trace) {
  uint32_t result = os::ERROR_SUCCESS;
  if (trace.key != 0) {
    Keep(result, PutValueBack(trace.key, trace.valueName, trace.before));
    Keep(result, os::registry().RegFlushKey(trace.key));
    Keep(result, os::registry().RegCloseKey(trace.key));
  }
  if (trace.keyCreated) {
    uint32_t e = os::registry().RegDeleteKey(os::HKEY_LOCAL_MACHINE, keyPath);
    if (e != os::ERROR_SUCCESS && e != os::ERROR_FILE_NOT_FOUND) e = os::registry().RegDeleteKey(os::HKEY_LOCAL_MACHINE, keyPath);
    if (e == os::ERROR_FILE_NOT_FOUND) e = os::ERROR_SUCCESS;
    Keep(result, e);
    Keep(result, os::registry().RegFlushKey(os::HKEY_LOCAL_MACHINE));
  }
  trace = HiveTrace{};
  return result;
}

// ---- Log lines. ---------------------------------------------------------------

bool DiskFull(uint32_t e) { return e == os::ERROR_DISK_FULL || e == os::ERROR_HANDLE_DISK_FULL; }

void LogSaved(const std::u16string& keyName, const std::u16string& target) {
  if (core::Options().registryTrace != 0) {
    clone::WriteDebugLine("Rgstry-Xfer %-10s  %s\n", Utf8(keyName).c_str(), Utf8(target).c_str());
  } else {
    clone::WriteDebugLine("Rgstry-Xfer %s\n", Utf8(target).c_str());
  }
  clone::WriteMissingLine(clone::kLogCopied, target, ' ', "reg-x", "  System Registry Transferred");
}

void LogSaveFailed(const std::u16string& target, uint32_t e) {
  if (DiskFull(e)) {
    clone::WriteDebugLine("Rgstry-Xfer %s\n        ### Registry Transfer Failed (Disk Full)\n", Utf8(target).c_str());
    clone::WriteMissingLine(clone::kLogRecord, target, '*', "reg_x", "  ### Registry Transfer Failed (Disk Full) ###");
    clone::SetFirstError(kJobDiskFull, u"Target disk full");
    core::StoreFlag(core::Process().stop, 1);
  } else {
    clone::WriteDebugLine("Rgstry-Xfer %s\n        ### Registry Transfer Failed\n", Utf8(target).c_str());
    clone::WriteMissingLine(clone::kLogRecord, target, '*', "reg_x", "  ### Registry Transfer Failed (2) ###");
  }
}

void LogFileCopy(const std::u16string& target, uint32_t e) {
  if (e == os::ERROR_SUCCESS) {
    clone::WriteDebugLine("Rgstry-Xfer %s\n", Utf8(target).c_str());
    clone::WriteMissingLine(clone::kLogCopied, target, ' ', "reg-x", "  System Registry File Copied");
  } else {
    clone::WriteDebugLine("Rgstry-Xfer %s\n        ### Registry Transfer Failed\n", Utf8(target).c_str());
    clone::WriteMissingLine(clone::kLogRecord, target, '*', "reg_x", "  ### Registry File Copy Failed (1) ###");
  }
}

void AdjustLetters(const std::u16string& systemHive) {
  if (g_seams.adjustDriveLetters == nullptr) {
    clone::WriteDebugLine("Rgstry-dltr Drive letters not adjusted (no adjustment stage)\n");
    return;
  }
  g_transfer.letterAdjustments = g_seams.adjustDriveLetters(systemHive);
  // 0: the exchange failed (its box and the job's registry problem say so).
  g_transfer.lettersAdjusted = g_transfer.letterAdjustments != 0;
  if (core::Options().registryTrace != 0) {
    clone::WriteDebugLine("Rgstry-dltr Drive Letter Adjustments = %d\n", g_transfer.letterAdjustments);
  }
}

void Archive(const std::u16string& saved, const std::u16string& relative) {
  if (g_seams.archiveHiveFile != nullptr) g_seams.archiveHiveFile(saved, relative);
}

// ---- Saving the live hives. -------------------------------------------------

// Which key a hivelist value names; false when it is not saved.
bool HiveKeyOf(std::u16string_view name, os::HKey& root, std::u16string& keyName) {
  if (StartsWithNoCase(name, u"\\REGISTRY\\MACHINE\\BCD")) return false;
  if (StartsWithNoCase(name, kMachinePrefix)) {
    root = os::HKEY_LOCAL_MACHINE;
    keyName = name.substr(std::char_traits<char16_t>::length(kMachinePrefix));
  } else if (StartsWithNoCase(name, kUserPrefix)) {
    root = os::HKEY_USERS;
    keyName = name.substr(std::char_traits<char16_t>::length(kUserPrefix));
  } else {
    return false;
  }
  return !keyName.empty();
}

uint32_t RemoveOldTarget(const std::u16string& target) {
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(target.c_str(), attributes) != os::ERROR_SUCCESS) return os::ERROR_SUCCESS;
  os::files().SetFileAttributes(target.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  return os::files().DeleteFile(target.c_str());
}

uint32_t SaveKey(os::HKey key, const std::u16string& target) {
  if (core::Optional().regSaveKeyExW) {
    return os::registry().RegSaveKeyEx(key, target.c_str(), os::REG_NO_COMPRESSION);
  }
  return os::registry().RegSaveKey(key, target.c_str());
}

std::u16string ProgramName() {
  const std::string& file = core::Process().programFileA;
  const size_t slash = file.find_last_of("\\/");
  return Utf8ToUtf16(slash == std::string::npos ? file : file.substr(slash + 1));
}

// One hive: its traces, the save, the traces taken back. ERROR_SUCCESS or
// the failure (already logged).
uint32_t SaveOneHive(os::HKey root, const std::u16string& keyName, const std::u16string& target) {
  if (core::EnsureFolder(target, false) != 0) {
    LogSaveFailed(target, os::ERROR_PATH_NOT_FOUND);
    return os::ERROR_PATH_NOT_FOUND;
  }
  os::HKey key = 0;
  uint32_t e = os::registry().RegCreateKeyEx(root, keyName.c_str(), os::REG_OPTION_BACKUP_RESTORE,
                                             os::KEY_QUERY_VALUE, key, nullptr);
  if (e != os::ERROR_SUCCESS) {
    LogSaveFailed(target, e);
    return e;
  }
  const bool system = root == os::HKEY_LOCAL_MACHINE && EqualsIgnoringAsciiCase(keyName, u"SYSTEM");
  const bool software = root == os::HKEY_LOCAL_MACHINE && EqualsIgnoringAsciiCase(keyName, u"SOFTWARE");
  const volumes::JobSides& sides = volumes::Sides();
  HiveTrace trace;
  const char16_t* traceKey = system ? kMarkerKey : kRunOnceKey;
  if (system) {
    e = PlaceTrace(kMarkerKey, u"SystemRoot", core::Process().windowsFolder, trace);
  } else if (software) {
    e = PlaceTrace(kRunOnceKey, u"TwyndorRestart",
                   FirstBootCommandText(core::Process().windowsFolder, ProgramName(),
                                        UpperLetter(sides.source.driveLetter),
                                        UpperLetter(sides.target.driveLetter)),
                   trace);
  }
  if (e == os::ERROR_SUCCESS) e = RemoveOldTarget(target);
  if (e == os::ERROR_SUCCESS) e = SaveKey(key, target);
  uint32_t undo = os::ERROR_SUCCESS;
  if (system || software) undo = TakeTraceBack(traceKey, trace);
  Keep(undo, os::registry().RegCloseKey(key));
  if (e != os::ERROR_SUCCESS) {
    LogSaveFailed(target, e);
    return e;
  }
  LogSaved(keyName, target);
  ++g_transfer.hivesSaved;
  // The restore point keeps the table as the running system has it: a
  // restore exchanges the letters for whichever volume it goes to.
  Archive(target, target.substr(TargetRoot().size()));
  if (system) AdjustLetters(target);
  if (undo != os::ERROR_SUCCESS) {
    // The saved copy is good, but our value stayed in the running registry.
    clone::WriteDebugLine("Rgstry-Xfer %s\n        ### Registry Transfer Failed\n", Utf8(target).c_str());
  }
  return undo;
}

uint32_t SaveLiveHives(os::HKey hivelist) {
  const std::u16string targetRoot = TargetRoot();
  std::vector<uint8_t> data(kHivelistDataBytes);
  for (uint32_t index = 0;; ++index) {
    if (StopRequested()) return os::ERROR_CANCELLED;
    std::u16string name;
    uint32_t type = 0, size = kHivelistDataBytes;
    const uint32_t e = os::registry().RegEnumValue(hivelist, index, name, &type, data.data(), &size);
    if (e == os::ERROR_NO_MORE_ITEMS) return os::ERROR_SUCCESS;
    if (g_seams.advanceProgress != nullptr) g_seams.advanceProgress();
    if (e == os::ERROR_MORE_DATA) continue;
    if (e != os::ERROR_SUCCESS) return e;
    const std::u16string text = TextOf(data.data(), size);
    if (size <= 29 || !StartsWithNoCase(text, kDevicePrefix)) continue;
    os::HKey root = 0;
    std::u16string keyName;
    if (!HiveKeyOf(name, root, keyName)) continue;
    const std::u16string inside = VolumePath(text);
    if (inside.empty()) continue;
    if (const uint32_t r = SaveOneHive(root, keyName, targetRoot + inside)) return r;
  }
}

// The relative path of a profile from its ProfileImagePath, or empty.
std::u16string ProfileRelativePath(const std::u16string& image) {
  if (StartsWithNoCase(image, u"%SystemDrive%\\")) return image.substr(14);
  if (image.size() > 3 && image[1] == u':' && image[2] == u'\\') return image.substr(3);
  return {};
}

uint32_t ArchiveProfiles() {
  os::HKey list = 0;
  uint32_t e = os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, kProfileListKey, 0,
                                           os::KEY_ENUMERATE_SUB_KEYS | os::KEY_QUERY_VALUE, list);
  if (e == os::ERROR_FILE_NOT_FOUND) return os::ERROR_SUCCESS;
  if (e != os::ERROR_SUCCESS) return e;
  uint32_t result = os::ERROR_SUCCESS;
  for (uint32_t index = 0;; ++index) {
    std::u16string sid;
    e = os::registry().RegEnumKeyEx(list, index, sid);
    if (e == os::ERROR_NO_MORE_ITEMS) break;
    if (e != os::ERROR_SUCCESS) {
      result = e;
      break;
    }
    if (!sid.starts_with(u"S-1-5-21-")) continue;
    os::HKey profile = 0;
    if ((e = os::registry().RegOpenKeyEx(list, sid.c_str(), 0, os::KEY_QUERY_VALUE, profile)) != os::ERROR_SUCCESS) {
      Keep(result, e);
      continue;
    }
    ValueSnapshot image;
    e = TakeValue(profile, u"ProfileImagePath", 1040, image);
    Keep(result, e);
    Keep(result, os::registry().RegCloseKey(profile));
    if (e != os::ERROR_SUCCESS || !image.existed) continue;
    const std::u16string relative = ProfileRelativePath(TextOf(image.data.data(), static_cast<uint32_t>(image.data.size())));
    if (relative.empty() || g_seams.archiveProfileHive == nullptr) continue;
    g_seams.archiveProfileHive(relative + u"\\ntuser.dat");
    g_seams.archiveProfileHive(relative + u"\\" + UsrClassFile());
  }
  Keep(result, os::registry().RegCloseKey(list));
  return result;
}

void NoteSetUpFailure(const char* what, uint32_t e) {
  clone::WriteDebugLine("Rgstry-Xfer ### %s failed (error %u)\n", what, e);
}

uint32_t TransferLiveRegistry() {
  os::HKey hivelist = 0;
  if (os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, kHivelistKey, 0, os::KEY_QUERY_VALUE, hivelist) !=
      os::ERROR_SUCCESS) {
    return kTransferNoHivelist;
  }
  const char16_t letter = static_cast<char16_t>(UpperLetter(volumes::Sides().source.driveLetter));
  PagingChange paging;
  WallpaperChange wallpaper;
  uint32_t result = ReplacePagingFile(letter, paging);
  if (result != os::ERROR_SUCCESS) NoteSetUpFailure("PagingFiles", result);
  if (result == os::ERROR_SUCCESS && core::Options().wallpaper != 0) {
    result = SetTransferWallpaper(wallpaper);
    if (result != os::ERROR_SUCCESS) NoteSetUpFailure("Wallpaper", result);
    // The bitmap is the first thing written to the target: a full target
    // already shows here.
    if (DiskFull(result)) {
      clone::SetFirstError(kJobDiskFull, u"Target disk full");
      core::StoreFlag(core::Process().stop, 1);
    }
  }
  if (result == os::ERROR_SUCCESS) result = SaveLiveHives(hivelist);
  // Every way out puts our temporary values back.
  uint32_t undo = RestoreWallpaper(wallpaper);
  Keep(undo, RestorePagingFile(paging));
  if (undo != os::ERROR_SUCCESS) NoteSetUpFailure("Putting the running registry back", undo);
  Keep(result, undo);
  if (result == os::ERROR_SUCCESS) result = ArchiveProfiles();
  Keep(result, os::registry().RegCloseKey(hivelist));
  return result;
}

// ---- Copying the hive files of a closed system. --------------------------

uint32_t CopyInto(const std::u16string& source, const std::u16string& target) {
  core::EnsureFolder(target, false);
  const uint32_t e = CopyRegistryFile(source, target, 2);
  if (e == os::ERROR_SUCCESS) ++g_transfer.hivesSaved;
  return e;
}

bool FileThere(const std::u16string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

uint32_t CopyProfileHives() {
  const std::u16string sourceRoot = SourceRoot(), targetRoot = TargetRoot();
  std::u16string profiles = WithoutDrive(core::Process().profilesFolder);
  if (!profiles.empty() && profiles[0] == u'\\') profiles.erase(0, 1);
  const std::u16string folder = sourceRoot + u"\\" + profiles + u"\\";
  os::Handle find = 0;
  os::FindData entry;
  uint32_t e = os::files().FindFirstFile((folder + u"*").c_str(), find, entry);
  if (e == os::ERROR_FILE_NOT_FOUND || e == os::ERROR_PATH_NOT_FOUND) return os::ERROR_SUCCESS;
  if (e != os::ERROR_SUCCESS) return e;
  const bool vista = Vista();
  uint32_t result = os::ERROR_SUCCESS;
  do {
    const std::u16string name = entry.cFileName;
    if ((entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (entry.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) != 0 || name == u"." || name == u"..") {
      continue;
    }
    if (EqualsIgnoringAsciiCase(name, vista ? u"Public" : u"All Users")) continue;
    const bool defaultUser = EqualsIgnoringAsciiCase(name, vista ? u"Default" : u"Default User");
    std::vector<std::u16string> files = {u"ntuser.dat"};
    if (!defaultUser) files.push_back(UsrClassFile());
    for (const std::u16string& file : files) {
      const std::u16string relative = u"\\" + profiles + u"\\" + name + u"\\" + file;
      // A profile folder without the file (never logged on) has nothing to carry.
      if (!FileThere(sourceRoot + relative)) continue;
      const uint32_t r = CopyInto(sourceRoot + relative, targetRoot + relative);
      Keep(result, r);
      if (r == os::ERROR_SUCCESS) Archive(targetRoot + relative, relative);
    }
  } while ((e = os::files().FindNextFile(find, entry)) == os::ERROR_SUCCESS);
  if (e != os::ERROR_NO_MORE_FILES) Keep(result, e);
  os::files().FindClose(find);
  return result;
}

uint32_t TransferRegistryFiles() {
  const std::u16string sourceRoot = SourceRoot(), targetRoot = TargetRoot();
  std::u16string systemRoot;
  const bool marked = ReadMarkerSystemRoot(sourceRoot, systemRoot);
  LoadedHive().CloseHive();
  if (!marked) {
    const core::JobOptions& o = core::Options();
    if (o.nonSystemClone == 0 && o.startNow == 0) {
      core::ShowMessageFmt(u"Twyndor: Warning", os::MB_ICONINFORMATION | os::MB_SETFOREGROUND, u"%s",
                           u"The source volume does not seem to have been      \ncreated as a copy of a whole "
                           u"\"Boot Volume\"\n(where the \"Windows folder\" resides).\n\nThe target volume "
                           u"may not be self-bootable.\n");
    }
    clone::WriteDebugLine("Rgstry-Xfer The source carries no marker: no registry file copied\n");
    return kTransferNoMarker;
  }
  std::u16string windowsName = WithoutDrive(systemRoot);
  if (!windowsName.empty() && windowsName[0] == u'\\') windowsName.erase(0, 1);
  std::vector<const char16_t*> names(std::begin(kRegistryFiles), std::end(kRegistryFiles));
  if (Vista()) names.insert(names.end(), std::begin(kServiceProfileFiles), std::end(kServiceProfileFiles));
  uint32_t result = os::ERROR_SUCCESS;
  bool first = true;
  for (const char16_t* name : names) {
    const std::u16string relative = u"\\" + windowsName + u"\\" + name;
    const uint32_t e = CopyInto(sourceRoot + relative, targetRoot + relative);
    Keep(result, e);
    if (e == os::ERROR_SUCCESS) Archive(targetRoot + relative, relative);
    if (first && e == os::ERROR_SUCCESS) AdjustLetters(targetRoot + relative);
    first = false;
    if (DiskFull(e)) break;  // the rest cannot fit either
  }
  Keep(result, CopyProfileHives());
  return result;
}

}  // namespace

TransferState& Transfer() { return g_transfer; }

void ResetTransfer() { g_transfer = TransferState{}; }

void SetTransferSeams(const TransferSeams& seams) { g_seams = seams; }

void BuildLiveHiveList() {
  TW_TRACE(139);
  g_transfer.liveHives.clear();
  if (SideIsFolder(volumes::Sides().sourceRow)) return;
  os::HKey hivelist = 0;
  if (os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, kHivelistKey, 0, os::KEY_QUERY_VALUE, hivelist) !=
      os::ERROR_SUCCESS) {
    return;
  }
  const std::u16string root = SourceRoot();
  std::vector<uint8_t> data(kHivelistDataBytes);
  for (uint32_t index = 0; g_transfer.liveHives.size() < kMaxLiveHives; ++index) {
    std::u16string name;
    uint32_t type = 0, size = kHivelistDataBytes;
    const uint32_t e = os::registry().RegEnumValue(hivelist, index, name, &type, data.data(), &size);
    if (e == os::ERROR_MORE_DATA) continue;
    if (e != os::ERROR_SUCCESS) break;
    const std::u16string text = TextOf(data.data(), size);
    if (size < 30 || !StartsWithNoCase(text, kDevicePrefix)) continue;
    if (!StartsWithNoCase(name, kMachinePrefix) && !StartsWithNoCase(name, kUserPrefix)) continue;
    const std::u16string inside = VolumePath(text);
    if (!inside.empty()) g_transfer.liveHives.push_back(root + inside);
  }
  os::registry().RegCloseKey(hivelist);
}

bool IsLiveHive(std::u16string_view path) {
  TW_TRACE(140);
  if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
  for (const std::u16string& live : g_transfer.liveHives) {
    if (EqualsIgnoringAsciiCase(path, live)) return true;
  }
  return false;
}

int CheckFolderSource() {
  TW_TRACE(141);
  const volumes::JobSides& sides = volumes::Sides();
  const std::u16string sourceRoot = SourceRoot();
  const std::u16string tail = WithoutDrive(core::Process().windowsFolder);
  if (SideIsFolder(sides.sourceRow)) {
    const std::u16string hive = VolumeHivePath(sourceRoot, u"system");
    if (hive.empty()) {
      core::ShowMessageFmt(u"TWYNDOR  Registry Transfer", os::MB_ICONINFORMATION,
                           u"You have chosen the following folder as the source.\n\n     %s          \n\n"
                           u"This folder does not seem to contain system registry files.        \n"
                           u"For a registry transfer operation, the source must be\n"
                           u"either a whole volume or a folder that was originally\n"
                           u"duplicated from a whole volume.\n",
                           sourceRoot.c_str());
      return 1;
    }
    // "<folder>\\<windows>\\system32\\config\\system": the Windows folder is three levels up.
    std::u16string windows = hive;
    for (int level = 0; level < 3; ++level) windows.resize(windows.find_last_of(u'\\'));
    g_transfer.sourceWindowsFolder = windows;
    g_transfer.targetWindowsFolder = TargetRoot() + windows.substr(sourceRoot.size());
  } else {
    g_transfer.sourceWindowsFolder = sourceRoot + tail;
    g_transfer.targetWindowsFolder = TargetRoot() + tail;
  }
  return 0;
}

uint32_t TransferRegistry() {
  TW_TRACE(142);
  const volumes::JobSides& sides = volumes::Sides();
  g_transfer.lettersAdjusted = false;
  g_transfer.letterAdjustments = 0;
  g_transfer.hivesSaved = 0;
  const bool runningBootVolume = !SideIsFolder(sides.sourceRow) &&
                                 UpperLetter(sides.source.driveLetter) == core::Process().windowsDrive;
  return runningBootVolume ? TransferLiveRegistry() : TransferRegistryFiles();
}

uint32_t CopyRegistryFile(const std::u16string& source, const std::u16string& target, int mode) {
  TW_TRACE(143);
  const uint32_t e = os::files().CopyFileEx(source.c_str(), target.c_str(), nullptr, nullptr, nullptr, 0);
  if (mode == 2) LogFileCopy(target, e);
  return e;
}

void EnsureWow64Folder() {
  TW_TRACE(144);
  const volumes::JobSides& sides = volumes::Sides();
  const int product = sides.source.windowsVersionCode;
  if (product <= 0 || product >= core::kWindowsProductCount || core::kWindowsProducts[product].is64 == 0) return;
  const char source = UpperLetter(sides.source.driveLetter), target = UpperLetter(sides.target.driveLetter);
  if (source < 'A' || source > 'Z' || target < 'A' || target > 'Z') return;
  std::u16string path = u"C:\\Windows\\SysWOW64";
  path[0] = static_cast<char16_t>(source);
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(path.c_str(), attributes) != os::ERROR_SUCCESS ||
      (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return;
  }
  path[0] = static_cast<char16_t>(target);
  if (os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS) return;
  core::EnsureFolder(path, true);
}

bool TargetHoldsWindows() {
  TW_TRACE(145);
  const std::u16string hive = VolumeHivePath(TargetRoot(), u"system");
  if (hive.empty()) return false;
  const bool loaded = LoadedHive().LoadHive(hive) != nullptr;
  LoadedHive().CloseHive();
  return loaded;
}

std::vector<uint8_t> WallpaperBitmap() {
  constexpr uint32_t kWidth = 64, kHeight = 48, kHeader = 54;
  std::vector<uint8_t> bmp(kWallpaperBitmapSize, 0);
  auto put16 = [&](size_t at, uint16_t v) { bmp[at] = v & 0xFF, bmp[at + 1] = v >> 8; };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(2, kWallpaperBitmapSize);
  put32(10, kHeader);
  put32(14, 40);  // BITMAPINFOHEADER
  put32(18, kWidth);
  put32(22, kHeight);
  put16(26, 1);
  put16(28, 24);
  put32(30, 0);   // BI_RGB
  put32(34, kWidth * kHeight * 3);
  put32(38, 2835), put32(42, 2835);  // 72 dpi
  // A deep teal ground with a lighter diagonal band: plainly not the
  // source's own desktop.
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const size_t at = kHeader + (y * kWidth + x) * 3;
      const bool band = (x + y) % 32 < 6;
      bmp[at] = band ? 0xC8 : static_cast<uint8_t>(0x60 + y);      // blue
      bmp[at + 1] = band ? 0xE0 : static_cast<uint8_t>(0x50 + x / 2);  // green
      bmp[at + 2] = band ? 0x90 : 0x10;                              // red
    }
  }
  return bmp;
}

}  // namespace tw::registry

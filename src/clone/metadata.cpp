#include "clone/metadata.h"

#include <vector>

#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "core/settings.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"

namespace tw::clone {

namespace {

constexpr uint32_t kLiftMask = os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_HIDDEN | os::FILE_ATTRIBUTE_SYSTEM;

struct MetadataState {
  std::u16string sourceRoot;
  std::u16string targetRoot;
  uint32_t refused = 0;
  ShortNameState shortNames;
  // SetFileShortNameW answered that it is not there after all.
  bool shortNameCallGone = false;
  os::FileTime stamp = 0;
};

MetadataState& State() {
  static MetadataState state;
  return state;
}

// The path without a long-path prefix, for comparing against the roots.
std::u16string_view Bare(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\UNC\\")) return path.substr(7);
  if (path.starts_with(u"\\\\?\\")) return path.substr(4);
  if (path.starts_with(u"\\\\")) return path.substr(1);
  return path;
}

// path equals root or lies below it (ASCII case ignored).
bool Below(std::u16string_view path, std::u16string_view root) {
  path = Bare(path);
  root = Bare(root);
  while (!root.empty() && root.back() == u'\\') root.remove_suffix(1);
  if (root.empty() || path.size() < root.size()) return false;
  if (!os::EqualsIgnoringAsciiCase(path.substr(0, root.size()), root)) return false;
  return path.size() == root.size() || path[root.size()] == u'\\';
}

std::u16string Terminated(std::u16string_view path) { return std::u16string(path); }

// Opens the entry for changing its times (folders too); 0 when it fails.
os::Handle OpenForTimes(const std::u16string& path) {
  os::Handle h = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_EXISTING,
                             os::FILE_FLAG_BACKUP_SEMANTICS, h) != os::ERROR_SUCCESS)
    return 0;
  return h;
}

std::u16string ParentOf(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash));
}

}  // namespace

void SetWriteRoots(std::u16string_view sourceRoot, std::u16string_view targetRoot) {
  State().sourceRoot = sourceRoot;
  State().targetRoot = targetRoot;
  State().refused = 0;
}

void ClearWriteRoots() {
  State().sourceRoot.clear();
  State().targetRoot.clear();
}

bool MayWrite(std::u16string_view path, WriteKind kind) {
  MetadataState& s = State();
  if (s.targetRoot.empty()) return true;
  // Where the two trees overlap (the validation refuses such a job) the
  // path is the source's: a job never writes into what it reads.
  const bool inTarget = Below(path, s.targetRoot);
  const bool inSource = Below(path, s.sourceRoot);
  if (inTarget && !inSource) return true;
  if (inSource && kind == WriteKind::TimesOnly) return true;
  ++s.refused;
  WriteDebugLine("Refused     %s\n", LogUtf8(DisplayForm(path)).c_str());
  return false;
}

uint32_t RefusedWrites() { return State().refused; }

uint32_t DesiredCompression(CompressionMode mode, uint32_t sourceAttributes, uint32_t targetAttributes,
                            uint32_t parentTargetAttributes) {
  switch (mode) {
    case CompressionMode::BySource:
      return sourceAttributes & os::FILE_ATTRIBUTE_COMPRESSED;
    case CompressionMode::ByTarget: {
      const uint32_t decides = targetAttributes == os::INVALID_FILE_ATTRIBUTES ? parentTargetAttributes : targetAttributes;
      return decides == os::INVALID_FILE_ATTRIBUTES ? 0 : decides & os::FILE_ATTRIBUTE_COMPRESSED;
    }
    case CompressionMode::Uncompress:
      return 0;
    case CompressionMode::Compress:
      return os::FILE_ATTRIBUTE_COMPRESSED;
  }
  return sourceAttributes & os::FILE_ATTRIBUTE_COMPRESSED;
}

void SetFolderCompression(std::u16string_view path, uint32_t attributes) {
  TW_TRACE(108);
  if (!MayWrite(path, WriteKind::Content)) return;
  const std::u16string p = Terminated(path);
  os::Handle h = 0;
  const uint32_t flags = attributes & os::FILE_ATTRIBUTE_DIRECTORY ? os::FILE_FLAG_BACKUP_SEMANTICS : 0;
  if (os::files().CreateFile(p.c_str(), os::GENERIC_READ | os::GENERIC_WRITE, 0, os::OPEN_EXISTING, flags, h) != os::ERROR_SUCCESS)
    return;
  const uint16_t format = attributes & os::FILE_ATTRIBUTE_COMPRESSED ? os::COMPRESSION_FORMAT_DEFAULT : os::COMPRESSION_FORMAT_NONE;
  uint32_t returned = 0;
  os::files().DeviceIoControl(h, os::FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, returned);
  os::system().CloseHandle(h);
}

int SetEntryMetadata(std::u16string_view path, uint32_t attributes, os::FileTime creation, os::FileTime lastAccess,
                     os::FileTime lastWrite, uint32_t current) {
  TW_TRACE(109);
  if (!MayWrite(path, WriteKind::Content)) return 1;
  const std::u16string p = Terminated(path);
  const bool lift = (attributes & kLiftMask) != 0;
  if (lift) os::files().SetFileAttributes(p.c_str(), attributes & ~kLiftMask);
  int result = 1;
  if (const os::Handle h = OpenForTimes(p)) {
    if (os::files().SetFileTime(h, &creation, &lastAccess, &lastWrite) == os::ERROR_SUCCESS) result = 0;
    os::system().CloseHandle(h);
  }
  if (lift || current == os::INVALID_FILE_ATTRIBUTES || current != attributes) os::files().SetFileAttributes(p.c_str(), attributes);
  return result;
}

int SetEntryTimes(std::u16string_view path, uint32_t attributes, std::optional<os::FileTime> creation,
                  std::optional<os::FileTime> lastAccess, std::optional<os::FileTime> lastWrite) {
  TW_TRACE(110);
  if (!MayWrite(path, WriteKind::TimesOnly)) return 1;
  const std::u16string p = Terminated(path);
  const bool lift = (attributes & kLiftMask) != 0 && attributes != os::INVALID_FILE_ATTRIBUTES;
  if (lift) os::files().SetFileAttributes(p.c_str(), attributes & ~kLiftMask);
  int result = 1;
  if (const os::Handle h = OpenForTimes(p)) {
    if (os::files().SetFileTime(h, creation ? &*creation : nullptr, lastAccess ? &*lastAccess : nullptr,
                                lastWrite ? &*lastWrite : nullptr) == os::ERROR_SUCCESS)
      result = 0;
    os::system().CloseHandle(h);
  }
  if (lift) os::files().SetFileAttributes(p.c_str(), attributes);
  return result;
}

void RestoreAccessTime(std::u16string_view sourcePath, const os::FindData& before) {
  TW_TRACE(111);
  os::FindData now;
  if (FindEntry(sourcePath, now) != 0) return;
  if (now.ftLastAccessTime == before.ftLastAccessTime) return;
  SetEntryTimes(sourcePath, now.dwFileAttributes, std::nullopt, before.ftLastAccessTime, std::nullopt);
}

ShortNameState& ShortNames() { return State().shortNames; }

namespace {

// SetFileShortNameW; 305 with 8.3 creation switched off in the registry
// ends the tries for the job.
void AlignByCall(const std::u16string& target, std::u16string_view sourceShortName) {
  os::Handle h = 0;
  if (os::files().CreateFile(target.c_str(), os::GENERIC_WRITE | os::DELETE, 0, os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS,
                             h) != os::ERROR_SUCCESS)
    return;
  const std::u16string name(sourceShortName);
  const uint32_t error = os::files().SetFileShortName(h, name.c_str());
  os::system().CloseHandle(h);
  if (error == os::ERROR_CALL_NOT_IMPLEMENTED) {
    // The call went away under us (a system without it): the rename method
    // takes over from the next entry on.
    State().shortNameCallGone = true;
    return;
  }
  if (error != os::ERROR_SHORT_NAMES_NOT_ENABLED_ON_VOLUME) return;
  uint32_t disable = 0;
  if (core::ReadRegDword("SYSTEM\\CurrentControlSet\\Control\\FileSystem", "NtfsDisable8dot3NameCreation",
                         disable) == 0 &&
      disable != 0)
    State().shortNames.disabled = true;
}

// Renames out and back so that the file system hands out its next free
// short name.
bool RenameOutAndBack(const std::u16string& target, const std::u16string& temp) {
  if (os::files().MoveFileEx(target.c_str(), temp.c_str(), 0) != os::ERROR_SUCCESS) return false;
  os::files().MoveFileEx(temp.c_str(), target.c_str(), 0);
  return true;
}

void AlignByRename(const std::u16string& target, std::u16string_view sourceShortName) {
  ShortNameState& sn = State().shortNames;
  ++sn.attempts;
  const std::u16string folder = ParentOf(target);
  std::u16string temp;
  if (os::files().GetTempFileName(folder.c_str(), u"`", 0, temp) != os::ERROR_SUCCESS) return;
  os::files().DeleteFile(temp.c_str());
  uint32_t taken = 0;
  const std::u16string wanted = folder + u"\\" + std::u16string(sourceShortName);
  if (os::files().GetFileAttributes(wanted.c_str(), taken) == os::ERROR_SUCCESS) return;

  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(target.c_str(), attributes) != os::ERROR_SUCCESS) return;
  if (attributes & kLiftMask) os::files().SetFileAttributes(target.c_str(), attributes & ~kLiftMask);

  std::vector<std::u16string> placeholders;
  bool done = false;
  for (int i = 0; i < 10; ++i) {
    os::FindData now;
    if (FindEntry(target, now) != 0) break;
    if (os::EqualsIgnoringAsciiCase(now.cAlternateFileName, sourceShortName)) {
      done = true;
      break;
    }
    if (now.cAlternateFileName.empty()) break;
    const std::u16string holder = folder + u"\\" + now.cAlternateFileName;
    if (os::files().MoveFileEx(target.c_str(), temp.c_str(), 0) != os::ERROR_SUCCESS) break;
    os::Handle h = 0;
    if (os::files().CreateFile(holder.c_str(), os::GENERIC_WRITE, 0, os::CREATE_NEW, os::FILE_ATTRIBUTE_HIDDEN, h) ==
        os::ERROR_SUCCESS) {
      os::system().CloseHandle(h);
      placeholders.push_back(holder);
    }
    if (os::files().MoveFileEx(temp.c_str(), target.c_str(), 0) != os::ERROR_SUCCESS) break;
  }
  for (auto it = placeholders.rbegin(); it != placeholders.rend(); ++it) {
    os::files().SetFileAttributes(it->c_str(), os::FILE_ATTRIBUTE_NORMAL);
    os::files().DeleteFile(it->c_str());
  }
  if (!done) {
    RenameOutAndBack(target, temp);
    ++sn.failures;
    if (sn.failures > 10 && sn.failures > sn.attempts / 4) sn.givenUp = true;
  }
  if (attributes & kLiftMask) os::files().SetFileAttributes(target.c_str(), attributes);
}

}  // namespace

void AlignShortName(std::u16string_view targetPath, std::u16string_view sourceShortName,
                    std::u16string_view targetShortName) {
  TW_TRACE(112);
  const ShortNameState& sn = State().shortNames;
  if (sn.disabled || sn.givenUp || sourceShortName.empty()) return;
  if (os::EqualsIgnoringAsciiCase(sourceShortName, targetShortName)) return;
  if (!MayWrite(targetPath, WriteKind::Content)) return;
  const std::u16string target(targetPath);
  if (core::Optional().setFileShortNameW && !State().shortNameCallGone) {
    AlignByCall(target, sourceShortName);
    return;
  }
  if (targetShortName.empty()) return;
  AlignByRename(target, sourceShortName);
}

void SetStampTime(os::FileTime utc) { State().stamp = utc; }

os::FileTime StampTime() { return State().stamp; }

int StampFileTime(const std::string& path) {
  TW_TRACE(113);
  std::u16string wide;
  if (os::system().MultiByteToWideChar(os::CP_ACP, path, wide) != os::ERROR_SUCCESS) return 1;
  const os::Handle h = OpenForTimes(wide);
  if (!h) return 1;
  const os::FileTime stamp = State().stamp;
  const bool ok = os::files().SetFileTime(h, nullptr, &stamp, &stamp) == os::ERROR_SUCCESS;
  os::system().CloseHandle(h);
  return ok ? 0 : 1;
}

void ResetMetadataState() {
  State() = MetadataState{};
}

}  // namespace tw::clone

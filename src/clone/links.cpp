#include "clone/links.h"

#include <algorithm>
#include <cstring>

#include "clone/clean_pass.h"
#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/metadata.h"
#include "core/process_state.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"

namespace tw::clone {

namespace {

constexpr uint32_t kShareBoth = os::FILE_SHARE_READ | os::FILE_SHARE_WRITE;
constexpr uint32_t kLinkOpenFlags = os::FILE_FLAG_BACKUP_SEMANTICS | os::FILE_FLAG_OPEN_REPARSE_POINT;
constexpr uint32_t kCompareChunk = 64 * 1024;

bool IsLinkTag(uint32_t tag) { return tag == os::IO_REPARSE_TAG_MOUNT_POINT || tag == os::IO_REPARSE_TAG_SYMLINK; }

bool Stopped() { return core::LoadFlag(core::Process().stop) != 0; }

bool SamePath(std::u16string_view a, std::u16string_view b) { return os::EqualsIgnoringAsciiCase(a, b); }

// The names of the file at path, made full with the path's volume root; at
// most wanted names other than path itself.
std::vector<std::u16string> OtherNames(const std::u16string& path, uint32_t wanted) {
  std::vector<std::u16string> names;
  if (!core::Optional().findFirstFileNameW) return names;
  const std::u16string root(VolumeRoot(path));
  os::Handle find = os::INVALID_HANDLE_VALUE;
  std::u16string name;
  if (os::files().FindFirstFileName(path.c_str(), find, name) != os::ERROR_SUCCESS) return names;
  uint32_t others = 0;
  do {
    std::u16string full = root + name;
    if (SamePath(full, path)) continue;
    names.push_back(std::move(full));
    if (++others >= wanted) break;
  } while (core::Optional().findNextFileNameW && os::files().FindNextFileName(find, name) == os::ERROR_SUCCESS);
  os::files().FindClose(find);
  return names;
}

struct PendingLink {
  std::u16string path;
  bool done = false;
};

// The number of names of the file at path and which file it is; no names
// when it cannot be opened.
struct LinkFacts {
  uint32_t links = 0;
  FileIdentity file;
};

LinkFacts ReadLinkFacts(std::u16string_view path) {
  if (!core::Optional().getFileInformationByHandle) return {};
  const std::u16string p(path);
  os::Handle h = 0;
  if (os::files().CreateFile(p.c_str(), os::GENERIC_READ, kShareBoth, os::OPEN_EXISTING, kLinkOpenFlags, h) !=
      os::ERROR_SUCCESS)
    return {};
  os::FileInformation info;
  const uint32_t e = os::files().GetFileInformationByHandle(h, info);
  os::system().CloseHandle(h);
  if (e != os::ERROR_SUCCESS) return {};
  return {info.nNumberOfLinks, {info.dwVolumeSerialNumber, info.nFileIndex}};
}

// The current target becomes one more name of the copy this job made of the
// same source file, which holds that file's bytes already. False when the
// copy is no longer that file or the name cannot be given (nothing is lost
// then: the caller copies as for a first name).
bool LinkToCopyMade(LinkedCopy& made) {
  WalkState& w = Walk();
  if (ReadLinkFacts(made.target).file != made.file || !MayWrite(w.target, WriteKind::Content)) return false;
  const LinkFacts present = ReadLinkFacts(w.target);
  if (present.links > 0 && present.file == made.file) return true;
  // A file of its own in the name's place goes, as a copy would replace it;
  // one with other names is left to the full way, which sees to them.
  if (present.links > 1) return false;
  if (present.links == 1 && os::files().DeleteFile(w.target.c_str()) != os::ERROR_SUCCESS) return false;
  if (os::files().CreateHardLink(w.target.c_str(), made.target.c_str()) != os::ERROR_SUCCESS) return false;
  if (made.namesLeft > 0) --made.namesLeft;
  return true;
}

// The bytes of two files agree (both readable, same length, same data).
bool SameContent(const std::u16string& a, const std::u16string& b) {
  os::Handle fa = 0, fb = 0;
  if (os::files().CreateFile(a.c_str(), os::GENERIC_READ, kShareBoth, os::OPEN_EXISTING, 0, fa) != os::ERROR_SUCCESS)
    return false;
  if (os::files().CreateFile(b.c_str(), os::GENERIC_READ, kShareBoth, os::OPEN_EXISTING, 0, fb) != os::ERROR_SUCCESS) {
    os::system().CloseHandle(fa);
    return false;
  }
  std::vector<uint8_t> ba(kCompareChunk), bb(kCompareChunk);
  bool same = true;
  for (;;) {
    uint32_t na = 0, nb = 0;
    if (os::files().ReadFile(fa, ba.data(), kCompareChunk, na) != os::ERROR_SUCCESS ||
        os::files().ReadFile(fb, bb.data(), kCompareChunk, nb) != os::ERROR_SUCCESS || na != nb ||
        std::memcmp(ba.data(), bb.data(), na) != 0) {
      same = false;
      break;
    }
    if (na == 0) break;
  }
  os::system().CloseHandle(fa);
  os::system().CloseHandle(fb);
  return same;
}

// A folder's own entry; a volume root ("C:", "\\\\?\\C:") has only its attributes.
bool ReadTreeFolder(std::u16string& path, os::FindData& entry) {
  if (VolumeRoot(path).size() != path.size()) return FindEntry(path, entry) == 0;
  FindEntry(std::u16string_view{}, entry);
  path += u'\\';
  entry.dwFileAttributes = EntryAttributes(path);
  path.pop_back();
  return false;
}

int TreeLevel(std::u16string& source, std::u16string& target, std::span<const std::u16string_view> leftOut = {}) {
  os::FindData folder;
  const bool sourceRead = ReadTreeFolder(source, folder);
  if (Stopped()) {
    SetFirstError(33, u"TWYNDOR operation aborted by user");
    return -1;
  }
  MakeFolderPath(target, true, DisplayOffset(target));
  const size_t sourceTail = source.size();
  const size_t targetTail = target.size();
  source += u"\\*";
  os::Handle find = 0;
  os::FindData entry;
  const uint32_t e = os::files().FindFirstFile(source.c_str(), find, entry);
  source.resize(sourceTail + 1);
  target += u'\\';
  int result = 0;
  bool stopped = false;
  if (e == os::ERROR_SUCCESS) {
    do {
      if (Walk().jobFailed || Stopped()) {
        stopped = true;
        break;
      }
      if (entry.cFileName == u"." || entry.cFileName == u"..") continue;
      if (std::any_of(leftOut.begin(), leftOut.end(),
                      [&](std::u16string_view name) { return SamePath(entry.cFileName, name); }))
        continue;
      source.resize(sourceTail + 1);
      target.resize(targetTail + 1);
      source += entry.cFileName;
      target += entry.cFileName;
      if (entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) {
        // A junction or folder link may lead back up the tree: never followed.
        if (entry.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) continue;
        const int r = TreeLevel(source, target);
        if (r < 0) {
          stopped = true;
          break;
        }
        result |= r;
      } else {
        result |= CopyIfDifferent(target, source, false, false);
      }
    } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
    os::files().FindClose(find);
  }
  source.resize(sourceTail);
  target.resize(targetTail);
  if (sourceRead) {
    SetEntryMetadata(target, folder.dwFileAttributes, folder.ftCreationTime, folder.ftLastAccessTime,
                     folder.ftLastWriteTime);
    // Listing the source folder moved its last access: put it back.
    SetEntryTimes(source, folder.dwFileAttributes, folder.ftCreationTime, folder.ftLastAccessTime,
                  folder.ftLastWriteTime);
  } else if (folder.dwFileAttributes != os::INVALID_FILE_ATTRIBUTES && MayWrite(target, WriteKind::Content)) {
    // A volume root has no times to give.
    os::files().SetFileAttributes(target.c_str(), folder.dwFileAttributes);
  }
  if (stopped) {
    SetFirstError(33, u"TWYNDOR operation aborted by user");
    return -1;
  }
  return result;
}

}  // namespace

std::u16string_view VolumeRoot(std::u16string_view path) {
  size_t start = 0;
  bool unc = false;
  if (path.starts_with(u"\\\\?\\UNC\\")) {
    start = 8;
    unc = true;
  } else if (path.starts_with(u"\\\\?\\")) {
    start = 4;
  } else if (path.starts_with(u"\\\\")) {
    start = 2;
    unc = true;
  }
  if (!unc && start == 4 && path.substr(4).starts_with(u"Volume{")) {
    const size_t end = path.find(u'\\', start);
    return end == std::u16string_view::npos ? path : path.substr(0, end);
  }
  if (!unc) return path.substr(0, std::min(path.size(), start + 2));
  // Server, then share.
  size_t at = path.find(u'\\', start);
  if (at == std::u16string_view::npos) return path;
  at = path.find(u'\\', at + 1);
  return at == std::u16string_view::npos ? path : path.substr(0, at);
}

bool PathBelow(std::u16string_view path, std::u16string_view root) {
  if (path.size() < root.size() || !os::EqualsIgnoringAsciiCase(path.substr(0, root.size()), root)) return false;
  return path.size() == root.size() || path[root.size()] == u'\\';
}

std::vector<uint8_t> ReadReparseData(std::u16string_view path) {
  const std::u16string p(path);
  os::Handle h = 0;
  if (os::files().CreateFile(p.c_str(), os::GENERIC_READ, kShareBoth, os::OPEN_EXISTING, kLinkOpenFlags, h) !=
      os::ERROR_SUCCESS)
    return {};
  std::vector<uint8_t> data(kReparseBufferSize);
  uint32_t got = 0;
  const uint32_t e =
      os::files().DeviceIoControl(h, os::FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), kReparseBufferSize, got);
  os::system().CloseHandle(h);
  if (e != os::ERROR_SUCCESS || got < os::REPARSE_DATA_HEADER_SIZE) return {};
  data.resize(got);
  return data;
}

bool SameLinkText(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const auto text = [](const std::vector<uint8_t>& d) {
    std::u16string t;
    for (size_t i = kLinkTextOffset; i + 1 < d.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
      if (c == 0) break;
      t += c;
    }
    return t;
  };
  return os::EqualsIgnoringAsciiCase(text(a), text(b));
}

void CopyLink(const os::FindData& sourceEntry) {
  TW_TRACE(103);
  WalkState& w = Walk();
  if (!IsLinkTag(sourceEntry.dwReserved0)) return;
  const std::vector<uint8_t> data = ReadReparseData(w.source);
  if (data.empty()) return;

  os::FindData target;
  if (FindEntry(w.target, target) == 0) {
    if (target.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) {
      if ((target.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(target.dwReserved0)) {
        const std::vector<uint8_t> present = ReadReparseData(w.target);
        if (!present.empty() && SameLinkText(data, present)) return;
      }
      // RemoveDirectory takes a link away without touching what it points at.
      DeleteTree(w.target, 4);
    } else {
      DeleteTargetFile(w.target, 4, target, kKeyDeleteAlways);
    }
  }

  if (!MayWrite(w.target, WriteKind::Content) || os::files().CreateDirectory(w.target.c_str()) != os::ERROR_SUCCESS)
    return;
  SetEntryTimes(w.target, 0, sourceEntry.ftCreationTime, sourceEntry.ftLastAccessTime, sourceEntry.ftLastWriteTime);
  os::Handle h = 0;
  if (os::files().CreateFile(w.target.c_str(), os::GENERIC_READ | os::GENERIC_WRITE, kShareBoth, os::OPEN_EXISTING,
                             kLinkOpenFlags, h) != os::ERROR_SUCCESS)
    return;
  uint32_t returned = 0;
  // The data goes unchanged: the link keeps pointing at the same absolute path.
  const uint32_t e = os::files().DeviceIoControl(h, os::FSCTL_SET_REPARSE_POINT, data.data(),
                                                 static_cast<uint32_t>(data.size()), nullptr, 0, returned);
  os::system().CloseHandle(h);
  if (e != os::ERROR_SUCCESS) return;
  os::files().SetFileAttributes(w.target.c_str(),
                                sourceEntry.dwFileAttributes & ~(os::FILE_ATTRIBUTE_DIRECTORY | os::FILE_ATTRIBUTE_REPARSE_POINT));
}

uint32_t LinkCount(std::u16string_view path) {
  TW_TRACE(104);
  return ReadLinkFacts(path).links;
}

uint32_t LinkAwareCopy(FileCopier copy) {
  TW_TRACE(105);
  WalkState& w = Walk();
  const std::u16string& sourceRoot = w.job.sourceRoot;
  const std::u16string& targetRoot = w.job.targetRoot;

  const LinkFacts source = ReadLinkFacts(w.source);
  if (source.links > 1) {
    if (const auto made = w.linkedCopies.find(source.file); made != w.linkedCopies.end()) {
      if (LinkToCopyMade(made->second)) {
        if (made->second.namesLeft == 0) w.linkedCopies.erase(made);
        return os::ERROR_SUCCESS;
      }
      w.linkedCopies.erase(made);
    }
  }

  // The target names the copy must end with, besides its own.
  std::vector<PendingLink> links;
  if (const uint32_t n = source.links; n > 1) {
    for (const std::u16string& name : OtherNames(w.source, n - 1)) {
      if (PathBelow(name, sourceRoot)) links.push_back({targetRoot + name.substr(sourceRoot.size()), false});
    }
  }
  // The old target's other names: kept when wanted, else removed (inside
  // the job's target tree only).
  if (const uint32_t m = LinkCount(w.target); m > 1) {
    for (const std::u16string& name : OtherNames(w.target, m - 1)) {
      const auto wanted = std::find_if(links.begin(), links.end(),
                                       [&](const PendingLink& l) { return SamePath(l.path, name); });
      if (wanted != links.end()) {
        wanted->done = true;
        continue;
      }
      os::FindData entry;
      if (!PathBelow(name, targetRoot) || FindEntry(name, entry) != 0 ||
          (entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY))
        continue;
      if (DeleteTargetFile(name, 4, entry, kKeyDeleteAlways) != 0) continue;
      // The walk may have passed that name already, finding it equal to a
      // source file of its own: it gets that file back as a copy of its own,
      // so the job never ends with a name less than the source has.
      const std::u16string counterpart = sourceRoot + name.substr(targetRoot.size());
      os::FindData own;
      if (FindEntry(counterpart, own) == 0 && !(own.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) &&
          copy(counterpart, name) == os::ERROR_SUCCESS)
        SetEntryMetadata(name, own.dwFileAttributes & ~os::FILE_ATTRIBUTE_COMPRESSED, own.ftCreationTime,
                         own.ftLastAccessTime, own.ftLastWriteTime);
    }
  }

  const uint32_t error = copy(w.source, w.target);

  // Only a copy that is in place can get names, and a name is only given up
  // for a link: where the link cannot be made, the name gets a plain copy
  // again rather than going missing.
  if (error != os::ERROR_SUCCESS || !core::Optional().createHardLinkW) return error;
  uint32_t namesLeft = 0;
  for (const PendingLink& link : links) {
    if (link.done || !MayWrite(link.path, WriteKind::Content)) continue;
    uint32_t linked = os::files().CreateHardLink(link.path.c_str(), w.target.c_str());
    if (linked == os::ERROR_ALREADY_EXISTS) {
      // A file in the name's place makes way for the link.
      os::FindData entry;
      if (FindEntry(link.path, entry) == 0 && !(entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY))
        DeleteTargetFile(link.path, 4, entry, kKeyDeleteAlways);
      linked = os::files().CreateHardLink(link.path.c_str(), w.target.c_str());
    }
    if (linked == os::ERROR_SUCCESS) continue;
    ++namesLeft;
    // Most often the name's folder is not made yet, and a copy could not go
    // there either: the walk gives the name its link when it gets there.
    if (linked != os::ERROR_PATH_NOT_FOUND)
      os::files().CopyFileEx(w.target.c_str(), link.path.c_str(), nullptr, nullptr, nullptr, 0);
  }
  if (namesLeft > 0) {
    if (const LinkFacts copied = ReadLinkFacts(w.target); copied.links > 0)
      w.linkedCopies[source.file] = {w.target, copied.file, namesLeft};
  }
  return error;
}

int CopyIfDifferent(std::u16string_view target, std::u16string_view source, bool reportFailure, bool overwrite) {
  TW_TRACE(106);
  if (SamePath(target, source)) return 0;
  const std::u16string t(target);
  const std::u16string s(source);
  const std::string shownSource = LogUtf8(DisplayForm(s));
  const std::string shownTarget = LogUtf8(DisplayForm(t));
  const auto checked = [&] { WriteDebugLine("CopyFileChk %-30s to %-30s\n", shownSource.c_str(), shownTarget.c_str()); };

  os::FindData present;
  const bool targetFound = FindEntry(t, present) == 0;
  if (!overwrite && targetFound && !(present.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY)) {
    checked();
    return 0;
  }
  os::FindData from;
  FindEntry(s, from);
  if ((from.nFileSize & 0xFFFFFFFFu) == (present.nFileSize & 0xFFFFFFFFu) && SameContent(s, t)) {
    checked();
    return 0;
  }

  uint32_t error = os::ERROR_ACCESS_DENIED;
  if (MayWrite(t, WriteKind::Content)) {
    if (targetFound) os::files().SetFileAttributes(t.c_str(), os::FILE_ATTRIBUTE_NORMAL);
    const size_t slash = t.rfind(u'\\');
    if (slash != std::u16string::npos && slash > DisplayOffset(t)) {
      std::u16string folder = t.substr(0, slash);
      MakeFolderPath(folder, true, DisplayOffset(folder));
    }
    error = os::files().CopyFileEx(s.c_str(), t.c_str(), nullptr, nullptr, nullptr, 0);
  }
  if (error != os::ERROR_SUCCESS) {
    if (reportFailure) {
      checked();
      WriteDebugLine("        ### Failed  CopyFileChk %s to %s\n", shownSource.c_str(), shownTarget.c_str());
    }
    return 1;
  }
  checked();
  return 0;
}

int CopyTreeIfDifferent(std::u16string_view sourceFolder, std::u16string_view targetFolder,
                        std::span<const std::u16string_view> leftOutAtTop) {
  TW_TRACE(107);
  std::u16string source(sourceFolder);
  std::u16string target(targetFolder);
  while (source.size() > VolumeRoot(source).size() && source.back() == u'\\') source.pop_back();
  while (target.size() > VolumeRoot(target).size() && target.back() == u'\\') target.pop_back();
  return TreeLevel(source, target, leftOutAtTop);
}

}  // namespace tw::clone

#include "platform/host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/host/file_xattrs.h"
#include "platform/host/host_devices.h"
#include "platform/host/host_temporaries.h"
#include "platform/host/shell_link.h"
#include "platform/text.h"
#include "platform/time_convert.h"

namespace tw::os::host {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kReadAccess = FILE_READ_DATA | 0x20 /* FILE_EXECUTE */;
constexpr uint32_t kWriteAccess = FILE_WRITE_DATA | 0x4 /* FILE_APPEND_DATA */;

// GENERIC_* rights as the file object's specific rights.
uint32_t MapAccess(uint32_t access) {
  uint32_t mapped = access & 0x0FFFFFFF;
  if (access & GENERIC_READ) mapped |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | 0x8 /* EA */;
  if (access & GENERIC_WRITE) mapped |= FILE_WRITE_DATA | 0x4 | FILE_WRITE_ATTRIBUTES | 0x10;
  if (access & GENERIC_EXECUTE) mapped |= 0x20 | FILE_READ_ATTRIBUTES;
  if (access & GENERIC_ALL) mapped |= 0x1FF | DELETE;
  return mapped;
}

uint32_t ErrnoToWin32(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case EINVAL: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Case-insensitive * and ? matching as FindFirstFile does for long names.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}


bool ValidComponent(std::u16string_view name, bool allowWildcards) {
  for (char16_t c : name) {
    if (c < 32) return false;
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'|': return false;
      case u'*': case u'?': if (!allowWildcards) return false; break;
      default: break;
    }
  }
  return true;
}

std::string Narrow(std::u16string_view s) { return Utf16ToUtf8(s); }

FileTime NowFileTime() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

struct OpenKey {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator<(const OpenKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct OpenRecord {
  uint32_t access = 0;
  uint32_t share = 0;
};

// Whether a new open (access, share) may coexist with an existing one.
bool Compatible(const OpenRecord& existing, uint32_t access, uint32_t share) {
  const auto needs = [](uint32_t a, uint32_t s) {
    return ((a & kReadAccess) && !(s & FILE_SHARE_READ)) || ((a & kWriteAccess) && !(s & FILE_SHARE_WRITE)) ||
           ((a & DELETE) && !(s & FILE_SHARE_DELETE));
  };
  return !needs(access, existing.share) && !needs(existing.access, share);
}

}  // namespace

namespace {

// Changes that can make a folder's name resolve to another host folder
// (removing or renaming) in any HostFiles of the process; each cache drops
// what it learnt before the latest one.
std::atomic<uint64_t> gFolderChanges{0};

void FolderNamesChanged() { gFolderChanges.fetch_add(1, std::memory_order_acq_rel); }

// Windows folder names already resolved to host folders, so that a path
// into a known folder costs one lookup of its last name instead of a walk
// from the volume root. Only folders reached without a symbolic link are
// kept. A host folder that has gone since (changed outside this process)
// is noticed at use, forgotten, and walked again.
class FolderCache {
 public:
  // key: the volume's host folder and the folder's names as given.
  bool Find(const std::string& key, std::string& host) {
    std::lock_guard lock(mutex_);
    Refresh();
    const auto it = folders_.find(key);
    if (it == folders_.end()) return false;
    host = it->second;
    return true;
  }
  void Remember(const std::string& key, const std::string& host, uint64_t changesBefore) {
    std::lock_guard lock(mutex_);
    Refresh();
    if (changesBefore != seen_) return;  // a change came between the walk and now
    if (folders_.size() >= kMost) folders_.clear();
    folders_[key] = host;
  }
  void Forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    folders_.erase(key);
  }
  static uint64_t Changes() { return gFolderChanges.load(std::memory_order_acquire); }

 private:
  void Refresh() {
    const uint64_t now = Changes();
    if (now != seen_) {
      folders_.clear();
      seen_ = now;
    }
  }
  // Enough for the folders a walk has open at once and their neighbours.
  static constexpr size_t kMost = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> folders_;
  uint64_t seen_ = Changes();
};

// What tells a host folder's state: which folder it is and when its names
// (or its own facts) last changed.
struct FolderStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec changed {};
  bool operator==(const FolderStamp& o) const {
    return dev == o.dev && ino == o.ino && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

bool ReadFolderStamp(const std::string& folder, FolderStamp& stamp) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.changed = st.st_ctim;
  return true;
}

// A host name with its ASCII letters in lower case.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The names of host folders without regard to ASCII case, so that a name
// given in another case than stored costs one look-up instead of a listing
// of its whole folder. The process's own creates, renames and deletes keep
// an index true (BeginChange/EndChange around each); a change from outside
// moves the folder's change time, and a folder whose time differs from the
// one its index was taken at is listed afresh, as is one that changed while
// it was being listed.
//
// Where the file system's times are coarse, a change from outside within
// the same clock tick as the folder's last change can leave that time as it
// was. An index is therefore settled only when listed kSettled after the
// folder's last change; one that is not (a new listing of a busy folder, or
// any index after a change of ours) is listed again once the time since its
// last listing has grown to kRelistFactor times what that listing took, so
// a doubt costs a bounded share of the time and the folder's size stays
// linear.
class FolderNames {
 public:
  // The entry of folder named name without regard to ASCII case; listed:
  // the folder could be read.
  // known: the folder's stat when the caller has just taken it.
  bool Find(const fs::path& folder, std::string_view name, fs::path& found, bool& listed,
            const struct stat* known = nullptr) {
    std::lock_guard lock(mutex_);
    listed = false;
    Index* index = Current(folder.native(), known);
    if (index == nullptr) return false;
    listed = true;
    const auto it = index->names.find(FoldedName(name));
    if (it == index->names.end() || it->second.empty()) return false;
    found = folder / it->second.front();
    return true;
  }

  // One change of a name in a folder by this process, from before it is
  // made to after: the index learns it only when it was true before.
  NameChange BeginChange(const fs::path& entry) {
    std::lock_guard lock(mutex_);
    NameChange change{entry.parent_path().native(), entry.filename().native(), {}, false};
    const auto it = folders_.find(change.folder);
    if (it == folders_.end()) return change;
    FolderStamp now;
    change.current = ReadFolderStamp(change.folder, now) && now == it->second.stamp;
    if (!change.current) Drop(it);
    return change;
  }
  // added: the name is there now (and change.replaced, when given, has
  // gone: a rename within the folder); otherwise it has gone.
  void EndChange(const NameChange& change, bool added) {
    std::lock_guard lock(mutex_);
    const auto it = folders_.find(change.folder);
    if (it == folders_.end()) return;
    FolderStamp now;
    if (!change.current || !ReadFolderStamp(change.folder, now)) {
      Drop(it);
      return;
    }
    Index& index = it->second;
    index.stamp = now;
    index.settled = false;
    if (!added) {
      Forget(index, change.name);
      return;
    }
    Learn(index, change.name);
    if (!change.replaced.empty() && change.replaced != change.name) Forget(index, change.replaced);
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Index {
    FolderStamp stamp;
    std::unordered_map<std::string, std::vector<std::string>> names;  // folded -> as stored
    size_t count = 0;
    bool settled = false;
    Clock::time_point listedAt;
    Clock::duration listing{};  // what the listing took
  };

  // The folder's index, listed afresh when it is missing or out of date;
  // null when the folder cannot be read.
  Index* Current(const std::string& folder, const struct stat* known) {
    FolderStamp now;
    if (known != nullptr) now = FolderStamp{known->st_dev, known->st_ino, known->st_ctim};
    if (known == nullptr && !ReadFolderStamp(folder, now)) {
      if (const auto it = folders_.find(folder); it != folders_.end()) Drop(it);
      return nullptr;
    }
    if (const auto it = folders_.find(folder); it != folders_.end()) {
      const Index& known = it->second;
      if (known.stamp == now && (known.settled || Clock::now() - known.listedAt < kRelistFactor * known.listing))
        return &it->second;
      Drop(it);
    }
    Index index;
    index.listedAt = Clock::now();
    // A listing is taken as true only when the folder did not change while
    // it was read; else it is read again, and after a few tries kept for
    // this answer only (its stamp matches nothing, so the next one lists).
    bool steady = false;
    for (int attempt = 0; attempt < 3 && !steady; ++attempt) {
      index.names.clear();
      index.count = 0;
      DIR* d = ::opendir(folder.c_str());
      if (!d) return nullptr;
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        index.names[FoldedName(e->d_name)].emplace_back(e->d_name);
        ++index.count;
      }
      ::closedir(d);
      FolderStamp after;
      if (!ReadFolderStamp(folder, after)) return nullptr;
      steady = after == now;
      now = after;
    }
    index.stamp = steady ? now : FolderStamp{};
    index.listing = Clock::now() - index.listedAt;
    struct timespec clock {};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    const int64_t age = (clock.tv_sec - now.changed.tv_sec) * 1'000'000'000 + (clock.tv_nsec - now.changed.tv_nsec);
    index.settled = steady && age >= kSettled;
    if (folders_.size() >= kMostFolders || total_ + index.count > kMostNames) {
      folders_.clear();
      total_ = 0;
    }
    total_ += index.count;
    return &folders_.insert_or_assign(folder, std::move(index)).first->second;
  }

  void Learn(Index& index, const std::string& name) {
    std::vector<std::string>& names = index.names[FoldedName(name)];
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(name);
    ++index.count;
    ++total_;
  }
  void Forget(Index& index, const std::string& name) {
    const auto it = index.names.find(FoldedName(name));
    if (it == index.names.end()) return;
    const auto same = std::find(it->second.begin(), it->second.end(), name);
    if (same == it->second.end()) return;
    it->second.erase(same);
    --index.count;
    --total_;
    if (it->second.empty()) index.names.erase(it);
  }

  void Drop(std::unordered_map<std::string, Index>::iterator it) {
    total_ -= std::min(total_, it->second.count);
    folders_.erase(it);
  }

  static constexpr int64_t kSettled = 50'000'000;  // 50 ms, well above a clock tick
  static constexpr int kRelistFactor = 16;
  // Enough for the folders a walk works in at once, and for the biggest.
  static constexpr size_t kMostFolders = 1024;
  static constexpr size_t kMostNames = 2'000'000;
  std::mutex mutex_;
  std::unordered_map<std::string, Index> folders_;
  size_t total_ = 0;
};

}  // namespace

// Shared with the file objects, which unregister themselves when their
// handle closes (through System::CloseHandle), possibly after HostFiles.
struct FilesState {
  std::mutex mutex;
  std::multimap<OpenKey, const OpenRecord*> opens;
  // Volume or share root -> bytes in use.
  std::map<std::string, uint64_t> used;
  std::u16string currentDirectory;
  std::atomic<uint32_t> tempCounter{0};
  FolderCache folders;
  FolderNames names;

  bool MayOpen(const OpenKey& key, uint32_t access, uint32_t share) {
    const auto [first, last] = opens.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (!Compatible(*it->second, access, share)) return false;
    }
    return true;
  }
};

namespace {

class FileObject : public HostObject {
  std::shared_ptr<FilesState> state_;

 public:
  enum class Kind { File, Directory, Device };
  FileObject(std::shared_ptr<FilesState> state, Kind kind, int fd, fs::path host, OpenKey key,
             uint32_t access, uint32_t share)
      : state_(std::move(state)), kind_(kind), fd_(fd), host_(std::move(host)), key_(key) {
    record_.access = access;
    record_.share = share;
    if (kind_ != Kind::Device) {
      std::lock_guard lock(state_->mutex);
      state_->opens.emplace(key_, &record_);
    }
  }
  ~FileObject() override {
    if (kind_ != Kind::Device) {
      std::lock_guard lock(state_->mutex);
      const auto [first, last] = state_->opens.equal_range(key_);
      for (auto it = first; it != last; ++it) {
        if (it->second == &record_) {
          state_->opens.erase(it);
          break;
        }
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }

  Kind kind_;
  int fd_;
  fs::path host_;
  OpenKey key_;
  OpenRecord record_;
  // fd_ is open on the entry at host_ itself, not on what a symbolic link
  // there points to: calls on the entry may then go by the descriptor.
  bool fdIsEntry = false;
  std::mutex mutex;
  uint64_t position = 0;
  // Volume and share accounting (files only).
  std::string spaceKey;
  fs::path spaceRoot;
  uint64_t capacity = 0;
  // Device region of its image.
  uint64_t deviceBase = 0;
  uint64_t deviceLength = 0;
  // What the device controls describe.
  const VolumeFacts* volume = nullptr;
  const DiskFacts* disk = nullptr;
};

class FindObject : public HostObject {
 public:
  std::vector<FindData> entries;
  size_t next = 0;
  std::mutex mutex;
};

// Measures a volume folder: the sizes of its files, each counted once.
uint64_t MeasureTree(const fs::path& root) {
  uint64_t total = 0;
  std::error_code ec;
  std::vector<OpenKey> seen;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_nlink > 1) {
      const OpenKey k{st.st_dev, st.st_ino};
      if (std::find_if(seen.begin(), seen.end(), [&](const OpenKey& s) { return !(s < k) && !(k < s); }) !=
          seen.end())
        continue;
      seen.push_back(k);
    }
    total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace

// What a Windows path names on this machine.
struct HostFiles::Target {
  enum class Kind { Path, Device };
  Kind kind = Kind::Path;
  std::u16string full;             // "C:\\a\\b", "\\\\server\\share\\a"
  std::u16string root;             // "C:\\", "\\\\server\\share\\"
  std::vector<std::u16string> components;  // after the root, as given
  bool trailingSeparator = false;
  fs::path hostRoot;
  fs::path host;                   // resolved: existing names in their stored case
  bool exists = false;
  bool parentExists = false;       // the folder that would hold it exists
  bool isRoot = false;
  struct stat st {};
  // The same entry's statx, when the lookup had one (it also holds the
  // creation time a listing reports).
  struct statx sx {};
  bool haveSx = false;
  // A missing entry whose folder was read through without finding it.
  bool folderListed = false;
  std::string spaceKey;
  uint64_t capacity = 0;
  const VolumeFacts* volume = nullptr;
  // Devices.
  fs::path image;
  uint64_t deviceBase = 0;
  uint64_t deviceLength = 0;
  const DiskFacts* disk = nullptr;

  std::u16string Name() const { return components.empty() ? std::u16string() : components.back(); }
  bool IsDirectory() const { return exists && S_ISDIR(st.st_mode); }
  OpenKey Key() const { return OpenKey{st.st_dev, st.st_ino}; }
  // The error for a missing entry: 2 when its folder exists, else 3.
  uint32_t Missing() const { return parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; }
};

namespace {

// Parses a Windows path into its absolute form. Returns an error for a
// path that cannot name anything.
struct Parsed {
  bool device = false;
  std::u16string deviceName;       // "C:", "PhysicalDrive0"
  bool unc = false;
  std::u16string volumeName;       // "Volume{...}" of "\\?\Volume{...}\"
  bool prefixed = false;           // "\\\\?\\": no trailing dots or spaces removed
  std::u16string server, share;
  char16_t letter = 0;
  std::vector<std::u16string> components;
  bool trailingSeparator = false;
};

std::vector<std::u16string> SplitComponents(std::u16string_view s) {
  std::vector<std::u16string> out;
  std::u16string part;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || IsSep(s[i])) {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += s[i];
    }
  }
  return out;
}

uint32_t ParsePath(std::u16string_view path, const std::u16string& currentDirectory, Parsed& out,
                   bool allowWildcards) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  std::u16string_view rest = path;
  if (StartsWithNoCase(rest, u"\\\\?\\UNC\\")) {
    out.prefixed = out.unc = true;
    rest.remove_prefix(8);
  } else if (rest.size() >= 4 && IsSep(rest[0]) && IsSep(rest[1]) && rest[2] == u'?' && IsSep(rest[3])) {
    out.prefixed = true;
    rest.remove_prefix(4);
  } else if (rest.size() >= 4 && IsSep(rest[0]) && IsSep(rest[1]) && rest[2] == u'.' && IsSep(rest[3])) {
    out.device = true;
    rest.remove_prefix(4);
    while (!rest.empty() && IsSep(rest.back())) rest.remove_suffix(1);
    out.deviceName = std::u16string(rest);
    return out.deviceName.empty() ? ERROR_PATH_NOT_FOUND : ERROR_SUCCESS;
  } else if (rest.size() >= 2 && IsSep(rest[0]) && IsSep(rest[1])) {
    out.unc = true;
    rest.remove_prefix(2);
  }

  std::u16string joined;
  if (out.unc) {
    std::vector<std::u16string> parts = SplitComponents(rest);
    if (parts.size() < 2) return ERROR_BAD_NETPATH;
    out.server = parts[0];
    out.share = parts[1];
    joined = std::u16string(rest);
    // Only what follows the share is a path inside it.
    size_t cut = 0, seen = 0;
    while (cut < joined.size() && seen < 2) {
      while (cut < joined.size() && IsSep(joined[cut])) ++cut;
      while (cut < joined.size() && !IsSep(joined[cut])) ++cut;
      ++seen;
    }
    joined = joined.substr(cut);
  } else if (rest.size() >= 2 && rest[1] == u':' && rest[0] < 0x80 && std::isalpha(static_cast<int>(rest[0]))) {
    out.letter = AsciiUpper(rest[0]);
    if (rest.size() >= 3 && IsSep(rest[2])) {
      joined = std::u16string(rest.substr(2));
    } else {
      // "C:name": relative to the current directory when it is on that drive.
      if (!out.prefixed && currentDirectory.size() >= 2 && AsciiUpper(currentDirectory[0]) == out.letter)
        joined = currentDirectory.substr(2) + u"\\" + std::u16string(rest.substr(2));
      else
        joined = u"\\" + std::u16string(rest.substr(2));
    }
  } else if (out.prefixed && StartsWithNoCase(rest, u"Volume{")) {
    const size_t end = rest.find_first_of(u"\\/");
    out.volumeName = std::u16string(rest.substr(0, end));
    joined = end == std::u16string_view::npos ? std::u16string() : std::u16string(rest.substr(end));
  } else if (out.prefixed) {
    return ERROR_INVALID_NAME;
  } else {
    // Relative to the current directory (or its root for "\\name").
    Parsed current;
    if (ParsePath(currentDirectory, u"", current, false) != ERROR_SUCCESS) return ERROR_PATH_NOT_FOUND;
    out.unc = current.unc;
    out.server = current.server;
    out.share = current.share;
    out.letter = current.letter;
    std::u16string base;
    if (!IsSep(rest[0])) {
      for (const auto& c : current.components) base += u"\\" + c;
    }
    joined = base + u"\\" + std::u16string(rest);
  }

  out.trailingSeparator = !joined.empty() && IsSep(joined.back());
  for (std::u16string& c : SplitComponents(joined)) {
    // After "\\?\" nothing is resolved, and no file system takes "." or
    // ".." as a name.
    if (out.prefixed && (c == u"." || c == u"..")) return ERROR_INVALID_NAME;
    if (!out.prefixed) {
      if (c == u".") continue;
      if (c == u"..") {
        if (!out.components.empty()) out.components.pop_back();
        continue;
      }
      // Windows drops trailing dots and spaces from each name.
      while (!c.empty() && (c.back() == u'.' || c.back() == u' ')) c.pop_back();
      if (c.empty()) continue;
    }
    out.components.push_back(std::move(c));
  }
  for (size_t i = 0; i < out.components.size(); ++i) {
    if (!ValidComponent(out.components[i], allowWildcards && i + 1 == out.components.size()))
      return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

std::u16string RootText(const Parsed& p) {
  if (p.unc) return u"\\\\" + p.server + u"\\" + p.share + u"\\";
  if (!p.volumeName.empty()) return u"\\\\?\\" + p.volumeName + u"\\";
  return std::u16string(1, p.letter) + u":\\";
}

std::u16string FullText(const Parsed& p) {
  std::u16string s = RootText(p);
  for (size_t i = 0; i < p.components.size(); ++i) {
    if (i) s += u"\\";
    s += p.components[i];
  }
  return s;
}

struct stat StatFromStatx(const struct statx& sx) {
  struct stat st {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  return st;
}

// lstat of a path none of whose names is a symbolic link; an errno value
// otherwise (ELOOP for a link, ENOSYS where the kernel cannot tell).
int LookUpWithoutLinks(const fs::path& path, struct stat& st) {
  static std::atomic<bool> unavailable{false};
  if (unavailable.load(std::memory_order_relaxed)) return ENOSYS;
  struct open_how how {};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOSYS || e == EPERM) unavailable.store(true, std::memory_order_relaxed);
    return e;
  }
  const int result = ::fstat(static_cast<int>(fd), &st) == 0 ? 0 : errno;
  ::close(static_cast<int>(fd));
  return result;
}

FindData FindDataFrom(std::u16string name, const EntryFacts& e) {
  FindData f;
  f.cFileName = std::move(name);
  f.dwFileAttributes = e.attributes;
  f.ftCreationTime = e.times.creation;
  f.ftLastAccessTime = e.times.lastAccess;
  f.ftLastWriteTime = e.times.lastWrite;
  if (S_ISREG(e.sx.stx_mode)) f.nFileSize = e.sx.stx_size;
  f.cAlternateFileName = e.shortName;
  if (f.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (e.hasReparseTag) f.dwReserved0 = e.reparseTag;
    else if (S_ISLNK(e.sx.stx_mode)) f.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  }
  return f;
}

// An entry gone since it was listed.
FindData VanishedEntry(std::u16string name) {
  FindData f;
  f.cFileName = std::move(name);
  f.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  return f;
}

FindData EntryData(const fs::path& host, std::u16string name, const struct statx* known = nullptr) {
  EntryFacts e;
  if (!(known ? ReadEntryFacts(host, *known, e) : ReadEntryFacts(host, e))) return VanishedEntry(std::move(name));
  return FindDataFrom(std::move(name), e);
}

// The same for an entry of a folder being listed.
FindData ListedEntryData(int folder, const std::string& folderPath, const char* hostName, std::u16string name) {
  EntryFacts e;
  if (!ReadEntryFactsAt(folder, folderPath, hostName, e)) return VanishedEntry(std::move(name));
  return FindDataFrom(std::move(name), e);
}

// The volume of "Volume{guid}", the name its GUID paths use.
const VolumeFacts* VolumeByName(const MachineDescription& d, std::u16string_view name) {
  if (!StartsWithNoCase(name, u"Volume{")) return nullptr;
  for (const VolumeFacts& v : d.volumes) {
    if (!v.guid.empty() && EqualsIgnoringAsciiCase(name.substr(6), Utf8ToUtf16(v.guid))) return &v;
  }
  return nullptr;
}

// New files and folders take the compression of the folder they land in,
// as on NTFS.
uint32_t InheritedCompression(const fs::path& host) {
  return ReadAttributes(host.parent_path()).value_or(0) & FILE_ATTRIBUTE_COMPRESSED;
}

// The 8.3 form: a base of 1 to 8 and an extension of 0 to 3 characters
// without spaces, dots inside either part, or characters FAT refuses.
bool ValidShortName(std::u16string_view name) {
  if (name.empty() || name.size() > 12) return false;
  const size_t dot = name.find(u'.');
  const std::u16string_view base = name.substr(0, dot);
  const std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::u16string_view::npos && ext.empty()) return false;
  for (const std::u16string_view part : {base, ext}) {
    for (const char16_t c : part) {
      if (c <= u' ' || c == u'.' || std::u16string_view(u"\"/:*?<>|+,;=[]").find(c) != std::u16string_view::npos)
        return false;
    }
  }
  return true;
}

// The first free "BASE~N.EXT" in the entry's folder for a long name: up to
// six letters or digits of the stem and three of the last extension.
std::u16string NextShortName(const fs::path& entry, std::u16string_view longName) {
  const size_t dot = longName.rfind(u'.');
  const auto pick = [](std::u16string_view part, size_t most) {
    std::u16string out;
    for (const char16_t c : part) {
      if (out.size() == most) break;
      if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z')) out += c;
      else if (c >= u'a' && c <= u'z') out += static_cast<char16_t>(c - u'a' + u'A');
    }
    return out;
  };
  std::u16string base = pick(longName.substr(0, dot), 6);
  if (base.empty()) base = u"FILE";
  const std::u16string ext = dot == std::u16string_view::npos ? u"" : pick(longName.substr(dot + 1), 3);
  std::vector<std::u16string> taken;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(entry.parent_path(), ec)) {
    if (e.path() == entry) continue;
    taken.push_back(Utf8ToUtf16(e.path().filename().string()));
    taken.push_back(ReadShortName(e.path()));
  }
  for (int n = 1; n < 1000000; ++n) {
    const std::u16string number = Utf8ToUtf16(std::to_string(n));
    const size_t room = 8 - 1 - number.size();
    std::u16string candidate = base.substr(0, room) + u"~" + number + (ext.empty() ? u"" : u"." + ext);
    bool free = true;
    for (const std::u16string& t : taken) free = free && !EqualsIgnoringAsciiCase(t, candidate);
    if (free) return candidate;
  }
  return {};
}

// A new file without a name in folder, open for writing; -1 with errno
// EOPNOTSUPP where it cannot be given a name later (no /proc).
int OpenUnnamedFile(const fs::path& folder) {
  static const bool canLink = ::access("/proc/self/fd", X_OK) == 0;
  if (!canLink) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

// Gives the open unnamed file its name; 0 or an errno value (EEXIST when
// the name is taken).
int LinkUnnamedFile(int fd, const fs::path& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Moves the data of a copy a chunk at a time: inside the kernel where it
// can (no trip through our memory), else through a buffer.
class ChunkMover {
 public:
  // A whole chunk unless the source ends first (0 at its end); -1 with
  // errno on failure.
  ssize_t Move(int in, int out, size_t chunk) {
    size_t moved = 0;
    while (moved < chunk) {
      ssize_t n = kernel_ ? ::copy_file_range(in, nullptr, out, nullptr, chunk - moved, 0) : ReadWrite(in, out, chunk - moved);
      if (n < 0 && kernel_ && moved == 0 &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
        kernel_ = false;  // this pair of files cannot: the buffer for the rest
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      moved += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(moved);
  }

 private:
  ssize_t ReadWrite(int in, int out, size_t most) {
    if (buffer_.empty()) buffer_.resize(HostFiles::kCopyChunk);
    const ssize_t n = ::read(in, buffer_.data(), std::min(most, buffer_.size()));
    if (n <= 0) return n;
    for (ssize_t w = 0; w < n;) {
      const ssize_t m = ::write(out, buffer_.data() + w, static_cast<size_t>(n - w));
      if (m < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      w += m;
    }
    return n;
  }

  bool kernel_ = true;
  std::vector<char> buffer_;
};

}  // namespace

HostFiles::HostFiles(Machine& machine) : machine_(machine), state_(std::make_shared<FilesState>()) {
  RemoveDeadTemporaries(machine_.Dir());
  const std::u16string& windows = machine_.Description().windowsFolder;
  state_->currentDirectory = windows.size() >= 2 && windows[1] == u':' ? windows.substr(0, 2) + u"\\" : u"C:\\";
}

HostFiles::~HostFiles() = default;

uint32_t HostFiles::Resolve(const char16_t* path, Target& t, bool allowWildcards) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  Parsed p;
  std::u16string current;
  {
    std::lock_guard lock(state_->mutex);
    current = state_->currentDirectory;
  }
  if (const uint32_t e = ParsePath(path, current, p, allowWildcards)) return e;

  const MachineDescription& d = machine_.Description();
  if (p.device) {
    t.kind = Target::Kind::Device;
    const std::u16string& name = p.deviceName;
    const VolumeFacts* byGuid = VolumeByName(d, name);
    if (byGuid || (name.size() == 2 && name[1] == u':' && name[0] < 0x80)) {
      const VolumeFacts* v = byGuid ? byGuid : machine_.VolumeByLetter(static_cast<char>(name[0]));
      if (!v) return ERROR_FILE_NOT_FOUND;
      for (const DiskFacts& disk : d.disks) {
        if (disk.number == v->diskNumber && v->diskNumber >= 0 && v->length > 0) {
          t.image = disk.image;
          t.deviceBase = v->startingOffset;
          t.deviceLength = v->length;
        }
      }
      t.volume = v;
      // Without an image the volume answers device controls only.
      return ERROR_SUCCESS;
    }
    if (StartsWithNoCase(name, u"PhysicalDrive")) {
      const std::string digits = Narrow(name.substr(13));
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return ERROR_FILE_NOT_FOUND;
      const int number = std::stoi(digits);
      for (const DiskFacts& disk : d.disks) {
        if (disk.number != number) continue;
        std::error_code ec;
        const uint64_t size = fs::file_size(disk.image, ec);
        if (ec) return ERROR_FILE_NOT_FOUND;
        t.image = disk.image;
        t.deviceBase = 0;
        t.deviceLength = size;
        t.disk = &disk;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  }

  t.full = FullText(p);
  t.trailingSeparator = p.trailingSeparator;
  std::vector<std::u16string> inner = p.components;
  if (p.unc) {
    const ShareFacts* s = machine_.ShareByName(p.server, p.share);
    if (!s) return ERROR_BAD_NETPATH;
    t.root = RootText(p);
    t.hostRoot = s->root;
    t.capacity = s->capacity;
  } else if (!p.volumeName.empty()) {
    t.volume = VolumeByName(d, p.volumeName);
    if (!t.volume) return ERROR_FILE_NOT_FOUND;
    t.root = RootText(p);
    t.hostRoot = t.volume->root;
    t.capacity = t.volume->capacity;
  } else {
    // The longest mount folder that holds the path wins over the drive letter.
    const VolumeFacts* best = nullptr;
    size_t bestDepth = 0;
    for (const VolumeFacts& v : d.volumes) {
      for (const std::u16string& mount : v.mountFolders) {
        Parsed m;
        if (ParsePath(mount, u"", m, false) != ERROR_SUCCESS || m.unc || m.letter != p.letter) continue;
        if (m.components.empty() || m.components.size() > p.components.size() ||
            m.components.size() <= bestDepth)
          continue;
        bool match = true;
        for (size_t i = 0; i < m.components.size() && match; ++i)
          match = EqualsIgnoringAsciiCase(m.components[i], p.components[i]);
        if (match) {
          best = &v;
          bestDepth = m.components.size();
        }
      }
    }
    if (best) {
      inner.erase(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(bestDepth));
      t.volume = best;
    } else {
      t.volume = machine_.VolumeByLetter(static_cast<char>(p.letter));
      if (!t.volume) return ERROR_PATH_NOT_FOUND;
    }
    t.root = RootText(p);
    t.hostRoot = t.volume->root;
    t.capacity = t.volume->capacity;
  }
  t.components = p.components;
  t.spaceKey = t.hostRoot.lexically_normal().string();

  // Nearly every path names an entry in the case it is stored in: one
  // lookup of the whole path (refusing symbolic links on the way, as the
  // walk does) answers it, and for a new name one lookup of its folder
  // leaves the walk a single step.
  fs::path cur = t.hostRoot;
  size_t start = 0;
  std::string folderKey;
  const uint64_t changesBefore = FolderCache::Changes();
  // The folder of the last name, when just seen to be a folder without that
  // name in its exact case: the walk below then starts at the name's index.
  struct stat lastFolder {};
  bool lastFolderSeen = false;
  if (!inner.empty()) {
    std::string relative;
    for (const std::u16string& c : inner) {
      if (!relative.empty()) relative += '/';
      relative += Narrow(c);
    }
    const size_t slash = relative.rfind('/');
    folderKey = t.hostRoot.native() + '\n' + (slash == std::string::npos ? std::string() : relative.substr(0, slash));
    std::string known;
    if (state_->folders.Find(folderKey, known)) {
      fs::path whole = fs::path(known) / (slash == std::string::npos ? relative : relative.substr(slash + 1));
      if (::statx(AT_FDCWD, whole.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &t.sx) == 0 &&
          (t.sx.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
        t.st = StatFromStatx(t.sx);
        t.haveSx = true;
        t.host = std::move(whole);
        t.exists = t.parentExists = true;
        t.isRoot = false;
        return ERROR_SUCCESS;
      }
      struct stat folder {};
      if (errno == ENOENT && ::fstatat(AT_FDCWD, known.c_str(), &folder, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(folder.st_mode)) {
        cur = known;
        start = inner.size() - 1;
        lastFolder = folder;
        lastFolderSeen = true;
      } else {
        state_->folders.Forget(folderKey);
      }
    }
    if (start == 0) {
      fs::path whole = t.hostRoot / relative;
      const int found = LookUpWithoutLinks(whole, t.st);
      if (found == 0) {
        t.host = std::move(whole);
        t.exists = t.parentExists = true;
        t.isRoot = false;
        state_->folders.Remember(folderKey, t.host.parent_path().native(), changesBefore);
        return ERROR_SUCCESS;
      }
      struct stat folder {};
      if (found == ENOENT && inner.size() > 1 && LookUpWithoutLinks(whole.parent_path(), folder) == 0 &&
          S_ISDIR(folder.st_mode)) {
        cur = whole.parent_path();
        start = inner.size() - 1;
        lastFolder = folder;
        lastFolderSeen = true;
      }
    }
  }

  // Walk the names: exact first, then without regard to case; the first
  // missing one keeps the case it was given.
  // The lstat of a name found in its exact case serves as its folder's
  // for the next name (and as the entry's own for the last one), so that
  // each name costs one look-up rather than two.
  t.parentExists = true;
  t.exists = true;
  struct stat curSt = lastFolder;
  bool curKnown = lastFolderSeen;
  for (size_t i = start; i < inner.size(); ++i) {
    const bool seen = lastFolderSeen && i == start;
    if ((!curKnown && ::lstat(cur.c_str(), &curSt) != 0) || !S_ISDIR(curSt.st_mode)) {
      // A name below a file or below a missing folder.
      t.exists = false;
      t.parentExists = false;
      for (size_t j = i; j < inner.size(); ++j) cur /= Narrow(inner[j]);
      break;
    }
    fs::path next = cur / Narrow(inner[i]);
    fs::path found;
    struct stat st {};
    if (!seen && ::lstat(next.c_str(), &st) == 0) {
      cur = std::move(next);
      curSt = st;
      curKnown = true;
    } else if (state_->names.Find(cur, Narrow(inner[i]), found, t.folderListed, seen ? &lastFolder : nullptr)) {
      cur = found;
      curKnown = false;
    } else {
      t.exists = false;
      t.parentExists = i + 1 == inner.size();
      for (size_t j = i; j < inner.size(); ++j) cur /= Narrow(inner[j]);
      break;
    }
  }
  t.host = cur;
  t.isRoot = inner.empty();
  if (t.exists) {
    if (curKnown && !inner.empty()) t.st = curSt;
    else if (::lstat(t.host.c_str(), &t.st) != 0) t.exists = false;
  }
  if (t.parentExists && !inner.empty()) state_->folders.Remember(folderKey, t.host.parent_path().native(), changesBefore);
  if (!t.exists && t.isRoot) return ERROR_PATH_NOT_FOUND;  // the volume folder itself is gone
  return ERROR_SUCCESS;
}

bool HostFiles::UsedBytes(const char16_t* path, uint64_t& used) {
  Target t;
  if (Resolve(path, t) != ERROR_SUCCESS || t.kind != Target::Kind::Path) return false;
  std::lock_guard lock(state_->mutex);
  auto it = state_->used.find(t.spaceKey);
  if (it == state_->used.end()) it = state_->used.emplace(t.spaceKey, MeasureTree(t.hostRoot)).first;
  used = it->second;
  return true;
}

fs::path HostFiles::HostPath(const char16_t* path) {
  Target t;
  if (Resolve(path, t) != ERROR_SUCCESS || t.kind != Target::Kind::Path) return {};
  return t.host;
}

uint32_t HostFiles::ResolvePath(const char16_t* path, PathFacts& facts) {
  Target t;
  if (const uint32_t e = Resolve(path, t)) return e;
  if (t.kind != Target::Kind::Path) return ERROR_INVALID_PARAMETER;
  facts.host = t.host;
  facts.hostRoot = t.hostRoot;
  facts.exists = t.exists;
  facts.directory = t.IsDirectory();
  facts.isRoot = t.isRoot;
  facts.trailingSeparator = t.trailingSeparator;
  facts.missingError = t.Missing();
  facts.volume = t.volume;
  return ERROR_SUCCESS;
}

namespace {

// Reserves delta more bytes on a volume (false when that passes its
// capacity), or gives bytes back with a negative delta. A volume without a
// capacity of its own limits nothing: it is measured only when asked for
// its use (UsedBytes), so that a change does not cost a walk of the whole
// volume.
bool Account(FilesState& state, const std::string& key, const fs::path& root, uint64_t capacity,
             int64_t delta) {
  std::lock_guard lock(state.mutex);
  auto it = state.used.find(key);
  if (it == state.used.end() && capacity == 0) return true;
  if (it == state.used.end()) it = state.used.emplace(key, MeasureTree(root)).first;
  if (delta > 0) {
    if (capacity != 0 && it->second + static_cast<uint64_t>(delta) > capacity) return false;
    it->second += static_cast<uint64_t>(delta);
  } else {
    const uint64_t give = static_cast<uint64_t>(-delta);
    it->second = it->second > give ? it->second - give : 0;
  }
  return true;
}

// Measures the volume before a change that Account will report afterwards,
// so that the change is not counted twice.
void Measure(FilesState& state, const std::string& key, const fs::path& root, uint64_t capacity) {
  if (capacity == 0) return;
  std::lock_guard lock(state.mutex);
  if (state.used.find(key) == state.used.end()) state.used.emplace(key, MeasureTree(root));
}

}  // namespace

uint32_t HostFiles::FindFirstFile(const char16_t* pattern, Handle& find, FindData& data) {
  find = INVALID_HANDLE_VALUE;
  if (pattern == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string text(pattern);
  // "dir\\" names nothing to list.
  if (!text.empty() && IsSep(text.back())) return ERROR_FILE_NOT_FOUND;
  const size_t cut = text.find_last_of(u"\\/");
  std::u16string namePattern = cut == std::u16string::npos ? text : text.substr(cut + 1);
  std::u16string folder = cut == std::u16string::npos ? u"." : text.substr(0, cut + 1);
  if (cut == std::u16string::npos && text.size() >= 2 && text[1] == u':') {
    folder = text.substr(0, 2);
    namePattern = text.substr(2);
  }
  if (namePattern.empty() || !ValidComponent(namePattern, true)) return ERROR_INVALID_NAME;
  if (namePattern == u"*.*") namePattern = u"*";

  // A plain name that exists is one lookup rather than a listing of its
  // whole folder (what lists, trims or is missing goes the long way).
  const bool plain = namePattern.find_first_of(u"*?") == std::u16string::npos && namePattern != u"." &&
                     namePattern != u".." && namePattern.back() != u'.' && namePattern.back() != u' ' &&
                     !IsTemporaryName(namePattern);
  if (plain) {
    Target entry;
    const bool resolved =
        Resolve(text.c_str(), entry) == ERROR_SUCCESS && entry.kind == Target::Kind::Path && !entry.isRoot;
    // Its folder exists and holds no such name in any case.
    if (resolved && !entry.exists && entry.parentExists && entry.folderListed) return ERROR_FILE_NOT_FOUND;
    if (resolved && entry.exists) {
      auto search = std::make_shared<FindObject>();
      search->entries.push_back(
          EntryData(entry.host, Utf8ToUtf16(entry.host.filename().string()), entry.haveSx ? &entry.sx : nullptr));
      data = search->entries[0];
      search->next = 1;
      find = machine_.Handles().Add(search);
      return ERROR_SUCCESS;
    }
  }

  Target dir;
  if (const uint32_t e = Resolve(folder.c_str(), dir)) return e;
  if (dir.kind != Target::Kind::Path) return ERROR_FILE_NOT_FOUND;
  if (!dir.exists) return ERROR_PATH_NOT_FOUND;
  if (!S_ISDIR(dir.st.st_mode)) return ERROR_PATH_NOT_FOUND;

  auto search = std::make_shared<FindObject>();
  if (!dir.isRoot) {
    if (WildcardMatch(namePattern, u"."))
      search->entries.push_back(EntryData(dir.host, u".", dir.haveSx ? &dir.sx : nullptr));
    // "dir\\.." names dir's parent, which is the parent of its host folder.
    if (WildcardMatch(namePattern, u"..")) {
      FindData parent = EntryData(dir.host.parent_path(), u"..");
      if (parent.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) search->entries.push_back(std::move(parent));
    }
  }
  std::vector<FindData> found;
  if (DIR* d = ::opendir(dir.host.c_str())) {
    const std::string& folderPath = dir.host.native();
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (IsTemporaryName(std::string_view(e->d_name))) continue;
      std::u16string name = Utf8ToUtf16(e->d_name);
      if (!WildcardMatch(namePattern, name)) continue;
      found.push_back(ListedEntryData(::dirfd(d), folderPath, e->d_name, std::move(name)));
    }
    ::closedir(d);
  } else {
    return ErrnoToWin32(errno);
  }
  // The order NTFS lists in: by upper-cased name.
  std::sort(found.begin(), found.end(), [](const FindData& a, const FindData& b) {
    return std::lexicographical_compare(a.cFileName.begin(), a.cFileName.end(), b.cFileName.begin(),
                                        b.cFileName.end(),
                                        [](char16_t x, char16_t y) { return AsciiUpper(x) < AsciiUpper(y); });
  });
  search->entries.insert(search->entries.end(), found.begin(), found.end());
  if (search->entries.empty()) return ERROR_FILE_NOT_FOUND;
  data = search->entries[0];
  search->next = 1;
  find = machine_.Handles().Add(search);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::FindNextFile(Handle find, FindData& data) {
  const auto search = machine_.Handles().Get<FindObject>(find);
  if (!search) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(search->mutex);
  if (search->next >= search->entries.size()) return ERROR_NO_MORE_FILES;
  data = search->entries[search->next++];
  return ERROR_SUCCESS;
}

uint32_t HostFiles::FindClose(Handle find) {
  if (!machine_.Handles().Get<FindObject>(find)) return CloseNameSearch(find) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  machine_.Handles().Remove(find);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetFileAttributes(const char16_t* path, uint32_t& attributes) {
  attributes = INVALID_FILE_ATTRIBUTES;
  Target t;
  if (const uint32_t e = Resolve(path, t)) return e;
  if (t.kind != Target::Kind::Path) return ERROR_INVALID_PARAMETER;
  if (!t.exists) return t.Missing();
  if (t.trailingSeparator && !t.IsDirectory()) return ERROR_INVALID_NAME;
  attributes = ReadAttributes(t.host, t.st);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::SetFileAttributes(const char16_t* path, uint32_t attributes) {
  Target t;
  if (const uint32_t e = Resolve(path, t)) return e;
  if (t.kind != Target::Kind::Path) return ERROR_INVALID_PARAMETER;
  if (!t.exists) return t.Missing();
  const uint32_t current = ReadAttributes(t.host, t.st);
  // Compression, encryption and sparseness change through their own
  // controls, never through this call.
  constexpr uint32_t kKept = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_SPARSE_FILE;
  constexpr uint32_t kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const uint32_t stored = (attributes & kSettable) | (current & kKept);
  if (!WriteAttributes(t.host, stored, t.st.st_mode)) return ErrnoToWin32(errno);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::CreateFile(const char16_t* path, uint32_t desiredAccess, uint32_t shareMode,
                               uint32_t disposition, uint32_t flagsAndAttributes, Handle& file,
                               bool* alreadyExisted) {
  file = INVALID_HANDLE_VALUE;
  if (alreadyExisted) *alreadyExisted = false;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
  const uint32_t access = MapAccess(desiredAccess);
  Target t;
  if (const uint32_t e = Resolve(path, t)) return e;

  if (t.kind == Target::Kind::Device) {
    // A device exists already: OPEN_ALWAYS opens it as OPEN_EXISTING does.
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) return ERROR_INVALID_PARAMETER;
    const bool write = (access & kWriteAccess) != 0;
    const bool data = (access & (kReadAccess | kWriteAccess)) != 0;
    if (t.image.empty() && data) return ERROR_FILE_NOT_FOUND;
    int fd = -1;
    if (!t.image.empty()) {
      fd = ::open(t.image.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      if (fd < 0) return ErrnoToWin32(errno);
    }
    auto object = std::make_shared<FileObject>(state_, FileObject::Kind::Device, fd, t.image, OpenKey{}, access,
                                               shareMode);
    object->deviceBase = t.deviceBase;
    object->deviceLength = t.deviceLength;
    object->volume = t.volume;
    object->disk = t.disk;
    if (alreadyExisted && disposition == OPEN_ALWAYS) *alreadyExisted = true;
    file = machine_.Handles().Add(object);
    return ERROR_SUCCESS;
  }

  if (t.exists) {
    if (S_ISDIR(t.st.st_mode)) {
      if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
      if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) return ERROR_ACCESS_DENIED;
      if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) return ERROR_ACCESS_DENIED;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->MayOpen(t.Key(), access, shareMode)) return ERROR_SHARING_VIOLATION;
      }
      const int fd = ::open(t.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return ErrnoToWin32(errno);
      auto folder = std::make_shared<FileObject>(state_, FileObject::Kind::Directory, fd, t.host, t.Key(), access,
                                                 shareMode);
      folder->fdIsEntry = true;
      file = machine_.Handles().Add(folder);
      if (alreadyExisted && disposition == OPEN_ALWAYS) *alreadyExisted = true;
      return ERROR_SUCCESS;
    }
    if (t.trailingSeparator) return ERROR_INVALID_NAME;
    if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    const uint32_t attributes = ReadAttributes(t.host, t.st);
    if ((attributes & FILE_ATTRIBUTE_READONLY) && (access & (kWriteAccess | DELETE))) return ERROR_ACCESS_DENIED;
    if (disposition == TRUNCATE_EXISTING && !(access & FILE_WRITE_DATA)) return ERROR_INVALID_PARAMETER;
    const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (disposition == CREATE_ALWAYS) {
      // Windows refuses to overwrite a hidden or system file unless the
      // caller asks for the same attributes.
      const uint32_t asked = flagsAndAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      const uint32_t has = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      if ((has & ~asked) != 0) return ERROR_ACCESS_DENIED;
    }
    std::unique_lock lock(state_->mutex);
    if (!state_->MayOpen(t.Key(), access, shareMode)) return ERROR_SHARING_VIOLATION;
    lock.unlock();
    const int fd = ::open(t.host.c_str(), ((access & kWriteAccess) || truncate ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return ErrnoToWin32(errno);
    if (truncate && t.st.st_size > 0) {
      Measure(*state_, t.spaceKey, t.hostRoot, t.capacity);
      if (::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return ErrnoToWin32(err);
      }
      Account(*state_, t.spaceKey, t.hostRoot, t.capacity, -static_cast<int64_t>(t.st.st_size));
    }
    if (disposition == CREATE_ALWAYS) {
      const uint32_t add = flagsAndAttributes & kStoredAttributes & ~FILE_ATTRIBUTE_COMPRESSED;
      WriteAttributes(t.host, (attributes & kStoredAttributes) | add | FILE_ATTRIBUTE_ARCHIVE);
    }
    auto object =
        std::make_shared<FileObject>(state_, FileObject::Kind::File, fd, t.host, t.Key(), access, shareMode);
    object->fdIsEntry = !S_ISLNK(t.st.st_mode);
    object->spaceKey = t.spaceKey;
    object->spaceRoot = t.hostRoot;
    object->capacity = t.capacity;
    file = machine_.Handles().Add(object);
    if (alreadyExisted && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) *alreadyExisted = true;
    return ERROR_SUCCESS;
  }

  if (!t.parentExists) return ERROR_PATH_NOT_FOUND;
  if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return ERROR_FILE_NOT_FOUND;
  if (t.trailingSeparator || t.isRoot) return ERROR_INVALID_NAME;
  const NameChange created = state_->names.BeginChange(t.host);
  const int fd = ::open(t.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoToWin32(errno);
  state_->names.EndChange(created, true);
  const uint32_t attributes = (flagsAndAttributes & kStoredAttributes & ~FILE_ATTRIBUTE_COMPRESSED) |
                              FILE_ATTRIBUTE_ARCHIVE | InheritedCompression(t.host);
  WriteAttributes(t.host, attributes);
  struct stat st {};
  ::fstat(fd, &st);
  auto object = std::make_shared<FileObject>(state_, FileObject::Kind::File, fd, t.host, OpenKey{st.st_dev, st.st_ino},
                                             access, shareMode);
  object->fdIsEntry = true;
  object->spaceKey = t.spaceKey;
  object->spaceRoot = t.hostRoot;
  object->capacity = t.capacity;
  file = machine_.Handles().Add(object);
  return ERROR_SUCCESS;
}

namespace {

std::shared_ptr<FileObject> GetFile(Machine& machine, Handle h) { return machine.Handles().Get<FileObject>(h); }

}  // namespace

uint32_t HostFiles::ReadFile(Handle file, void* buffer, uint32_t bytesToRead, uint32_t& bytesRead) {
  bytesRead = 0;
  const auto f = GetFile(machine_, file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind_ == FileObject::Kind::Directory) return ERROR_INVALID_FUNCTION;
  if (!(f->record_.access & kReadAccess)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(f->mutex);
  uint64_t offset = f->position;
  uint64_t count = bytesToRead;
  if (f->kind_ == FileObject::Kind::Device) {
    if (count % kSectorSize != 0 || offset % kSectorSize != 0) return ERROR_INVALID_PARAMETER;
    if (offset >= f->deviceLength) return ERROR_SUCCESS;
    count = std::min<uint64_t>(count, f->deviceLength - offset);
    offset += f->deviceBase;
  }
  auto* out = static_cast<char*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(f->fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return f->kind_ == FileObject::Kind::Device ? ERROR_READ_FAULT : ErrnoToWin32(errno);
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  f->position += done;
  bytesRead = static_cast<uint32_t>(done);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::WriteFile(Handle file, const void* buffer, uint32_t bytesToWrite, uint32_t& bytesWritten) {
  bytesWritten = 0;
  const auto f = GetFile(machine_, file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind_ == FileObject::Kind::Directory) return ERROR_INVALID_FUNCTION;
  if (!(f->record_.access & kWriteAccess)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(f->mutex);
  uint64_t offset = f->position;
  uint64_t count = bytesToWrite;
  if (f->kind_ == FileObject::Kind::Device) {
    if (count % kSectorSize != 0 || offset % kSectorSize != 0) return ERROR_INVALID_PARAMETER;
    if (offset + count > f->deviceLength) return count == 0 ? ERROR_SUCCESS : ERROR_SECTOR_NOT_FOUND;
    offset += f->deviceBase;
  } else {
    struct stat st {};
    if (::fstat(f->fd_, &st) != 0) return ErrnoToWin32(errno);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t end = offset + count;
    if (end > size && !Account(*state_, f->spaceKey, f->spaceRoot, f->capacity, static_cast<int64_t>(end - size)))
      return ERROR_DISK_FULL;
  }
  const auto* in = static_cast<const char*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(f->fd_, in + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return f->kind_ == FileObject::Kind::Device ? ERROR_WRITE_FAULT : ErrnoToWin32(errno);
    }
    done += static_cast<uint64_t>(n);
  }
  f->position += done;
  bytesWritten = static_cast<uint32_t>(done);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::SetFilePointerEx(Handle file, int64_t distance, uint64_t* newPosition, uint32_t moveMethod) {
  const auto f = GetFile(machine_, file);
  if (!f) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(f->mutex);
  int64_t base = 0;
  switch (moveMethod) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<int64_t>(f->position); break;
    case FILE_END: {
      if (f->kind_ == FileObject::Kind::Device) {
        base = static_cast<int64_t>(f->deviceLength);
      } else {
        struct stat st {};
        if (::fstat(f->fd_, &st) != 0) return ErrnoToWin32(errno);
        base = st.st_size;
      }
      break;
    }
    default: return ERROR_INVALID_PARAMETER;
  }
  const int64_t target = base + distance;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  f->position = static_cast<uint64_t>(target);
  if (newPosition) *newPosition = f->position;
  return ERROR_SUCCESS;
}

uint32_t HostFiles::SetEndOfFile(Handle file) {
  const auto f = GetFile(machine_, file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind_ != FileObject::Kind::File) return ERROR_INVALID_PARAMETER;
  if (!(f->record_.access & FILE_WRITE_DATA)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(f->mutex);
  struct stat st {};
  if (::fstat(f->fd_, &st) != 0) return ErrnoToWin32(errno);
  const int64_t delta = static_cast<int64_t>(f->position) - st.st_size;
  if (delta > 0 && !Account(*state_, f->spaceKey, f->spaceRoot, f->capacity, delta)) return ERROR_DISK_FULL;
  if (::ftruncate(f->fd_, static_cast<off_t>(f->position)) != 0) {
    const int err = errno;
    if (delta > 0) Account(*state_, f->spaceKey, f->spaceRoot, f->capacity, -delta);
    return ErrnoToWin32(err);
  }
  if (delta < 0) Account(*state_, f->spaceKey, f->spaceRoot, f->capacity, delta);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::FlushFileBuffers(Handle file) {
  const auto f = GetFile(machine_, file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind_ == FileObject::Kind::Directory || !(f->record_.access & kWriteAccess)) return ERROR_ACCESS_DENIED;
  if (::fsync(f->fd_) != 0) return ErrnoToWin32(errno);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetFileSizeEx(Handle file, uint64_t& size) {
  size = 0;
  const auto f = GetFile(machine_, file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind_ == FileObject::Kind::Device) {
    size = f->deviceLength;
    return ERROR_SUCCESS;
  }
  struct stat st {};
  if (::fstat(f->fd_, &st) != 0) return ErrnoToWin32(errno);
  size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetFileTime(Handle file, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) {
  const auto f = GetFile(machine_, file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind_ == FileObject::Kind::Device) return ERROR_INVALID_PARAMETER;
  const auto t = ReadTimes(f->host_);
  if (!t) return ErrnoToWin32(errno);
  if (creation) *creation = t->creation;
  if (lastAccess) *lastAccess = t->lastAccess;
  if (lastWrite) *lastWrite = t->lastWrite;
  return ERROR_SUCCESS;
}

uint32_t HostFiles::SetFileTime(Handle file, const FileTime* creation, const FileTime* lastAccess,
                                const FileTime* lastWrite) {
  const auto f = GetFile(machine_, file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind_ == FileObject::Kind::Device) return ERROR_INVALID_PARAMETER;
  if (!(f->record_.access & FILE_WRITE_ATTRIBUTES)) return ERROR_ACCESS_DENIED;
  // 0 and ~0 leave a time as it is.
  const auto pick = [](const FileTime* p) { return p && *p != ~FileTime{0} ? *p : FileTime{0}; };
  const WindowsTimes times{pick(creation), pick(lastAccess), pick(lastWrite)};
  if (!(f->fdIsEntry ? WriteTimes(f->fd_, f->host_, times) : WriteTimes(f->host_, times)))
    return ErrnoToWin32(errno);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::DeviceIoControl(Handle device, uint32_t ioControlCode, const void* inBuffer, uint32_t inSize,
                                    void* outBuffer, uint32_t outSize, uint32_t& bytesReturned) {
  bytesReturned = 0;
  const auto f = GetFile(machine_, device);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind_ != FileObject::Kind::Device) {
    // Compression of a file or folder: the COMPRESSED bit of its attributes.
    const uint32_t attributes = ReadAttributes(f->host_).value_or(0);
    if (ioControlCode == FSCTL_GET_COMPRESSION) {
      if (outBuffer == nullptr || outSize < sizeof(uint16_t)) return ERROR_INSUFFICIENT_BUFFER;
      const uint16_t format = attributes & FILE_ATTRIBUTE_COMPRESSED ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
      std::memcpy(outBuffer, &format, sizeof format);
      bytesReturned = sizeof format;
      return ERROR_SUCCESS;
    }
    if (ioControlCode == FSCTL_SET_COMPRESSION) {
      if (inBuffer == nullptr || inSize < sizeof(uint16_t)) return ERROR_INVALID_PARAMETER;
      if (!(f->record_.access & (kWriteAccess | FILE_WRITE_ATTRIBUTES))) return ERROR_ACCESS_DENIED;
      uint16_t format = 0;
      std::memcpy(&format, inBuffer, sizeof format);
      if (format > 3) return ERROR_INVALID_PARAMETER;
      const uint32_t stored = attributes & kStoredAttributes & ~FILE_ATTRIBUTE_COMPRESSED;
      if (!WriteAttributes(f->host_, stored | (format != COMPRESSION_FORMAT_NONE ? FILE_ATTRIBUTE_COMPRESSED : 0)))
        return ErrnoToWin32(errno);
      return ERROR_SUCCESS;
    }
    if (ioControlCode == FSCTL_GET_REPARSE_POINT || ioControlCode == FSCTL_SET_REPARSE_POINT)
      return ReparseControl(device, ioControlCode, inBuffer, inSize, outBuffer, outSize, bytesReturned);
    return ERROR_INVALID_FUNCTION;
  }
  if (!f->volume && !f->disk) return ERROR_INVALID_FUNCTION;
  return DeviceControl(machine_.Description(), f->volume, f->disk, ioControlCode, inBuffer, inSize, outBuffer,
                       outSize, bytesReturned);
}

bool HostFiles::FileHandleFacts(Handle file, HandleFacts& facts) {
  const auto f = GetFile(machine_, file);
  if (!f) return false;
  facts.host = f->host_;
  facts.access = f->record_.access;
  facts.device = f->kind_ == FileObject::Kind::Device;
  facts.directory = f->kind_ == FileObject::Kind::Directory;
  return true;
}

uint32_t HostFiles::SetFileShortName(Handle file, const char16_t* shortName) {
  for (const std::string& missing : machine_.Description().missingFunctions) {
    if (missing == "kernel32.dll!SetFileShortNameW") return ERROR_CALL_NOT_IMPLEMENTED;
  }
  const auto f = GetFile(machine_, file);
  if (!f || f->kind_ == FileObject::Kind::Device) return ERROR_INVALID_HANDLE;
  if (shortName == nullptr) return ERROR_INVALID_PARAMETER;
  if (!(f->record_.access & DELETE) || !(f->record_.access & kWriteAccess)) return ERROR_ACCESS_DENIED;
  const std::u16string name(shortName);
  // An empty name removes the short name.
  if (!name.empty() && !ValidShortName(name)) return ERROR_INVALID_PARAMETER;
  if (!name.empty()) {
    // The name must be free in the folder, as a long or a short name.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(f->host_.parent_path(), ec)) {
      if (e.path() == f->host_) continue;
      const std::string leaf = e.path().filename().string();
      if (IsTemporaryName(leaf)) continue;
      if (EqualsIgnoringAsciiCase(Utf8ToUtf16(leaf), name) || EqualsIgnoringAsciiCase(ReadShortName(e.path()), name))
        return ERROR_ALREADY_EXISTS;
    }
  }
  if (!WriteShortName(f->host_, name)) return ErrnoToWin32(errno);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::CopyFileEx(const char16_t* existingFile, const char16_t* newFile, CopyProgressRoutine progress,
                               void* data, const int32_t* cancel, uint32_t copyFlags) {
  Target source, dest;
  if (const uint32_t e = Resolve(existingFile, source)) return e;
  if (const uint32_t e = Resolve(newFile, dest)) return e;
  if (source.kind != Target::Kind::Path || dest.kind != Target::Kind::Path) return ERROR_INVALID_PARAMETER;
  return CopyResolved(source, dest, progress, data, cancel, copyFlags);
}

uint32_t HostFiles::CopyResolved(const Target& source, const Target& dest, CopyProgressRoutine progress, void* data,
                                 const int32_t* cancel, uint32_t copyFlags) {
  if (!source.exists) return source.Missing();
  if (S_ISDIR(source.st.st_mode)) return ERROR_ACCESS_DENIED;
  if (!dest.parentExists) return ERROR_PATH_NOT_FOUND;
  if (dest.isRoot || dest.trailingSeparator) return ERROR_INVALID_NAME;
  // The source's attributes and times, read once, before its data: a
  // source that changes under the copy then leaves the target looking older
  // than it, never equal.
  EntryFacts sourceFacts;
  const bool sourceRead = source.haveSx ? ReadEntryFacts(source.host, source.sx, sourceFacts)
                                        : ReadEntryFacts(source.host, sourceFacts);
  const uint32_t sourceAttributes = sourceRead ? sourceFacts.attributes : ReadAttributes(source.host, source.st);
  uint64_t replacedSize = 0;
  FileTime keptCreation = 0;
  if (dest.exists) {
    if (source.st.st_dev == dest.st.st_dev && source.st.st_ino == dest.st.st_ino) return ERROR_SHARING_VIOLATION;
    if (copyFlags & COPY_FILE_FAIL_IF_EXISTS) return ERROR_FILE_EXISTS;
    if (S_ISDIR(dest.st.st_mode)) return ERROR_ACCESS_DENIED;
    const uint32_t destAttributes = ReadAttributes(dest.host, dest.st);
    if (destAttributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    const uint32_t hs = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((destAttributes & hs & ~sourceAttributes) != 0) return ERROR_ACCESS_DENIED;
    // A target with other names is overwritten in place (below), so its old
    // bytes go for every name.
    replacedSize = S_ISREG(dest.st.st_mode) ? static_cast<uint64_t>(dest.st.st_size) : 0;
    if (const auto t = ReadTimes(dest.host)) keptCreation = t->creation;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->MayOpen(source.Key(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE))
      return ERROR_SHARING_VIOLATION;
    if (dest.exists && !state_->MayOpen(dest.Key(), FILE_WRITE_DATA | DELETE, 0)) return ERROR_SHARING_VIOLATION;
  }

  const int in = ::open(source.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrnoToWin32(errno);
  struct stat st {};
  ::fstat(in, &st);
  const uint64_t total = static_cast<uint64_t>(st.st_size);

  // Past this point Windows has opened the target for overwriting: a failure
  // from here on deletes it, an existing one included.
  Measure(*state_, dest.spaceKey, dest.hostRoot, dest.capacity);
  const auto dropTarget = [&] {
    if (!dest.exists) return;
    const NameChange dropped = state_->names.BeginChange(dest.host);
    if (::unlink(dest.host.c_str()) != 0) return;
    state_->names.EndChange(dropped, false);
    if (dest.st.st_nlink <= 1)
      Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, -static_cast<int64_t>(replacedSize));
  };

  // The whole size is claimed up front, as Windows sets the target's length
  // first: a copy that cannot fit fails before it writes any data.
  const int64_t claim = static_cast<int64_t>(total) - static_cast<int64_t>(replacedSize);
  if (claim > 0 && !Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, claim)) {
    ::close(in);
    dropTarget();
    return ERROR_DISK_FULL;
  }

  // Windows overwrites an existing target in place: a target with other
  // names (hard links) keeps them, and they all see the new data.
  const bool inPlace = dest.exists && S_ISREG(dest.st.st_mode) && dest.st.st_nlink > 1;
  // The data goes to a file without a name in the target's folder, or (where
  // the kernel cannot make one, or a target is replaced) to a hidden
  // neighbour, and takes the target's name only when complete, so that no
  // partial target is ever visible.
  std::optional<TemporaryName> temp;
  int out = dest.exists ? -1 : OpenUnnamedFile(dest.host.parent_path());
  if (out < 0 && (dest.exists || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    temp.emplace(machine_.Dir(), dest.host.parent_path(), TemporaryKind::Copy);
    const NameChange tempMade = state_->names.BeginChange(temp->Path());
    out = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) state_->names.EndChange(tempMade, true);
  }
  if (out < 0) {
    const int err = errno;
    ::close(in);
    if (claim > 0) Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, -claim);
    dropTarget();
    return ErrnoToWin32(err);
  }
  const auto removeTemp = [&] {
    if (temp) ::unlink(temp->c_str());
  };
  const auto fail = [&](uint32_t error) {
    ::close(in);
    ::close(out);
    removeTemp();
    if (claim > 0) Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, -claim);
    dropTarget();
    return error;
  };

  bool quiet = progress == nullptr;
  const auto report = [&](uint64_t done, uint32_t reason) -> uint32_t {
    if (quiet) return ERROR_SUCCESS;
    const uint32_t answer = progress(total, done, total, done, 1, reason, data);
    if (answer == PROGRESS_QUIET) quiet = true;
    if (answer == PROGRESS_CANCEL || answer == PROGRESS_STOP) return ERROR_REQUEST_ABORTED;
    return ERROR_SUCCESS;
  };
  if (cancel && *cancel) return fail(ERROR_REQUEST_ABORTED);
  if (report(0, CALLBACK_STREAM_SWITCH)) return fail(ERROR_REQUEST_ABORTED);

  ChunkMover mover;
  uint64_t done = 0;
  do {
    if (cancel && *cancel) return fail(ERROR_REQUEST_ABORTED);
    // The last chunk ends where the source did when opened, so that no
    // further call is needed to find its end.
    const uint64_t left = total - done;
    const ssize_t n = mover.Move(in, out, left == 0 || left >= kCopyChunk ? kCopyChunk : static_cast<size_t>(left));
    if (n < 0) return fail(ErrnoToWin32(errno));
    done += static_cast<uint64_t>(n);
    // An empty file still reports its one (empty) chunk; a source that
    // shrank under the copy ends it where its data ends.
    if (n == 0 && done != 0) break;
    if (report(done, CALLBACK_CHUNK_FINISHED)) return fail(ERROR_REQUEST_ABORTED);
    if (n == 0) break;
  } while (done < total);
  // The source's attributes and last-write time go with the data; the
  // target's creation time is its own (kept when it replaces a file).
  std::optional<WindowsTimes> sourceTimes;
  if (sourceRead) sourceTimes = sourceFacts.times;
  const FileTime now = NowFileTime();
  const uint32_t copiedAttributes =
      (sourceAttributes & kStoredAttributes & ~FILE_ATTRIBUTE_COMPRESSED) | InheritedCompression(dest.host);
  const WindowsTimes copiedTimes{keptCreation ? keptCreation : now, now, sourceTimes ? sourceTimes->lastWrite : 0};
  // The new file holds nothing of ours: its attributes and times go in one
  // write while it is open.
  if (!inPlace) WriteNewFileMetadata(out, temp ? temp->Path() : dest.host, copiedAttributes, copiedTimes);
  ::close(in);
  if (!temp) {
    // The unnamed file gets the target's name while still open; one that
    // appeared meanwhile is replaced through a hidden neighbour.
    const NameChange linked = state_->names.BeginChange(dest.host);
    int err = LinkUnnamedFile(out, dest.host);
    if (err == 0) state_->names.EndChange(linked, true);
    if (err == EEXIST) {
      temp.emplace(machine_.Dir(), dest.host.parent_path(), TemporaryKind::Copy);
      const NameChange tempMade = state_->names.BeginChange(temp->Path());
      err = LinkUnnamedFile(out, temp->Path());
      if (err == 0) state_->names.EndChange(tempMade, true);
      else temp.reset();
    }
    if (err != 0) {
      ::close(out);
      if (claim > 0) Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, -claim);
      return ErrnoToWin32(err);
    }
  }
  if (::close(out) != 0) {
    if (temp) {
      ::unlink(temp->c_str());
    } else {
      const NameChange dropped = state_->names.BeginChange(dest.host);
      if (::unlink(dest.host.c_str()) == 0) state_->names.EndChange(dropped, false);
    }
    if (claim > 0) Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, -claim);
    dropTarget();
    return ERROR_WRITE_FAULT;
  }

  if (inPlace) {
    std::error_code ec;
    fs::copy_file(temp->Path(), dest.host, fs::copy_options::overwrite_existing, ec);
    ::unlink(temp->c_str());
    if (ec) {
      if (claim > 0) Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, -claim);
      dropTarget();
      return ERROR_WRITE_FAULT;
    }
    WriteTimes(dest.host, copiedTimes);
    WriteAttributes(dest.host, copiedAttributes);
  } else if (temp) {
    NameChange renamed = state_->names.BeginChange(dest.host);
    renamed.replaced = temp->Path().filename().native();
    if (::rename(temp->c_str(), dest.host.c_str()) != 0) {
      const int err = errno;
      ::unlink(temp->c_str());
      if (claim > 0) Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, -claim);
      return ErrnoToWin32(err);
    }
    state_->names.EndChange(renamed, true);
  }
  // What was claimed up front against what the target now holds (a source
  // that changed under the copy has another size than it had).
  const int64_t held = static_cast<int64_t>(done) - static_cast<int64_t>(replacedSize);
  const int64_t settle = held - std::max<int64_t>(claim, 0);
  if (settle != 0) Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, settle);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::DeleteFile(const char16_t* path) {
  Target t;
  if (const uint32_t e = Resolve(path, t)) return e;
  if (t.kind != Target::Kind::Path) return ERROR_ACCESS_DENIED;
  if (!t.exists) return t.Missing();
  if (S_ISDIR(t.st.st_mode)) return ERROR_ACCESS_DENIED;
  if (ReadAttributes(t.host, t.st) & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->MayOpen(t.Key(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
      return ERROR_SHARING_VIOLATION;
  }
  Measure(*state_, t.spaceKey, t.hostRoot, t.capacity);
  const NameChange deleted = state_->names.BeginChange(t.host);
  if (::unlink(t.host.c_str()) != 0) return ErrnoToWin32(errno);
  state_->names.EndChange(deleted, false);
  if (S_ISREG(t.st.st_mode) && t.st.st_nlink <= 1)
    Account(*state_, t.spaceKey, t.hostRoot, t.capacity, -static_cast<int64_t>(t.st.st_size));
  return ERROR_SUCCESS;
}

uint32_t HostFiles::MoveFileEx(const char16_t* existingFile, const char16_t* newFile, uint32_t flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return ERROR_NOT_SUPPORTED;
  Target source, dest;
  if (const uint32_t e = Resolve(existingFile, source)) return e;
  if (const uint32_t e = Resolve(newFile, dest)) return e;
  if (source.kind != Target::Kind::Path || dest.kind != Target::Kind::Path) return ERROR_INVALID_PARAMETER;
  if (!source.exists) return source.Missing();
  if (source.isRoot) return ERROR_ACCESS_DENIED;
  if (!dest.parentExists) return ERROR_PATH_NOT_FOUND;
  if (dest.isRoot) return ERROR_ACCESS_DENIED;
  const bool sameEntry = dest.exists && source.st.st_dev == dest.st.st_dev && source.st.st_ino == dest.st.st_ino;
  if (dest.exists && !sameEntry) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return ERROR_ALREADY_EXISTS;
    if (S_ISDIR(dest.st.st_mode) || S_ISDIR(source.st.st_mode)) return ERROR_ACCESS_DENIED;
    if (ReadAttributes(dest.host, dest.st) & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->MayOpen(source.Key(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
      return ERROR_SHARING_VIOLATION;
    if (dest.exists && !sameEntry && !state_->MayOpen(dest.Key(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
      return ERROR_SHARING_VIOLATION;
  }
  if (source.spaceKey != dest.spaceKey) {
    if (!(flags & MOVEFILE_COPY_ALLOWED)) return ERROR_NOT_SAME_DEVICE;
    if (S_ISDIR(source.st.st_mode)) return ERROR_ACCESS_DENIED;
    const uint32_t attributes = ReadAttributes(source.host, source.st);
    if (const uint32_t e = CopyResolved(source, dest, nullptr, nullptr, nullptr, 0)) return e;
    // The moved file keeps all its attributes, its short name aside.
    const auto times = ReadTimes(source.host);
    Target moved;
    if (Resolve(newFile, moved) == ERROR_SUCCESS && moved.exists) {
      WriteAttributes(moved.host, attributes & kStoredAttributes);
      if (times) WriteTimes(moved.host, *times);
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) WriteAttributes(source.host, attributes & ~FILE_ATTRIBUTE_READONLY);
    Measure(*state_, source.spaceKey, source.hostRoot, source.capacity);
    const NameChange sourceGone = state_->names.BeginChange(source.host);
    if (::unlink(source.host.c_str()) != 0) return ErrnoToWin32(errno);
    state_->names.EndChange(sourceGone, false);
    if (source.st.st_nlink <= 1)
      Account(*state_, source.spaceKey, source.hostRoot, source.capacity, -static_cast<int64_t>(source.st.st_size));
    return ERROR_SUCCESS;
  }
  const uint64_t replaced = dest.exists && !sameEntry && S_ISREG(dest.st.st_mode) && dest.st.st_nlink <= 1
                                ? static_cast<uint64_t>(dest.st.st_size)
                                : 0;
  // A name that differs only in case renames the entry itself.
  const fs::path to = sameEntry ? dest.host.parent_path() / Narrow(dest.Name()) : dest.host;
  Measure(*state_, dest.spaceKey, dest.hostRoot, dest.capacity);
  // Within one folder the rename is one change of its names.
  const bool oneFolder = source.host.parent_path() == to.parent_path();
  const NameChange left = state_->names.BeginChange(source.host);
  NameChange arrived = oneFolder ? left : state_->names.BeginChange(to);
  if (oneFolder) {
    arrived.name = to.filename().native();
    arrived.replaced = left.name;
  }
  if (::rename(source.host.c_str(), to.c_str()) != 0) return ErrnoToWin32(errno);
  if (!oneFolder) state_->names.EndChange(left, false);
  state_->names.EndChange(arrived, true);
  FolderNamesChanged();
  if (replaced) Account(*state_, dest.spaceKey, dest.hostRoot, dest.capacity, -static_cast<int64_t>(replaced));
  // An entry that has a short name gets a new one for a long new name, the
  // lowest free "BASE~N.EXT", as the file system hands them out.
  if (!sameEntry && !ReadShortName(to).empty() && !ValidShortName(dest.Name()))
    WriteShortName(to, NextShortName(to, dest.Name()));
  return ERROR_SUCCESS;
}

uint32_t HostFiles::CreateDirectory(const char16_t* path) {
  Target t;
  if (const uint32_t e = Resolve(path, t)) return e;
  if (t.kind != Target::Kind::Path) return ERROR_INVALID_NAME;
  if (t.exists) return ERROR_ALREADY_EXISTS;
  if (!t.parentExists) return ERROR_PATH_NOT_FOUND;
  const NameChange made = state_->names.BeginChange(t.host);
  if (::mkdir(t.host.c_str(), 0755) != 0) return ErrnoToWin32(errno);
  state_->names.EndChange(made, true);
  if (const uint32_t compressed = InheritedCompression(t.host)) WriteAttributes(t.host, compressed);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::RemoveDirectory(const char16_t* path) {
  Target t;
  if (const uint32_t e = Resolve(path, t)) return e;
  if (t.kind != Target::Kind::Path) return ERROR_INVALID_NAME;
  if (!t.exists) return t.Missing();
  if (!S_ISDIR(t.st.st_mode)) return ERROR_DIRECTORY;
  if (t.isRoot) return ERROR_ACCESS_DENIED;
  if (ReadAttributes(t.host, t.st) & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->MayOpen(t.Key(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
      return ERROR_SHARING_VIOLATION;
    // The process's current directory is in use.
    if (EqualsIgnoringAsciiCase(state_->currentDirectory, t.full)) return ERROR_SHARING_VIOLATION;
  }
  const NameChange removed = state_->names.BeginChange(t.host);
  if (::rmdir(t.host.c_str()) != 0) return errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoToWin32(errno);
  state_->names.EndChange(removed, false);
  FolderNamesChanged();
  return ERROR_SUCCESS;
}

NameChange HostFiles::BeginNameChange(const fs::path& entry) { return state_->names.BeginChange(entry); }

void HostFiles::EndNameChange(const NameChange& change, bool added) { state_->names.EndChange(change, added); }

uint32_t HostFiles::GetFullPathName(const char16_t* path, std::u16string& fullPath) {
  fullPath.clear();
  if (path == nullptr || *path == 0) return ERROR_INVALID_NAME;
  const std::u16string_view text(path);
  // Prefixed paths are taken as they are.
  if (text.size() >= 4 && IsSep(text[0]) && IsSep(text[1]) && (text[2] == u'?' || text[2] == u'.') && IsSep(text[3])) {
    fullPath = std::u16string(text);
    return ERROR_SUCCESS;
  }
  Parsed p;
  std::u16string current;
  {
    std::lock_guard lock(state_->mutex);
    current = state_->currentDirectory;
  }
  if (const uint32_t e = ParsePath(text, current, p, true)) return e;
  fullPath = FullText(p);
  if (p.trailingSeparator && !p.components.empty()) fullPath += u"\\";
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetCurrentDirectory(std::u16string& path) {
  std::lock_guard lock(state_->mutex);
  path = state_->currentDirectory;
  return ERROR_SUCCESS;
}

uint32_t HostFiles::SetCurrentDirectory(const char16_t* path) {
  Target t;
  if (const uint32_t e = Resolve(path, t)) return e;
  if (t.kind != Target::Kind::Path) return ERROR_DIRECTORY;
  if (!t.exists) return t.Missing();
  if (!S_ISDIR(t.st.st_mode)) return ERROR_DIRECTORY;
  std::lock_guard lock(state_->mutex);
  state_->currentDirectory = t.full;
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetTempFileName(const char16_t* folder, const char16_t* prefix, uint32_t unique,
                                    std::u16string& tempFile) {
  tempFile.clear();
  if (folder == nullptr) return ERROR_INVALID_PARAMETER;
  Target dir;
  if (const uint32_t e = Resolve(folder, dir)) return e == ERROR_PATH_NOT_FOUND ? ERROR_DIRECTORY : e;
  if (dir.kind != Target::Kind::Path || !dir.IsDirectory()) return ERROR_DIRECTORY;
  std::u16string base(folder);
  if (!base.empty() && !IsSep(base.back())) base += u"\\";
  const std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : std::u16string();
  const auto name = [&](uint32_t number) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", number & 0xFFFF);
    return base + pre + Utf8ToUtf16(hex) + u".TMP";
  };
  if (unique != 0) {
    tempFile = name(unique);
    return ERROR_SUCCESS;
  }
  // Start somewhere that differs between calls, then take the first free number.
  uint32_t start = (static_cast<uint32_t>(::getpid()) * 2654435761u + state_->tempCounter.fetch_add(1)) & 0xFFFF;
  for (uint32_t i = 0; i < 0x10000; ++i) {
    const uint32_t number = (start + i) & 0xFFFF;
    if (number == 0) continue;
    const std::u16string candidate = name(number);
    Handle h = INVALID_HANDLE_VALUE;
    const uint32_t e = CreateFile(candidate.c_str(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, h);
    if (e == ERROR_SUCCESS) {
      machine_.Handles().Remove(h);
      tempFile = candidate;
      return ERROR_SUCCESS;
    }
    if (e != ERROR_FILE_EXISTS && e != ERROR_ACCESS_DENIED) return e;
  }
  return ERROR_FILE_EXISTS;
}

uint32_t HostFiles::GetDiskFreeSpaceEx(const char16_t* folder, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                                       uint64_t* totalFreeBytes) {
  Target t;
  std::u16string current;
  if (folder == nullptr) {
    GetCurrentDirectory(current);
    folder = current.c_str();
  }
  if (const uint32_t e = Resolve(folder, t)) return e;
  if (t.kind != Target::Kind::Path) return ERROR_INVALID_PARAMETER;
  if (!t.exists) return ERROR_PATH_NOT_FOUND;
  if (!S_ISDIR(t.st.st_mode)) return ERROR_DIRECTORY;
  uint64_t total = 0, free = 0;
  if (t.capacity != 0) {
    uint64_t used = 0;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->used.find(t.spaceKey);
      if (it == state_->used.end()) it = state_->used.emplace(t.spaceKey, MeasureTree(t.hostRoot)).first;
      used = it->second;
    }
    total = t.capacity;
    free = used >= total ? 0 : total - used;
  } else {
    struct statvfs vfs {};
    if (::statvfs(t.hostRoot.c_str(), &vfs) != 0) return ErrnoToWin32(errno);
    total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
  if (freeBytesAvailable) *freeBytesAvailable = free;
  if (totalBytes) *totalBytes = total;
  if (totalFreeBytes) *totalFreeBytes = free;
  return ERROR_SUCCESS;
}

}  // namespace tw::os::host

namespace tw::os::host {

uint32_t HostFiles::GetShellLinkTarget(const char16_t* linkPath, std::u16string& target) {
  Target t;
  if (const uint32_t e = Resolve(linkPath, t)) return e;
  if (t.kind != Target::Kind::Path) return ERROR_INVALID_NAME;
  if (!t.exists) return t.Missing();
  if (S_ISDIR(t.st.st_mode)) return ERROR_ACCESS_DENIED;
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(t.host.c_str(), "rb")) {
    uint8_t buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
  } else {
    return ERROR_ACCESS_DENIED;
  }
  return ReadShellLinkTarget(bytes, target) ? ERROR_SUCCESS : ERROR_BAD_FORMAT;
}

uint32_t HostFiles::CreateShellLink(const char16_t* linkPath, const ShellLinkFields& link) {
  ShellLinkFacts facts;
  facts.target = link.target;
  facts.arguments = link.arguments;
  facts.workingFolder = link.workingFolder;
  facts.description = link.description;
  facts.iconLocation = link.iconFile;
  facts.iconIndex = link.iconIndex;
  facts.showCommand = static_cast<uint32_t>(link.showCommand);
  if (link.target.size() >= 3) {
    const std::u16string root = link.target.substr(0, 3);
    facts.driveType = GetDriveType(root.c_str());
    GetVolumeInformation(root.c_str(), nullptr, &facts.driveSerial, nullptr, nullptr, nullptr);
  }
  std::vector<uint8_t> bytes;
  if (!BuildShellLink(facts, bytes)) return ERROR_INVALID_PARAMETER;
  Handle file = INVALID_HANDLE_VALUE;
  if (const uint32_t e = CreateFile(linkPath, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, file)) {
    return e;
  }
  uint32_t written = 0;
  uint32_t e = WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), written);
  machine_.Handles().Remove(file);
  if (e == ERROR_SUCCESS && written != bytes.size()) e = ERROR_WRITE_FAULT;
  return e;
}

}  // namespace tw::os::host

// Links of the simulated machine: reparse data of folders and files, the
// names of a file (its host inode's names on the volume), hard links and the
// by-handle information.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/host/file_xattrs.h"
#include "platform/host/host_files.h"
#include "platform/host/host_temporaries.h"
#include "platform/text.h"

namespace tw::os::host {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWriteRights = FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;

class NameSearch : public HostObject {
 public:
  std::vector<std::u16string> names;
  size_t next = 0;
  std::mutex mutex;
};

// The volume-relative form of a host path below root: "\\a\\b".
std::u16string RelativeName(const fs::path& root, const fs::path& host) {
  std::u16string out;
  for (const fs::path& part : host.lexically_relative(root)) {
    if (part == ".") continue;
    out += u'\\';
    out += Utf8ToUtf16(part.string());
  }
  return out.empty() ? u"\\" : out;
}

// The names of the multi-linked files of each volume folder, so that a
// file's names cost one walk of its volume rather than one per question.
// An answer is used only when it still holds (every name still is that file
// and there are as many as the file has links); otherwise the volume is
// walked again. Changes made behind the machine's back are caught that way.
struct InodeKey {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator<(const InodeKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
struct VolumeIndex {
  std::map<InodeKey, std::vector<fs::path>> names;
};
std::mutex g_indexMutex;
std::map<std::string, VolumeIndex> g_indexes;

VolumeIndex BuildIndex(const fs::path& root) {
  VolumeIndex index;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The machine's temporaries are never a name of anything.
    if (IsTemporaryName(it->path().filename().string())) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1) continue;
    index.names[InodeKey{st.st_dev, st.st_ino}].push_back(it->path());
  }
  return index;
}

bool StillHolds(const std::vector<fs::path>& names, const struct stat& file) {
  if (names.size() != file.st_nlink) return false;
  for (const fs::path& name : names) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) return false;
  }
  return true;
}

// The host names below root of a file with several links (a fresh walk
// finds fewer than its links when some lie outside the volume's folder).
std::vector<fs::path> NamesOf(const fs::path& root, const struct stat& file) {
  const std::string key = root.lexically_normal().string();
  const InodeKey inode{file.st_dev, file.st_ino};
  std::lock_guard lock(g_indexMutex);
  if (const auto cached = g_indexes.find(key); cached != g_indexes.end()) {
    const auto it = cached->second.names.find(inode);
    if (it != cached->second.names.end() && StillHolds(it->second, file)) return it->second;
  }
  VolumeIndex& fresh = g_indexes.insert_or_assign(key, BuildIndex(root)).first->second;
  const auto it = fresh.names.find(inode);
  return it == fresh.names.end() ? std::vector<fs::path>{} : it->second;
}

// A link made through the machine joins its file's entry.
void NoteLink(const fs::path& root, const fs::path& existing, const fs::path& added) {
  struct stat st {};
  if (::lstat(added.c_str(), &st) != 0) return;
  std::lock_guard lock(g_indexMutex);
  const auto found = g_indexes.find(root.lexically_normal().string());
  if (found == g_indexes.end()) return;
  std::vector<fs::path>& names = found->second.names[InodeKey{st.st_dev, st.st_ino}];
  if (std::find(names.begin(), names.end(), existing) == names.end()) names.push_back(existing);
  names.push_back(added);
}

uint32_t ErrnoError(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMLINK: return ERROR_TOO_MANY_LINKS;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

bool HostFiles::FunctionMissing(const char* name) const {
  const std::string wanted = std::string("kernel32.dll!") + name;
  for (const std::string& missing : machine_.Description().missingFunctions) {
    if (EqualsIgnoringAsciiCase(Utf8ToUtf16(missing), Utf8ToUtf16(wanted))) return true;
  }
  return false;
}

uint32_t HostFiles::ReparseControl(Handle file, uint32_t code, const void* inBuffer, uint32_t inSize,
                                   void* outBuffer, uint32_t outSize, uint32_t& bytesReturned) {
  bytesReturned = 0;
  HandleFacts h;
  if (!FileHandleFacts(file, h) || h.device) return ERROR_INVALID_HANDLE;
  if (code == FSCTL_GET_REPARSE_POINT) {
    const auto r = ReadReparse(h.host);
    if (!r) return ERROR_NOT_A_REPARSE_POINT;
    if (outBuffer == nullptr || outSize < REPARSE_DATA_HEADER_SIZE) return ERROR_INSUFFICIENT_BUFFER;
    auto* out = static_cast<uint8_t*>(outBuffer);
    const uint16_t length = static_cast<uint16_t>(r->data.size());
    std::memcpy(out, &r->tag, 4);
    std::memcpy(out + 4, &length, 2);
    std::memset(out + 6, 0, 2);
    const uint32_t room = outSize - REPARSE_DATA_HEADER_SIZE;
    const uint32_t copied = std::min<uint32_t>(room, length);
    std::memcpy(out + REPARSE_DATA_HEADER_SIZE, r->data.data(), copied);
    bytesReturned = REPARSE_DATA_HEADER_SIZE + copied;
    return copied < length ? ERROR_MORE_DATA : ERROR_SUCCESS;
  }
  // FSCTL_SET_REPARSE_POINT.
  if (!(h.access & kWriteRights)) return ERROR_ACCESS_DENIED;
  if (inBuffer == nullptr || inSize < REPARSE_DATA_HEADER_SIZE) return ERROR_INVALID_PARAMETER;
  if (inSize > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return ERROR_INVALID_REPARSE_DATA;
  const auto* in = static_cast<const uint8_t*>(inBuffer);
  ReparseData r;
  uint16_t length = 0;
  std::memcpy(&r.tag, in, 4);
  std::memcpy(&length, in + 4, 2);
  if (length != inSize - REPARSE_DATA_HEADER_SIZE) return ERROR_INVALID_REPARSE_DATA;
  if (r.tag == 0) return ERROR_REPARSE_TAG_INVALID;
  if (const auto existing = ReadReparse(h.host); existing && existing->tag != r.tag) return ERROR_REPARSE_TAG_MISMATCH;
  if (h.directory) {
    // Only an empty folder can become a link.
    std::error_code ec;
    if (!fs::is_empty(h.host, ec) || ec) return ERROR_DIR_NOT_EMPTY;
  } else if (r.tag == IO_REPARSE_TAG_MOUNT_POINT) {
    return ERROR_INVALID_REPARSE_DATA;  // a junction is always a folder
  }
  r.data.assign(reinterpret_cast<const char*>(in + REPARSE_DATA_HEADER_SIZE), length);
  if (!WriteReparse(h.host, r)) return ErrnoError(errno);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::GetFileInformationByHandle(Handle file, FileInformation& info) {
  info = FileInformation{};
  if (FunctionMissing("GetFileInformationByHandle")) return ERROR_CALL_NOT_IMPLEMENTED;
  HandleFacts h;
  if (!FileHandleFacts(file, h)) return ERROR_INVALID_HANDLE;
  if (h.device) return ERROR_INVALID_PARAMETER;
  // One statx and one read of our attributes (often already at hand from
  // the listing that found the file) give all of it.
  EntryFacts e;
  if (!ReadEntryFacts(h.host, e)) return ErrnoError(errno);
  info.dwFileAttributes = e.attributes;
  info.ftCreationTime = e.times.creation;
  info.ftLastAccessTime = e.times.lastAccess;
  info.ftLastWriteTime = e.times.lastWrite;
  info.nFileSize = S_ISREG(e.sx.stx_mode) ? e.sx.stx_size : 0;
  // A host folder counts its subfolders' ".." entries; NTFS gives a folder one name.
  info.nNumberOfLinks = S_ISDIR(e.sx.stx_mode) ? 1 : e.sx.stx_nlink;
  info.nFileIndex = e.sx.stx_ino;
  // The serial of the volume whose folder holds the file.
  size_t best = 0;
  const std::string host = h.host.lexically_normal().string();
  for (const VolumeFacts& v : machine_.Description().volumes) {
    const std::string root = v.root.lexically_normal().string();
    if (root.size() > best && host.compare(0, root.size(), root) == 0 &&
        (host.size() == root.size() || host[root.size()] == '/' || root.back() == '/')) {
      best = root.size();
      info.dwVolumeSerialNumber = v.serial;
    }
  }
  return ERROR_SUCCESS;
}

uint32_t HostFiles::FindFirstFileName(const char16_t* path, Handle& find, std::u16string& name) {
  find = INVALID_HANDLE_VALUE;
  name.clear();
  if (FunctionMissing("FindFirstFileNameW")) return ERROR_CALL_NOT_IMPLEMENTED;
  PathFacts p;
  if (const uint32_t e = ResolvePath(path, p)) return e;
  if (!p.exists) return p.missingError;
  struct stat st {};
  if (::lstat(p.host.c_str(), &st) != 0) return ErrnoError(errno);
  auto search = std::make_shared<NameSearch>();
  if (S_ISDIR(st.st_mode) || st.st_nlink <= 1) {
    search->names.push_back(RelativeName(p.hostRoot, p.host));
  } else {
    for (const fs::path& other : NamesOf(p.hostRoot, st)) search->names.push_back(RelativeName(p.hostRoot, other));
    if (search->names.empty()) search->names.push_back(RelativeName(p.hostRoot, p.host));
  }
  name = search->names[0];
  search->next = 1;
  find = machine_.Handles().Add(search);
  return ERROR_SUCCESS;
}

uint32_t HostFiles::FindNextFileName(Handle find, std::u16string& name) {
  if (FunctionMissing("FindNextFileNameW")) return ERROR_CALL_NOT_IMPLEMENTED;
  const auto search = machine_.Handles().Get<NameSearch>(find);
  if (!search) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(search->mutex);
  if (search->next >= search->names.size()) return ERROR_HANDLE_EOF;
  name = search->names[search->next++];
  return ERROR_SUCCESS;
}

bool HostFiles::CloseNameSearch(Handle find) {
  if (!machine_.Handles().Get<NameSearch>(find)) return false;
  machine_.Handles().Remove(find);
  return true;
}

uint32_t HostFiles::CreateHardLink(const char16_t* newName, const char16_t* existingFile) {
  if (FunctionMissing("CreateHardLinkW")) return ERROR_CALL_NOT_IMPLEMENTED;
  PathFacts from, to;
  if (const uint32_t e = ResolvePath(existingFile, from)) return e;
  if (const uint32_t e = ResolvePath(newName, to)) return e;
  if (!from.exists) return from.missingError;
  if (from.directory) return ERROR_ACCESS_DENIED;
  if (to.exists) return ERROR_ALREADY_EXISTS;
  if (to.missingError == ERROR_PATH_NOT_FOUND) return ERROR_PATH_NOT_FOUND;
  if (to.isRoot || to.trailingSeparator) return ERROR_INVALID_NAME;
  // Names of one file live on one volume.
  if (from.hostRoot.lexically_normal() != to.hostRoot.lexically_normal()) return ERROR_NOT_SAME_DEVICE;
  const NameChange linked = BeginNameChange(to.host);
  if (::link(from.host.c_str(), to.host.c_str()) != 0) return ErrnoError(errno);
  EndNameChange(linked, true);
  NoteLink(from.hostRoot, from.host, to.host);
  return ERROR_SUCCESS;
}

}  // namespace tw::os::host

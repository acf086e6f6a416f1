// Small stand-ins for the option and settings tests: a registry in memory
// and files that only resolve full paths.
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tw::core::testing {

// Only GetFullPathName is asked of the files here: relative names resolve
// against C:\work.
class PathOnlyFiles : public os::Files {
 public:
  uint32_t GetFullPathName(const char16_t* path, std::u16string& full) override {
    std::u16string p = path;
    full = p.size() > 2 && p[1] == u':' ? p : u"C:\\work\\" + p;
    return os::ERROR_SUCCESS;
  }
  uint32_t FindFirstFile(const char16_t*, os::Handle&, os::FindData&) override { return No(); }
  uint32_t FindNextFile(os::Handle, os::FindData&) override { return No(); }
  uint32_t FindClose(os::Handle) override { return No(); }
  uint32_t GetFileAttributes(const char16_t*, uint32_t&) override { return No(); }
  uint32_t SetFileAttributes(const char16_t*, uint32_t) override { return No(); }
  uint32_t CreateFile(const char16_t*, uint32_t, uint32_t, uint32_t, uint32_t, os::Handle&,
                      bool*) override {
    return No();
  }
  uint32_t ReadFile(os::Handle, void*, uint32_t, uint32_t&) override { return No(); }
  uint32_t WriteFile(os::Handle, const void*, uint32_t, uint32_t&) override { return No(); }
  uint32_t SetFilePointerEx(os::Handle, int64_t, uint64_t*, uint32_t) override { return No(); }
  uint32_t SetEndOfFile(os::Handle) override { return No(); }
  uint32_t FlushFileBuffers(os::Handle) override { return No(); }
  uint32_t GetFileSizeEx(os::Handle, uint64_t&) override { return No(); }
  uint32_t GetFileTime(os::Handle, os::FileTime*, os::FileTime*, os::FileTime*) override {
    return No();
  }
  uint32_t SetFileTime(os::Handle, const os::FileTime*, const os::FileTime*,
                       const os::FileTime*) override {
    return No();
  }
  uint32_t DeviceIoControl(os::Handle, uint32_t, const void*, uint32_t, void*, uint32_t,
                           uint32_t&) override {
    return No();
  }
  uint32_t CopyFileEx(const char16_t*, const char16_t*, os::CopyProgressRoutine, void*,
                      const int32_t*, uint32_t) override {
    return No();
  }
  uint32_t DeleteFile(const char16_t*) override { return No(); }
  uint32_t MoveFileEx(const char16_t*, const char16_t*, uint32_t) override { return No(); }
  uint32_t CreateDirectory(const char16_t*) override { return No(); }
  uint32_t RemoveDirectory(const char16_t*) override { return No(); }
  uint32_t GetCurrentDirectory(std::u16string&) override { return No(); }
  uint32_t SetCurrentDirectory(const char16_t*) override { return No(); }
  uint32_t GetTempFileName(const char16_t*, const char16_t*, uint32_t, std::u16string&) override {
    return No();
  }
  uint32_t GetDiskFreeSpaceEx(const char16_t*, uint64_t*, uint64_t*, uint64_t*) override {
    return No();
  }

 private:
  // Shared answer of the overrides that are not simulated. They return before touching their
  // output parameters, so callers must not read those after this code.
  static uint32_t No() { return os::ERROR_CALL_NOT_IMPLEMENTED; }
};

// The running registry as far as the options need it: keys by path, REG_SZ
// and other values as bytes, names compared ignoring ASCII case.
class MapRegistry : public os::Registry {
 public:
  // Succeeds only for a path that was itself created. Creating "a\b" in one call stores just that
  // full path, so opening "a" afterwards still gives ERROR_FILE_NOT_FOUND, and result is left
  // unwritten.
  uint32_t RegOpenKeyEx(os::HKey key, const char16_t* subKey, uint32_t, uint32_t,
                        os::HKey& result) override {
    const std::u16string path = PathOf(key, subKey);
    if (!keys_.count(path)) return os::ERROR_FILE_NOT_FOUND;
    return Open(path, result);
  }
  uint32_t RegCreateKeyEx(os::HKey key, const char16_t* subKey, uint32_t, uint32_t,
                          os::HKey& result, uint32_t* disposition) override {
    const std::u16string path = PathOf(key, subKey);
    const bool existed = keys_.count(path) != 0;
    // Indexing inserts an empty value map for a new key and leaves the values of an existing one
    // alone. It has to follow the count above, or the disposition would always report an existing
    // key.
    keys_[path];
    if (disposition) *disposition = existed ? os::REG_OPENED_EXISTING_KEY : os::REG_CREATED_NEW_KEY;
    return Open(path, result);
  }
  uint32_t RegCloseKey(os::HKey key) override {
    // Only the handle goes away; the key and its values stay in keys_ and can be opened again. A
    // second close of the same handle finds nothing to erase and gives ERROR_INVALID_HANDLE.
    return open_.erase(key) ? os::ERROR_SUCCESS : os::ERROR_INVALID_HANDLE;
  }
  // Null data asks for the type and size alone. The size pointer is required in either case once
  // the value is found, because it is written without a check.
  uint32_t RegQueryValueEx(os::HKey key, const char16_t* name, uint32_t* type, uint8_t* data,
                           uint32_t* size) override {
    auto k = open_.find(key);
    if (k == open_.end()) return os::ERROR_INVALID_HANDLE;
    const auto& values = keys_[k->second];
    auto v = values.find(Folded(name));
    if (v == values.end()) return os::ERROR_FILE_NOT_FOUND;
    if (type) *type = v->second.first;
    const auto& bytes = v->second.second;
    const uint32_t needed = static_cast<uint32_t>(bytes.size());
    // With a 6-byte value and *size of 4, nothing is copied, *size becomes 6 and the caller can
    // retry with a larger buffer. The type has already been stored by then.
    if (data != nullptr && *size < needed) {
      *size = needed;
      return os::ERROR_MORE_DATA;
    }
    if (data != nullptr) std::copy(bytes.begin(), bytes.end(), data);
    *size = needed;
    return os::ERROR_SUCCESS;
  }
  uint32_t RegSetValueEx(os::HKey key, const char16_t* name, uint32_t type, const uint8_t* data,
                         uint32_t size) override {
    auto k = open_.find(key);
    if (k == open_.end()) return os::ERROR_INVALID_HANDLE;
    // Type and bytes are replaced together, so a shorter value leaves no tail of the old one.
    // Exactly size bytes are kept; a string's terminator is stored only if the caller counted it.
    keys_[k->second][Folded(name)] = {type, std::vector<uint8_t>(data, data + size)};
    return os::ERROR_SUCCESS;
  }
  uint32_t RegDeleteValue(os::HKey, const char16_t*) override { return No(); }
  uint32_t RegDeleteKey(os::HKey, const char16_t*) override { return No(); }
  uint32_t RegEnumKeyEx(os::HKey, uint32_t, std::u16string&) override { return No(); }
  uint32_t RegEnumValue(os::HKey, uint32_t, std::u16string&, uint32_t*, uint8_t*,
                        uint32_t*) override {
    return No();
  }
  // Values are already in memory, so there is nothing to write out and only the handle is checked.
  uint32_t RegFlushKey(os::HKey key) override {
    return open_.count(key) ? os::ERROR_SUCCESS : os::ERROR_INVALID_HANDLE;
  }
  // Number of handles not yet closed; it falls back to zero once each successful open or create
  // has been matched by a close.
  size_t OpenKeys() const { return open_.size(); }

 private:
  static uint32_t No() { return os::ERROR_CALL_NOT_IMPLEMENTED; }
  // A null name and an empty one fold to the same string, so both reach the same value entry.
  static std::u16string Folded(const char16_t* text) {
    std::u16string folded = text ? text : u"";
    for (char16_t& c : folded) c = os::AsciiLower(c);
    return folded;
  }
  // An open handle contributes its stored path; any other key is treated as a root and named
  // "root" plus one character made from its low four bits. A key ending in hex 2 therefore yields
  // "root", character 2, a backslash and the folded subkey.
  std::u16string PathOf(os::HKey key, const char16_t* subKey) {
    auto k = open_.find(key);
    std::u16string base = k != open_.end() ? k->second : u"root" + std::u16string(1, char16_t(key & 0xF));
    return base + u"\\" + Folded(subKey);
  }
  // Each call hands out a fresh handle, so two opens of one path are closed separately yet see the
  // same values.
  uint32_t Open(const std::u16string& path, os::HKey& result) {
    result = next_++;
    open_[result] = path;
    return os::ERROR_SUCCESS;
  }
  // Key path to folded value name to type and bytes. Both lookups depend on names having gone
  // through Folded first.
  std::map<std::u16string, std::map<std::u16string, std::pair<uint32_t, std::vector<uint8_t>>>>
      keys_;
  std::map<os::HKey, std::u16string> open_;
  // Only counts upward, so a closed handle is not handed out again to a later open.
  os::HKey next_ = 0x1000;
};

}  // namespace tw::core::testing

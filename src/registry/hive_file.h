// The offline hive editor: loads one regf hive file whole, finds keys and
// values in it, lets callers patch bytes of existing cells in place and
// writes the image back when it was changed.
//
// It never allocates, frees or moves cells and never touches the base block,
// so a patch that keeps every size keeps the file consistent. The file is
// outside input: every step checks its bounds and yields "not found" when a
// bound fails; walks are capped so that no file makes them run away.
//
// Cells are handed out as pointers to the start of the cell (its 4-byte size
// field) inside the image; null is "none". They stay valid until the hive is
// closed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/trace.h"
#include "platform/types.h"

namespace tw::registry {

// Error bits, added to HiveFile::errorBits and never cleared here.
inline constexpr uint32_t kHiveOpenFailed = 0x1;
inline constexpr uint32_t kHiveTooShort = 0x2;
inline constexpr uint32_t kHiveNoMemory = 0x4;
inline constexpr uint32_t kHiveReadFailed = 0x8;
// The changed image could not be written back; the file on disk is the one
// that was loaded, untouched.
inline constexpr uint32_t kHiveWriteBackFailed = 0x10;
// Set by the drive-letter adjustment.
inline constexpr uint32_t kHiveLoadFailedForLetters = 0x1000;
inline constexpr uint32_t kHiveSourceLetterNotLetter = 0x20000;
inline constexpr uint32_t kHiveNoMountedDevices = 0x40000;

inline constexpr uint32_t kHiveMinimumSize = 8192;
// The root key is taken as the first cell of the first bin; the base
// block's root-cell field is not consulted.
inline constexpr size_t kHiveBinsBase = 4096;
inline constexpr size_t kHiveRootCell = 0x20;
inline constexpr size_t kHivePathLimit = 260;    // characters of a loaded path
inline constexpr size_t kKeyPathBufferSize = 260;  // bytes of FindKey's path-so-far

// Offsets inside the cells the editor relies on, from the cell's size field.
inline constexpr size_t kKeySubkeyListOffset = 0x20;
inline constexpr size_t kKeyValueCountOffset = 0x28;
inline constexpr size_t kKeyValueListOffset = 0x2C;
inline constexpr size_t kKeyNameLengthOffset = 0x4C;
inline constexpr size_t kKeyNameOffset = 0x50;
inline constexpr size_t kValueNameLengthOffset = 0x06;
inline constexpr size_t kValueDataSizeOffset = 0x08;
inline constexpr size_t kValueDataOffset = 0x0C;
inline constexpr size_t kValueNameOffset = 0x18;

// FindKey's path-so-far: the key names walked so far, each after a
// backslash. A walk from the root starts with an empty one.
struct KeyPathSoFar {
  char text[kKeyPathBufferSize] = {};
  size_t length = 0;
};

// The loaded file's bytes, allocated without being cleared first: the one
// read fills them at once, and clearing 30 MB first costs a fifth as much
// again as reading it.
class HiveImage {
 public:
  bool Allocate(size_t size);  // false: no memory (the old bytes are gone)
  void Free() {
    bytes_.reset();
    size_ = 0;
  }
  uint8_t* data() {
    return bytes_.get();
  }
  const uint8_t* data() const {
    return bytes_.get();
  }
  size_t size() const {
    return size_;
  }
  bool empty() const {
    return size_ == 0;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

struct HiveFileFacts {
  uint32_t attributes = 0;
  os::FileTime creation = 0;
  os::FileTime lastAccess = 0;
};

class HiveFile {
 public:
  HiveFile() = default;
  ~HiveFile();
  HiveFile(const HiveFile&) = delete;
  HiveFile& operator=(const HiveFile&) = delete;

  // The root key cell, or null. The same path (letter case ignored) already
  // loaded is not read again.
  uint8_t* LoadHive(std::u16string_view path);
  // Takes an image already in memory, as if loaded from a file without a
  // path (closing never writes it): for tests and the fuzzer. The root, or
  // null with kHiveTooShort.
  uint8_t* AdoptImage(std::vector<uint8_t> image);
  // Writes the image back when modified (to a temporary file in the same
  // folder, then renamed over the original), frees it, puts the file's
  // attributes and times back.
  void CloseHive();

  // soFar null: key is the root, whose name is no part of any path. Else
  // the key's own name is appended to soFar before comparing. target is
  // 8-bit, each level after a backslash ("\\ControlSet001\\Control").
  uint8_t* FindKey(uint8_t* key, KeyPathSoFar* soFar, std::string_view target);
  uint8_t* FindValue(uint8_t* key, std::string_view name);
  // The data bytes of a value and their number, or null.
  uint8_t* GetValueData(uint8_t* value, uint32_t* size = nullptr);
  // Bytes copied (0: not found, no data or buffer too small). The copy ends
  // as UTF-16 text: its last 16-bit unit is set to 0.
  uint32_t ReadValue(uint8_t* key, std::string_view name, void* buffer, uint32_t bufferSize);
  void SetModified() {
    TW_TRACE(133);
    modified_ = true;
  }

  // The subkeys of a key, in list order (lf, lh, li, and ri one level deep).
  std::vector<uint8_t*> Subkeys(uint8_t* key);

  bool Loaded() const {
    return !image_.empty();
  }
  const std::u16string& Path() const {
    TW_TRACE(134);
    return path_;
  }
  uint8_t* Root() {
    return Loaded() ? image_.data() + kHiveBinsBase + kHiveRootCell : nullptr;
  }
  uint32_t Size() const {
    return static_cast<uint32_t>(image_.size());
  }
  bool Modified() const {
    return modified_;
  }
  uint8_t* Image() {
    return image_.data();
  }

  uint32_t errorBits = 0;

 private:
  // The one bounds gate: a pointer to length bytes at the cell offset
  // (relative to the bins base) plus skip, or null when they pass the end.
  uint8_t* At(uint32_t cellOffset, size_t skip, size_t length);
  uint8_t* KeyCell(uint32_t cellOffset);
  // A pointer handed back by a caller: inside the bins area, with length bytes.
  bool Inside(const uint8_t* cell, size_t length) const;
  bool VisitList(uint32_t listOffset, int depth, bool (*visit)(void*, uint8_t*), void* context);
  uint8_t* Walk(uint8_t* key, KeyPathSoFar& soFar, std::string_view target, int depth);
  bool WriteBack();
  void PutBackFacts(bool withCreation);

  std::u16string path_;
  HiveImage image_;
  HiveFileFacts facts_;
  bool modified_ = false;
  os::Handle handle_ = os::INVALID_HANDLE_VALUE;
  size_t walkBudget_ = 0;
};

// The program's one loaded hive, and its reset for tests.
HiveFile& LoadedHive();
void ResetLoadedHive();

// The path of a hive file of the Windows installation on a volume (root such
// as "D:"): "<root>\\windows\\system32\\config\\<hive>", else the first folder
// of the root holding "system32\\config\\<hive>"; empty when none exists.
std::u16string VolumeHivePath(std::u16string_view root, std::u16string_view hiveName);

// Loads the volume's system hive into the loaded hive and reads the
// registry-transfer marker: the SystemRoot value of
// "\\ControlSet001\\Control\\Twyndor". systemRoot first gets the running
// Windows folder; true when the marker key was found. The hive stays loaded.
bool ReadMarkerSystemRoot(std::u16string_view volumeRoot, std::u16string& systemRoot);

}  // namespace tw::registry

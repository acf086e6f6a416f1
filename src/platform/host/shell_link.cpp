#include "platform/host/shell_link.h"

#include <cstring>

namespace tw::os::host {

namespace {

constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t kHasLinkTargetIdList = 0x1;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kLinkInfoHeaderSize = 0x1C;
constexpr uint32_t kLinkInfoUnicodeHeaderSize = 0x24;

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get16(const std::vector<uint8_t>& in, size_t at) {
  return static_cast<uint32_t>(in[at]) | static_cast<uint32_t>(in[at + 1]) << 8;
}
uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
  return Get16(in, at) | Get16(in, at + 2) << 16;
}

// Code page 1252 agrees with Latin-1 outside 0x80..0x9F.
bool ToAnsi(const std::u16string& text, std::string& out) {
  out.clear();
  for (const char16_t c : text) {
    if (c == 0 || (c >= 0x80 && c < 0xA0) || c > 0xFF) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

void PutCountedString(std::vector<uint8_t>& out, const std::u16string& text) {
  Put16(out, static_cast<uint32_t>(text.size()));
  for (const char16_t c : text) Put16(out, c);
}

// A zero-terminated 8-bit string starting at 'at', within [0, end).
bool AnsiAt(const std::vector<uint8_t>& in, size_t at, size_t end, std::u16string& out) {
  out.clear();
  for (size_t i = at; i < end; ++i) {
    if (in[i] == 0) return true;
    out.push_back(static_cast<char16_t>(in[i]));
  }
  return false;
}
bool WideAt(const std::vector<uint8_t>& in, size_t at, size_t end, std::u16string& out) {
  out.clear();
  for (size_t i = at; i + 1 < end; i += 2) {
    const char16_t c = static_cast<char16_t>(Get16(in, i));
    if (c == 0) return true;
    out.push_back(c);
  }
  return false;
}

}  // namespace

bool BuildShellLink(const ShellLinkFacts& facts, std::vector<uint8_t>& bytes) {
  std::string basePath;
  if (facts.target.size() < 3 || facts.target[1] != u':' || facts.target[2] != u'\\' ||
      !ToAnsi(facts.target, basePath)) {
    return false;
  }
  uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!facts.description.empty()) flags |= kHasName;
  if (!facts.workingFolder.empty()) flags |= kHasWorkingDir;
  if (!facts.arguments.empty()) flags |= kHasArguments;
  if (!facts.iconLocation.empty()) flags |= kHasIconLocation;

  bytes.clear();
  Put32(bytes, kHeaderSize);
  bytes.insert(bytes.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
  Put32(bytes, flags);
  Put32(bytes, facts.targetAttributes);
  for (int i = 0; i < 6; ++i) Put32(bytes, 0);  // creation, access and write times
  Put32(bytes, 0);                               // file size
  Put32(bytes, static_cast<uint32_t>(facts.iconIndex));
  Put32(bytes, facts.showCommand);
  Put16(bytes, 0);                               // hot key
  Put16(bytes, 0);
  Put32(bytes, 0);
  Put32(bytes, 0);

  // LinkInfo: header, VolumeID (empty label), local base path, empty suffix.
  const size_t linkInfo = bytes.size();
  const uint32_t volumeIdSize = 0x11;
  const uint32_t basePathOffset = kLinkInfoHeaderSize + volumeIdSize;
  const uint32_t suffixOffset = basePathOffset + static_cast<uint32_t>(basePath.size()) + 1;
  Put32(bytes, 0);  // size, set below
  Put32(bytes, kLinkInfoHeaderSize);
  Put32(bytes, kVolumeIdAndLocalBasePath);
  Put32(bytes, kLinkInfoHeaderSize);
  Put32(bytes, basePathOffset);
  Put32(bytes, 0);  // no network location
  Put32(bytes, suffixOffset);
  Put32(bytes, volumeIdSize);
  Put32(bytes, facts.driveType);
  Put32(bytes, facts.driveSerial);
  Put32(bytes, 0x10);  // label offset
  bytes.push_back(0);  // empty label
  bytes.insert(bytes.end(), basePath.begin(), basePath.end());
  bytes.push_back(0);
  bytes.push_back(0);  // empty common path suffix
  Set32(bytes, linkInfo, static_cast<uint32_t>(bytes.size() - linkInfo));

  if (flags & kHasName) PutCountedString(bytes, facts.description);
  if (flags & kHasWorkingDir) PutCountedString(bytes, facts.workingFolder);
  if (flags & kHasArguments) PutCountedString(bytes, facts.arguments);
  if (flags & kHasIconLocation) PutCountedString(bytes, facts.iconLocation);
  Put32(bytes, 0);  // terminal block
  return true;
}

bool ReadShellLinkTarget(const std::vector<uint8_t>& bytes, std::u16string& target) {
  target.clear();
  if (bytes.size() < kHeaderSize || Get32(bytes, 0) != kHeaderSize ||
      std::memcmp(bytes.data() + 4, kLinkClsid, sizeof kLinkClsid) != 0) {
    return false;
  }
  const uint32_t flags = Get32(bytes, 0x14);
  size_t at = kHeaderSize;
  if (flags & kHasLinkTargetIdList) {
    if (at + 2 > bytes.size()) return false;
    at += 2 + Get16(bytes, at);
  }
  if ((flags & kHasLinkInfo) == 0 || at + kLinkInfoHeaderSize > bytes.size()) return false;
  const size_t size = Get32(bytes, at);
  const uint32_t headerSize = Get32(bytes, at + 4);
  if (size < kLinkInfoHeaderSize || at + size > bytes.size() || headerSize > size) return false;
  const size_t end = at + size;
  if ((Get32(bytes, at + 8) & kVolumeIdAndLocalBasePath) == 0) return false;

  std::u16string base, suffix;
  if (headerSize >= kLinkInfoUnicodeHeaderSize) {
    const uint32_t baseOffset = Get32(bytes, at + 0x1C);
    const uint32_t suffixOffset = Get32(bytes, at + 0x20);
    if (baseOffset < headerSize || baseOffset >= size || !WideAt(bytes, at + baseOffset, end, base)) {
      return false;
    }
    if (suffixOffset != 0 && suffixOffset < size) WideAt(bytes, at + suffixOffset, end, suffix);
  } else {
    const uint32_t baseOffset = Get32(bytes, at + 0x10);
    const uint32_t suffixOffset = Get32(bytes, at + 0x18);
    if (baseOffset < headerSize || baseOffset >= size || !AnsiAt(bytes, at + baseOffset, end, base)) {
      return false;
    }
    if (suffixOffset != 0 && suffixOffset < size) AnsiAt(bytes, at + suffixOffset, end, suffix);
  }
  if (!suffix.empty() && !base.empty() && base.back() != u'\\') base += u'\\';
  target = base + suffix;
  return !target.empty();
}

}  // namespace tw::os::host

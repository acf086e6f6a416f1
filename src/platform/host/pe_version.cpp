#include "platform/host/pe_version.h"

#include "platform/text.h"

namespace tw::os::host {

namespace {

constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kMaxSections = 96;          // the PE loader's own limit
constexpr size_t kMaxDirectoryEntries = 4096;
// The version block is small; anything larger is not one.
constexpr size_t kMaxVersionBlock = 1u << 20;

// Bounds-checked little-endian reads over one buffer.
struct Bytes {
  const uint8_t* data;
  size_t size;

  bool Has(size_t offset, size_t length) const {
    return offset <= size && length <= size - offset;
  }
  uint16_t U16(size_t offset) const {
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
  }
  uint32_t U32(size_t offset) const {
    return uint32_t{data[offset]} | uint32_t{data[offset + 1]} << 8 |
           uint32_t{data[offset + 2]} << 16 | uint32_t{data[offset + 3]} << 24;
  }
};

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// File offset of an RVA, with the bytes of that section left from there.
bool RvaToOffset(const std::vector<Section>& sections, const Bytes& image, uint32_t rva,
                 size_t& offset, size_t& available) {
  for (const Section& s : sections) {
    const uint64_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    if (rva < s.virtualAddress || rva - uint64_t{s.virtualAddress} >= span) continue;
    const uint64_t delta = rva - s.virtualAddress;
    if (delta >= s.rawSize) return false;  // in the zero-filled tail: nothing on disk
    const uint64_t at = uint64_t{s.rawOffset} + delta;
    if (at >= image.size) return false;
    offset = static_cast<size_t>(at);
    const uint64_t rawLeft = s.rawSize - delta;
    const uint64_t fileLeft = image.size - at;
    available = static_cast<size_t>(rawLeft < fileLeft ? rawLeft : fileLeft);
    return true;
  }
  return false;
}

// The first entry of a resource directory, optionally the one with a given
// ID. Offsets are relative to the start of the resource section, which
// spans [base, base + length) of the image.
bool DirectoryEntry(const Bytes& image, size_t base, size_t length, uint32_t directory,
                    bool wantId, uint32_t id, uint32_t& target, std::string& error) {
  const Bytes res{image.data + base, length};
  if (!res.Has(directory, 16)) {
    error = "resource directory outside the section";
    return false;
  }
  const size_t named = res.U16(directory + 12);
  const size_t ids = res.U16(directory + 14);
  const size_t count = named + ids;
  if (count > kMaxDirectoryEntries || !res.Has(directory + 16, count * 8)) {
    error = "resource directory entries outside the section";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = directory + 16 + i * 8;
    const uint32_t name = res.U32(entry);
    const bool isId = (name & kSubdirectoryBit) == 0;
    if (wantId && !(isId && name == id)) continue;
    target = res.U32(entry + 4);
    return true;
  }
  error = wantId ? "no version resource" : "empty resource directory";
  return false;
}

size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// One node of a version block: wLength, wValueLength, wType, key, value,
// children, each part 32-bit aligned from the start of the block.
struct Node {
  size_t start = 0;
  size_t end = 0;  // start + wLength
  std::u16string key;
  size_t valueOffset = 0;
  size_t valueSize = 0;
  bool isText = false;
  size_t childrenOffset = 0;
};

bool ReadNode(const Bytes& block, size_t start, size_t limit, Node& node) {
  if (limit > block.size || !block.Has(start, 6) || start + 6 > limit) return false;
  const size_t length = block.U16(start);
  if (length < 6 || start + length > limit) return false;
  const size_t valueLength = block.U16(start + 2);
  const uint16_t type = block.U16(start + 4);
  node = Node{};
  node.start = start;
  node.end = start + length;
  node.isText = type == 1;
  size_t at = start + 6;
  for (;;) {
    if (at + 2 > node.end) return false;  // key without its terminator
    const char16_t c = block.U16(at);
    at += 2;
    if (c == 0) break;
    node.key += c;
  }
  at = Align4(at);
  node.valueOffset = at > node.end ? node.end : at;
  // Text values count UTF-16 units; others bytes. Some writers count a
  // text in bytes, so never reach past the node.
  size_t bytes = node.isText ? valueLength * 2 : valueLength;
  if (node.valueOffset + bytes > node.end) bytes = node.end - node.valueOffset;
  node.valueSize = bytes;
  node.childrenOffset = Align4(node.valueOffset + bytes);
  return true;
}

}  // namespace

bool FindVersionResource(const uint8_t* data, size_t size, std::vector<uint8_t>& block,
                         std::string& error) {
  const Bytes image{data, size};
  if (!image.Has(0, 64) || image.U16(0) != 0x5A4D) {
    error = "not an MZ image";
    return false;
  }
  const size_t pe = image.U32(0x3C);
  if (!image.Has(pe, 24) || image.U32(pe) != 0x00004550) {
    error = "no PE signature";
    return false;
  }
  const size_t sectionCount = image.U16(pe + 6);
  const size_t optionalSize = image.U16(pe + 20);
  const size_t optional = pe + 24;
  if (!image.Has(optional, optionalSize) || optionalSize < 2) {
    error = "optional header outside the image";
    return false;
  }
  const uint16_t magic = image.U16(optional);
  size_t countField = 0;
  if (magic == kPe32Magic) {
    countField = 92;
  } else if (magic == kPe32PlusMagic) {
    countField = 108;
  } else {
    error = "unknown optional header";
    return false;
  }
  if (optionalSize < countField + 4) {
    error = "optional header too short";
    return false;
  }
  const uint32_t directories = image.U32(optional + countField);
  const size_t directory = optional + countField + 4 + kResourceDirectoryIndex * 8;
  if (directories <= kResourceDirectoryIndex || directory + 8 > optional + optionalSize) {
    error = "no resource directory";
    return false;
  }
  const uint32_t resourceRva = image.U32(directory);
  const uint32_t resourceSize = image.U32(directory + 4);
  if (resourceRva == 0 || resourceSize == 0) {
    error = "no resource directory";
    return false;
  }

  if (sectionCount > kMaxSections) {
    error = "too many sections";
    return false;
  }
  const size_t table = optional + optionalSize;
  if (!image.Has(table, sectionCount * kSectionHeaderSize)) {
    error = "section table outside the image";
    return false;
  }
  std::vector<Section> sections;
  for (size_t i = 0; i < sectionCount; ++i) {
    const size_t h = table + i * kSectionHeaderSize;
    sections.push_back({image.U32(h + 12), image.U32(h + 8), image.U32(h + 16), image.U32(h + 20)});
  }

  size_t base = 0;
  size_t available = 0;
  if (!RvaToOffset(sections, image, resourceRva, base, available)) {
    error = "resource directory outside the image";
    return false;
  }
  const size_t length = available < resourceSize ? available : resourceSize;

  // Type, then name, then language: three levels of subdirectories.
  uint32_t entry = 0;
  if (!DirectoryEntry(image, base, length, 0, true, kResourceTypeVersion, entry, error)) return false;
  for (int level = 0; level < 2; ++level) {
    if ((entry & kSubdirectoryBit) == 0) {
      error = "resource tree too shallow";
      return false;
    }
    if (!DirectoryEntry(image, base, length, entry & ~kSubdirectoryBit, false, 0, entry, error)) {
      return false;
    }
  }
  if (entry & kSubdirectoryBit) {
    error = "resource tree too deep";
    return false;
  }
  const Bytes res{image.data + base, length};
  if (!res.Has(entry, 16)) {
    error = "resource data entry outside the section";
    return false;
  }
  const uint32_t dataRva = res.U32(entry);
  const uint32_t dataSize = res.U32(entry + 4);
  size_t dataOffset = 0;
  size_t dataAvailable = 0;
  if (dataSize == 0 || dataSize > kMaxVersionBlock ||
      !RvaToOffset(sections, image, dataRva, dataOffset, dataAvailable) ||
      dataAvailable < dataSize) {
    error = "version resource outside the image";
    return false;
  }
  block.assign(data + dataOffset, data + dataOffset + dataSize);
  Node root;
  const Bytes b{block.data(), block.size()};
  if (!ReadNode(b, 0, block.size(), root) || root.key != u"VS_VERSION_INFO") {
    error = "not a VS_VERSIONINFO block";
    block.clear();
    return false;
  }
  return true;
}

bool QueryVersionValue(const uint8_t* data, size_t size, std::u16string_view subBlock,
                       std::vector<uint8_t>& value, bool& isText) {
  const Bytes block{data, size};
  Node node;
  if (!ReadNode(block, 0, size, node)) return false;
  size_t at = 0;
  while (at < subBlock.size()) {
    while (at < subBlock.size() && subBlock[at] == u'\\') ++at;
    if (at >= subBlock.size()) break;
    size_t next = subBlock.find(u'\\', at);
    if (next == std::u16string_view::npos) next = subBlock.size();
    const std::u16string_view part = subBlock.substr(at, next - at);
    at = next;
    bool found = false;
    Node child;
    for (size_t c = node.childrenOffset; c + 6 <= node.end;) {
      if (!ReadNode(block, c, node.end, child)) break;
      if (EqualsIgnoringAsciiCase(child.key, part)) {
        found = true;
        break;
      }
      c = Align4(child.end);
    }
    if (!found) return false;
    node = child;
  }
  value.assign(data + node.valueOffset, data + node.valueOffset + node.valueSize);
  isText = node.isText;
  if (isText) {
    // Without the terminating zero (and an odd trailing byte).
    value.resize(value.size() & ~size_t{1});
    while (value.size() >= 2 && value[value.size() - 1] == 0 && value[value.size() - 2] == 0) {
      value.resize(value.size() - 2);
    }
  }
  return true;
}

}  // namespace tw::os::host

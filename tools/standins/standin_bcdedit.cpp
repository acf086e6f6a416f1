// standin_bcdedit: the boot configuration editor as the program's scripts
// use it, on real BCD stores (regf hives, through our hive model). Built for
// the host (the cmd stand-in runs it for bcdedit.exe on the simulated
// machine) and for Windows as bcdedit.exe. docs/machine.md lists what it
// knows; anything else prints a message and ends with 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "registry/hive_model.h"

namespace {

using tw::hive::HiveKey;
using tw::hive::HiveValue;
using tw::os::Handle;

constexpr uint32_t kRegSz = 1, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ------------------------------------------------------------ names

struct Alias {
  const char* name;
  const char* guid;
};
constexpr Alias kAliases[] = {
    {"{bootmgr}", "{9dea862c-5cdd-4e70-acc1-f32b344d4795}"},
    {"{memdiag}", "{b2721d73-1db4-4c62-bf78-c548a880142d}"},
    {"{ntldr}", "{466f5a88-0af2-4f76-9038-095b170dc21c}"},
    {"{globalsettings}", "{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}"},
    {"{dbgsettings}", "{4636856e-540f-4170-a130-a84776f4c654}"},
    {"{emssettings}", "{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}"},
    {"{badmemory}", "{5189b25c-5558-4bf2-bca4-289b11bd29e2}"},
    {"{bootloadersettings}", "{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}"},
    {"{hypervisorsettings}", "{7ff607e0-4395-11db-b0de-0800200c9a66}"},
    {"{resumeloadersettings}", "{1afa9c49-16ab-4a5c-901b-212802da9460}"},
    {"{ramdiskoptions}", "{ae5534e0-a924-466c-b836-758539a3ee3a}"},
};

constexpr uint32_t kBootMgrType = 0x10100002, kOsLoaderType = 0x10200003, kResumeType = 0x10200004,
                   kMemDiagType = 0x10200005, kLegacyType = 0x10300006, kDeviceType = 0x30000000;

bool IsGuidText(const std::string& s) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string NewGuid() {
  std::random_device device;
  std::mt19937_64 random(device() ^ (static_cast<uint64_t>(device()) << 32));
  uint8_t b[16];
  for (auto& x : b) x = static_cast<uint8_t>(random());
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// A GUID's bytes as a binary GUID holds them (the first three fields little-endian).
std::vector<uint8_t> GuidBytes(const std::string& g) {
  auto hex = [&](size_t at, size_t n) { return std::strtoull(g.substr(at, n).c_str(), nullptr, 16); };
  std::vector<uint8_t> out;
  const uint32_t d1 = static_cast<uint32_t>(hex(1, 8));
  const uint16_t d2 = static_cast<uint16_t>(hex(10, 4)), d3 = static_cast<uint16_t>(hex(15, 4));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(d1 >> (8 * i)));
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(d2 >> (8 * i)));
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(d3 >> (8 * i)));
  out.push_back(static_cast<uint8_t>(hex(20, 2)));
  out.push_back(static_cast<uint8_t>(hex(22, 2)));
  for (size_t i = 0; i < 6; ++i) out.push_back(static_cast<uint8_t>(hex(25 + 2 * i, 2)));
  return out;
}

std::string GuidText(const uint8_t* b) {
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// ------------------------------------------------------------ elements

enum class Format { Device = 1, String, Object, ObjectList, Integer, Boolean, IntegerList };

struct ElementName {
  const char* name;
  uint32_t type;
  uint32_t application;  // 0: any object; else the object's application type
  const char* choices;   // integer names in order from 0, blank-separated
};

// Application elements (class 2) mean different things for different
// applications; library elements (class 1) and device elements (class 3)
// are the same everywhere.
constexpr ElementName kElements[] = {
    {"device", 0x11000001, 0, nullptr},
    {"path", 0x12000002, 0, nullptr},
    {"description", 0x12000004, 0, nullptr},
    {"locale", 0x12000005, 0, nullptr},
    {"inherit", 0x14000006, 0, nullptr},
    {"recoverysequence", 0x14000008, 0, nullptr},
    {"recoveryenabled", 0x16000009, 0, nullptr},
    {"bootdebug", 0x16000010, 0, nullptr},
    {"debugtype", 0x15000011, 0, "Serial 1394 USB NET Local"},
    {"debugport", 0x15000013, 0, nullptr},
    {"baudrate", 0x15000014, 0, nullptr},
    {"bootems", 0x16000020, 0, nullptr},
    {"integrityservices", 0x1500004B, 0, "Default Enable Disable"},
    {"displayorder", 0x24000001, 2, nullptr},
    {"bootsequence", 0x24000002, 2, nullptr},
    {"default", 0x23000003, 2, nullptr},
    {"timeout", 0x25000004, 2, nullptr},
    {"resumeobject", 0x23000006, 2, nullptr},
    {"toolsdisplayorder", 0x24000010, 2, nullptr},
    {"osdevice", 0x21000001, 3, nullptr},
    {"systemroot", 0x22000002, 3, nullptr},
    {"resumeobject", 0x23000003, 3, nullptr},
    {"nx", 0x25000020, 3, "OptIn OptOut AlwaysOff AlwaysOn"},
    {"pae", 0x25000021, 3, "Default ForceEnable ForceDisable"},
    {"winpe", 0x26000022, 3, nullptr},
    {"hypervisordebugtype", 0x250000F3, 3, "Serial 1394 None Net"},
    {"hypervisordebugport", 0x250000F4, 3, nullptr},
    {"hypervisorbaudrate", 0x250000F5, 3, nullptr},
    {"filedevice", 0x21000001, 4, nullptr},
    {"filepath", 0x22000002, 4, nullptr},
    {"pae", 0x26000004, 4, nullptr},
    {"debugoptionenabled", 0x26000006, 4, nullptr},
    {"ramdisksdidevice", 0x31000003, 0, nullptr},
    {"ramdisksdipath", 0x32000004, 0, nullptr},
};

Format FormatOf(uint32_t type) { return static_cast<Format>((type >> 24) & 0xF); }

// The application type an object's application elements belong to: the
// low bits of an application object's type, or of the settings object
// that applications of that type inherit.
uint32_t ApplicationOf(uint32_t objectType) {
  const uint32_t kind = objectType >> 28;
  if (kind == 1 || (kind == 2 && ((objectType >> 20) & 0xF) == 2)) return objectType & 0xFFFFF;
  return 0;
}

const ElementName* FindElement(const std::string& name, uint32_t objectType) {
  const uint32_t app = ApplicationOf(objectType);
  const bool device = (objectType >> 28) == 3;
  for (const ElementName& e : kElements) {
    if (Lower(name) != e.name) continue;
    const uint32_t cls = e.type >> 28;
    if (cls == 2 && e.application != app) continue;
    if (cls == 3 && !device) continue;
    return &e;
  }
  return nullptr;
}

const ElementName* NameOf(uint32_t type, uint32_t objectType) {
  const uint32_t app = ApplicationOf(objectType);
  for (const ElementName& e : kElements) {
    if (e.type == type && ((type >> 28) != 2 || e.application == app)) return &e;
  }
  return nullptr;
}

// ------------------------------------------------------------ output

struct Failure {
  std::string text;
};

// ------------------------------------------------------------ volumes

// What a partition=X: device records of the volume: its disk's MBR
// signature and the volume's byte offset on that disk.
struct PartitionFacts {
  uint32_t signature = 0;
  uint64_t offset = 0;
};

std::optional<PartitionFacts> FactsOfLetter(char letter) {
  Handle volume = 0;
  const std::u16string device = u"\\\\.\\" + std::u16string(1, static_cast<char16_t>(letter)) + u":";
  if (tw::os::files().CreateFile(device.c_str(), tw::os::GENERIC_READ,
                                 tw::os::FILE_SHARE_READ | tw::os::FILE_SHARE_WRITE,
                                 tw::os::OPEN_EXISTING, 0, volume) != tw::os::ERROR_SUCCESS) {
    return std::nullopt;
  }
  tw::os::VolumeDiskExtents extents{};
  uint32_t returned = 0;
  const uint32_t asked = tw::os::files().DeviceIoControl(
      volume, tw::os::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof extents,
      returned);
  tw::os::system().CloseHandle(volume);
  if (asked != tw::os::ERROR_SUCCESS || extents.numberOfDiskExtents != 1) return std::nullopt;
  Handle disk = 0;
  const std::u16string drive =
      u"\\\\.\\PhysicalDrive" + tw::os::Utf8ToUtf16(std::to_string(extents.extents[0].diskNumber));
  if (tw::os::files().CreateFile(drive.c_str(), tw::os::GENERIC_READ,
                                 tw::os::FILE_SHARE_READ | tw::os::FILE_SHARE_WRITE,
                                 tw::os::OPEN_EXISTING, 0, disk) != tw::os::ERROR_SUCCESS) {
    return std::nullopt;
  }
  uint8_t sector[512] = {};
  uint32_t read = 0;
  const bool ok = tw::os::files().ReadFile(disk, sector, sizeof sector, read) == tw::os::ERROR_SUCCESS &&
                  read == sizeof sector;
  tw::os::system().CloseHandle(disk);
  if (!ok || sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
  PartitionFacts facts;
  facts.signature = static_cast<uint32_t>(sector[440] | sector[441] << 8 | sector[442] << 16 |
                                          static_cast<uint32_t>(sector[443]) << 24);
  facts.offset = static_cast<uint64_t>(extents.extents[0].startingOffset);
  return facts;
}

char LetterOfFacts(uint32_t signature, uint64_t offset) {
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::optional<PartitionFacts> facts = FactsOfLetter(letter);
    if (facts && facts->signature == signature && facts->offset == offset) return letter;
  }
  return 0;
}

// ------------------------------------------------------------ devices

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
  if (at + 4 > in.size()) return 0;
  return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}
uint64_t Get64(const std::vector<uint8_t>& in, size_t at) {
  return Get32(in, at) | static_cast<uint64_t>(Get32(in, at + 4)) << 32;
}

constexpr uint32_t kDescriptorSize = 0x48;  // a device descriptor from its type on

// A partition descriptor: type 6 (partition), flags, size, a reserved
// dword, the partition's byte offset (in a 16-byte union), then the disk:
// local type 0, partition style 1 (MBR) and the MBR signature.
std::vector<uint8_t> PartitionDescriptor(const PartitionFacts& f) {
  std::vector<uint8_t> d;
  Put32(d, 6);
  Put32(d, 0);
  Put32(d, kDescriptorSize);
  Put32(d, 0);
  Put32(d, static_cast<uint32_t>(f.offset));
  Put32(d, static_cast<uint32_t>(f.offset >> 32));
  d.resize(d.size() + 8, 0);
  Put32(d, 0);
  Put32(d, 1);
  Put32(d, f.signature);
  d.resize(kDescriptorSize, 0);
  return d;
}

std::vector<uint8_t> BootDescriptor() {
  std::vector<uint8_t> d;
  Put32(d, 5);
  Put32(d, 0);
  Put32(d, kDescriptorSize);
  Put32(d, 0);
  d.resize(kDescriptorSize, 0);
  return d;
}

PartitionFacts FactsOrFail(char letter) {
  const std::optional<PartitionFacts> facts = FactsOfLetter(letter);
  if (!facts) {
    throw Failure{std::string("The device partition=") + letter +
                  ": is no partition of a disk with an MBR on this computer."};
  }
  return *facts;
}

// partition=X:, boot, or ramdisk=[X:|boot]PATH,{options}.
std::vector<uint8_t> EncodeDevice(const std::string& text) {
  const std::string low = Lower(text);
  std::vector<uint8_t> out(16, 0);  // the options object: none
  if (low == "boot") {
    const std::vector<uint8_t> d = BootDescriptor();
    out.insert(out.end(), d.begin(), d.end());
    return out;
  }
  if (low.size() == 12 && low.starts_with("partition=") && std::isalpha(static_cast<unsigned char>(low[10])) &&
      low[11] == ':') {
    const std::vector<uint8_t> d = PartitionDescriptor(FactsOrFail(static_cast<char>(std::toupper(low[10]))));
    out.insert(out.end(), d.begin(), d.end());
    return out;
  }
  if (low.starts_with("ramdisk=[")) {
    const size_t close = text.find(']');
    const size_t comma = text.rfind(',');
    if (close == std::string::npos || comma == std::string::npos || comma < close) {
      throw Failure{"The device " + text + " is not of the form ramdisk=[X:]path,{guid}."};
    }
    const std::string parent = Lower(text.substr(9, close - 9));
    const std::string path = text.substr(close + 1, comma - close - 1);
    const std::string options = Lower(text.substr(comma + 1));
    if (!IsGuidText(options) || path.empty()) {
      throw Failure{"The device " + text + " is not of the form ramdisk=[X:]path,{guid}."};
    }
    std::vector<uint8_t> parentDescriptor;
    if (parent == "boot") {
      parentDescriptor = BootDescriptor();
    } else if (parent.size() == 2 && std::isalpha(static_cast<unsigned char>(parent[0])) && parent[1] == ':') {
      parentDescriptor = PartitionDescriptor(FactsOrFail(static_cast<char>(std::toupper(parent[0]))));
    } else {
      throw Failure{"The device " + text + " names no partition in its brackets."};
    }
    // A ramdisk image held in a file: local device type 3 (ramdisk) with
    // image base, size and offset left 0, the device holding the file, and
    // the file's path in UTF-16 with its terminator.
    std::vector<uint8_t> body;
    Put32(body, 3);
    body.resize(body.size() + 20, 0);
    body.insert(body.end(), parentDescriptor.begin(), parentDescriptor.end());
    for (char16_t c : tw::os::Utf8ToUtf16(path)) {
      body.push_back(static_cast<uint8_t>(c));
      body.push_back(static_cast<uint8_t>(c >> 8));
    }
    body.push_back(0);
    body.push_back(0);
    out = GuidBytes(options);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(16 + body.size()));
    Put32(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  throw Failure{"The device " + text + " is not one this editor knows (partition=X:, ramdisk=[X:]path,{guid}, boot)."};
}

std::string AliasOf(const std::string& guid, bool verbose);

std::string DescribeDescriptor(const std::vector<uint8_t>& d, size_t at) {
  const uint32_t type = Get32(d, at);
  if (type == 5) return "boot";
  if (type == 6 && Get32(d, at + 0x24) == 1) {
    const char letter = LetterOfFacts(Get32(d, at + 0x28), Get64(d, at + 0x10));
    return letter ? std::string("partition=") + letter + ":" : "unknown";
  }
  return "unknown";
}

std::string DescribeDevice(const std::vector<uint8_t>& d, bool verbose) {
  if (d.size() < 16 + kDescriptorSize) return "unknown";
  if (Get32(d, 16) == 0 && Get32(d, 32) == 3 && d.size() >= 16 + 40 + kDescriptorSize) {
    const size_t parentAt = 16 + 40;
    std::string parent = DescribeDescriptor(d, parentAt);
    if (parent.starts_with("partition=")) parent = parent.substr(10);
    std::u16string path;
    for (size_t i = parentAt + kDescriptorSize; i + 1 < d.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(d[i] | d[i + 1] << 8);
      if (c == 0) break;
      path += c;
    }
    return "ramdisk=[" + parent + "]" + tw::os::Utf16ToUtf8(path) + "," +
           AliasOf(GuidText(d.data()), verbose);
  }
  return DescribeDescriptor(d, 16);
}

// ------------------------------------------------------------ the store

std::u16string Wide(const std::string& s) { return tw::os::Utf8ToUtf16(s); }

std::vector<uint8_t> Utf16z(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<std::string> MultiStrings(const std::vector<uint8_t>& data) {
  std::vector<std::string> out;
  std::u16string current;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c != 0) {
      current += c;
    } else if (!current.empty()) {
      out.push_back(tw::os::Utf16ToUtf8(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(tw::os::Utf16ToUtf8(current));
  return out;
}

std::string Text(const std::vector<uint8_t>& data) {
  std::u16string s;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    s += c;
  }
  return tw::os::Utf16ToUtf8(s);
}

HiveKey& Child(HiveKey& key, const std::u16string& name) {
  if (HiveKey* found = tw::hive::FindSubkey(key, name)) return *found;
  HiveKey created;
  created.name = name;
  created.lastWriteTime = key.lastWriteTime;
  key.subkeys.push_back(std::move(created));
  return key.subkeys.back();
}

void SetValue(HiveKey& key, const std::u16string& name, uint32_t type, std::vector<uint8_t> data) {
  for (HiveValue& v : key.values) {
    if (tw::hive::CompareHiveNames(v.name, name) == 0) {
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  key.values.push_back(HiveValue{name, type, std::move(data)});
}

std::vector<uint8_t> ReadWholeFile(const std::u16string& path, uint32_t& error) {
  Handle file = 0;
  std::vector<uint8_t> bytes;
  error = tw::os::files().CreateFile(path.c_str(), tw::os::GENERIC_READ,
                                     tw::os::FILE_SHARE_READ | tw::os::FILE_SHARE_WRITE,
                                     tw::os::OPEN_EXISTING, 0, file);
  if (error != tw::os::ERROR_SUCCESS) return bytes;
  uint8_t buffer[65536];
  uint32_t read = 0;
  while ((error = tw::os::files().ReadFile(file, buffer, sizeof buffer, read)) == tw::os::ERROR_SUCCESS &&
         read > 0) {
    bytes.insert(bytes.end(), buffer, buffer + read);
  }
  tw::os::system().CloseHandle(file);
  return bytes;
}

bool WriteWholeFile(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  Handle file = 0;
  if (tw::os::files().CreateFile(path.c_str(), tw::os::GENERIC_READ | tw::os::GENERIC_WRITE, 0,
                                 tw::os::OPEN_ALWAYS, tw::os::FILE_ATTRIBUTE_NORMAL,
                                 file) != tw::os::ERROR_SUCCESS) {
    return false;
  }
  uint32_t written = 0;
  const bool ok =
      tw::os::files().WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), written) ==
          tw::os::ERROR_SUCCESS &&
      written == bytes.size() && tw::os::files().SetEndOfFile(file) == tw::os::ERROR_SUCCESS &&
      tw::os::files().FlushFileBuffers(file) == tw::os::ERROR_SUCCESS;
  tw::os::system().CloseHandle(file);
  return ok;
}

class Store {
 public:
  void Open(const std::u16string& path) {
    path_ = path;
    uint32_t error = 0;
    const std::vector<uint8_t> bytes = ReadWholeFile(path, error);
    std::string why;
    if (error != tw::os::ERROR_SUCCESS) {
      throw Failure{"The boot configuration data store could not be opened.\r\n" + Reason(error)};
    }
    if (!tw::hive::ParseHive(bytes.data(), bytes.size(), root_, why) ||
        tw::hive::FindSubkey(root_, u"Description") == nullptr) {
      throw Failure{"The boot configuration data store could not be opened.\r\nThe file is no boot configuration store (" + why + ")."};
    }
  }

  void Save() {
    if (!WriteWholeFile(path_, tw::hive::BuildHive(root_))) {
      throw Failure{"The boot configuration data store could not be written."};
    }
  }

  HiveKey& Objects() { return Child(root_, u"Objects"); }

  HiveKey* Object(const std::string& guid) { return tw::hive::FindSubkey(Objects(), Wide(guid)); }

  uint32_t TypeOf(HiveKey& object) {
    const HiveKey* d = tw::hive::FindSubkey(object, u"Description");
    const HiveValue* t = d ? tw::hive::FindHiveValue(*d, u"Type") : nullptr;
    return t && t->data.size() >= 4 ? Get32(t->data, 0) : 0;
  }

  void Create(const std::string& guid, uint32_t type) {
    HiveKey& object = Child(Objects(), Wide(guid));
    SetValue(Child(object, u"Description"), u"Type", kRegDword, {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
                                                               static_cast<uint8_t>(type >> 16), static_cast<uint8_t>(type >> 24)});
    Child(object, u"Elements");
  }

  void Delete(const std::string& guid) {
    auto& list = Objects().subkeys;
    std::erase_if(list, [&](const HiveKey& k) { return tw::hive::CompareHiveNames(k.name, Wide(guid)) == 0; });
  }

  static std::u16string TypeKey(uint32_t type) {
    char name[9];
    std::snprintf(name, sizeof name, "%08X", type);
    return Wide(name);
  }

  const HiveValue* Element(HiveKey& object, uint32_t type) {
    const HiveKey* elements = tw::hive::FindSubkey(object, u"Elements");
    const HiveKey* e = elements ? tw::hive::FindSubkey(*elements, TypeKey(type)) : nullptr;
    return e ? tw::hive::FindHiveValue(*e, u"Element") : nullptr;
  }

  void SetElement(HiveKey& object, uint32_t type, uint32_t valueType, std::vector<uint8_t> data) {
    SetValue(Child(Child(object, u"Elements"), TypeKey(type)), u"Element", valueType, std::move(data));
  }

  void RemoveElement(HiveKey& object, uint32_t type) {
    if (HiveKey* elements = tw::hive::FindSubkey(object, u"Elements")) {
      std::erase_if(elements->subkeys, [&](const HiveKey& k) { return tw::hive::CompareHiveNames(k.name, TypeKey(type)) == 0; });
    }
  }

 private:
  static std::string Reason(uint32_t error) {
    if (error == tw::os::ERROR_FILE_NOT_FOUND || error == tw::os::ERROR_PATH_NOT_FOUND) {
      return "The system cannot find the file specified.";
    }
    return "The file could not be read (error " + std::to_string(error) + ").";
  }

  std::u16string path_;
  HiveKey root_;
};

Store* g_store = nullptr;  // the open store, for the listing's {default}

std::string DefaultGuid() {
  HiveKey* bootmgr = g_store ? g_store->Object(kAliases[0].guid) : nullptr;
  const HiveValue* v = bootmgr ? g_store->Element(*bootmgr, 0x23000003) : nullptr;
  return v ? Lower(Text(v->data)) : std::string();
}

std::string AliasOf(const std::string& guid, bool verbose) {
  if (verbose) return guid;
  for (const Alias& a : kAliases) {
    if (guid == a.guid) return a.name;
  }
  if (!guid.empty() && guid == DefaultGuid()) return "{default}";
  return guid;
}

// An identifier as the command gives it: a GUID or a well-known name.
std::string ResolveId(const std::string& id) {
  const std::string low = Lower(id);
  for (const Alias& a : kAliases) {
    if (low == a.name) return a.guid;
  }
  if (low == "{default}") {
    const std::string d = DefaultGuid();
    if (!d.empty()) return d;
  }
  if (IsGuidText(low)) return low;
  throw Failure{"The entry identifier " + id + " is not valid: a {guid} or a well-known name is."};
}

// ------------------------------------------------------------ values

std::vector<uint8_t> Integer64(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

std::vector<std::string> Words(const char* choices) {
  std::vector<std::string> out;
  std::string w;
  for (const char* p = choices; *p; ++p) {
    if (*p == ' ') {
      out.push_back(w);
      w.clear();
    } else {
      w += *p;
    }
  }
  out.push_back(w);
  return out;
}

void SetFromText(Store& store, HiveKey& object, const ElementName& e, const std::vector<std::string>& args) {
  const std::string value = args.empty() ? std::string() : args[0];
  if (args.empty()) throw Failure{std::string("The element ") + e.name + " needs a value."};
  switch (FormatOf(e.type)) {
    case Format::String:
      store.SetElement(object, e.type, kRegSz, Utf16z(Wide(value)));
      return;
    case Format::Device:
      store.SetElement(object, e.type, kRegBinary, EncodeDevice(value));
      return;
    case Format::Object:
      store.SetElement(object, e.type, kRegSz, Utf16z(Wide(ResolveId(value))));
      return;
    case Format::Boolean: {
      const std::string v = Lower(value);
      const bool yes = v == "yes" || v == "on" || v == "true" || v == "1";
      if (!yes && v != "no" && v != "off" && v != "false" && v != "0") {
        throw Failure{std::string("The value ") + value + " of " + e.name + " is no boolean (Yes or No)."};
      }
      store.SetElement(object, e.type, kRegBinary, {static_cast<uint8_t>(yes ? 1 : 0)});
      return;
    }
    case Format::Integer: {
      if (e.choices != nullptr) {
        const std::vector<std::string> names = Words(e.choices);
        for (size_t i = 0; i < names.size(); ++i) {
          if (Lower(names[i]) == Lower(value)) {
            store.SetElement(object, e.type, kRegBinary, Integer64(i));
            return;
          }
        }
      }
      char* end = nullptr;
      const unsigned long long n = std::strtoull(value.c_str(), &end, 0);
      if (value.empty() || *end != 0 || value[0] == '-') {
        throw Failure{std::string("The value ") + value + " of " + e.name + " is no number" +
                      (e.choices ? std::string(" nor one of ") + e.choices : std::string()) + "."};
      }
      store.SetElement(object, e.type, kRegBinary, Integer64(n));
      return;
    }
    case Format::ObjectList: {
      // A list of identifiers, or identifiers with /addfirst, /addlast or /remove.
      std::vector<std::string> ids;
      std::string mode;
      for (const std::string& a : args) {
        if (a.starts_with("/")) {
          mode = Lower(a);
        } else {
          ids.push_back(ResolveId(a));
        }
      }
      if (ids.empty()) throw Failure{std::string("The element ") + e.name + " needs identifiers."};
      std::vector<std::string> list;
      if (!mode.empty()) {
        if (mode != "/addfirst" && mode != "/addlast" && mode != "/remove") {
          throw Failure{"The option " + mode + " is not known for a list (/addfirst, /addlast, /remove)."};
        }
        if (const HiveValue* old = store.Element(object, e.type)) list = MultiStrings(old->data);
        for (auto& id : list) id = Lower(id);
        for (const std::string& id : ids) std::erase(list, id);
        if (mode == "/addlast") list.insert(list.end(), ids.begin(), ids.end());
        if (mode == "/addfirst") list.insert(list.begin(), ids.begin(), ids.end());
      } else {
        list = ids;
      }
      std::vector<uint8_t> data;
      for (const std::string& id : list) {
        const std::vector<uint8_t> one = Utf16z(Wide(id));
        data.insert(data.end(), one.begin(), one.end());
      }
      data.push_back(0);
      data.push_back(0);
      store.SetElement(object, e.type, kRegMultiSz, data);
      return;
    }
    default:
      throw Failure{std::string("The element ") + e.name + " cannot be set by this editor."};
  }
}

std::string ValueText(const HiveValue& v, uint32_t type, uint32_t objectType, bool verbose,
                      const char* choices, std::vector<std::string>& more) {
  switch (FormatOf(type)) {
    case Format::String:
      return Text(v.data);
    case Format::Object:
      return AliasOf(Lower(Text(v.data)), verbose);
    case Format::ObjectList: {
      std::vector<std::string> ids = MultiStrings(v.data);
      if (ids.empty()) return "";
      for (size_t i = 1; i < ids.size(); ++i) more.push_back(AliasOf(Lower(ids[i]), verbose));
      return AliasOf(Lower(ids[0]), verbose);
    }
    case Format::Boolean:
      return !v.data.empty() && v.data[0] != 0 ? "Yes" : "No";
    case Format::Integer: {
      const uint64_t n = Get64(v.data, 0);
      if (choices != nullptr) {
        const std::vector<std::string> names = Words(choices);
        if (n < names.size()) return names[n];
      }
      return std::to_string(n);
    }
    case Format::Device:
      return DescribeDevice(v.data, verbose);
    default: {
      std::string hex;
      for (uint8_t b : v.data) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
      }
      return hex;
    }
  }
}

// ------------------------------------------------------------ listing

std::string Pad(const std::string& name) {
  return name.size() >= 24 ? name + " " : name + std::string(24 - name.size(), ' ');
}

std::string TitleOf(const std::string& guid, uint32_t type) {
  static const std::map<std::string, std::string> named = {
      {"{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}", "Global Settings"},
      {"{4636856e-540f-4170-a130-a84776f4c654}", "Debugger Settings"},
      {"{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}", "EMS Settings"},
      {"{5189b25c-5558-4bf2-bca4-289b11bd29e2}", "RAM Defects"},
      {"{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}", "Boot Loader Settings"},
      {"{7ff607e0-4395-11db-b0de-0800200c9a66}", "Hypervisor Settings"},
      {"{1afa9c49-16ab-4a5c-901b-212802da9460}", "Resume Loader Settings"},
  };
  if (auto it = named.find(guid); it != named.end()) return it->second;
  switch (type) {
    case kBootMgrType: return "Windows Boot Manager";
    case kOsLoaderType: return "Windows Boot Loader";
    case kResumeType: return "Resume from Hibernate";
    case kMemDiagType: return "Windows Memory Tester";
    case kLegacyType: return "Windows Legacy OS Loader";
    case kDeviceType: return "Device options";
    default: return "Settings";
  }
}

std::string ListObject(Store& store, HiveKey& object, bool verbose) {
  const std::string guid = Lower(tw::os::Utf16ToUtf8(object.name));
  const uint32_t type = store.TypeOf(object);
  const std::string title = TitleOf(guid, type);
  std::string out = "\r\n" + title + "\r\n" + std::string(title.size(), '-') + "\r\n";
  out += Pad("identifier") + AliasOf(guid, verbose) + "\r\n";
  std::vector<std::pair<uint32_t, const HiveValue*>> elements;
  if (HiveKey* all = tw::hive::FindSubkey(object, u"Elements")) {
    for (HiveKey& e : all->subkeys) {
      const uint32_t t = static_cast<uint32_t>(std::strtoul(tw::os::Utf16ToUtf8(e.name).c_str(), nullptr, 16));
      if (const HiveValue* v = tw::hive::FindHiveValue(e, u"Element")) elements.emplace_back(t, v);
    }
  }
  std::sort(elements.begin(), elements.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [t, v] : elements) {
    const ElementName* name = NameOf(t, type);
    char custom[20];
    std::snprintf(custom, sizeof custom, "custom:%08x", t);
    std::vector<std::string> more;
    out += Pad(name ? name->name : custom) + ValueText(*v, t, type, verbose, name ? name->choices : nullptr, more) + "\r\n";
    for (const std::string& m : more) out += std::string(24, ' ') + m + "\r\n";
  }
  return out;
}

// Objects in the order the listing shows them: the boot manager, the
// loaders of its display order, then the others by kind.
std::vector<HiveKey*> ListingOrder(Store& store, bool all) {
  std::vector<HiveKey*> out;
  HiveKey* bootmgr = store.Object(kAliases[0].guid);
  if (bootmgr) out.push_back(bootmgr);
  if (bootmgr) {
    if (const HiveValue* order = store.Element(*bootmgr, 0x24000001)) {
      for (const std::string& id : MultiStrings(order->data)) {
        HiveKey* o = store.Object(Lower(id));
        if (o && std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
      }
    }
  }
  if (!all) return out;
  constexpr uint32_t kOrder[] = {kOsLoaderType, kResumeType, kMemDiagType, kLegacyType, kDeviceType};
  auto rank = [&](uint32_t t) {
    for (size_t i = 0; i < std::size(kOrder); ++i) if (kOrder[i] == t) return i;
    return std::size(kOrder);
  };
  std::vector<HiveKey*> rest;
  for (HiveKey& o : store.Objects().subkeys) {
    if (std::find(out.begin(), out.end(), &o) == out.end()) rest.push_back(&o);
  }
  std::stable_sort(rest.begin(), rest.end(), [&](HiveKey* a, HiveKey* b) { return rank(store.TypeOf(*a)) < rank(store.TypeOf(*b)); });
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// ------------------------------------------------------------ commands

// The store the running system boots from, when no /store is given: the
// first lettered volume that holds \Boot\BCD on the disk of the Windows
// folder. A store on another disk (a clone's) is not the one the machine
// started from; where the disk cannot be told, any volume's counts.
std::u16string SystemStore() {
  std::u16string windows;
  tw::os::system().GetWindowsDirectory(windows);
  const std::optional<PartitionFacts> system =
      windows.size() > 1 && windows[1] == u':' ? FactsOfLetter(static_cast<char>(windows[0])) : std::nullopt;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::u16string path = std::u16string(1, static_cast<char16_t>(letter)) + u":\\Boot\\BCD";
    uint32_t attributes = 0;
    if (tw::os::files().GetFileAttributes(path.c_str(), attributes) != tw::os::ERROR_SUCCESS) continue;
    if (system) {
      const std::optional<PartitionFacts> facts = FactsOfLetter(letter);
      if (!facts || facts->signature != system->signature) continue;
    }
    return path;
  }
  throw Failure{"The boot configuration data store could not be opened.\r\nThe system cannot find the file specified."};
}

bool IsWellKnown(const std::string& guid) {
  for (const Alias& a : kAliases) {
    if (guid == a.guid) return true;
  }
  return false;
}

std::string Run(std::vector<std::string> args) {
  std::u16string storePath;
  for (size_t i = 0; i < args.size(); ++i) {
    if (Lower(args[i]) == "/store") {
      if (i + 1 >= args.size()) throw Failure{"The /store option needs a file."};
      storePath = Wide(args[i + 1]);
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      break;
    }
  }
  if (args.empty()) throw Failure{"No command given. Known: /create /set /delete /displayorder /default /enum /export /import."};
  const std::string command = Lower(args[0]);
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string ok = "The operation completed successfully.\r\n";

  if (command == "/export" || command == "/import") {
    if (rest.size() != 1) throw Failure{command + " needs one file."};
    const std::u16string from = command == "/export" ? (storePath.empty() ? SystemStore() : storePath) : Wide(rest[0]);
    const std::u16string to = command == "/export" ? Wide(rest[0]) : (storePath.empty() ? SystemStore() : storePath);
    Store check;
    check.Open(from);  // only a store is exported or imported
    uint32_t error = 0;
    const std::vector<uint8_t> bytes = ReadWholeFile(from, error);
    if (error != tw::os::ERROR_SUCCESS || !WriteWholeFile(to, bytes)) {
      throw Failure{"The store could not be " + std::string(command == "/export" ? "exported" : "imported") + "."};
    }
    return ok;
  }

  Store store;
  store.Open(storePath.empty() ? SystemStore() : storePath);
  g_store = &store;

  if (command == "/enum") {
    bool verbose = false, all = false;
    std::string only;
    for (const std::string& a : rest) {
      const std::string w = Lower(a);
      if (w == "/v") verbose = true;
      else if (w == "all") all = true;
      else if (w == "active") all = false;
      else only = ResolveId(a);
    }
    std::string out;
    if (!only.empty()) {
      HiveKey* o = store.Object(only);
      if (!o) throw Failure{"The entry " + only + " is not in the store."};
      return ListObject(store, *o, verbose);
    }
    for (HiveKey* o : ListingOrder(store, all)) out += ListObject(store, *o, verbose);
    return out;
  }

  if (command == "/create") {
    std::string id, description, application;
    bool device = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      const std::string w = Lower(rest[i]);
      if (w == "/d" && i + 1 < rest.size()) description = rest[++i];
      else if (w == "/application" && i + 1 < rest.size()) application = Lower(rest[++i]);
      else if (w == "/device") device = true;
      else if (!w.starts_with("/") && id.empty()) id = rest[i];
      else throw Failure{"The option " + rest[i] + " is not known for /create."};
    }
    const std::string guid = id.empty() ? NewGuid() : ResolveId(id);
    uint32_t type = 0;
    if (application == "osloader") type = kOsLoaderType;
    else if (application == "resume") type = kResumeType;
    else if (!application.empty()) throw Failure{"The application type " + application + " is not known (osloader, resume)."};
    else if (device) type = kDeviceType;
    else if (guid == "{466f5a88-0af2-4f76-9038-095b170dc21c}") type = kLegacyType;
    else if (guid == kAliases[0].guid) type = kBootMgrType;
    else if (guid == kAliases[1].guid) type = kMemDiagType;
    else throw Failure{"/create needs /application or /device for " + guid + "."};
    if (store.Object(guid)) throw Failure{"The entry " + guid + " is already in the store."};
    if (description.empty() && type != kBootMgrType) throw Failure{"/create needs a description (/d)."};
    store.Create(guid, type);
    if (!description.empty()) store.SetElement(*store.Object(guid), 0x12000004, kRegSz, Utf16z(Wide(description)));
    store.Save();
    return "The entry " + AliasOf(guid, false) + " was successfully created.\r\n";
  }

  if (command == "/set") {
    if (rest.size() < 2) throw Failure{"/set needs an entry, an element and a value."};
    const std::string guid = ResolveId(rest[0]);
    HiveKey* object = store.Object(guid);
    if (!object) throw Failure{"The entry " + rest[0] + " is not in the store."};
    const ElementName* e = FindElement(rest[1], store.TypeOf(*object));
    if (!e) throw Failure{"The element " + rest[1] + " is not known for the entry " + rest[0] + "."};
    SetFromText(store, *object, *e, std::vector<std::string>(rest.begin() + 2, rest.end()));
    store.Save();
    return ok;
  }

  if (command == "/delete") {
    std::string id;
    bool force = false, cleanup = true;
    for (const std::string& a : rest) {
      const std::string w = Lower(a);
      if (w == "/f") force = true;
      else if (w == "/cleanup") cleanup = true;
      else if (w == "/nocleanup") cleanup = false;
      else if (!w.starts_with("/") && id.empty()) id = a;
      else throw Failure{"The option " + a + " is not known for /delete."};
    }
    if (id.empty()) throw Failure{"/delete needs an entry."};
    const std::string guid = ResolveId(id);
    if (!store.Object(guid)) throw Failure{"The entry " + id + " is not in the store."};
    if (IsWellKnown(guid) && !force) throw Failure{"The entry " + id + " is a well-known one: /f deletes it."};
    store.Delete(guid);
    if (cleanup) {
      // The deleted entry leaves every list of the store.
      for (HiveKey& o : store.Objects().subkeys) {
        HiveKey* elements = tw::hive::FindSubkey(o, u"Elements");
        if (!elements) continue;
        for (HiveKey& e : elements->subkeys) {
          HiveValue* v = nullptr;
          for (HiveValue& value : e.values) if (value.type == kRegMultiSz) v = &value;
          if (!v) continue;
          std::vector<std::string> ids = MultiStrings(v->data);
          std::erase_if(ids, [&](const std::string& s) { return Lower(s) == guid; });
          std::vector<uint8_t> data;
          for (const std::string& s : ids) {
            const std::vector<uint8_t> one = Utf16z(Wide(s));
            data.insert(data.end(), one.begin(), one.end());
          }
          data.push_back(0);
          data.push_back(0);
          v->data = data;
        }
      }
      if (HiveKey* bootmgr = store.Object(kAliases[0].guid)) {
        if (const HiveValue* d = store.Element(*bootmgr, 0x23000003); d && Lower(Text(d->data)) == guid) {
          store.RemoveElement(*bootmgr, 0x23000003);
        }
      }
    }
    store.Save();
    return ok;
  }

  if (command == "/displayorder" || command == "/default" || command == "/timeout" ||
      command == "/toolsdisplayorder") {
    HiveKey* bootmgr = store.Object(kAliases[0].guid);
    if (!bootmgr) throw Failure{"The store has no {bootmgr} entry."};
    const std::string element = command.substr(1);
    if (command == "/default" && rest.size() != 1) throw Failure{"/default needs one entry."};
    if (command != "/timeout") {
      for (const std::string& a : rest) {
        if (!a.starts_with("/") && !store.Object(ResolveId(a))) throw Failure{"The entry " + a + " is not in the store."};
      }
    }
    SetFromText(store, *bootmgr, *FindElement(element, kBootMgrType), rest);
    store.Save();
    return ok;
  }

  throw Failure{"The command " + args[0] + " is not one this editor knows."};
}

// Blank-separated words; quotes group and go; a comma stays in its word.
[[maybe_unused]] std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

int Main(const std::vector<std::string>& args) {
  try {
    const std::string text = Run(args);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  } catch (const Failure& f) {
    const std::string text = "An error occurred: " + f.text + "\r\nRun \"bcdedit /?\" for command line assistance.\r\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 1;
  }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (tw::os::InstallDefault() != tw::os::ERROR_SUCCESS) return 1;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string w(reinterpret_cast<const char16_t*>(argv[i]));
    args.push_back(tw::os::Utf16ToUtf8(w));
  }
  return Main(args);
}
#else
// standin_bcdedit "<arguments as one Windows command line>" or ARG...
int main(int argc, char** argv) {
  if (tw::os::InstallDefault() != tw::os::ERROR_SUCCESS) return 1;
  if (const char* folder = std::getenv("TWYNDOR_CWD"); folder != nullptr && *folder != 0) {
    tw::os::files().SetCurrentDirectory(tw::os::Utf8ToUtf16(folder).c_str());
  }
  std::vector<std::string> args;
  if (argc == 2) {
    args = SplitCommandLine(argv[1]);
  } else {
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  }
  return Main(args);
}
#endif

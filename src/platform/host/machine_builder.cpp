#include "platform/host/machine_builder.h"

#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/host/file_xattrs.h"
#include "platform/text.h"

namespace tw::os::host {

namespace fs = std::filesystem;

namespace {

fs::path MakeTempFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "tw-machine-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

void WriteWhole(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // A read-only file of an earlier call may be replaced.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// "C:\\a\\b" or "C:/a/b" -> letter and the parts after the root.
bool SplitDrivePath(std::u16string_view path, char& letter, std::vector<std::string>& parts) {
  if (path.size() < 2 || path[1] != u':' || path[0] > 0x7F || !std::isalpha(static_cast<int>(path[0])))
    return false;
  letter = static_cast<char>(std::toupper(static_cast<int>(path[0])));
  std::u16string part;
  for (size_t i = 2; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
      if (!part.empty()) parts.push_back(Utf16ToUtf8(part));
      part.clear();
    } else {
      part += path[i];
    }
  }
  return true;
}

FileTime ParseTicks(const std::string& text, bool& ok) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  ok = !text.empty() && end && *end == '\0';
  return v;
}

}  // namespace

MachineBuilder::MachineBuilder() : dir_(MakeTempFolder()) {}

MachineBuilder::MachineBuilder(fs::path dir) : dir_(std::move(dir)), keep_(true) {
  fs::create_directories(dir_);
}

MachineBuilder::~MachineBuilder() {
  if (keep_) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

VolumeFacts& MachineBuilder::AddVolume(char letter, std::u16string label, uint64_t capacity) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  VolumeFacts v;
  v.letter = upper;
  v.root = dir_ / "volumes" / std::string(1, upper);
  fs::create_directories(v.root);
  char guid[48];
  std::snprintf(guid, sizeof guid, "{%08x-0000-0000-0000-%012x}", 0x7e570000u + static_cast<unsigned>(upper),
                static_cast<unsigned>(upper));
  v.guid = guid;
  v.label = std::move(label);
  v.serial = 0x1A2B0000u + static_cast<uint32_t>(upper);
  v.capacity = capacity;
  v.length = capacity;
  v.partitionNumber = static_cast<int>(description_.volumes.size()) + 1;
  description_.volumes.push_back(std::move(v));
  return description_.volumes.back();
}

VolumeFacts& MachineBuilder::Volume(char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (VolumeFacts& v : description_.volumes) {
    if (v.letter == upper) return v;
  }
  throw std::runtime_error(std::string("no volume ") + upper + ":");
}

DiskFacts& MachineBuilder::AddDisk(uint64_t size) {
  DiskFacts d;
  d.number = static_cast<int>(description_.disks.size());
  d.image = dir_ / "disks" / ("disk" + std::to_string(d.number) + ".img");
  fs::create_directories(d.image.parent_path());
  { std::ofstream(d.image, std::ios::binary | std::ios::trunc); }
  fs::resize_file(d.image, size);
  d.vendor = "TWSIM";
  d.product = "Disk " + std::to_string(d.number);
  description_.disks.push_back(std::move(d));
  return description_.disks.back();
}

ShareFacts& MachineBuilder::AddShare(std::u16string server, std::u16string share) {
  ShareFacts s;
  s.root = dir_ / "shares" / Utf16ToUtf8(server) / Utf16ToUtf8(share);
  fs::create_directories(s.root);
  s.server = std::move(server);
  s.share = std::move(share);
  description_.shares.push_back(std::move(s));
  return description_.shares.back();
}

fs::path MachineBuilder::HostPath(std::u16string_view windowsPath) const {
  char letter = 0;
  std::vector<std::string> parts;
  if (!SplitDrivePath(windowsPath, letter, parts)) return {};
  for (const VolumeFacts& v : description_.volumes) {
    if (v.letter != letter) continue;
    fs::path p = v.root;
    for (const std::string& part : parts) p /= part;
    return p;
  }
  return {};
}

namespace {
fs::path Require(const fs::path& p, std::u16string_view windowsPath) {
  if (p.empty()) throw std::runtime_error("not on a volume of the machine: " + Utf16ToUtf8(windowsPath));
  return p;
}
}  // namespace

MachineBuilder& MachineBuilder::Folder(std::u16string_view windowsPath, uint32_t attributes) {
  const fs::path p = Require(HostPath(windowsPath), windowsPath);
  fs::create_directories(p);
  if (attributes != 0 && !WriteAttributes(p, attributes))
    throw std::runtime_error("cannot set attributes of " + p.string());
  return *this;
}

MachineBuilder& MachineBuilder::File(std::u16string_view windowsPath, std::string_view content,
                                     uint32_t attributes) {
  const fs::path p = Require(HostPath(windowsPath), windowsPath);
  WriteWhole(p, content);
  if (attributes != 0 && !WriteAttributes(p, attributes))
    throw std::runtime_error("cannot set attributes of " + p.string());
  return *this;
}

MachineBuilder& MachineBuilder::Times(std::u16string_view windowsPath, FileTime creation,
                                      FileTime lastAccess, FileTime lastWrite) {
  const fs::path p = Require(HostPath(windowsPath), windowsPath);
  if (!WriteTimes(p, WindowsTimes{creation, lastAccess, lastWrite}))
    throw std::runtime_error("cannot set times of " + p.string());
  return *this;
}

MachineBuilder& MachineBuilder::ShortName(std::u16string_view windowsPath, std::u16string_view shortName) {
  const fs::path p = Require(HostPath(windowsPath), windowsPath);
  if (!WriteShortName(p, std::u16string(shortName)))
    throw std::runtime_error("cannot set the short name of " + p.string());
  return *this;
}

MachineBuilder& MachineBuilder::Reparse(std::u16string_view windowsPath, uint32_t tag, std::string_view data) {
  const fs::path p = Require(HostPath(windowsPath), windowsPath);
  if (!WriteReparse(p, ReparseData{tag, std::string(data)}))
    throw std::runtime_error("cannot set reparse data of " + p.string());
  return *this;
}

MachineBuilder& MachineBuilder::Hive(std::u16string keyPath, std::u16string_view windowsPath,
                                     std::string_view bytes) {
  const fs::path p = Require(HostPath(windowsPath), windowsPath);
  WriteWhole(p, bytes);
  description_.hives.push_back(HiveMount{std::move(keyPath), p});
  return *this;
}

MachineBuilder& MachineBuilder::Environment(std::u16string name, std::u16string value) {
  description_.environment[std::move(name)] = std::move(value);
  return *this;
}

std::unique_ptr<Machine> MachineBuilder::Build() {
  std::string error;
  if (!Machine::Save(dir_, description_, error)) throw std::runtime_error(error);
  std::unique_ptr<Machine> machine = Machine::Load(dir_, error);
  if (!machine) throw std::runtime_error(error);
  return machine;
}

bool ApplyMetadataList(const Machine& machine, const fs::path& listFile, std::string& error) {
  std::ifstream in(listFile, std::ios::binary);
  if (!in) {
    error = "cannot open " + listFile.string();
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream words(line.substr(start));
    std::string kind;
    words >> kind;
    std::vector<std::string> args;
    const int argCount = kind == "times" ? 3 : 1;
    for (int i = 0; i < argCount; ++i) {
      std::string a;
      words >> a;
      args.push_back(a);
    }
    std::string rest;
    std::getline(words, rest);
    rest.erase(0, rest.find_first_not_of(" \t"));
    const std::string where = listFile.string() + ":" + std::to_string(number) + ": ";
    if (kind != "attributes" && kind != "shortname" && kind != "times") {
      error = where + "unknown entry kind \"" + kind + "\"";
      return false;
    }

    char letter = 0;
    std::vector<std::string> parts;
    const VolumeFacts* volume = nullptr;
    if (SplitDrivePath(Utf8ToUtf16(rest), letter, parts)) volume = machine.VolumeByLetter(letter);
    if (volume == nullptr) {
      error = where + "not a path on a volume of the machine: " + rest;
      return false;
    }
    // The checked-in tree keeps the case of its names, so the path is taken as written.
    fs::path p = volume->root;
    for (const std::string& part : parts) p /= part;
    if (!fs::exists(fs::symlink_status(p))) {
      error = where + "no such entry: " + rest;
      return false;
    }

    bool ok = false;
    if (kind == "attributes") {
      char* end = nullptr;
      const unsigned long v = std::strtoul(args[0].c_str(), &end, 16);
      ok = !args[0].empty() && *end == '\0' && WriteAttributes(p, static_cast<uint32_t>(v));
    } else if (kind == "shortname") {
      ok = !args[0].empty() && WriteShortName(p, Utf8ToUtf16(args[0]));
    } else if (kind == "times") {
      bool a = false, b = false, c = false;
      const WindowsTimes t{ParseTicks(args[0], a), ParseTicks(args[1], b), ParseTicks(args[2], c)};
      ok = a && b && c && WriteTimes(p, t);
    } else {
      error = where + "unknown entry kind \"" + kind + "\"";
      return false;
    }
    if (!ok) {
      error = where + "cannot apply \"" + line + "\"";
      return false;
    }
  }
  return true;
}

bool SetUpMachineFolder(const fs::path& dir, std::string& error) {
  std::unique_ptr<Machine> machine = Machine::Load(dir, error);
  if (!machine) return false;
  std::error_code ec;
  for (const VolumeFacts& v : machine->Description().volumes) {
    fs::create_directories(v.root, ec);
    if (ec) {
      error = "cannot create " + v.root.string() + ": " + ec.message();
      return false;
    }
  }
  for (const ShareFacts& s : machine->Description().shares) {
    fs::create_directories(s.root, ec);
    if (ec) {
      error = "cannot create " + s.root.string() + ": " + ec.message();
      return false;
    }
  }
  const fs::path list = machine->Dir() / "metadata.txt";
  if (fs::exists(list)) return ApplyMetadataList(*machine, list, error);
  return true;
}

}  // namespace tw::os::host

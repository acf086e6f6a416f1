#include "platform/host/machine_builder.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/host/file_xattrs.h"
#include "platform/text.h"

extern char** environ;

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

namespace {

// A program of the host's, looked up in PATH and the sbin folders where
// sfdisk and mkntfs live; its exit code, -1 when it could not run. No shell
// is involved, so a label is only ever an argument.
int RunTool(std::vector<std::string> argv, const fs::path& input = {}) {
  std::string found;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const fs::path candidate = fs::path(path.substr(start, end - start)) / argv[0];
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
      found = candidate.string();
      break;
    }
    start = end + 1;
  }
  if (found.empty()) return -1;
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, found.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<const VolumeFacts*> VolumesOnDisk(const MachineDescription& d, const DiskFacts& disk) {
  std::vector<const VolumeFacts*> on;
  for (const VolumeFacts& v : d.volumes) {
    if (v.extents.empty() && v.diskNumber == disk.number && v.length > 0) on.push_back(&v);
  }
  std::sort(on.begin(), on.end(), [](auto* a, auto* b) { return a->startingOffset < b->startingOffset; });
  return on;
}

// Copies a file system made apart into its region, skipping zero blocks so
// that the image stays sparse.
bool CopySparse(const fs::path& part, const fs::path& image, uint64_t offset) {
  const int in = ::open(part.c_str(), O_RDONLY);
  const int out = ::open(image.c_str(), O_WRONLY);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> block(1 << 16), zeros(block.size(), 0);
  for (uint64_t at = 0; ok;) {
    // Holes of the made file system are skipped without reading them.
    const off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) break;
    at = static_cast<uint64_t>(data);
    const ssize_t n = ::pread(in, block.data(), block.size(), static_cast<off_t>(at));
    if (n <= 0) break;
    if (std::memcmp(block.data(), zeros.data(), static_cast<size_t>(n)) != 0)
      ok = ::pwrite(out, block.data(), static_cast<size_t>(n), static_cast<off_t>(offset + at)) == n;
    at += static_cast<uint64_t>(n);
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// The description's serial into an NTFS boot sector and its copy at the
// region's last sector, so that the image reports what the description says.
bool PutNtfsSerial(const fs::path& image, const VolumeFacts& v) {
  const int fd = ::open(image.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool ok = true;
  for (const uint64_t sector : {v.startingOffset, v.startingOffset + v.length - 512}) {
    char boot[512];
    if (::pread(fd, boot, sizeof boot, static_cast<off_t>(sector)) != 512) { ok = false; break; }
    if (std::memcmp(boot + 3, "NTFS    ", 8) != 0) continue;
    for (int i = 0; i < 4; ++i) boot[0x48 + i] = static_cast<char>(v.serial >> (8 * i));
    ok = ok && ::pwrite(fd, boot, sizeof boot, static_cast<off_t>(sector)) == 512;
  }
  ::close(fd);
  return ok;
}

// One MBR partition a volume, each formatted with its file system and
// label (mkntfs, mkfs.fat); the volume folders stay the files' data.
bool MakeDiskImage(const MachineDescription& d, const DiskFacts& disk, const fs::path& workDir,
                   std::string& error) {
  std::error_code ec;
  fs::create_directories(disk.image.parent_path(), ec);
  const fs::path temp = disk.image.string() + ".new";
  { std::ofstream(temp, std::ios::binary | std::ios::trunc); }
  fs::resize_file(temp, disk.size, ec);
  const fs::path script = workDir / (disk.image.filename().string() + ".sfdisk");
  const std::u16string bootDrive = d.windowsFolder.substr(0, 1);
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", disk.signature);
    out << "label: dos\nlabel-id: " << id << "\n";
    for (const VolumeFacts* v : VolumesOnDisk(d, disk)) {
      const char* type = v->fileSystem == u"FAT32" ? "c" : v->fileSystem == u"FAT" ? "6" : "7";
      const bool active = v->letter != 0 && std::u16string(1, static_cast<char16_t>(v->letter)) == bootDrive;
      out << "start=" << v->startingOffset / 512 << ", size=" << v->length / 512 << ", type=" << type
          << (active ? ", bootable" : "") << "\n";
    }
  }
  bool ok = RunTool({"sfdisk", "-q", temp.string()}, script) == 0;
  fs::remove(script, ec);
  if (!ok) error = "sfdisk could not write the table of " + disk.image.string();
  for (const VolumeFacts* v : VolumesOnDisk(d, disk)) {
    if (!ok) break;
    if (v->fileSystem != u"NTFS" && v->fileSystem != u"FAT" && v->fileSystem != u"FAT32") continue;
    ok = FormatImageRegion(temp, v->startingOffset, v->length, v->fileSystem, v->label, v->serial, error);
  }
  if (ok) fs::rename(temp, disk.image, ec);
  if (ok && ec) {
    error = "cannot write " + disk.image.string() + ": " + ec.message();
    ok = false;
  }
  if (!ok) fs::remove(temp, ec);
  return ok;
}

}  // namespace

bool FormatImageRegion(const fs::path& image, uint64_t offset, uint64_t length, const std::u16string& fileSystem,
                       const std::u16string& label, uint32_t serial, std::string& error) {
  std::error_code ec;
  const std::string label8 = Utf16ToUtf8(label);
  const uint64_t sectors = length / 512, start = offset / 512;
  char serialText[16];
  std::snprintf(serialText, sizeof serialText, "%08x", serial);
  bool ok = false;
  if (fileSystem == u"NTFS") {
    const fs::path part = image.string() + ".part";
    { std::ofstream(part, std::ios::binary | std::ios::trunc); }
    fs::resize_file(part, length, ec);
    // A region that held a file system before starts from zeros, as the
    // copy below writes only the blocks mkntfs filled.
    const int fd = ::open(image.c_str(), O_RDWR);
    const bool cleared = fd >= 0 && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                                static_cast<off_t>(offset), static_cast<off_t>(length)) == 0;
    if (fd >= 0) ::close(fd);
    VolumeFacts facts;
    facts.startingOffset = offset;
    facts.length = length;
    facts.serial = serial;
    ok = cleared &&
         RunTool({"mkntfs", "-q", "-F", "-Q", "-s", "512", "-p", std::to_string(start), "-H", "255", "-S", "63",
                  "-L", label8, part.string()}) == 0 &&
         CopySparse(part, image, offset) && PutNtfsSerial(image, facts);
    fs::remove(part, ec);
  } else if (fileSystem == u"FAT" || fileSystem == u"FAT32") {
    std::vector<std::string> args = {"mkfs.fat", "-F", fileSystem == u"FAT" ? "16" : "32", "-i", serialText,
                                     "-h", std::to_string(start), "--offset", std::to_string(start)};
    if (!label8.empty()) args.insert(args.end(), {"-n", label8});
    args.insert(args.end(), {image.string(), std::to_string(sectors / 2)});
    ok = RunTool(args) == 0;
  }
  if (!ok) error = "cannot format the volume at " + std::to_string(offset) + " of " + image.string();
  return ok;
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
  for (const DiskFacts& disk : machine->Description().disks) {
    if (disk.size == 0 || disk.image.empty() || fs::exists(disk.image, ec)) continue;
    if (!MakeDiskImage(machine->Description(), disk, machine->Dir(), error)) return false;
  }
  const fs::path list = machine->Dir() / "metadata.txt";
  if (fs::exists(list)) return ApplyMetadataList(*machine, list, error);
  return true;
}

}  // namespace tw::os::host

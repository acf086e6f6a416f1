#include "platform/host/machine.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace tw::os::host {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kDescriptionFile = "machine.json";

// A field of the wrong type names itself in the error instead of throwing
// from deep inside the JSON library.
struct Reader {
  std::string error;

  const json* Field(const json& object, const char* name, json::value_t type, const std::string& where) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    const bool numberOk = (type == json::value_t::number_unsigned || type == json::value_t::number_integer ||
                           type == json::value_t::number_float) &&
                          it->is_number();
    if (it->type() != type && !numberOk) {
      if (error.empty()) error = where + "." + name + ": wrong type";
      return nullptr;
    }
    return &*it;
  }

  void Text(const json& o, const char* name, std::u16string& out, const std::string& where) {
    if (const json* v = Field(o, name, json::value_t::string, where)) out = Utf8ToUtf16(v->get<std::string>());
  }
  void Narrow(const json& o, const char* name, std::string& out, const std::string& where) {
    if (const json* v = Field(o, name, json::value_t::string, where)) out = v->get<std::string>();
  }
  template <typename T>
  void Number(const json& o, const char* name, T& out, const std::string& where) {
    if (const json* v = Field(o, name, json::value_t::number_integer, where)) {
      if constexpr (std::is_floating_point_v<T>) {
        out = v->get<T>();
      } else if (v->is_number_float() || (std::is_unsigned_v<T> && v->is_number_integer() && v->get<int64_t>() < 0)) {
        if (error.empty()) error = where + "." + name + ": not a valid number";
      } else {
        out = v->get<T>();
      }
    }
  }
  void Flag(const json& o, const char* name, bool& out, const std::string& where) {
    if (const json* v = Field(o, name, json::value_t::boolean, where)) out = v->get<bool>();
  }
  void Path(const json& o, const char* name, const fs::path& dir, fs::path& out, const std::string& where) {
    if (const json* v = Field(o, name, json::value_t::string, where)) {
      const fs::path p = fs::path(v->get<std::string>());
      out = p.is_absolute() ? p : (dir / p).lexically_normal();
    }
  }
  void NarrowList(const json& o, const char* name, std::vector<std::string>& out, const std::string& where) {
    if (const json* v = Field(o, name, json::value_t::array, where)) {
      for (const json& item : *v) {
        if (!item.is_string()) {
          if (error.empty()) error = where + "." + name + ": entries must be strings";
          return;
        }
        out.push_back(item.get<std::string>());
      }
    }
  }
};

// Paths inside the machine folder are written relative to it, so that the
// folder can be moved or checked in.
std::string RelativeToDir(const fs::path& p, const fs::path& dir) {
  if (p.is_relative()) return p.generic_string();
  const fs::path rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
  if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
  return p.generic_string();
}

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

}  // namespace

Machine::Machine(fs::path dir, MachineDescription description)
    : dir_(std::move(dir)), description_(std::move(description)) {
  std::error_code ec;
  descriptionSeen_ = fs::last_write_time(dir_ / kDescriptionFile, ec);
}

void Machine::TakeOutsideChanges() {
  std::lock_guard<std::mutex> lock(lettersMutex_);
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(dir_ / kDescriptionFile, ec);
  if (ec || written == descriptionSeen_) return;
  descriptionSeen_ = written;
  std::string error;
  const std::unique_ptr<Machine> now = Load(dir_, error);
  if (!now) return;
  const std::vector<VolumeFacts>& all = now->Description().volumes;
  const auto known = [&](const std::string& guid) {
    for (const VolumeFacts& mine : description_.volumes)
      if (mine.guid == guid) return true;
    return false;
  };
  for (VolumeFacts& mine : description_.volumes) {
    bool found = false;
    for (const VolumeFacts& theirs : all) {
      if (!mine.guid.empty() && theirs.guid == mine.guid) {
        mine.letter = theirs.letter;
        found = true;
      }
    }
    if (found || mine.diskNumber < 0 || !mine.extents.empty()) continue;
    // Cleaned away and made anew at the same place: for every process the
    // new volume is what the partition holds now, files and letter alike.
    for (const VolumeFacts& theirs : all) {
      if (theirs.extents.empty() && theirs.diskNumber == mine.diskNumber &&
          theirs.startingOffset == mine.startingOffset && !known(theirs.guid)) {
        mine = theirs;
        break;
      }
    }
  }
}

std::unique_ptr<Machine> Machine::Load(const fs::path& dirIn, std::string& error) {
  std::error_code ec;
  fs::path dir = fs::absolute(dirIn, ec);
  if (ec) dir = dirIn;
  dir = dir.lexically_normal();
  if (!dir.empty() && !dir.has_filename()) dir = dir.parent_path();
  const fs::path file = dir / kDescriptionFile;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + file.string();
    return nullptr;
  }
  json root;
  try {
    root = json::parse(in);
  } catch (const json::exception& e) {
    error = file.string() + ": " + e.what();
    return nullptr;
  }
  if (!root.is_object()) {
    error = file.string() + ": the description must be a JSON object";
    return nullptr;
  }

  Reader r;
  MachineDescription d;
  const std::string top = "machine";
  r.Text(root, "windowsFolder", d.windowsFolder, top);
  r.Text(root, "computerName", d.computerName, top);
  r.Text(root, "commandLine", d.commandLine, top);
  r.Text(root, "moduleFileName", d.moduleFileName, top);
  r.Text(root, "profilesFolder", d.profilesFolder, top);
  r.Number(root, "ansiCodePage", d.ansiCodePage, top);
  r.Number(root, "timeZoneBiasMinutes", d.timeZoneBiasMinutes, top);
  r.Number(root, "timeScale", d.timeScale, top);
  if (const json* env = r.Field(root, "environment", json::value_t::object, top)) {
    for (const auto& [name, value] : env->items()) {
      if (!value.is_string()) {
        if (r.error.empty()) r.error = "machine.environment." + name + ": must be a string";
        continue;
      }
      d.environment[Utf8ToUtf16(name)] = Utf8ToUtf16(value.get<std::string>());
    }
  }
  r.NarrowList(root, "missingFunctions", d.missingFunctions, top);
  r.NarrowList(root, "missingPrivileges", d.missingPrivileges, top);
  if (const json* v = r.Field(root, "version", json::value_t::object, top)) {
    const std::string where = "machine.version";
    VersionFacts& f = d.version;
    r.Number(*v, "major", f.major, where);
    r.Number(*v, "minor", f.minor, where);
    r.Number(*v, "build", f.build, where);
    r.Number(*v, "platformId", f.platformId, where);
    r.Narrow(*v, "csdVersion", f.csdVersion, where);
    r.Number(*v, "servicePackMajor", f.servicePackMajor, where);
    r.Number(*v, "servicePackMinor", f.servicePackMinor, where);
    r.Number(*v, "suiteMask", f.suiteMask, where);
    r.Number(*v, "productType", f.productType, where);
    r.Text(*v, "localeName", f.localeName, where);
  }

  if (const json* volumes = r.Field(root, "volumes", json::value_t::array, top)) {
    for (size_t i = 0; i < volumes->size(); ++i) {
      const json& v = (*volumes)[i];
      const std::string where = "machine.volumes[" + std::to_string(i) + "]";
      if (!v.is_object()) {
        if (r.error.empty()) r.error = where + ": must be an object";
        continue;
      }
      VolumeFacts f;
      std::string letter;
      r.Narrow(v, "letter", letter, where);
      if (!letter.empty()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
        if (letter.size() > 2 || c < 'A' || c > 'Z' || (letter.size() == 2 && letter[1] != ':')) {
          if (r.error.empty()) r.error = where + ".letter: expected a drive letter such as \"C\"";
        }
        f.letter = c;
      }
      r.Path(v, "root", dir, f.root, where);
      if (f.root.empty() && r.error.empty()) r.error = where + ".root: missing";
      r.Narrow(v, "guid", f.guid, where);
      r.Text(v, "label", f.label, where);
      r.Text(v, "fileSystem", f.fileSystem, where);
      r.Number(v, "serial", f.serial, where);
      r.Number(v, "capacity", f.capacity, where);
      r.Number(v, "diskNumber", f.diskNumber, where);
      r.Number(v, "partitionNumber", f.partitionNumber, where);
      r.Number(v, "startingOffset", f.startingOffset, where);
      r.Number(v, "length", f.length, where);
      r.Number(v, "driveType", f.driveType, where);
      r.Number(v, "busType", f.busType, where);
      r.Flag(v, "removable", f.removable, where);
      if (const json* mounts = r.Field(v, "mountFolders", json::value_t::array, where)) {
        for (const json& m : *mounts) {
          if (m.is_string()) f.mountFolders.push_back(Utf8ToUtf16(m.get<std::string>()));
          else if (r.error.empty()) r.error = where + ".mountFolders: entries must be strings";
        }
      }
      r.Text(v, "deviceName", f.deviceName, where);
      if (const json* extents = r.Field(v, "extents", json::value_t::array, where)) {
        for (size_t k = 0; k < extents->size(); ++k) {
          const json& x = (*extents)[k];
          const std::string at = where + ".extents[" + std::to_string(k) + "]";
          if (!x.is_object()) {
            if (r.error.empty()) r.error = at + ": must be an object";
            continue;
          }
          VolumeFacts::Extent e;
          r.Number(x, "diskNumber", e.diskNumber, at);
          r.Number(x, "startingOffset", e.startingOffset, at);
          r.Number(x, "length", e.length, at);
          f.extents.push_back(e);
        }
      }
      for (const VolumeFacts& other : d.volumes) {
        if (f.letter != 0 && other.letter == f.letter && r.error.empty())
          r.error = where + ".letter: " + std::string(1, f.letter) + ": used twice";
      }
      d.volumes.push_back(std::move(f));
    }
  }

  if (const json* disks = r.Field(root, "disks", json::value_t::array, top)) {
    for (size_t i = 0; i < disks->size(); ++i) {
      const json& v = (*disks)[i];
      const std::string where = "machine.disks[" + std::to_string(i) + "]";
      if (!v.is_object()) {
        if (r.error.empty()) r.error = where + ": must be an object";
        continue;
      }
      DiskFacts f;
      r.Number(v, "number", f.number, where);
      r.Path(v, "image", dir, f.image, where);
      r.Narrow(v, "vendor", f.vendor, where);
      r.Narrow(v, "product", f.product, where);
      r.Flag(v, "removable", f.removable, where);
      r.Number(v, "busType", f.busType, where);
      r.Number(v, "size", f.size, where);
      r.Number(v, "signature", f.signature, where);
      d.disks.push_back(std::move(f));
    }
  }

  if (const json* hives = r.Field(root, "hives", json::value_t::array, top)) {
    for (size_t i = 0; i < hives->size(); ++i) {
      const json& v = (*hives)[i];
      const std::string where = "machine.hives[" + std::to_string(i) + "]";
      if (!v.is_object()) {
        if (r.error.empty()) r.error = where + ": must be an object";
        continue;
      }
      HiveMount h;
      r.Text(v, "key", h.keyPath, where);
      r.Path(v, "file", dir, h.file, where);
      if ((h.keyPath.empty() || h.file.empty()) && r.error.empty()) r.error = where + ": needs key and file";
      d.hives.push_back(std::move(h));
    }
  }

  if (const json* shares = r.Field(root, "shares", json::value_t::array, top)) {
    for (size_t i = 0; i < shares->size(); ++i) {
      const json& v = (*shares)[i];
      const std::string where = "machine.shares[" + std::to_string(i) + "]";
      if (!v.is_object()) {
        if (r.error.empty()) r.error = where + ": must be an object";
        continue;
      }
      ShareFacts s;
      r.Text(v, "server", s.server, where);
      r.Text(v, "share", s.share, where);
      r.Path(v, "root", dir, s.root, where);
      r.Number(v, "capacity", s.capacity, where);
      if ((s.server.empty() || s.share.empty() || s.root.empty()) && r.error.empty())
        r.error = where + ": needs server, share and root";
      d.shares.push_back(std::move(s));
    }
  }

  if (const json* drives = r.Field(root, "networkDrives", json::value_t::array, top)) {
    for (size_t i = 0; i < drives->size(); ++i) {
      const json& v = (*drives)[i];
      const std::string where = "machine.networkDrives[" + std::to_string(i) + "]";
      if (!v.is_object()) {
        if (r.error.empty()) r.error = where + ": must be an object";
        continue;
      }
      NetworkDriveFacts n;
      std::string letter;
      r.Narrow(v, "letter", letter, where);
      r.Text(v, "remote", n.remote, where);
      const char c = letter.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
      if ((letter.size() > 2 || c < 'A' || c > 'Z' || (letter.size() == 2 && letter[1] != ':') ||
           !n.remote.starts_with(u"\\\\")) &&
          r.error.empty())
        r.error = where + ": needs a drive letter and a remote \"\\\\\\\\server\\\\share\"";
      n.letter = c;
      d.networkDrives.push_back(std::move(n));
    }
  }

  if (!r.error.empty()) {
    error = file.string() + ": " + r.error;
    return nullptr;
  }
  return std::make_unique<Machine>(dir, std::move(d));
}

bool Machine::Save(const fs::path& dir, const MachineDescription& d, std::string& error) {
  json root = json::object();
  root["windowsFolder"] = U8(d.windowsFolder);
  root["computerName"] = U8(d.computerName);
  if (!d.commandLine.empty()) root["commandLine"] = U8(d.commandLine);
  root["moduleFileName"] = U8(d.moduleFileName);
  root["profilesFolder"] = U8(d.profilesFolder);
  root["ansiCodePage"] = d.ansiCodePage;
  root["timeZoneBiasMinutes"] = d.timeZoneBiasMinutes;
  root["timeScale"] = d.timeScale;
  json env = json::object();
  for (const auto& [name, value] : d.environment) env[U8(name)] = U8(value);
  root["environment"] = env;
  root["missingFunctions"] = d.missingFunctions;
  root["missingPrivileges"] = d.missingPrivileges;
  root["version"] = {{"major", d.version.major},
                     {"minor", d.version.minor},
                     {"build", d.version.build},
                     {"platformId", d.version.platformId},
                     {"csdVersion", d.version.csdVersion},
                     {"servicePackMajor", d.version.servicePackMajor},
                     {"servicePackMinor", d.version.servicePackMinor},
                     {"suiteMask", d.version.suiteMask},
                     {"productType", d.version.productType},
                     {"localeName", U8(d.version.localeName)}};

  json volumes = json::array();
  for (const VolumeFacts& v : d.volumes) {
    json o;
    o["letter"] = v.letter ? std::string(1, v.letter) : std::string();
    o["root"] = RelativeToDir(v.root, dir);
    o["guid"] = v.guid;
    o["label"] = U8(v.label);
    o["fileSystem"] = U8(v.fileSystem);
    o["serial"] = v.serial;
    o["capacity"] = v.capacity;
    o["diskNumber"] = v.diskNumber;
    o["partitionNumber"] = v.partitionNumber;
    o["startingOffset"] = v.startingOffset;
    o["length"] = v.length;
    o["driveType"] = v.driveType;
    o["busType"] = v.busType;
    o["removable"] = v.removable;
    json mounts = json::array();
    for (const auto& m : v.mountFolders) mounts.push_back(U8(m));
    o["mountFolders"] = mounts;
    if (!v.deviceName.empty()) o["deviceName"] = U8(v.deviceName);
    if (!v.extents.empty()) {
      json extents = json::array();
      for (const VolumeFacts::Extent& e : v.extents)
        extents.push_back({{"diskNumber", e.diskNumber}, {"startingOffset", e.startingOffset}, {"length", e.length}});
      o["extents"] = extents;
    }
    volumes.push_back(o);
  }
  root["volumes"] = volumes;

  json disks = json::array();
  for (const DiskFacts& k : d.disks) {
    disks.push_back({{"number", k.number},
                     {"image", RelativeToDir(k.image, dir)},
                     {"vendor", k.vendor},
                     {"product", k.product},
                     {"removable", k.removable},
                     {"busType", k.busType},
                     {"size", k.size},
                     {"signature", k.signature}});
  }
  root["disks"] = disks;

  json hives = json::array();
  for (const HiveMount& h : d.hives) hives.push_back({{"key", U8(h.keyPath)}, {"file", RelativeToDir(h.file, dir)}});
  root["hives"] = hives;

  json shares = json::array();
  for (const ShareFacts& s : d.shares) {
    shares.push_back({{"server", U8(s.server)},
                      {"share", U8(s.share)},
                      {"root", RelativeToDir(s.root, dir)},
                      {"capacity", s.capacity}});
  }
  root["shares"] = shares;

  json drives = json::array();
  for (const NetworkDriveFacts& n : d.networkDrives)
    drives.push_back({{"letter", std::string(1, n.letter)}, {"remote", U8(n.remote)}});
  root["networkDrives"] = drives;

  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path file = dir / kDescriptionFile;
  const fs::path temp = dir / (std::string(kDescriptionFile) + ".new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot write " + temp.string();
      return false;
    }
    out << root.dump(2) << '\n';
    out.flush();
    if (!out) {
      error = "cannot write " + temp.string();
      return false;
    }
  }
  // Replace in one step so that a reader never sees half a description.
  fs::rename(temp, file, ec);
  if (ec) {
    error = "cannot replace " + file.string() + ": " + ec.message();
    return false;
  }
  return true;
}

const VolumeFacts* Machine::VolumeByLetter(char letter) const {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'A' || upper > 'Z') return nullptr;
  for (const VolumeFacts& v : description_.volumes) {
    if (v.letter == upper) return &v;
  }
  return nullptr;
}

const ShareFacts* Machine::ShareByName(std::u16string_view server, std::u16string_view share) const {
  for (const ShareFacts& s : description_.shares) {
    if (EqualsIgnoringAsciiCase(s.server, server) && EqualsIgnoringAsciiCase(s.share, share)) return &s;
  }
  return nullptr;
}

}  // namespace tw::os::host

/*
 * Keeps the simulated machine's registry as a tree of nodes in memory and answers the Win32
 * registry calls from it. Hive files are parsed at set-up and copied into the tree below two fixed
 * roots. A call turns its handle into a node, walks the subkey path from there, and a change marks
 * the owning hive dirty unless the key is volatile. Dirty hives become files again on a flush or
 * when the registry is destroyed. One mutex guards the tree during calls, and the file layer
 * handed over later serves saved keys and the holds on hive files.
 */
#include "platform/host/host_registry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/host/host_registry_store.h"
#include "platform/host/machine_boot.h"
#include "platform/text.h"
#include "platform/time_convert.h"
#include "registry/hive_model.h"

namespace tw::os::host {

namespace {

constexpr uint32_t kErrorChildMustBeVolatile = 1021;  // ERROR_CHILD_MUST_BE_VOLATILE
constexpr uint32_t kErrorNoAccess = 998;              // ERROR_NOACCESS
constexpr uint32_t kMaximumAllowed = 0x02000000;
constexpr uint32_t kReadControl = 0x00020000;

// Sorting, lookup and comparison all go through this one fold, so a name is found exactly where
// its sort order put it.
char16_t Fold(char16_t c) { return tw::hive::UpcaseHiveChar(c); }

std::u16string Folded(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = Fold(c);
  return out;
}

// Folding maps one unit to one unit, so names of different length can never match.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool EndsWithName(std::u16string_view s, std::u16string_view tail) {
  return s.size() >= tail.size() && SameName(s.substr(s.size() - tail.size()), tail);
}

// Empty parts vanish: "a\\b\" gives "a" and "b", and a path of backslashes alone gives nothing.
// Callers that must refuse a leading backslash have to check for it before splitting.
std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Turns the requested rights into the specific key rights that KeyNode later tests. The two WOW64
// bits are dropped because the tree has a single view. Generic bits stay set and only add rights,
// so GENERIC_READ gains KEY_READ and with it the right to query values and enumerate subkeys.
uint32_t NormalizeAccess(uint32_t sam) {
  sam &= ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if (sam & (GENERIC_READ | GENERIC_EXECUTE)) sam |= KEY_READ;
  if (sam & GENERIC_WRITE) sam |= KEY_WRITE;
  if (sam & (GENERIC_ALL | kMaximumAllowed)) sam |= KEY_ALL_ACCESS;
  return sam;
}

}  // namespace

// Data is kept as raw bytes whatever the type, so a string has a terminator only if its writer
// supplied one.
struct RegValue {
  std::u16string name;
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

// Held by unique_ptr, so its address stays the same while the list of hives grows; every node of
// the hive points back to it.
struct RegHive {
  std::u16string keyPath;
  std::filesystem::path file;
  std::u16string rootName;  // the root key's own name in the file
  std::shared_ptr<RegNode> root;
  // Set by Touch and cleared only after a successful save, so a failed save is tried again at the
  // next flush.
  bool dirty = false;
  Handle held = 0;  // the file held open while the hive runs
};

// A parent owns its subkeys, while the way back up is a plain pointer. Open handles share
// ownership, so a deleted key's node lives on until the last handle to it is gone.
struct RegNode {
  std::u16string name;
  // The sort key among siblings. Changing name without updating this and moving the node would
  // make lookups miss it.
  std::u16string folded;
  std::u16string className;
  std::vector<std::shared_ptr<RegNode>> subkeys;  // sorted by folded name
  std::vector<RegValue> values;
  // Set by AddChild; null for the two roots and for a key that has been deleted.
  RegNode* parent = nullptr;
  RegHive* hive = nullptr;  // null outside every hive
  // Left out, with everything below it, when the hive is written.
  bool isVolatile = false;
  bool deleted = false;
  FileTime lastWrite = 0;

  // A binary search, which relies on AddChild keeping the subkeys in folded order.
  std::shared_ptr<RegNode> Child(std::u16string_view childName) const {
    const std::u16string key = Folded(childName);
    const auto it = std::lower_bound(
        subkeys.begin(), subkeys.end(), key,
        [](const std::shared_ptr<RegNode>& n, const std::u16string& k) { return n->folded < k; });
    // lower_bound yields the first name not less than the key, which may be a different name,
    // hence the equality test.
    return it != subkeys.end() && (*it)->folded == key ? *it : nullptr;
  }

  // Does not look for duplicates: a child with a folded name already present would go in ahead of
  // the old one. Code that makes a key by name therefore looks the name up first.
  void AddChild(std::shared_ptr<RegNode> child) {
    child->parent = this;
    const auto it = std::lower_bound(
        subkeys.begin(), subkeys.end(), child->folded,
        [](const std::shared_ptr<RegNode>& n, const std::u16string& k) { return n->folded < k; });
    subkeys.insert(it, std::move(child));
  }

  // Values keep the order in which they were added, since RegEnumValue counts by position, so this
  // is a linear scan. The pointer is good only until the list of values next changes. A null name
  // means the key's default value.
  RegValue* Value(const char16_t* valueName) {
    const std::u16string_view wanted = valueName ? valueName : u"";
    for (auto& v : values) {
      if (SameName(v.name, wanted)) return &v;
    }
    return nullptr;
  }

  // Changes here reach a hive file.
  bool Persistent() const { return hive != nullptr && !isVolatile; }
};

namespace {

// The node is not yet in the tree: its parent stays null until AddChild.
std::shared_ptr<RegNode> NewNode(std::u16string_view name, RegHive* hive, bool isVolatile) {
  auto node = std::make_shared<RegNode>();
  node->name = std::u16string(name);
  node->folded = Folded(name);
  node->hive = hive;
  node->isVolatile = isVolatile;
  return node;
}

// What a registry handle refers to. The rights are settled when the key is opened or created, and
// KeyNode checks later calls against them.
class KeyObject : public HostObject {
 public:
  KeyObject(std::shared_ptr<RegNode> n, uint32_t a) : node(std::move(n)), access(a) {}
  std::shared_ptr<RegNode> node;
  uint32_t access;
};

// ---------------------------------------------------------------- hive trees

void FillFromHive(RegNode& node, const tw::hive::HiveKey& key, RegHive* hive) {
  // The node's own name is left alone: a hive's root goes by the last part of its mount path,
  // while the name found in the file is kept in RegHive::rootName.
  node.className = key.className;
  node.lastWrite = key.lastWriteTime;
  for (const auto& v : key.values) node.values.push_back({v.name, v.type, v.data});
  for (const auto& sub : key.subkeys) {
    auto child = NewNode(sub.name, hive, false);
    FillFromHive(*child, sub, hive);
    // AddChild sorts by folded name, so the order of the subkeys in the file does not matter.
    node.AddChild(std::move(child));
  }
}

// The counterpart of FillFromHive. The caller names the top key, because a hive root is written
// under its name in the file and not under its mount name.
void ToHive(const RegNode& node, tw::hive::HiveKey& key) {
  key.className = node.className;
  key.lastWriteTime = node.lastWrite;
  for (const auto& v : node.values) key.values.push_back({v.name, v.type, v.data});
  for (const auto& sub : node.subkeys) {
    // Skipping the key skips its whole subtree; RegCreateKeyEx lets no lasting key be made below a
    // volatile one inside a hive.
    if (sub->isVolatile) continue;
    tw::hive::HiveKey child;
    child.name = sub->name;
    ToHive(*sub, child);
    key.subkeys.push_back(std::move(child));
  }
}

// File times count 100 ns ticks from 1601. One second since 1970 is 1,000,000,000 ns, or
// 10,000,000 ticks, to which the distance between the two epochs is added.
FileTime Now() {
  const auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  return static_cast<FileTime>(sinceUnix / 100) +
         static_cast<FileTime>(kUnixEpochSeconds) * kTicksPerSecond;
}

}  // namespace

// ---------------------------------------------------------------- set-up

HostRegistry::HostRegistry(Machine& machine)
    : machine_(machine),
      machineDir_(machine.Dir()),
      hklm_(NewNode(u"HKEY_LOCAL_MACHINE", nullptr, true)),
      hku_(NewNode(u"HKEY_USERS", nullptr, true)) {}

// The order matters: the user's SID must be known before Mount can place HKCU paths, and the
// hivelist needs the SYSTEM hive in the tree. The first mount that fails ends the set-up with null
// and its error text. Mounting does not go through Touch, so dropping the half-built registry
// writes no hive.
std::unique_ptr<HostRegistry> HostRegistry::Create(Machine& machine, std::string& error) {
  std::unique_ptr<HostRegistry> registry(new HostRegistry(machine));
  const auto& hives = machine.Description().hives;

  // The current user: a mounted profile hive, else a fixed administrator.
  registry->userSid_ = kDefaultUserSid;
  // The first mount directly below HKU whose name starts like an account SID decides the user. The
  // "_Classes" hive belongs to the same account but is not the profile, so it is passed over.
  for (const HiveMount& m : hives) {
    const auto parts = SplitPath(m.keyPath);
    if (parts.size() == 2 && (SameName(parts[0], u"HKU") || SameName(parts[0], u"HKEY_USERS")) &&
        parts[1].rfind(u"S-1-5-21-", 0) == 0 && !EndsWithName(parts[1], u"_Classes")) {
      registry->userSid_ = parts[1];
      break;
    }
  }
  for (const HiveMount& m : hives) {
    if (registry->Mount(m, error) != ERROR_SUCCESS) return nullptr;
  }
  // Gives HKEY_CURRENT_USER something to resolve to when no profile hive is mounted. The key
  // belongs to no hive, so what is written below it lasts only as long as the registry.
  if (!registry->hku_->Child(registry->userSid_)) {
    registry->hku_->AddChild(NewNode(registry->userSid_, nullptr, true));
  }
  registry->AddHivelist();
  return registry;
}

// closing_ has to be set before the flush: SaveHive takes a new hold on the file after each save,
// and the flag makes HoldHiveFile return before it uses the file layer or the handle table. A
// destructor cannot report failure to a caller, so it goes to stderr.
HostRegistry::~HostRegistry() {
  // The holds go with the machine's handle table.
  closing_ = true;
  std::string error;
  if (FlushAll(&error) != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry: changes not saved: %s\n", error.c_str());
  }
}

// Places one hive in the tree. An HKCU path is first rewritten to the user's key, so "HKCU\A"
// becomes HKU, the SID and "A", and a bare "HKCU" also passes the two-part minimum. It takes no
// lock; Create runs it before handing the registry out.
uint32_t HostRegistry::Mount(const HiveMount& mount, std::string& error) {
  auto parts = SplitPath(mount.keyPath);
  if (!parts.empty() && (SameName(parts[0], u"HKCU") || SameName(parts[0], u"HKEY_CURRENT_USER"))) {
    parts[0] = userSid_;
    parts.insert(parts.begin(), u"HKU");
  }
  if (parts.size() < 2) {
    error = "hive mount \"" + Utf16ToUtf8(mount.keyPath) + "\": needs a root and a key name";
    return ERROR_INVALID_PARAMETER;
  }
  std::shared_ptr<RegNode> at;
  const std::u16string& root = parts[0];
  if (SameName(root, u"HKLM") || SameName(root, u"HKEY_LOCAL_MACHINE")) {
    at = hklm_;
  } else if (SameName(root, u"HKU") || SameName(root, u"HKEY_USERS")) {
    at = hku_;
  } else {
    error = "hive mount \"" + Utf16ToUtf8(mount.keyPath) + "\": unknown root";
    return ERROR_INVALID_PARAMETER;
  }
  // Walks the parts between the root and the last one and fills gaps with volatile keys. Such a
  // filler occupies its name: mounting HKLM\A\B first makes HKLM\A, and a later mount at HKLM\A is
  // then refused as mounted twice. Outer hives must therefore be listed before inner ones.
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    auto next = at->Child(parts[i]);
    if (!next) {
      next = NewNode(parts[i], at->hive, true);
      at->AddChild(next);
    }
    at = next;
  }
  if (at->Child(parts.back())) {
    error = "hive mount \"" + Utf16ToUtf8(mount.keyPath) + "\": mounted twice";
    return ERROR_ALREADY_EXISTS;
  }

  auto hive = std::make_unique<RegHive>();
  hive->keyPath = mount.keyPath;
  hive->file = mount.file.is_absolute() ? mount.file : machine_.Dir() / mount.file;
  hive->root = NewNode(parts.back(), hive.get(), false);
  hive->rootName = parts.back();
  std::error_code ec;
  // A file that does not exist is no error: the hive starts as an empty root, and nothing is
  // written until something in it changes.
  if (std::filesystem::exists(hive->file, ec)) {
    tw::hive::HiveKey key;
    std::string why;
    if (!LoadHiveFile(hive->file, key, why)) {
      error = "hive " + hive->file.string() + " (" + Utf16ToUtf8(mount.keyPath) + "): " + why;
      return ERROR_BADDB;
    }
    hive->rootName = key.name;
    FillFromHive(*hive->root, key, hive.get());
  }
  // Attached only once loading has succeeded, so a hive that cannot be read never shows up in the
  // tree.
  at->AddChild(hive->root);
  hives_.push_back(std::move(hive));
  return ERROR_SUCCESS;
}

void HostRegistry::AddHivelist() {
  // Windows builds SYSTEM\CurrentControlSet\Control\hivelist at boot; it is
  // never part of the hive file.
  const auto system = hklm_->Child(u"SYSTEM");
  // Applies only when SYSTEM itself was mounted from a hive, not when it is a filler key above
  // some deeper mount.
  if (!system || !system->hive) return;
  std::shared_ptr<RegNode> set;
  // Walk follows the CurrentControlSet link, so the list lands in the control set that is in use.
  if (Walk(system, u"CurrentControlSet", set) != ERROR_SUCCESS) return;
  auto control = set->Child(u"Control");
  if (!control) {
    control = NewNode(u"Control", set->hive, set->isVolatile);
    set->AddChild(control);
  }
  if (control->Child(u"hivelist")) return;
  auto list = NewNode(u"hivelist", control->hive, true);
  for (const HivelistValue& v : HivelistValues(machine_.Description(), machine_.Dir(), userSid_)) {
    // Two bytes per character plus a zeroed terminator: a text of 3 characters takes 8 bytes.
    std::vector<uint8_t> data((v.data.size() + 1) * 2, 0);
    std::memcpy(data.data(), v.data.data(), v.data.size() * 2);
    list->values.push_back({v.name, REG_SZ, std::move(data)});
  }
  control->AddChild(std::move(list));
}

// Hives are mounted before the file layer is known, so the holds are taken here. Passing null
// releases them.
void HostRegistry::SetFiles(Files* files) {
  files_ = files;
  for (auto& hive : hives_) HoldHiveFile(*hive);
}

// The drive path of a hive's file on the machine's volumes; a file on none
// is not held.
void HostRegistry::HoldHiveFile(RegHive& hive) {
  if (closing_) return;
  // The old hold must go first, since it was opened without sharing and would stand in the way of
  // the new open.
  if (hive.held != 0) machine_.Handles().Remove(hive.held);
  hive.held = 0;
  if (files_ == nullptr) return;
  const std::filesystem::path file = hive.file.lexically_normal();
  for (const VolumeFacts& v : machine_.Description().volumes) {
    if (v.letter == 0) continue;
    const std::filesystem::path inside = file.lexically_relative(v.root.lexically_normal());
    // lexically_relative leads with ".." when the file lies outside the volume's folder and is
    // empty when the two paths cannot be related.
    if (inside.empty() || inside.native().starts_with("..")) continue;
    // With a volume C rooted at /m/c, the file /m/c/x/y becomes C:\x\y.
    std::u16string path{static_cast<char16_t>(v.letter), u':'};
    for (const auto& part : inside) path += u"\\" + Utf8ToUtf16(part.string());
    Handle handle = 0;
    // Share mode 0 keeps other programs of the machine from opening a hive file in use, as Windows
    // does. If the open fails, the hive simply runs without a hold.
    if (files_->CreateFile(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, handle) ==
        ERROR_SUCCESS)
      hive.held = handle;
    // The first lettered volume that contains the file settles the matter, whether or not the open
    // worked.
    return;
  }
}

// Callers hold mutex_. The error text is written only on failure, so a success does not wipe an
// earlier message.
uint32_t HostRegistry::SaveHive(RegHive& hive, std::string& error) {
  if (!hive.dirty) return ERROR_SUCCESS;
  tw::hive::HiveKey key;
  key.name = hive.rootName;
  ToHive(*hive.root, key);
  std::string why;
  if (!SaveHiveFile(machineDir_, hive.file, key, why)) {
    error = "hive " + hive.file.string() + ": " + why;
    return ERROR_CANTWRITE;
  }
  hive.dirty = false;
  // The save put a new file in place of the one held.
  HoldHiveFile(hive);
  return ERROR_SUCCESS;
}

// A hive that fails does not keep the others from being saved; the first failure is the one
// reported.
uint32_t HostRegistry::FlushAll(std::string* error) {
  std::lock_guard lock(mutex_);
  uint32_t first = ERROR_SUCCESS;
  for (auto& hive : hives_) {
    std::string why;
    const uint32_t result = SaveHive(*hive, why);
    if (result != ERROR_SUCCESS && first == ERROR_SUCCESS) {
      first = result;
      if (error) *error = why;
    }
  }
  return first;
}

// Every change to keys or values made by the calls below ends here. A volatile key gets a new time
// but leaves its hive clean, as nothing in the file would differ.
void HostRegistry::Touch(RegNode& node) {
  node.lastWrite = Now();
  if (node.Persistent()) node.hive->dirty = true;
}

// ---------------------------------------------------------------- lookup

uint32_t HostRegistry::Resolve(HKey key, std::shared_ptr<RegNode>& node, uint32_t& access,
                               std::u16string& prefix) {
  // Predefined keys come with full access, an opened handle with the rights it was granted. The
  // prefix is a path the caller still has to walk from the node; it is non-empty only for
  // HKEY_CLASSES_ROOT, which stands for a key inside HKLM and not for a root of its own.
  prefix.clear();
  access = KEY_ALL_ACCESS;
  switch (key) {
    case HKEY_LOCAL_MACHINE: node = hklm_; return ERROR_SUCCESS;
    case HKEY_USERS: node = hku_; return ERROR_SUCCESS;
    case HKEY_CURRENT_USER:
      node = hku_->Child(userSid_);
      return node ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    case HKEY_CLASSES_ROOT:
      node = hklm_;
      prefix = u"SOFTWARE\\Classes";
      return ERROR_SUCCESS;
    default: break;
  }
  const auto object = machine_.Handles().Get<KeyObject>(key);
  if (!object) return ERROR_INVALID_HANDLE;
  // The node of a deleted key is still reachable through handles opened earlier, so each use has
  // to ask.
  if (object->node->deleted) return ERROR_KEY_DELETED;
  node = object->node;
  access = object->access;
  return ERROR_SUCCESS;
}

// The common entry for calls that work on the key itself. All the required bits must have been
// granted; a requirement of 0 lets every valid handle through.
uint32_t HostRegistry::KeyNode(HKey key, uint32_t requiredAccess,
                               std::shared_ptr<RegNode>& node) {
  std::shared_ptr<RegNode> base;
  uint32_t access = 0;
  std::u16string prefix;
  if (const uint32_t r = Resolve(key, base, access, prefix)) return r;
  if ((access & requiredAccess) != requiredAccess) return ERROR_ACCESS_DENIED;
  return Walk(base, prefix, node);
}

// CurrentControlSet is worked out at each lookup and never stored as a node, so it cannot end up
// in the saved hive and follows a change of Select\Current at once. Null means that there is no
// link here.
std::shared_ptr<RegNode> HostRegistry::ControlSetLink(const RegNode& node) const {
  // Only the running system's hive has the link, and a real key of that name wins.
  if (node.parent != hklm_.get() || !node.hive || node.hive->root.get() != &node ||
      !SameName(node.name, u"SYSTEM") || node.Child(u"CurrentControlSet")) {
    return nullptr;
  }
  // Control set 1 serves when Select\Current is missing or is not four bytes long.
  uint32_t current = 1;
  if (const auto select = node.Child(u"Select")) {
    if (const RegValue* v = select->Value(u"Current"); v && v->data.size() == 4) {
      std::memcpy(&current, v->data.data(), 4);
    }
  }
  char name[32];
  // A current of 2 gives "ControlSet002"; the remainder keeps the number to three digits.
  std::snprintf(name, sizeof name, "ControlSet%03u", current % 1000);
  return node.Child(Utf8ToUtf16(name));
}

// An empty path finds the starting key itself. On failure the output is left as it was.
uint32_t HostRegistry::Walk(std::shared_ptr<RegNode> from, const std::u16string& path,
                            std::shared_ptr<RegNode>& found) {
  for (const auto& part : SplitPath(path)) {
    auto next = from->Child(part);
    // A real subkey is tried first, and the link only stands in when there is none.
    if (!next && SameName(part, u"CurrentControlSet")) next = ControlSetLink(*from);
    if (!next) return ERROR_FILE_NOT_FOUND;
    from = next;
  }
  found = from;
  return ERROR_SUCCESS;
}

namespace {

// For HKEY_CLASSES_ROOT and ".txt" this gives "SOFTWARE\Classes\.txt"; a null subkey leaves just
// the prefix.
std::u16string JoinPath(const std::u16string& prefix, const char16_t* subKey) {
  const std::u16string sub = subKey ? subKey : u"";
  if (prefix.empty()) return sub;
  if (sub.empty()) return prefix;
  return prefix + u"\\" + sub;
}

}  // namespace

// ---------------------------------------------------------------- keys

uint32_t HostRegistry::RegOpenKeyEx(HKey key, const char16_t* subKey, uint32_t options,
                                    uint32_t samDesired, HKey& result) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegNode> base;
  uint32_t access = 0;
  std::u16string prefix;
  if (const uint32_t r = Resolve(key, base, access, prefix)) return r;
  // SplitPath would silently drop the leading backslash, so it has to be refused before the walk.
  if (subKey && subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
  const bool sameKey = subKey == nullptr || subKey[0] == 0;
  // The range test relies on the predefined handles having consecutive values from
  // HKEY_CLASSES_ROOT to HKEY_USERS.
  if (sameKey && key >= HKEY_CLASSES_ROOT && key <= HKEY_USERS) {
    result = key;  // Windows hands back the predefined handle itself
    return ERROR_SUCCESS;
  }
  std::shared_ptr<RegNode> node;
  if (const uint32_t r = Walk(base, JoinPath(prefix, subKey), node)) return r;
  uint32_t granted = NormalizeAccess(samDesired);
  // Opening for backup or restore gives full access whatever rights were asked for.
  if (options & REG_OPTION_BACKUP_RESTORE) granted = KEY_ALL_ACCESS;
  result = machine_.Handles().Add(std::make_shared<KeyObject>(node, granted | kReadControl));
  return ERROR_SUCCESS;
}

uint32_t HostRegistry::RegCreateKeyEx(HKey key, const char16_t* subKey, uint32_t options,
                                      uint32_t samDesired, HKey& result, uint32_t* disposition) {
  std::lock_guard lock(mutex_);
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  if (subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::shared_ptr<RegNode> node;
  uint32_t access = 0;
  std::u16string prefix;
  if (const uint32_t r = Resolve(key, node, access, prefix)) return r;
  const bool makeVolatile = (options & REG_OPTION_VOLATILE) != 0;
  bool created = false;
  // Goes one part at a time so that missing keys are made along the way. Using Walk for each part
  // keeps the link working: a key created below CurrentControlSet lands in the real control set.
  for (const auto& part : SplitPath(JoinPath(prefix, subKey))) {
    std::shared_ptr<RegNode> next;
    if (Walk(node, part, next) != ERROR_SUCCESS) {
      // HKLM and HKU hold hives only; nothing is created beside them.
      if (node == hklm_ || node == hku_) return ERROR_ACCESS_DENIED;
      // The right is needed only for the first missing key; those after it lie below a key this
      // very call has made.
      if (!created && (access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
      if (node->isVolatile && node->hive && !makeVolatile) return kErrorChildMustBeVolatile;
      // Without a hive there is no file to keep the key in, so it is volatile even if the caller
      // did not ask for that.
      next = NewNode(part, node->hive, makeVolatile || node->hive == nullptr);
      node->AddChild(next);
      // The parent counts as changed too, because its list of subkeys has grown.
      Touch(*node);
      Touch(*next);
      created = true;
    }
    node = next;
  }
  uint32_t granted = NormalizeAccess(samDesired);
  if (options & REG_OPTION_BACKUP_RESTORE) granted = KEY_ALL_ACCESS;
  result = machine_.Handles().Add(std::make_shared<KeyObject>(node, granted | kReadControl));
  // One new key anywhere along the path is enough to report a creation.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

uint32_t HostRegistry::RegCloseKey(HKey key) {
  // Predefined keys are not in the handle table, so closing one does nothing and succeeds.
  if (key >= HKEY_CLASSES_ROOT && key <= HKEY_USERS) return ERROR_SUCCESS;
  if (!machine_.Handles().Get<KeyObject>(key)) return ERROR_INVALID_HANDLE;
  return machine_.Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

uint32_t HostRegistry::RegDeleteKey(HKey key, const char16_t* subKey) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegNode> base;
  uint32_t access = 0;
  std::u16string prefix;
  if (const uint32_t r = Resolve(key, base, access, prefix)) return r;
  if (subKey && subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::shared_ptr<RegNode> node;
  if (const uint32_t r = Walk(base, JoinPath(prefix, subKey), node)) return r;
  // The root of a hive is its mount point and stays for as long as the hive is loaded.
  const bool hiveRoot = node->hive && node->hive->root == node;
  if (node == hklm_ || node == hku_ || hiveRoot || node->parent == nullptr) {
    return ERROR_ACCESS_DENIED;
  }
  // Only a key without subkeys can go; a tree has to be deleted from the leaves up.
  if (!node->subkeys.empty()) return ERROR_ACCESS_DENIED;
  // Taken before the node's parent pointer is cleared, as the parent is still needed for Touch.
  RegNode& parent = *node->parent;
  std::erase(parent.subkeys, node);
  // Handles still open on this key get ERROR_KEY_DELETED from Resolve from now on.
  node->deleted = true;
  node->parent = nullptr;
  Touch(parent);
  return ERROR_SUCCESS;
}

uint32_t HostRegistry::RegEnumKeyEx(HKey key, uint32_t index, std::u16string& name) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegNode> node;
  if (const uint32_t r = KeyNode(key, KEY_ENUMERATE_SUB_KEYS, node)) return r;
  if (ControlSetLink(*node)) {
    // The link enumerates in its sorted place among the real subkeys.
    static const std::u16string kLink = u"CurrentControlSet";
    static const std::u16string kFolded = Folded(kLink);
    // With ControlSet001, Select and Setup as real subkeys the link's place is 1. Index 0 gives
    // ControlSet001, 1 gives the link, and 2 is moved down to 1 and gives Select.
    const auto at = static_cast<uint32_t>(
        std::lower_bound(node->subkeys.begin(), node->subkeys.end(), kFolded,
                         [](const std::shared_ptr<RegNode>& n, const std::u16string& k) {
                           return n->folded < k;
                         }) -
        node->subkeys.begin());
    if (index == at) {
      name = kLink;
      return ERROR_SUCCESS;
    }
    if (index > at) --index;
  }
  if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  name = node->subkeys[index]->name;
  return ERROR_SUCCESS;
}

// Saving works by whole hives: any key inside one writes all of it if it is dirty. A key outside
// every hive has nothing to save and succeeds.
uint32_t HostRegistry::RegFlushKey(HKey key) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<RegNode> node;
  uint32_t access = 0;
  std::u16string prefix;
  if (const uint32_t r = Resolve(key, node, access, prefix)) return r;
  std::string why;
  uint32_t result = ERROR_SUCCESS;
  if (node == hklm_ || node == hku_) {
    // A root stands for every hive under it.
    for (auto& hive : hives_) {
      // A hive may be mounted several levels down, so the climb to the top tells which root it
      // belongs to.
      RegNode* top = hive->root.get();
      while (top->parent) top = top->parent;
      if (top != node.get()) continue;
      const uint32_t r = SaveHive(*hive, why);
      if (r != ERROR_SUCCESS && result == ERROR_SUCCESS) result = r;
    }
  } else if (node->hive) {
    result = SaveHive(*node->hive, why);
  }
  if (result != ERROR_SUCCESS) std::fprintf(stderr, "RegFlushKey: %s\n", why.c_str());
  return result;
}

// As on Windows the key must be the root of a hive; the hive keeps running
// from its present file until the machine starts again (machine_boot.h).
uint32_t HostRegistry::RegReplaceKey(HKey key, const char16_t* subKey, const char16_t* newFile,
                                     const char16_t* oldFile) {
  if (newFile == nullptr || oldFile == nullptr || *newFile == 0 || *oldFile == 0) return ERROR_INVALID_PARAMETER;
  std::filesystem::path hiveFile;
  {
    // The lock covers only the lookup; the hive's path is copied out so that the file checks below
    // run without it.
    std::lock_guard lock(mutex_);
    std::shared_ptr<RegNode> base, node;
    if (const uint32_t r = KeyNode(key, 0, base)) return r;
    if (const uint32_t r = Walk(base, subKey ? subKey : u"", node)) return r;
    if (!node->hive || node->hive->root != node) return ERROR_INVALID_PARAMETER;
    hiveFile = node->hive->file;
  }
  const std::filesystem::path replacement = HostPathOnMachine(machine_, newFile);
  const std::filesystem::path backup = HostPathOnMachine(machine_, oldFile);
  std::error_code ec;
  if (replacement.empty() || !std::filesystem::is_regular_file(replacement, ec)) return ERROR_FILE_NOT_FOUND;
  if (backup.empty() || !std::filesystem::is_directory(backup.parent_path(), ec)) return ERROR_PATH_NOT_FOUND;
  // symlink_status does not follow links, so even a dangling link counts as an existing file.
  if (std::filesystem::exists(std::filesystem::symlink_status(backup, ec))) return ERROR_ALREADY_EXISTS;
  // Parsed only to turn away a file that is not a readable hive; the result is dropped and the
  // running tree stays as it is.
  tw::hive::HiveKey check;
  std::string why;
  if (!LoadHiveFile(replacement, check, why)) return ERROR_BADDB;
  if (!RecordHiveReplacement(machineDir_, {hiveFile, replacement, backup}, why)) {
    std::fprintf(stderr, "RegReplaceKey: %s\n", why.c_str());
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- values

namespace {

// Without a buffer this is a size query. A buffer that is too small gets no data, but the type and
// the needed size are still reported: 6 bytes into room for 4 gives ERROR_MORE_DATA and a size of
// 6. With a buffer, dataSize must not be null, which both callers check first.
uint32_t CopyOut(const RegValue& value, uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  if (type) *type = value.type;
  const auto size = static_cast<uint32_t>(value.data.size());
  if (data == nullptr) {
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
  }
  if (*dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(data, value.data.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t HostRegistry::RegQueryValueEx(HKey key, const char16_t* valueName, uint32_t* type,
                                       uint8_t* data, uint32_t* dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegNode> node;
  if (const uint32_t r = KeyNode(key, KEY_QUERY_VALUE, node)) return r;
  const RegValue* value = node->Value(valueName);
  if (!value) return ERROR_FILE_NOT_FOUND;
  return CopyOut(*value, type, data, dataSize);
}

// The index is a position in the list, so deleting a value moves the later ones down by one. A
// caller that deletes while counting upwards would skip values.
uint32_t HostRegistry::RegEnumValue(HKey key, uint32_t index, std::u16string& valueName,
                                    uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegNode> node;
  if (const uint32_t r = KeyNode(key, KEY_QUERY_VALUE, node)) return r;
  if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  valueName = node->values[index].name;
  return CopyOut(node->values[index], type, data, dataSize);
}

uint32_t HostRegistry::RegSetValueEx(HKey key, const char16_t* valueName, uint32_t type,
                                     const uint8_t* data, uint32_t dataSize) {
  if (data == nullptr && dataSize != 0) return kErrorNoAccess;
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegNode> node;
  if (const uint32_t r = KeyNode(key, KEY_SET_VALUE, node)) return r;
  if (node == hklm_ || node == hku_) return ERROR_ACCESS_DENIED;
  // Replacing a value keeps the spelling of its name; only type and data change.
  RegValue* value = node->Value(valueName);
  if (!value) {
    node->values.push_back({valueName ? valueName : u"", type, {}});
    value = &node->values.back();
  }
  value->type = type;
  value->data.assign(data, data + dataSize);
  Touch(*node);
  return ERROR_SUCCESS;
}

uint32_t HostRegistry::RegDeleteValue(HKey key, const char16_t* valueName) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegNode> node;
  if (const uint32_t r = KeyNode(key, KEY_SET_VALUE, node)) return r;
  const std::u16string_view wanted = valueName ? valueName : u"";
  const auto it = std::find_if(node->values.begin(), node->values.end(),
                               [&](const RegValue& v) { return SameName(v.name, wanted); });
  if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
  node->values.erase(it);
  Touch(*node);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- saving

uint32_t HostRegistry::RegSaveKeyEx(HKey key, const char16_t* file, uint32_t flags) {
  // The flags are compared as whole values, so a combination of them is refused.
  if (flags != REG_STANDARD_FORMAT && flags != REG_LATEST_FORMAT && flags != REG_NO_COMPRESSION) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegSaveKey(key, file);
}

uint32_t HostRegistry::RegSaveKey(HKey key, const char16_t* file) {
  if (file == nullptr || *file == 0) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> image;
  {
    // The image is built in full under the lock, so it shows the key at one moment; the slower
    // writing happens after the lock is released.
    std::lock_guard lock(mutex_);
    std::shared_ptr<RegNode> node;
    if (const uint32_t r = KeyNode(key, 0, node)) return r;
    if (node == hklm_ || node == hku_) return ERROR_ACCESS_DENIED;
    tw::hive::HiveKey root;
    // The root of a hive is saved under its name in the hive file, any other key under its own
    // name.
    root.name = node->hive && node->hive->root == node ? node->hive->rootName : node->name;
    ToHive(*node, root);
    image = tw::hive::BuildHive(root);
  }
  return WriteSavedHive(file, image);
}

uint32_t HostRegistry::WriteSavedHive(const char16_t* file, const std::vector<uint8_t>& image) {
  if (files_ == nullptr) return ERROR_PATH_NOT_FOUND;
  Handle handle = 0;
  // CREATE_NEW means an existing file is never overwritten; its error is translated to the one a
  // registry save reports.
  uint32_t result = files_->CreateFile(file, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, handle);
  if (result == ERROR_FILE_EXISTS) return ERROR_ALREADY_EXISTS;
  if (result != ERROR_SUCCESS) return result;
  size_t done = 0;
  while (result == ERROR_SUCCESS && done < image.size()) {
    // Writes at most 1 MiB at a time, so 2.5 MiB takes three writes when each is complete. A short
    // write just moves the start of the next one.
    const auto chunk = static_cast<uint32_t>(std::min<size_t>(image.size() - done, 1u << 20));
    uint32_t written = 0;
    result = files_->WriteFile(handle, image.data() + done, chunk, written);
    // A write that succeeds with no bytes would otherwise keep this loop going for ever.
    if (result == ERROR_SUCCESS && written == 0) result = ERROR_WRITE_FAULT;
    done += written;
  }
  if (result == ERROR_SUCCESS) result = files_->FlushFileBuffers(handle);
  // The file was opened without sharing, so the handle is given up before a failed save is
  // deleted.
  machine_.Handles().Remove(handle);
  // Windows leaves no half hive behind a failed save.
  if (result != ERROR_SUCCESS) files_->DeleteFile(file);
  return result;
}

}  // namespace tw::os::host

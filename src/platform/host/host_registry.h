// Registry of the simulated machine: one in-memory tree under HKLM and HKU.
// The machine's hives are mounted at their key paths: read from their regf
// files at start, written back (only when changed) by RegFlushKey and when
// the registry is torn down. Keys outside every hive, and keys created with
// REG_OPTION_VOLATILE, live in memory only.
//
// HKEY_CURRENT_USER is HKU\<sid of the current user>: the first HKU mount
// named "S-1-5-21-..." (not a "_Classes" one), else kDefaultUserSid. A hive
// mount spelled "HKCU\\..." is mounted there. HKEY_CLASSES_ROOT is
// HKLM\SOFTWARE\Classes. Under the hive mounted at HKLM\SYSTEM,
// "CurrentControlSet" leads to (and enumerates beside) the control set that
// Select\Current names.
//
// SYSTEM\CurrentControlSet\Control\hivelist lists every mounted hive as
// Windows does (volatile, never written to the hive).
//
// Names of keys and values ignore case (ASCII and Latin-1 letters) and keep
// the case they were created with. Subkeys enumerate in the order of their
// upper-cased names, as a hive stores them; values in the order they were
// first set.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host/machine.h"
#include "platform/registry.h"

namespace tw::os::host {

struct RegNode;
struct RegHive;

class HostRegistry : public Registry {
 public:
  static constexpr const char16_t* kDefaultUserSid = u"S-1-5-21-2140433318-3711604542-1419823091-500";

  // Mounts every hive of the description; null with error when a hive file
  // exists but cannot be read. A hive file that does not exist yet starts
  // empty and is written at the first flush after a change.
  static std::unique_ptr<HostRegistry> Create(Machine& machine, std::string& error);
  ~HostRegistry() override;

  // Writes every changed hive. ERROR_SUCCESS, or the first failure (its
  // reason in error when given).
  uint32_t FlushAll(std::string* error = nullptr);
  const std::u16string& CurrentUserSid() const { return userSid_; }
  // The files RegSaveKeyEx writes its hive through (the machine's volumes,
  // with their capacity). Without them a save fails with ERROR_PATH_NOT_FOUND.
  // The running hives' files are held open through them without sharing, as
  // Windows holds them: a copy over one fails with ERROR_SHARING_VIOLATION.
  void SetFiles(Files* files);

  uint32_t RegOpenKeyEx(HKey key, const char16_t* subKey, uint32_t options, uint32_t samDesired,
                        HKey& result) override;
  uint32_t RegCreateKeyEx(HKey key, const char16_t* subKey, uint32_t options,
                          uint32_t samDesired, HKey& result, uint32_t* disposition) override;
  uint32_t RegCloseKey(HKey key) override;
  uint32_t RegQueryValueEx(HKey key, const char16_t* valueName, uint32_t* type, uint8_t* data,
                           uint32_t* dataSize) override;
  uint32_t RegSetValueEx(HKey key, const char16_t* valueName, uint32_t type, const uint8_t* data,
                         uint32_t dataSize) override;
  uint32_t RegDeleteValue(HKey key, const char16_t* valueName) override;
  uint32_t RegDeleteKey(HKey key, const char16_t* subKey) override;
  uint32_t RegEnumKeyEx(HKey key, uint32_t index, std::u16string& name) override;
  uint32_t RegEnumValue(HKey key, uint32_t index, std::u16string& valueName, uint32_t* type,
                        uint8_t* data, uint32_t* dataSize) override;
  uint32_t RegFlushKey(HKey key) override;
  // Records the replacement in the machine (host_registry_replace.cpp); the
  // next start of the machine applies it (machine_boot.h).
  uint32_t RegReplaceKey(HKey key, const char16_t* subKey, const char16_t* newFile,
                         const char16_t* oldFile) override;
  // A real regf file whose root is the key, volatile subkeys left out (as
  // Windows does). The three formats give the same image here.
  uint32_t RegSaveKeyEx(HKey key, const char16_t* file, uint32_t flags) override;
  uint32_t RegSaveKey(HKey key, const char16_t* file) override;

 private:
  uint32_t WriteSavedHive(const char16_t* file, const std::vector<uint8_t>& image);
  explicit HostRegistry(Machine& machine);
  uint32_t Mount(const HiveMount& mount, std::string& error);
  void AddHivelist();
  // The node a handle stands for and the rights it carries. For
  // HKEY_CLASSES_ROOT, node is HKLM and prefix "SOFTWARE\\Classes".
  uint32_t Resolve(HKey key, std::shared_ptr<RegNode>& node, uint32_t& access,
                   std::u16string& prefix);
  // The node a handle stands for, when the handle carries requiredAccess.
  uint32_t KeyNode(HKey key, uint32_t requiredAccess, std::shared_ptr<RegNode>& node);
  uint32_t Walk(std::shared_ptr<RegNode> from, const std::u16string& path,
                std::shared_ptr<RegNode>& found);
  // The control set CurrentControlSet stands for under node, or null.
  std::shared_ptr<RegNode> ControlSetLink(const RegNode& node) const;
  uint32_t SaveHive(RegHive& hive, std::string& error);
  void HoldHiveFile(RegHive& hive);
  void Touch(RegNode& node);

  Machine& machine_;
  // Kept apart from machine_: the hives are written back at destruction,
  // which some owners reach after their machine has gone.
  std::filesystem::path machineDir_;
  std::mutex mutex_;
  std::shared_ptr<RegNode> hklm_;
  std::shared_ptr<RegNode> hku_;
  std::u16string userSid_;
  std::vector<std::unique_ptr<RegHive>> hives_;
  Files* files_ = nullptr;
  // Set by the destructor: the files and the machine may be gone by then.
  bool closing_ = false;
};

}  // namespace tw::os::host

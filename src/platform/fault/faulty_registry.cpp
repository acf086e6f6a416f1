#include "platform/fault/fault.h"

namespace tw::os {

std::u16string FaultyRegistry::Below(HKey key, const char16_t* name) const {
  std::u16string path = plan_.KeyPath(key);
  if (name == nullptr || *name == 0) return path;
  if (!path.empty()) path += u'\\';
  return path + name;
}

// As a copy on a full volume, a save that does not fit leaves no file.
uint32_t FaultyRegistry::ChargeSavedHive(const char* operation, const char16_t* file) {
  if (files_ == nullptr || file == nullptr || !plan_.HasBudgets()) return ERROR_SUCCESS;
  std::u16string path;
  if (files_->GetFullPathName(file, path) != ERROR_SUCCESS) path = file;
  uint64_t size = 0;
  Handle find = INVALID_HANDLE_VALUE;
  FindData entry;
  if (files_->FindFirstFile(file, find, entry) == ERROR_SUCCESS) {
    size = entry.nFileSize;
    files_->FindClose(find);
  }
  if (plan_.CheckSpace(operation, path, size) != ERROR_SUCCESS) {
    files_->DeleteFile(file);
    return ERROR_DISK_FULL;
  }
  plan_.Charge(path, size);
  return ERROR_SUCCESS;
}

uint32_t FaultyRegistry::RegOpenKeyEx(HKey key, const char16_t* subKey, uint32_t options,
                                      uint32_t samDesired, HKey& result) {
  const std::u16string path = Below(key, subKey);
  if (uint32_t e = plan_.CheckRegistry("RegOpenKeyEx", path)) {
    result = 0;
    return e;
  }
  const uint32_t e = inner_.RegOpenKeyEx(key, subKey, options, samDesired, result);
  if (e == ERROR_SUCCESS) plan_.RememberKey(result, path);
  return e;
}

uint32_t FaultyRegistry::RegCreateKeyEx(HKey key, const char16_t* subKey, uint32_t options,
                                        uint32_t samDesired, HKey& result,
                                        uint32_t* disposition) {
  const std::u16string path = Below(key, subKey);
  if (uint32_t e = plan_.CheckRegistry("RegCreateKeyEx", path)) {
    result = 0;
    return e;
  }
  const uint32_t e = inner_.RegCreateKeyEx(key, subKey, options, samDesired, result, disposition);
  if (e == ERROR_SUCCESS) plan_.RememberKey(result, path);
  return e;
}

uint32_t FaultyRegistry::RegCloseKey(HKey key) {
  if (uint32_t e = plan_.CheckRegistry("RegCloseKey", plan_.KeyPath(key))) return e;
  const uint32_t e = inner_.RegCloseKey(key);
  if (e == ERROR_SUCCESS) plan_.ForgetKey(key);
  return e;
}

uint32_t FaultyRegistry::RegQueryValueEx(HKey key, const char16_t* valueName, uint32_t* type,
                                         uint8_t* data, uint32_t* dataSize) {
  if (uint32_t e = plan_.CheckRegistry("RegQueryValueEx", Below(key, valueName))) return e;
  return inner_.RegQueryValueEx(key, valueName, type, data, dataSize);
}

uint32_t FaultyRegistry::RegSetValueEx(HKey key, const char16_t* valueName, uint32_t type,
                                       const uint8_t* data, uint32_t dataSize) {
  if (uint32_t e = plan_.CheckRegistry("RegSetValueEx", Below(key, valueName))) return e;
  return inner_.RegSetValueEx(key, valueName, type, data, dataSize);
}

uint32_t FaultyRegistry::RegDeleteValue(HKey key, const char16_t* valueName) {
  if (uint32_t e = plan_.CheckRegistry("RegDeleteValue", Below(key, valueName))) return e;
  return inner_.RegDeleteValue(key, valueName);
}

uint32_t FaultyRegistry::RegDeleteKey(HKey key, const char16_t* subKey) {
  if (uint32_t e = plan_.CheckRegistry("RegDeleteKey", Below(key, subKey))) return e;
  return inner_.RegDeleteKey(key, subKey);
}

uint32_t FaultyRegistry::RegEnumKeyEx(HKey key, uint32_t index, std::u16string& name) {
  if (uint32_t e = plan_.CheckRegistry("RegEnumKeyEx", plan_.KeyPath(key))) return e;
  return inner_.RegEnumKeyEx(key, index, name);
}

uint32_t FaultyRegistry::RegEnumValue(HKey key, uint32_t index, std::u16string& valueName,
                                      uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  if (uint32_t e = plan_.CheckRegistry("RegEnumValue", plan_.KeyPath(key))) return e;
  return inner_.RegEnumValue(key, index, valueName, type, data, dataSize);
}

uint32_t FaultyRegistry::RegFlushKey(HKey key) {
  if (uint32_t e = plan_.CheckRegistry("RegFlushKey", plan_.KeyPath(key))) return e;
  return inner_.RegFlushKey(key);
}

uint32_t FaultyRegistry::RegReplaceKey(HKey key, const char16_t* subKey, const char16_t* newFile,
                                       const char16_t* oldFile) {
  if (uint32_t e = plan_.CheckRegistry("RegReplaceKey", Below(key, subKey))) return e;
  return inner_.RegReplaceKey(key, subKey, newFile, oldFile);
}

uint32_t FaultyRegistry::RegSaveKeyEx(HKey key, const char16_t* file, uint32_t flags) {
  if (uint32_t e = plan_.CheckRegistry("RegSaveKeyEx", plan_.KeyPath(key), file ? file : u"")) return e;
  if (const uint32_t e = inner_.RegSaveKeyEx(key, file, flags)) return e;
  return ChargeSavedHive("RegSaveKeyEx", file);
}

uint32_t FaultyRegistry::RegSaveKey(HKey key, const char16_t* file) {
  if (uint32_t e = plan_.CheckRegistry("RegSaveKey", plan_.KeyPath(key), file ? file : u"")) return e;
  if (const uint32_t e = inner_.RegSaveKey(key, file)) return e;
  return ChargeSavedHive("RegSaveKey", file);
}

}  // namespace tw::os

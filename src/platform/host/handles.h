// One handle table for every kernel object of the simulated machine, so that
// CloseHandle (System) can close a file opened by Files, as on Windows.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/types.h"

namespace tw::os::host {

class HostObject {
 public:
  virtual ~HostObject() = default;
};

class HandleTable {
 public:
  Handle Add(std::shared_ptr<HostObject> object);
  // Null when the handle is unknown or of another kind.
  template <typename T>
  std::shared_ptr<T> Get(Handle handle) {
    return std::dynamic_pointer_cast<T>(GetObject(handle));
  }
  bool Remove(Handle handle);

 private:
  std::shared_ptr<HostObject> GetObject(Handle handle);
  std::mutex mutex_;
  std::unordered_map<Handle, std::shared_ptr<HostObject>> objects_;
  Handle next_ = 0x100;
};

}  // namespace tw::os::host

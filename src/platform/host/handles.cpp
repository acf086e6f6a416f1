#include "platform/host/handles.h"

namespace tw::os::host {

Handle HandleTable::Add(std::shared_ptr<HostObject> object) {
  std::lock_guard lock(mutex_);
  const Handle handle = next_;
  next_ += 4;  // multiples of four, like real handles
  objects_.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<HostObject> HandleTable::GetObject(Handle handle) {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(handle);
  return it == objects_.end() ? nullptr : it->second;
}

bool HandleTable::Remove(Handle handle) {
  std::lock_guard lock(mutex_);
  return objects_.erase(handle) == 1;
}

}  // namespace tw::os::host

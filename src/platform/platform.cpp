#include "platform/platform.h"

#include <cstdlib>

namespace tw::os {

namespace {

Platform& ActiveRecord() {
  static Platform active;
  return active;
}

template <typename T>
T& Require(T* p, const char* what) {
  if (p == nullptr) {
    // A call before InstallDefault is a programming error, not a run-time one.
    __builtin_trap();
  }
  return *p;
}

}  // namespace

Files& files() { return Require(ActiveRecord().files, "files"); }
Registry& registry() { return Require(ActiveRecord().registry, "registry"); }
System& system() { return Require(ActiveRecord().system, "system"); }
Ui& ui() { return Require(ActiveRecord().ui, "ui"); }
const Platform& Active() { return ActiveRecord(); }

std::string AnsiText(const std::u16string& text) {
  std::string ansi;
  if (system().WideCharToMultiByte(CP_ACP, text, ansi) != ERROR_SUCCESS) ansi.clear();
  return ansi;
}

std::u16string WideFromAnsi(const std::string& text) {
  std::u16string wide;
  if (system().MultiByteToWideChar(CP_ACP, text, wide) != ERROR_SUCCESS) wide.clear();
  return wide;
}

Platform Install(const Platform& platform) {
  Platform& active = ActiveRecord();
  const Platform previous = active;
  if (platform.files) active.files = platform.files;
  if (platform.registry) active.registry = platform.registry;
  if (platform.system) active.system = platform.system;
  if (platform.ui) active.ui = platform.ui;
  return previous;
}

void Restore(const Platform& platform) { ActiveRecord() = platform; }

}  // namespace tw::os

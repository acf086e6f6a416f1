// The platform boundary: everything the program asks of the operating
// system. Code above this layer includes only this header, never a platform
// header. The active implementation is the real Win32 API in the windows
// build and the simulated machine in the host build; tests install their own
// (or a fault decorator over one) with ScopedPlatform.
#pragma once
#include "platform/files.h"
#include "platform/guard.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/time_convert.h"
#include "platform/types.h"
#include "platform/ui.h"

namespace tw::os {

struct Platform {
  Files* files = nullptr;
  Registry* registry = nullptr;
  System* system = nullptr;
  Ui* ui = nullptr;
};

// The one accessor. Each returns the active implementation.
Files& files();
Registry& registry();
System& system();
Ui& ui();
const Platform& Active();

// Installs an implementation for the whole process and returns the one it
// replaces. Members left null keep the current ones.
Platform Install(const Platform& platform);
// Puts back a record Install returned, null members included, so a scope
// that installed into an empty slot leaves it empty again.
void Restore(const Platform& platform);

// Installs the build's own implementation: Win32 on Windows; on the host the
// simulated machine named by TWYNDOR_MACHINE. Returns ERROR_SUCCESS, or the
// error that made the machine unusable (its reason goes to standard error).
uint32_t InstallDefault();

// Text in the ANSI code page through the active System; empty when the
// conversion fails.
std::string AnsiText(const std::u16string& text);
std::u16string WideFromAnsi(const std::string& text);

class ScopedPlatform {
 public:
  explicit ScopedPlatform(const Platform& platform) : previous_(Install(platform)) {}
  ~ScopedPlatform() { Restore(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform previous_;
};

}  // namespace tw::os

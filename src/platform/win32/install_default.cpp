// os::InstallDefault of the windows build: the real Win32 API for the whole
// life of the process.
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"

namespace tw::os {

uint32_t InstallDefault() {
  static win32::Win32Files files;
  static win32::Win32Registry registry;
  static win32::Win32System system;
  static win32::Win32Ui ui;
  Platform platform;
  platform.files = &files;
  platform.registry = &registry;
  platform.system = &system;
  platform.ui = &ui;
  Install(platform);
  return ERROR_SUCCESS;
}

}  // namespace tw::os

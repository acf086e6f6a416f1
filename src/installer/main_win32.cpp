// twyninst.exe: the installer's GUI entry. For now it starts and ends with
// exit code 0; the wizard and the installation steps plug in here.
#include "platform/platform.h"

extern "C" int __stdcall wWinMain(void* instance, void* previous, wchar_t* commandLine,
                                  int showCommand) {
  if (const uint32_t error = tw::os::InstallDefault(); error != tw::os::ERROR_SUCCESS) {
    return static_cast<int>(error);
  }
  return 0;
}

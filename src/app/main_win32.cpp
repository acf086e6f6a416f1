// twyndor.exe: the GUI entry of the windows build. It installs the real
// Win32 platform and runs the program's own entry.
#include "clone/job_log.h"
#include "core/entry.h"
#include "flow/job_flow.h"
#include "platform/platform.h"
#include "ui/main_window.h"

// wWinMain as the mingw start-up code calls it (-municode); the handles and
// the command line are not needed here: the program asks the platform.
extern "C" int __stdcall wWinMain(void* instance, void* previous, wchar_t* commandLine,
                                  int showCommand) {
  if (const uint32_t error = tw::os::InstallDefault(); error != tw::os::ERROR_SUCCESS) {
    return static_cast<int>(error);
  }
  tw::clone::InstallJobOutputs();
  tw::core::InstallJobFlow();
  tw::ui::InstallMainWindow(instance);
  return tw::core::ProgramMain();
}

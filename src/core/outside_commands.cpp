#include "core/outside_commands.h"

#include "core/process_state.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "platform/platform.h"

namespace tw::core {

namespace {
constexpr int kNotStarted = 255;
constexpr int kUnboundedGiveUp = 3000;
constexpr int kGiveUp = 6000;
}  // namespace

int RunSystemProgram(const std::string& program, const std::string& arguments, int boundedQuery) {
  TW_TRACE(16);
  const std::string path = Process().windowsFolderA + "\\system32\\" + program;
  const std::string commandLine = path + " " + arguments;
  std::u16string widePath, wideLine;
  if (os::system().MultiByteToWideChar(os::CP_ACP, path, widePath) != os::ERROR_SUCCESS ||
      os::system().MultiByteToWideChar(os::CP_ACP, commandLine, wideLine) != os::ERROR_SUCCESS) {
    return kNotStarted;
  }
  ShortPause(18, 1);
  const uint16_t show = program.empty() ? os::SW_HIDE : os::SW_RESTORE;
  os::Handle process = 0;
  if (os::system().CreateProcess(widePath.c_str(), wideLine, os::CREATE_NO_WINDOW, show,
                                 process) != os::ERROR_SUCCESS) {
    return kNotStarted;
  }
  ShortPause(18, 2);
  for (int failed = 0;;) {
    uint32_t code = 0;
    if (os::system().GetExitCodeProcess(process, code) == os::ERROR_SUCCESS) {
      os::system().CloseHandle(process);
      return code == os::STILL_ACTIVE ? 0 : static_cast<int>(code);
    }
    ++failed;
    // Giving up, the handle still goes.
    if ((boundedQuery == 0 && failed >= kUnboundedGiveUp) || failed >= kGiveUp) {
      os::system().CloseHandle(process);
      return failed >= kGiveUp ? kNotStarted : 1;
    }
    ShortPause(18, 3);
  }
}

}  // namespace tw::core

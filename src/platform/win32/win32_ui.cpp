// Ui of the windows build.
#include "platform/win32/win32_api.h"

namespace tw::os::win32 {

int Win32Ui::MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption, uint32_t type) {
  return ::MessageBoxW(ToHwnd(owner), W(text), W(caption), type);
}

int Win32Ui::ShowWindow(Hwnd window, int showCommand) {
  return ::ShowWindow(ToHwnd(window), showCommand);
}

}  // namespace tw::os::win32

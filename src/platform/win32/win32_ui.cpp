// Ui of the windows build.
#include "platform/win32/win32_api.h"

namespace tw::os::win32 {

int Win32Ui::MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption, uint32_t type) {
  return ::MessageBoxW(ToHwnd(owner), W(text), W(caption), type);
}

int Win32Ui::ShowWindow(Hwnd window, int showCommand) {
  return ::ShowWindow(ToHwnd(window), showCommand);
}

int Win32Ui::SetDlgItemText(Hwnd dialog, int control, const char16_t* text) {
  return ::SetDlgItemTextW(ToHwnd(dialog), control, W(text));
}

int64_t Win32Ui::SendDlgItemMessage(Hwnd dialog, int control, uint32_t message, uint64_t wParam,
                                    int64_t lParam) {
  return static_cast<int64_t>(::SendDlgItemMessageW(ToHwnd(dialog), control, message,
                                                    static_cast<WPARAM>(wParam),
                                                    static_cast<LPARAM>(lParam)));
}

int Win32Ui::ShowDlgItem(Hwnd dialog, int control, int showCommand) {
  const HWND item = ::GetDlgItem(ToHwnd(dialog), control);
  return item != nullptr ? ::ShowWindow(item, showCommand) : 0;
}

uint32_t Win32Ui::MessageBeep(uint32_t type) {
  return ::MessageBeep(type) ? ERROR_SUCCESS : ::GetLastError();
}

}  // namespace tw::os::win32

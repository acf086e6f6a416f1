// Ui of the windows build.
#include <cwchar>

#include "platform/win32/win32_api.h"

namespace tw::os::win32 {

// The MessageBoxW result passes through as is: the ID of the chosen button, or 0 when the box
// could not be created.
int Win32Ui::MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption, uint32_t type) {
  return ::MessageBoxW(ToHwnd(owner), W(text), W(caption), type);
}

int Win32Ui::ShowWindow(Hwnd window, int showCommand) {
  return ::ShowWindow(ToHwnd(window), showCommand);
}

namespace {

// The timed box of this thread: its caption and whether the timer ended it.
struct TimedBox {
  // Borrowed, not copied: the text has to stay valid until the box closes, since the timer
  // compares window titles with it.
  const wchar_t* caption = nullptr;
  bool timedOut = false;
};
// Points into the stack frame of the innermost TimedMessageBox running on this thread, and is null
// when there is none.
thread_local TimedBox* t_timedBox = nullptr;

// Returning TRUE moves EnumThreadWindows on to the next window, FALSE ends the search. A window
// qualifies when it has the system dialog class #32770 and the caption of the current timed box.
BOOL CALLBACK EndTimedBox(HWND window, LPARAM) {
  wchar_t name[16];
  wchar_t caption[256];
  if (t_timedBox == nullptr || ::GetClassNameW(window, name, 16) == 0 || std::wcscmp(name, L"#32770") != 0)
    return TRUE;
  ::GetWindowTextW(window, caption, 256);
  if (std::wcscmp(caption, t_timedBox->caption) != 0) return TRUE;
  // TimedMessageBox reads this flag once MessageBoxW has returned.
  t_timedBox->timedOut = true;
  ::EndDialog(window, IDTIMEOUT);
  return FALSE;
}

// A thread timer: the box's own message loop dispatches it.
void CALLBACK OnTimedBoxTimer(HWND, UINT, UINT_PTR, DWORD) {
  ::EnumThreadWindows(::GetCurrentThreadId(), EndTimedBox, 0);
}

// The main window keeps its controls on pages (child dialogs), and pages
// share ids (Cancel, Start): a control that is not a direct child is the
// visible descendant of that id, else any.
struct ItemSearch {
  int control;
  HWND visible;
  HWND any;
};

BOOL CALLBACK MatchItem(HWND child, LPARAM data) {
  ItemSearch* search = reinterpret_cast<ItemSearch*>(data);
  if (::GetDlgCtrlID(child) != search->control) return TRUE;
  if (search->any == nullptr) search->any = child;
  if (::IsWindowVisible(child)) {
    search->visible = child;
    return FALSE;
  }
  return TRUE;
}

HWND DialogItem(Hwnd dialog, int control) {
  if (const HWND item = ::GetDlgItem(ToHwnd(dialog), control)) return item;
  ItemSearch search{control, nullptr, nullptr};
  ::EnumChildWindows(ToHwnd(dialog), MatchItem, reinterpret_cast<LPARAM>(&search));
  return search.visible != nullptr ? search.visible : search.any;
}

}  // namespace

int Win32Ui::TimedMessageBox(Hwnd owner, const char16_t* text, const char16_t* caption, uint32_t type,
                             uint32_t timeoutMs) {
  TimedBox box;
  // EndTimedBox needs a real string for wcscmp; Error is the documented default title for a null
  // caption.
  box.caption = caption != nullptr ? W(caption) : L"Error";
  // A timed box can open while another is up on the same thread, so the outer one is put back
  // afterwards.
  TimedBox* const outer = t_timedBox;
  t_timedBox = &box;
  // Without a window SetTimer picks the ID itself, so the returned value is the one to kill. It
  // repeats until then.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, timeoutMs, OnTimedBoxTimer);
  const int answer = ::MessageBoxW(ToHwnd(owner), W(text), W(caption), type);
  if (timer != 0) ::KillTimer(nullptr, timer);
  t_timedBox = outer;
  // The flag decides, whatever button ID MessageBoxW reports for a box closed by the timer.
  return box.timedOut ? IDTIMEOUT : answer;
}

int Win32Ui::SetDlgItemText(Hwnd dialog, int control, const char16_t* text) {
  const HWND item = DialogItem(dialog, control);
  return item != nullptr ? ::SetWindowTextW(item, W(text)) : 0;
}

int Win32Ui::SetWindowText(Hwnd window, const char16_t* text) {
  return ::SetWindowTextW(ToHwnd(window), W(text));
}

int64_t Win32Ui::SendDlgItemMessage(Hwnd dialog, int control, uint32_t message, uint64_t wParam,
                                    int64_t lParam) {
  const HWND item = DialogItem(dialog, control);
  if (item == nullptr) return 0;
  return static_cast<int64_t>(::SendMessageW(item, message, static_cast<WPARAM>(wParam),
                                             static_cast<LPARAM>(lParam)));
}

int Win32Ui::ShowDlgItem(Hwnd dialog, int control, int showCommand) {
  const HWND item = DialogItem(dialog, control);
  return item != nullptr ? ::ShowWindow(item, showCommand) : 0;
}

uint32_t Win32Ui::MessageBeep(uint32_t type) {
  return ::MessageBeep(type) ? ERROR_SUCCESS : ::GetLastError();
}

}  // namespace tw::os::win32

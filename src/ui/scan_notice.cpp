#include "ui/scan_notice.h"

#include "resources/resource_ids.h"
#include "ui/small_dialogs.h"
#include "ui/window_logic.h"
#include "volumes/volume_table.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>
#include <commctrl.h>

namespace tw::ui {

namespace {

// The bar's end until the scan sets its own range.
constexpr int kNoticeEnd = 30;

// The notice belongs to the thread that scans; other threads' scans find
// none and move no bar.
thread_local HWND t_notice = nullptr;

INT_PTR CALLBACK NoticeProcedure(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The scanning thread has no message loop of its own, and may be the
// interface thread itself: the notice is painted here after each change
// instead of dispatching the thread's messages in the middle of a scan
// (a click handled there could start a second scan that waits for this one).
void PaintNotice() {
  RedrawWindow(t_notice, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASENOW | RDW_ALLCHILDREN);
}

void CentreOverOwner(HWND notice, HWND owner) {
  RECT area{};
  if (owner == nullptr || !IsWindowVisible(owner) || !GetWindowRect(owner, &area)) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT own{};
  GetWindowRect(notice, &own);
  const int x = area.left + ((area.right - area.left) - (own.right - own.left)) / 2;
  const int y = area.top + ((area.bottom - area.top) - (own.bottom - own.top)) / 2;
  SetWindowPos(notice, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE);
}

void OpenNotice(const char16_t* text) {
  if (t_notice != nullptr) return;
  HWND owner = static_cast<HWND>(DialogOwner());
  HWND notice = CreateDialogParamW(GetModuleHandleW(nullptr),
                                   MAKEINTRESOURCEW(TemplateFor(Page::ScanNotice, DialogVariant())), owner,
                                   NoticeProcedure, 0);
  if (notice == nullptr) return;
  t_notice = notice;
  SetDlgItemTextW(notice, IDC_SCAN_TEXT, reinterpret_cast<const wchar_t*>(text));
  CentreOverOwner(notice, owner);
  SendDlgItemMessageW(notice, IDC_SCAN_BAR, PBM_SETRANGE32, 0, kNoticeEnd);
  SendDlgItemMessageW(notice, IDC_SCAN_BAR, PBM_SETPOS, 0, 0);
  ShowWindow(notice, SW_SHOWNOACTIVATE);
  PaintNotice();
}

void SetNoticeRange(int end, int position) {
  if (t_notice == nullptr) return;
  SendDlgItemMessageW(t_notice, IDC_SCAN_BAR, PBM_SETRANGE32, 0, end);
  SendDlgItemMessageW(t_notice, IDC_SCAN_BAR, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  PaintNotice();
}

void StepNotice() {
  if (t_notice == nullptr) return;
  SendDlgItemMessageW(t_notice, IDC_SCAN_BAR, PBM_DELTAPOS, 1, 0);
  PaintNotice();
}

void CloseNotice() {
  if (t_notice == nullptr) return;
  const LRESULT end = SendDlgItemMessageW(t_notice, IDC_SCAN_BAR, PBM_GETRANGE, FALSE, 0);
  SendDlgItemMessageW(t_notice, IDC_SCAN_BAR, PBM_SETPOS, static_cast<WPARAM>(end), 0);
  PaintNotice();
  DestroyWindow(t_notice);
  t_notice = nullptr;
}

}  // namespace

void InstallScanNotice() {
  volumes::ScanNotice() = {OpenNotice, SetNoticeRange, StepNotice, CloseNotice};
}

}  // namespace tw::ui

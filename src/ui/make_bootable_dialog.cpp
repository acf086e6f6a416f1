#include "ui/make_bootable_dialog.h"

#include <string>

#include "core/tool_progress.h"
#include "core/trace.h"
#include "flow/make_bootable.h"
#include "resources/resource_ids.h"
#include "ui/small_dialogs.h"
#include "ui/window_logic.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>
#include <commctrl.h>

namespace tw::ui {

namespace {

// The dialog's template: the running-tool marker while its worker runs.
int g_template = 0;

constexpr UINT_PTR kTimerId = 1;
constexpr char kHelpTopic[] = "::/twynhh41.htm";

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

bool Checked(HWND dialog, int id) {
  return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

core::MakeBootableBoxes ReadBoxes(HWND dialog) {
  core::MakeBootableBoxes boxes;
  boxes.menu = Checked(dialog, IDC_MB_WRITE_MENU);
  boxes.sector = Checked(dialog, IDC_MB_WRITE_SECTOR);
  boxes.mbr = Checked(dialog, IDC_MB_WRITE_MBR);
  boxes.earlierWindows = Checked(dialog, IDC_MB_EARLIER_WINDOWS);
  return boxes;
}

void Enable(HWND dialog, int id, bool on) {
  EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE);
}

void Apply(HWND dialog, const core::MakeBootableView& view, bool all) {
  if (all) {
    CheckDlgButton(dialog, IDC_MB_WRITE_MENU, view.checked.menu ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MB_WRITE_SECTOR, view.checked.sector ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MB_WRITE_MBR, view.checked.mbr ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MB_EARLIER_WINDOWS, view.checked.earlierWindows ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextW(dialog, IDC_MB_WRITE_MENU, Wide(view.menuBoxText));
    SetDlgItemTextW(dialog, IDC_MB_EXPLANATION, Wide(view.explanation));
    Enable(dialog, IDC_MB_WRITE_MBR, view.mbrEnabled);
    Enable(dialog, IDC_MB_WRITE_SECTOR, view.sectorEnabled);
    for (int id : {IDC_MB_EARLIER_WINDOWS, IDC_MB_EARLIER_LABEL})
      ShowWindow(GetDlgItem(dialog, id), view.earlierShown ? SW_SHOW : SW_HIDE);
  }
  SetDlgItemTextW(dialog, IDC_MB_BC_EDIT, Wide(view.bcText));
  Enable(dialog, IDC_MB_EARLIER_WINDOWS, view.earlierEnabled);
  Enable(dialog, IDC_MB_EARLIER_LABEL, view.earlierEnabled);
}

void ShowProgress(HWND dialog) {
  SendDlgItemMessageW(dialog, IDC_MB_PROGRESS, PBM_SETPOS, core::Tool().progress.load(), 0);
}

void OnStart(HWND dialog) {
  if (core::Tool().marker != 0) return;
  if (core::ConfirmMakeBootable(ReadBoxes(dialog)) != 0) return;
  Enable(dialog, IDC_START, false);
  SetFocus(GetDlgItem(dialog, IDC_MB_CANCEL));
  SetTimer(dialog, kTimerId, 1000, nullptr);
  if (!core::StartMakeBootableWorker(g_template)) {
    KillTimer(dialog, kTimerId);
    Enable(dialog, IDC_START, true);
  }
}

void OnTick(HWND dialog) {
  const bool finished = core::AdvanceToolTimer(core::Tool()) == core::ToolTick::WorkerDone;
  ShowProgress(dialog);
  if (!finished) return;
  KillTimer(dialog, kTimerId);
  SetDlgItemTextW(dialog, IDC_MB_CANCEL, L"Exit");
  Enable(dialog, IDC_START, false);
  SetFocus(GetDlgItem(dialog, IDC_MB_CANCEL));
}

// Closing while the worker writes would leave it without its dialog.
void OnClose(HWND dialog) {
  if (core::ToolThreadRunning()) {
    MessageBeep(MB_ICONWARNING);
    return;
  }
  KillTimer(dialog, kTimerId);
  EndDialog(dialog, 0);
}

INT_PTR CALLBACK MakeBootableProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessageW(dialog, IDC_MB_PROGRESS, PBM_SETRANGE32, 0, core::kToolProgressEnd);
      Apply(dialog, core::InitMakeBootableDialog(), true);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_MB_WRITE_MENU:
        case IDC_MB_WRITE_SECTOR:
        case IDC_MB_WRITE_MBR:
        case IDC_MB_EARLIER_WINDOWS:
          if (HIWORD(wParam) == BN_CLICKED) Apply(dialog, core::MakeBootableBoxesChanged(ReadBoxes(dialog)), false);
          return TRUE;
        case IDC_START:
          OnStart(dialog);
          return TRUE;
        case IDC_HELP_BUTTON:
          OpenHelpTopic(kHelpTopic);
          return TRUE;
        case IDC_MB_CANCEL:
        case IDCANCEL:
          OnClose(dialog);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_TIMER:
      if (wParam == kTimerId) OnTick(dialog);
      return TRUE;
    case WM_HELP:
      OpenHelpTopic(kHelpTopic);
      return TRUE;
    case WM_CLOSE:
      OnClose(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void MakeBootableDialog(void* instance, void* owner, uint32_t variant) {
  TW_TRACE(237);
  g_template = TemplateFor(Page::MakeBootable, variant);
  DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(g_template),
                  static_cast<HWND>(owner), MakeBootableProcedure, 0);
}

}  // namespace tw::ui

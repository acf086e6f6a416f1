#include "ui/boot_config_wizard.h"

#include <string>
#include <vector>

#include "core/tool_progress.h"
#include "flow/boot_tools.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "ui/sector_restore_dialog.h"
#include "ui/small_dialogs.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>
#include <commctrl.h>

namespace tw::ui {

namespace {

constexpr UINT_PTR kSaveTimer = 1;
constexpr char kHelpTopic[] = "::/twynhh45.htm";

// The controls of each page; the buttons at the bottom belong to all.
const std::vector<int> kPageControls[4] = {
    {IDC_SECTOR_RESTORE_BUTTON, IDC_WIZ_ABOUT_TEXT},
    {IDC_WIZ_VOLUME_LABEL, IDC_WIZ_VOLUME_LIST, IDC_WIZ_FILL_STANDARD, IDC_WIZ_FILL_LOAD, IDC_WIZ_FILL_KEEP},
    {IDC_WIZ_MENU_LIST, IDC_WIZ_UP, IDC_WIZ_DOWN, IDC_WIZ_DEFAULT, IDC_WIZ_EDIT, IDC_WIZ_REMOVE, IDC_WIZ_TIMEOUT_LABEL,
     IDC_WIZ_TIMEOUT},
    {IDC_WIZ_STATUS, IDC_TOOL_PROGRESS},
};

HINSTANCE g_instance = nullptr;

std::u16string ItemText(HWND list, LRESULT index) {
  const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return {};
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::u16string FieldText(HWND dialog, int id, int limit) {
  std::u16string text(static_cast<size_t>(limit), u'\0');
  const int got = GetDlgItemTextW(dialog, id, reinterpret_cast<wchar_t*>(text.data()), limit);
  text.resize(static_cast<size_t>(got));
  return text;
}

void SetField(HWND dialog, int id, const std::string& ansi) {
  SetDlgItemTextW(dialog, id, reinterpret_cast<const wchar_t*>(os::WideFromAnsi(ansi).c_str()));
}

// The edit box from the editor's lines, its selection kept.
void ShowMenuLines(HWND dialog) {
  const boot::MenuEditor& e = boot::Editor();
  HWND list = GetDlgItem(dialog, IDC_WIZ_MENU_LIST);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : e.lines)
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(os::WideFromAnsi(line).c_str()));
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(e.selected), 0);
  for (int id : {IDC_WIZ_UP, IDC_WIZ_DOWN, IDC_WIZ_DEFAULT, IDC_WIZ_EDIT, IDC_WIZ_REMOVE})
    EnableWindow(GetDlgItem(dialog, id), e.saveable ? TRUE : FALSE);
  // Save only with menu lines in the box.
  if (e.page == 2) {
    SetDlgItemTextW(dialog, IDC_WIZ_NEXT, e.saveable ? L"Save BCD" : L"Next >");
    EnableWindow(GetDlgItem(dialog, IDC_WIZ_NEXT), e.saveable ? TRUE : FALSE);
  }
}

void ShowPage(HWND dialog) {
  const boot::MenuEditor& e = boot::Editor();
  for (int page = 0; page < 4; ++page)
    for (int id : kPageControls[page]) ShowWindow(GetDlgItem(dialog, id), page == e.page ? SW_SHOW : SW_HIDE);
  EnableWindow(GetDlgItem(dialog, IDC_WIZ_BACK), e.page == 1 || e.page == 2 ? TRUE : FALSE);
  SetDlgItemTextW(dialog, IDC_WIZ_NEXT, L"Next >");
  EnableWindow(GetDlgItem(dialog, IDC_WIZ_NEXT), e.page < 3 ? TRUE : FALSE);
  SetDlgItemTextW(dialog, IDC_TOOL_CANCEL, e.page == 0 || e.page == 3 ? L" Exit " : L"Cancel");
  if (e.page == 2) {
    SetField(dialog, IDC_WIZ_TIMEOUT, e.timeoutText);
    ShowMenuLines(dialog);
  }
}

void OnInit(HWND dialog) {
  boot::ResetEditor();
  core::ResetToolProgress();
  HWND list = GetDlgItem(dialog, IDC_WIZ_VOLUME_LIST);
  for (const std::u16string& line : boot::WizardVolumeLines())
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  SendMessageW(list, LB_SETCURSEL, 0, 0);
  CheckRadioButton(dialog, IDC_WIZ_FILL_STANDARD, IDC_WIZ_FILL_KEEP, IDC_WIZ_FILL_STANDARD);
  SendDlgItemMessageW(dialog, IDC_TOOL_PROGRESS, PBM_SETRANGE32, 0, core::kToolProgressEnd);
  ShowPage(dialog);
}

// What the user set on page 1 and 2, into the editor.
void ReadPage(HWND dialog) {
  boot::MenuEditor& e = boot::Editor();
  if (e.page == 1) {
    HWND list = GetDlgItem(dialog, IDC_WIZ_VOLUME_LIST);
    e.chosenLine = ItemText(list, SendMessageW(list, LB_GETCURSEL, 0, 0));
    e.method = IsDlgButtonChecked(dialog, IDC_WIZ_FILL_LOAD) == BST_CHECKED   ? boot::FillMethod::LoadStore
               : IsDlgButtonChecked(dialog, IDC_WIZ_FILL_KEEP) == BST_CHECKED ? boot::FillMethod::Keep
                                                                               : boot::FillMethod::Standard;
  } else if (e.page == 2) {
    e.timeoutText = os::AnsiText(FieldText(dialog, IDC_WIZ_TIMEOUT, 128));
  }
}

void ReadSelection(HWND dialog) {
  const LRESULT index = SendDlgItemMessageW(dialog, IDC_WIZ_MENU_LIST, LB_GETCURSEL, 0, 0);
  boot::Editor().selected = index == LB_ERR ? -1 : static_cast<int>(index);
}

void OnStep(HWND dialog, int direction) {
  ReadPage(dialog);
  const int page = boot::WizardStep(direction);
  ShowPage(dialog);
  if (page != 3 || direction < 0) return;
  SetDlgItemTextW(dialog, IDC_WIZ_STATUS, L"Saving the boot menu ...");
  SetTimer(dialog, kSaveTimer, 1000, nullptr);
  if (!boot::StartSaveMenuThread(IDD_BOOT_CONFIG_WIZARD)) core::Tool().marker = core::kToolThreadDone;
}

void OnTimer(HWND dialog) {
  // At the bar's end the timer goes on: it still relabels Cancel once the worker is done.
  if (core::AdvanceToolTimer(core::Tool()) == core::ToolTick::WorkerDone) {
    KillTimer(dialog, kSaveTimer);
    SetDlgItemTextW(dialog, IDC_WIZ_STATUS, L"");
    SetDlgItemTextW(dialog, IDC_TOOL_CANCEL, L"Exit");
    SetFocus(GetDlgItem(dialog, IDC_TOOL_CANCEL));
  }
  SendDlgItemMessageW(dialog, IDC_TOOL_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(core::Tool().progress.load()), 0);
}

INT_PTR CALLBACK EditLineProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetField(dialog, IDC_EDIT_LINE_TIPS, boot::kEditLineTips);
      SetField(dialog, IDC_EDIT_LINE_TEXT, boot::SelectedLineDescription());
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_EDIT_LINE_SAVE) {
        *reinterpret_cast<std::string*>(GetWindowLongPtrW(dialog, DWLP_USER)) =
            os::AnsiText(FieldText(dialog, IDC_EDIT_LINE_TEXT, 256));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    case WM_HELP:
      OpenHelpTopic("::/twynhh53.htm");
      return TRUE;
    default:
      return FALSE;
  }
}

void OnEditLine(HWND dialog) {
  ReadSelection(dialog);
  const boot::MenuEditor& e = boot::Editor();
  if (e.selected < 0 || e.lines[static_cast<size_t>(e.selected)].size() <= 8) return;
  std::string text;
  if (DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_EDIT_MENU_LINE), dialog, EditLineProcedure,
                      reinterpret_cast<LPARAM>(&text)) == 1)
    boot::EditMenuLineText(text);
  ShowMenuLines(dialog);
}

void OnEditOperation(HWND dialog, void (*operation)()) {
  ReadSelection(dialog);
  operation();
  ShowMenuLines(dialog);
}

void DrawRestoreButton(const DRAWITEMSTRUCT& item) {
  DrawFrameControl(item.hDC, const_cast<RECT*>(&item.rcItem), DFC_BUTTON,
                   DFCS_BUTTONPUSH | ((item.itemState & ODS_SELECTED) ? DFCS_PUSHED : 0) |
                       ((item.itemState & ODS_DISABLED) ? DFCS_INACTIVE : 0));
}

INT_PTR CALLBACK WizardProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInit(dialog);
      return TRUE;
    case WM_TIMER:
      OnTimer(dialog);
      return TRUE;
    case WM_DRAWITEM:
      if (wParam != IDC_SECTOR_RESTORE_BUTTON) return FALSE;
      DrawRestoreButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_SECTOR_RESTORE_BUTTON: SectorRestoreDialog(GetModuleHandleW(nullptr), dialog); return TRUE;
        case IDC_WIZ_NEXT: OnStep(dialog, +1); return TRUE;
        case IDC_WIZ_BACK: OnStep(dialog, -1); return TRUE;
        case IDC_WIZ_REMOVE: OnEditOperation(dialog, boot::RemoveMenuLine); return TRUE;
        case IDC_WIZ_DEFAULT: OnEditOperation(dialog, boot::SetDefaultMenuLine); return TRUE;
        case IDC_WIZ_UP: OnEditOperation(dialog, [] { boot::MoveMenuLine(-1); }); return TRUE;
        case IDC_WIZ_DOWN: OnEditOperation(dialog, [] { boot::MoveMenuLine(+1); }); return TRUE;
        case IDC_WIZ_EDIT: OnEditLine(dialog); return TRUE;
        case IDC_WIZ_MENU_LIST:
          if (HIWORD(wParam) == LBN_DBLCLK) OnEditLine(dialog);
          return TRUE;
        case IDC_HELP_BUTTON: OpenHelpTopic(kHelpTopic); return TRUE;
        case IDC_TOOL_CANCEL:
        case IDCANCEL:
          core::Tool().completion = true;
          KillTimer(dialog, kSaveTimer);
          EndDialog(dialog, 0);
          return TRUE;
        default: return FALSE;
      }
    case WM_HELP:
      OpenHelpTopic(kHelpTopic);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void BootConfigWizard(void* instance, void* owner) {
  g_instance = static_cast<HINSTANCE>(instance);
  DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_BOOT_CONFIG_WIZARD), static_cast<HWND>(owner), WizardProcedure,
                  0);
}

}  // namespace tw::ui

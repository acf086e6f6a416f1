#include "ui/flash_drive_dialog.h"

#include <string>
#include <vector>

#include "boot/flash_drive.h"
#include "core/runtime.h"
#include "core/tool_progress.h"
#include "flow/flash_drive_tool.h"
#include "resources/resource_ids.h"
#include "ui/main_window.h"
#include "ui/small_dialogs.h"
#include "ui/volume_label_dialog.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>
#include <commctrl.h>

namespace tw::ui {

namespace {

constexpr UINT_PTR kProgressTimer = 1;
constexpr char kHelpTopic[] = "::/twynhh45.htm";
constexpr char16_t kNoFlashDriveText[] =
    u"The Boot Flash Drive tool is to initialize a USB flash drive\nas a bootable device that allows you to boot into "
    u"a Windows\nenvironment even when the \"Boot Volume\" fails to boot by itself.      \n\nCurrently, TWYNDOR "
    u"cannot not detect any USB flash drive.\n\nPlease exit from TWYNDOR once, attach a USB flash drive,\nlaunch "
    u"TWYNDOR again, and then run the Boot Flash Drive tool.\n";

// The dialog open now; the worker changes its controls from its thread.
HWND g_dialog = nullptr;
HINSTANCE g_instance = nullptr;
// "Initialize" as last chosen, for the next opening.
bool g_lastInitialize = false;

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string ListText(int list, LRESULT index) {
  HWND box = GetDlgItem(g_dialog, list);
  const LRESULT length = SendMessageW(box, LB_GETTEXTLEN, index, 0);
  if (index < 0 || length == LB_ERR) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(box, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return std::u16string(text.begin(), text.end());
}

std::u16string Chosen(int list) {
  return ListText(list, SendDlgItemMessageW(g_dialog, list, LB_GETCURSEL, 0, 0));
}

void Fill(HWND dialog, int list, const std::vector<std::u16string>& lines) {
  for (const std::u16string& line : lines) SendDlgItemMessageW(dialog, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line)));
  SendDlgItemMessageW(dialog, list, LB_SETCURSEL, 0, 0);
}

// Hooks of the worker.
void CheckInitialize() { CheckDlgButton(g_dialog, IDC_INITIALIZE_DRIVE, BST_CHECKED); }
void DisableStart() { EnableWindow(GetDlgItem(g_dialog, IDC_START), FALSE); }
void CancelReadsExit() { SetDlgItemTextW(g_dialog, IDC_TOOL_CANCEL, L"Exit"); }
void FocusCancel() {
  HWND cancel = GetDlgItem(g_dialog, IDC_TOOL_CANCEL);
  EnableWindow(cancel, TRUE);
  PostMessageW(g_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(cancel), TRUE);
}
bool AskLabel(const std::u16string& start, const std::u16string& hint, std::u16string& edited) {
  return AskVolumeLabel(g_instance, g_dialog, start, hint, edited);
}
void ReplaceLine(const std::u16string& before, const std::u16string& after) {
  HWND box = GetDlgItem(g_dialog, IDC_FLASH_DRIVE_LIST);
  const LRESULT at = SendMessageW(box, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(Wide(before)));
  if (at != LB_ERR) {
    SendMessageW(box, LB_DELETESTRING, at, 0);
    SendMessageW(box, LB_INSERTSTRING, at, reinterpret_cast<LPARAM>(Wide(after)));
    SendMessageW(box, LB_SETCURSEL, at, 0);
  }
  // The main page's lists show the same line.
  ReplaceVolumeListText(before, after);
}

void InstallHooks() {
  core::FlashDialogHooks hooks;
  hooks.checkInitialize = CheckInitialize;
  hooks.disableStart = DisableStart;
  hooks.cancelReadsExit = CancelReadsExit;
  hooks.focusCancel = FocusCancel;
  hooks.askVolumeLabel = AskLabel;
  hooks.replaceListLine = ReplaceLine;
  core::SetFlashDialogHooks(hooks);
}

void SetProgress(int position) {
  SendDlgItemMessageW(g_dialog, IDC_TOOL_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// Non-zero when no flash drive was listed.
int InitFlashDriveDialog(HWND dialog) {
  TW_TRACE(231);
  g_dialog = dialog;
  const std::vector<std::u16string> flash = boot::FlashDriveLines();
  Fill(dialog, IDC_FLASH_DRIVE_LIST, flash);
  Fill(dialog, IDC_BOOT_VOLUME_LIST, boot::BootVolumeLines());
  CheckDlgButton(dialog, IDC_INITIALIZE_DRIVE, g_lastInitialize ? BST_CHECKED : BST_UNCHECKED);
  SendDlgItemMessageW(dialog, IDC_TOOL_PROGRESS, PBM_SETRANGE32, 0, core::kToolProgressEnd);
  core::Tool().completion = false;
  return flash.empty() ? 1 : 0;
}

void OnStart(HWND dialog) {
  core::FlashDriveRequest request;
  request.flashLine = Chosen(IDC_FLASH_DRIVE_LIST);
  request.bootLine = Chosen(IDC_BOOT_VOLUME_LIST);
  request.initialize = IsDlgButtonChecked(dialog, IDC_INITIALIZE_DRIVE) == BST_CHECKED;
  g_lastInitialize = request.initialize;
  SetProgress(0);
  if (!core::StartFlashDriveThread(request, IDD_FLASH_DRIVE)) return;
  SetTimer(dialog, kProgressTimer, 1000, nullptr);
}

// Once a second: the worker's end fills the bar; otherwise it creeps on.
void OnTimer(HWND dialog) {
  if (core::AdvanceToolTimer(core::Tool()) == core::ToolTick::WorkerDone) KillTimer(dialog, kProgressTimer);
  SetProgress(core::Tool().progress);
}

INT_PTR CALLBACK FlashDriveProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      if (InitFlashDriveDialog(dialog) != 0) {
        core::ShowMessageFmt(u"TWYNDOR:  Error", MB_ICONERROR, u"%s", kNoFlashDriveText);
        EndDialog(dialog, 0);
      }
      return TRUE;
    case WM_TIMER:
      OnTimer(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_START:
          OnStart(dialog);
          return TRUE;
        case IDC_HELP_BUTTON:
          OpenHelpTopic(kHelpTopic);
          return TRUE;
        case IDC_TOOL_CANCEL:
        case IDCANCEL:
          // The drive is being written: the dialog stays until the worker ends.
          if (core::ToolThreadRunning()) {
            MessageBeep(MB_ICONWARNING);
            return TRUE;
          }
          KillTimer(dialog, kProgressTimer);
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_HELP:
      OpenHelpTopic(kHelpTopic);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void FlashDriveDialog(void* instance, void* owner) {
  TW_TRACE(232);
  g_instance = static_cast<HINSTANCE>(instance);
  InstallHooks();
  DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_FLASH_DRIVE), static_cast<HWND>(owner), FlashDriveProcedure, 0);
  core::SetFlashDialogHooks({});
  g_dialog = nullptr;
}

}  // namespace tw::ui

#include "ui/diagnostic_dialog.h"

#include <atomic>
#include <string>

#include "core/process_state.h"
#include "core/runtime.h"
#include "core/tool_progress.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "ui/small_dialogs.h"
#include "ui/tool_progress.h"
#include "ui/window_logic.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

namespace tw::ui {

namespace {

constexpr UINT_PTR kToolTimer = 1;
constexpr UINT kToolTimerMs = 120;
constexpr int kPathChars = 260;

// The open dialog (at most one), its template, and the running tool's bar.
HWND g_dialog = nullptr;
int g_template = 0;
std::atomic<HWND> g_bar{nullptr};

const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

std::u16string PathInEdit(HWND dialog) {
  wchar_t text[kPathChars + 1] = {};
  GetDlgItemTextW(dialog, IDC_TOOL_PATH, text, kPathChars);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The body of the diagnostic worker thread; parameter: the dialog.
uint32_t DiagnosticWorker(void* parameter) {
  TW_TRACE(228);
  HWND dialog = static_cast<HWND>(parameter);
  EnableWindow(GetDlgItem(dialog, IDC_START), FALSE);
  const std::u16string path = PathInEdit(dialog);
  RunDiagnosticReport(path, g_template);
  core::Tool().completion = true;
  FinishToolProgress(core::Tool().progress);
  SetDlgItemTextA(dialog, IDC_TOOL_CANCEL, "Exit");
  MessageBeep(MB_OK);
  return 1;
}

void BrowseOutputFile(HWND dialog) {
  std::u16string path = PathInEdit(dialog);
  const FileNamePositions at = NamePositionsOf(path);
  path.resize(kPathChars, u'\0');
  const std::u16string folder = core::Process().archiveFolder;
  OPENFILENAMEW box{};
  box.lStructSize = sizeof box;
  box.hwndOwner = dialog;
  box.lpstrFilter = L"*.dat\0*.dat\0";
  box.lpstrFile = reinterpret_cast<wchar_t*>(path.data());
  box.nMaxFile = kPathChars - 1;
  box.lpstrInitialDir = Wide(folder.c_str());
  box.lpstrTitle = L"TWYNDOR:  Diagnostic File Save-As";
  box.Flags = OFN_ENABLESIZING;
  box.nFileOffset = static_cast<WORD>(at.file);
  box.nFileExtension = static_cast<WORD>(at.extension);
  if (GetSaveFileNameW(&box)) SetDlgItemTextW(dialog, IDC_TOOL_PATH, box.lpstrFile);
}

void StartWorker(HWND dialog) {
  // One report at a time: a worker left running by a closed dialog still
  // owns the report buffer.
  if (core::ToolThreadRunning()) return;
  // The marker too: another tool's finished one would end this bar at once.
  core::ResetToolProgress();
  // The timer belongs to the dialog's thread, so it is set here.
  SendMessageW(g_bar.load(), PBM_SETRANGE32, 0, core::kToolProgressEnd);
  SendMessageW(g_bar.load(), PBM_SETPOS, 0, 0);
  SetTimer(dialog, kToolTimer, kToolTimerMs, nullptr);
  os::Handle thread = 0;
  if (os::system().CreateThread(core::GuardedThread<DiagnosticWorker, core::TrapType::RestoreOrDiag>, dialog,
                                thread, nullptr) == ERROR_SUCCESS) {
    os::system().CloseHandle(thread);
  }
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_START)), TRUE);
}

void OnTimer(HWND dialog) {
  // The worker ends the bar itself once its report is written.
  if (core::Tool().completion) {
    KillTimer(dialog, kToolTimer);
    return;
  }
  switch (core::AdvanceToolTimer(core::Tool())) {
    case core::ToolTick::WorkerDone:
      SendMessageW(g_bar.load(), PBM_SETPOS, core::kToolProgressEnd, 0);
      EnableWindow(GetDlgItem(dialog, IDC_START), FALSE);
      SetFocus(GetDlgItem(dialog, IDC_TOOL_CANCEL));
      KillTimer(dialog, kToolTimer);
      break;
    case core::ToolTick::Finished:
      SendMessageW(g_bar.load(), PBM_SETPOS, core::kToolProgressEnd, 0);
      KillTimer(dialog, kToolTimer);
      break;
    case core::ToolTick::Advanced:
      SendMessageW(g_bar.load(), PBM_SETPOS, static_cast<WPARAM>(core::Tool().progress.load()), 0);
      break;
    case core::ToolTick::Waiting:
      break;
  }
}

void Close(HWND dialog) {
  KillTimer(dialog, kToolTimer);
  if (g_dialog == dialog) {
    g_dialog = nullptr;
    // A worker still running writes to no window any more.
    g_bar = nullptr;
  }
  EndDialog(dialog, 0);
}

INT_PTR CALLBACK DiagnosticProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      if (g_dialog != nullptr) return TRUE;
      g_dialog = dialog;
      SetDlgItemTextW(dialog, IDC_TOOL_CANCEL, L"Cancel");
      EnableWindow(GetDlgItem(dialog, IDC_START), core::ToolThreadRunning() ? FALSE : TRUE);
      g_bar = GetDlgItem(dialog, IDC_DIAGNOSTIC_BAR);
      SendDlgItemMessageW(dialog, IDC_TOOL_PATH, EM_LIMITTEXT, kPathChars - 1, 0);
      SetDlgItemTextW(dialog, IDC_TOOL_PATH, Wide(DiagnosticPathShown().c_str()));
      return TRUE;
    case WM_TIMER:
      if (wParam == kToolTimer) OnTimer(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_TOOL_BROWSE: BrowseOutputFile(dialog); return TRUE;
        case IDC_START: StartWorker(dialog); return TRUE;
        case IDC_HELP_BUTTON:
          OpenHelpTopic("::/twynhh45.htm");
          SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_HELP_BUTTON)), TRUE);
          return TRUE;
        case IDC_TOOL_CANCEL:
        case IDCANCEL: Close(dialog); return TRUE;
        default: return FALSE;
      }
    case WM_HELP:
      OpenHelpTopic("::/twynhh45.htm");
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void DiagnosticDialog(void* instance, void* owner, uint32_t variant) {
  TW_TRACE(229);
  g_template = TemplateFor(Page::Diagnostic, variant);
  DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(g_template), static_cast<HWND>(owner),
                  DiagnosticProcedure, 0);
}

void FinishToolProgress(int position) {
  TW_TRACE(230);
  for (int at = position; at < core::kToolProgressEnd; ++at) {
    const HWND bar = g_bar;
    if (bar == nullptr) return;
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(at), 0);
    Sleep(4);
  }
  SendMessageW(g_bar.load(), PBM_SETPOS, core::kToolProgressEnd, 0);
}

}  // namespace tw::ui

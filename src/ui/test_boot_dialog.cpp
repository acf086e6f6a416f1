/*
 * Runs the modal Add Test Boot dialog: fills it from a view, starts a worker on the Start button
 * and follows that worker with a one-second timer. TestBootDialog prepares the view and picks the
 * template before a window exists; TestBootProcedure then hands the messages to OnInit, OnStart
 * and OnTimer. The dialog follows the run through core::Tool(), whose marker, progress and
 * completion it reads or sets.
 */
#include "ui/test_boot_dialog.h"

#include <string>

#include "core/tool_progress.h"
#include "flow/boot_tools.h"
#include "platform/platform.h"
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

constexpr UINT_PTR kProgressTimer = 1;

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

void SetBar(HWND dialog, int position) {
  SendDlgItemMessageW(dialog, IDC_TOOL_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void OnInit(HWND dialog, const boot::TestBootView& view) {
  SetDlgItemTextW(dialog, IDC_TEST_BOOT_FILE, Wide(view.file));
  // The limit does not count the terminator, which is why OnStart reads into a buffer one
  // character longer.
  SendDlgItemMessageW(dialog, IDC_TEST_BOOT_TEXT, EM_LIMITTEXT, boot::kTestMenuTextChars, 0);
  SetDlgItemTextW(dialog, IDC_TEST_BOOT_TEXT, Wide(os::WideFromAnsi(view.menuText)));
  SendDlgItemMessageW(dialog, IDC_TOOL_PROGRESS, PBM_SETRANGE32, 0, core::kToolProgressEnd);
  core::ResetToolProgress();
}

void OnStart(HWND dialog) {
  wchar_t text[boot::kTestMenuTextChars + 1] = {};
  GetDlgItemTextW(dialog, IDC_TEST_BOOT_TEXT, text, static_cast<int>(boot::kTestMenuTextChars + 1));
  boot::StartTestBoot(os::AnsiText(reinterpret_cast<const char16_t*>(text)));
  // Start is disabled so that one dialog starts one worker. The focus moves on because a disabled
  // button takes no keys.
  EnableWindow(GetDlgItem(dialog, IDC_START), FALSE);
  SetFocus(GetDlgItem(dialog, IDC_TOOL_CANCEL));
  SetTimer(dialog, kProgressTimer, 1000, nullptr);
  // When no thread could be started, the marker is set to done here, so the timer does not wait
  // for a worker that never ran.
  if (!boot::StartTestBootThread(g_template)) core::Tool().marker = core::kToolThreadDone;
}

// Every second: a step of the bar, or its end when the worker is done.
void OnTimer(HWND dialog) {
  switch (core::AdvanceToolTimer(core::Tool())) {
    case core::ToolTick::WorkerDone:
      KillTimer(dialog, kProgressTimer);
      // The same control closes the dialog before and after the run; only its wording changes.
      SetDlgItemTextW(dialog, IDC_TOOL_CANCEL, L"Exit");
      SetFocus(GetDlgItem(dialog, IDC_TOOL_CANCEL));
      break;
    case core::ToolTick::Finished:
      KillTimer(dialog, kProgressTimer);
      break;
    default:
      break;
  }
  SetBar(dialog, core::Tool().progress.load());
}

INT_PTR CALLBACK TestBootProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // lParam points at the view on the stack of TestBootDialog. It stays valid because
      // DialogBoxParamW returns only after the dialog has ended.
      OnInit(dialog, *reinterpret_cast<const boot::TestBootView*>(lParam));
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
          OpenHelpTopic("::/twynhh43.htm");
          return TRUE;
        case IDC_TOOL_CANCEL:
        case IDCANCEL:
          // A worker still waiting for the file stops waiting.
          core::Tool().completion = true;
          KillTimer(dialog, kProgressTimer);
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_HELP:
      OpenHelpTopic("::/twynhh43.htm");
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void TestBootDialog(void* instance, void* owner, uint32_t variant) {
  boot::TestBootView view;
  if (boot::InitTestBootDialog(view) != 0) return;
  const Page page = view.bcdForm ? Page::AddTestBootBootManager : Page::AddTestBootNtLoader;
  // Set before the dialog opens, since OnStart passes it to the worker's thread.
  g_template = TemplateFor(page, variant);
  DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(g_template),
                  static_cast<HWND>(owner), TestBootProcedure, reinterpret_cast<LPARAM>(&view));
}

}  // namespace tw::ui

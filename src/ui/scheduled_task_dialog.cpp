#include "ui/scheduled_task_dialog.h"

#include <optional>

#include "core/batch_file.h"
#include "core/outside_commands.h"
#include "core/windows_version.h"
#include "resources/resource_ids.h"
#include "ui/batch_tools.h"
#include "ui/small_dialogs.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>

namespace tw::ui {

namespace {

constexpr char kHelpTopic[] = "::/twynhh45.htm";
// Time for the scheduler's window to come up before the dialog covers it.
constexpr DWORD kSchedulerStartMs = 2000;

// The console already open comes to the front; otherwise it is started.
void StartTaskScheduler() {
  if (core::Windows().atLeast523791 != 0) {
    if (HWND console = FindWindowW(nullptr, L"Task Scheduler")) {
      ShowWindow(console, SW_RESTORE);
      SetWindowPos(console, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      SwitchToThisWindow(console, TRUE);
      return;
    }
  }
  const SchedulerCommand command = TaskSchedulerCommand();
  core::RunSystemProgram(command.program, command.arguments, 0);
}

INT_PTR CALLBACK ScheduledTaskProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const core::ScheduledTaskTexts* texts = reinterpret_cast<const core::ScheduledTaskTexts*>(lParam);
      SetDlgItemTextA(dialog, IDC_TASK_PROGRAM, texts->programFile.c_str());
      SetDlgItemTextA(dialog, IDC_TASK_ARGUMENTS, texts->arguments.c_str());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        case IDC_HELP_BUTTON: OpenHelpTopic(kHelpTopic); return TRUE;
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

void ScheduleTask(void* instance, void* owner) {
  StartTaskScheduler();
  const std::optional<core::ScheduledTaskTexts> texts = PrepareScheduledTask();
  if (!texts) return;
  Sleep(kSchedulerStartMs);
  DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(IDD_SCHEDULED_TASK), static_cast<HWND>(owner),
                  ScheduledTaskProcedure, reinterpret_cast<LPARAM>(&*texts));
}

}  // namespace tw::ui

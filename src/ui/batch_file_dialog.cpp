#include "ui/batch_file_dialog.h"

#include <string>

#include "core/batch_file.h"
#include "resources/resource_ids.h"
#include "ui/batch_tools.h"
#include "ui/small_dialogs.h"
#include "ui/window_logic.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>
#include <commdlg.h>

namespace tw::ui {

namespace {

constexpr char kHelpTopic[] = "::/twynhh45.htm";

const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

std::u16string PathInBox(HWND dialog) {
  wchar_t text[core::kBatchPathChars + 1] = {};
  GetDlgItemTextW(dialog, IDC_BATCH_PATH, text, static_cast<int>(core::kBatchPathChars + 1));
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

bool Ticked(HWND dialog, int control) {
  return IsDlgButtonChecked(dialog, control) == BST_CHECKED;
}

// The save-file dialog starts at the path in the box.
void BrowseForBatchFile(HWND dialog) {
  wchar_t path[core::kBatchPathChars + 1] = {};
  GetDlgItemTextW(dialog, IDC_BATCH_PATH, path, static_cast<int>(core::kBatchPathChars + 1));
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = dialog;
  request.lpstrFilter = L"Batch files (*.bat)\0*.bat\0All files (*.*)\0*.*\0";
  request.lpstrFile = path;
  request.nMaxFile = static_cast<DWORD>(core::kBatchPathChars);
  request.lpstrTitle = L"TWYNDOR:  Batch File Save-As";
  request.lpstrDefExt = L"bat";
  request.Flags = OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR;
  if (GetSaveFileNameW(&request)) SetDlgItemTextW(dialog, IDC_BATCH_PATH, path);
}

void Save(HWND dialog) {
  core::BatchFileRequest request;
  request.path = PathInBox(dialog);
  request.addPause = Ticked(dialog, IDC_BATCH_PAUSE);
  request.createShortcut = Ticked(dialog, IDC_BATCH_SHORTCUT);
  SaveBatchFile(request);
  EndDialog(dialog, 0);
}

INT_PTR CALLBACK BatchFileProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessageW(dialog, IDC_BATCH_PATH, EM_LIMITTEXT, core::kBatchPathChars, 0);
      SetDlgItemTextW(dialog, IDC_BATCH_PATH, Wide(core::DefaultBatchPath().c_str()));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_BATCH_BROWSE: BrowseForBatchFile(dialog); return TRUE;
        case IDC_BATCH_SAVE: Save(dialog); return TRUE;
        case IDC_HELP_BUTTON: OpenHelpTopic(kHelpTopic); return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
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

void BatchFileDialog(void* instance, void* owner, uint32_t variant) {
  DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(TemplateFor(Page::MakeBatchFile, variant)),
                  static_cast<HWND>(owner), BatchFileProcedure, 0);
}

}  // namespace tw::ui

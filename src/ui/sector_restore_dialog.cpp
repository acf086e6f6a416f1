#include "ui/sector_restore_dialog.h"

#include <cstdint>
#include <string>

#include "boot/sector_restore.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "resources/resource_ids.h"
#include "ui/small_dialogs.h"
#include "volumes/volume_table.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>
#include <commdlg.h>

namespace tw::ui {

namespace {

constexpr int kPathChars = 260;

const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

std::u16string PathInEdit(HWND dialog) {
  wchar_t text[kPathChars] = {};
  GetDlgItemTextW(dialog, IDC_TOOL_PATH, text, kPathChars);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

std::u16string SelectedLine(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_RESTORE_VOLUME_LIST);
  const LRESULT row = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (row == CB_ERR) return {};
  const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, row, 0);
  if (length == CB_ERR) return {};
  std::u16string line(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(list, CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(line.data()));
  line.resize(static_cast<size_t>(length));
  return line;
}

void Open(HWND dialog) {
  SendDlgItemMessageW(dialog, IDC_TOOL_PATH, EM_LIMITTEXT, kPathChars - 1, 0);
  SetDlgItemTextW(dialog, IDC_TOOL_PATH, Wide(boot::LastSectorImagePath().c_str()));
  CheckRadioButton(dialog, IDC_RESTORE_TO_MBR, IDC_RESTORE_TO_BOOT_SECTOR, IDC_RESTORE_TO_BOOT_SECTOR);
  volumes::ShowScanAndScan(1);
  HWND list = GetDlgItem(dialog, IDC_RESTORE_VOLUME_LIST);
  for (const std::u16string& line : boot::SectorRestoreVolumeLines()) {
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
}

void Browse(HWND dialog) {
  const boot::SectorImageBrowse b = boot::BrowseSectorImage();
  std::u16string file = b.proposedFile;
  file.resize(kPathChars, u'\0');
  // The filter box wants a name and a pattern, each ended, then an end.
  const std::u16string filter = b.filter + u'\0' + b.filter + u'\0';
  OPENFILENAMEW box{};
  box.lStructSize = sizeof box;
  box.hwndOwner = dialog;
  box.lpstrFilter = Wide(filter.c_str());
  box.lpstrFile = reinterpret_cast<wchar_t*>(file.data());
  box.nMaxFile = kPathChars;
  box.lpstrInitialDir = Wide(b.initialFolder.c_str());
  box.lpstrTitle = Wide(b.title.c_str());
  box.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ENABLESIZING;
  if (!GetOpenFileNameW(&box)) return;
  boot::LastSectorImagePath() = reinterpret_cast<const char16_t*>(box.lpstrFile);
  SetDlgItemTextW(dialog, IDC_TOOL_PATH, box.lpstrFile);
}

void Save(HWND dialog) {
  boot::SectorRestoreRequest request;
  request.path = PathInEdit(dialog);
  request.toMbr = IsDlgButtonChecked(dialog, IDC_RESTORE_TO_MBR) == BST_CHECKED;
  request.selectedLine = SelectedLine(dialog);
  boot::LastSectorImagePath() = request.path;
  const os::Hwnd owner = static_cast<os::Hwnd>(reinterpret_cast<uintptr_t>(dialog));
  const int result = boot::RestoreSectorImage(owner, request);
  if (result == 0) {
    // One write a dialog: Save stays off until the dialog is opened again.
    SetDlgItemTextW(dialog, IDC_TOOL_CANCEL, L"Exit");
    EnableWindow(GetDlgItem(dialog, IDC_TOOL_SAVE), FALSE);
  }
  core::ShowMessageFmt(boot::kRestoreResultTitle, result == 0 ? MB_ICONINFORMATION : MB_ICONHAND, u"%s",
                       boot::SectorRestoreResultText(result));
}

INT_PTR CALLBACK SectorRestoreProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Open(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_TOOL_BROWSE: Browse(dialog); return TRUE;
        case IDC_TOOL_SAVE: Save(dialog); return TRUE;
        case IDC_HELP_BUTTON: OpenHelpTopic("::/twynhh45.htm"); return TRUE;
        case IDC_TOOL_CANCEL:
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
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

void SectorRestoreDialog(void* instance, void* owner) {
  TW_TRACE(238);
  DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(IDD_SECTOR_RESTORE), static_cast<HWND>(owner),
                  SectorRestoreProcedure, 0);
}

}  // namespace tw::ui

#include "ui/restore_points_dialog.h"

#include <array>
#include <cstdint>
#include <string>

#include "registry/registry_restore.h"
#include "registry/restore_points.h"
#include "resources/resource_ids.h"
#include "ui/small_dialogs.h"
#include "ui/window_logic.h"
#include "volumes/job_volumes.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>
#include <commctrl.h>

namespace tw::ui {

namespace {

std::u16string FieldText(HWND dialog, int id) {
  wchar_t text[32] = {};
  GetDlgItemTextW(dialog, id, text, 32);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

void FillSchedule(HWND dialog) {
  const std::array<std::u16string, 4> fields = registry::ShowRetentionSchedule();
  for (size_t i = 0; i < fields.size(); ++i) {
    SetDlgItemTextW(dialog, registry::kRetentionFields[i], reinterpret_cast<const wchar_t*>(fields[i].c_str()));
  }
}

void FillList(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_RESTORE_POINT_LIST);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH;
  RECT area{};
  GetClientRect(list, &area);
  column.cx = area.right - area.left - GetSystemMetrics(SM_CXVSCROLL);
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  registry::ListRestorePoints();
  int row = 0;
  for (const registry::RestorePointEntry& entry : registry::RestorePoints().list) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row++;
    item.pszText = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(entry.display.c_str()));
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
}

void CloseWith(HWND dialog, int result) {
  registry::RestorePoints().list.clear();
  EndDialog(dialog, result);
}

INT_PTR CALLBACK RestorePointsProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      FillSchedule(dialog);
      FillList(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_SAVE_SCHEDULE: {
          std::array<std::u16string, 4> fields;
          for (size_t i = 0; i < fields.size(); ++i) fields[i] = FieldText(dialog, registry::kRetentionFields[i]);
          const os::Hwnd owner = static_cast<os::Hwnd>(reinterpret_cast<uintptr_t>(dialog));
          // Declined: the dialog stays open with the typed counts.
          if (registry::ApplyRetentionSchedule(owner, fields)) CloseWith(dialog, 0);
          return TRUE;
        }
        case IDC_RESTORE_REGISTRY_NOW: {
          // The list's selection mark names the point; the main page's
          // source holds the archive and its target is what gets restored.
          registry::RestoreRequest request;
          request.pointIndex =
              static_cast<int32_t>(SendDlgItemMessageW(dialog, IDC_RESTORE_POINT_LIST, LVM_GETSELECTIONMARK, 0, 0));
          request.source = volumes::Sides().sourceRow;
          request.target = volumes::Sides().targetRow;
          CloseWith(dialog, registry::ConfirmRegistryRestore(request));
          return TRUE;
        }
        case IDC_HELP_BUTTON:
          OpenHelpTopic("::/twynhh46.htm");
          return TRUE;
        case IDCANCEL:
          CloseWith(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_HELP:
      OpenHelpTopic("::/twynhh46.htm");
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int RestorePointsDialog(void* instance, void* owner, uint32_t variant) {
  return static_cast<int>(DialogBoxParamW(static_cast<HINSTANCE>(instance),
                                          MAKEINTRESOURCEW(TemplateFor(Page::RestorePoints, variant)),
                                          static_cast<HWND>(owner), RestorePointsProcedure, 0));
}

}  // namespace tw::ui

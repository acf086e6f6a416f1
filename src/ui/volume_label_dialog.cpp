/*
 * Asks for a volume label in a modal dialog and hands the typed text back only on OK.
 * AskVolumeLabel puts the start text, the hint and room for the answer into one record on its
 * stack; LabelProcedure fills the controls from it and writes the answer into it.
 */
#include "ui/volume_label_dialog.h"

#include <string>

#include "resources/resource_ids.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>

namespace tw::ui {

namespace {

// The edit takes at most 31 characters; the label rules cut further.
constexpr int kLabelEditChars = 31;

// start and hint point at the caller's strings, which must outlive the dialog; edited is the
// record's own copy.
struct LabelDialogData {
  const std::u16string* start = nullptr;
  const std::u16string* hint = nullptr;
  std::u16string edited;
};

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

INT_PTR CALLBACK LabelProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the record, because a dialog receives some messages before
  // that one.
  auto* data = reinterpret_cast<LabelDialogData*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      data = reinterpret_cast<LabelDialogData*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SendDlgItemMessageW(dialog, IDC_LABEL_EDIT, EM_LIMITTEXT, kLabelEditChars, 0);
      SetDlgItemTextW(dialog, IDC_LABEL_EDIT, Wide(*data->start));
      SetDlgItemTextW(dialog, IDC_LABEL_HINT, Wide(*data->hint));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        // One place more than the edit accepts, for the terminator.
        wchar_t text[kLabelEditChars + 1] = {};
        GetDlgItemTextW(dialog, IDC_LABEL_EDIT, text, kLabelEditChars + 1);
        data->edited = reinterpret_cast<const char16_t*>(text);
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

bool AskVolumeLabel(void* instance, void* owner, const std::u16string& start, const std::u16string& hint,
                    std::u16string& edited) {
  LabelDialogData data;
  data.start = &start;
  data.hint = &hint;
  const INT_PTR answer =
      DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(IDD_VOLUME_LABEL), static_cast<HWND>(owner),
                      LabelProcedure, reinterpret_cast<LPARAM>(&data));
  // Any answer but IDOK, a dialog that failed to open included, leaves the caller's edited
  // untouched.
  if (answer != IDOK) return false;
  edited = data.edited;
  return true;
}

}  // namespace tw::ui

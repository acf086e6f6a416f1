#include "ui/small_dialogs.h"

#include <string>

#include "core/job_options.h"
#include "core/outside_commands.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "resources/resource_ids.h"
#include "ui/window_logic.h"
#include "volumes/job_volumes.h"
#include "volumes/volume_table.h"

// After our headers: from here on the Win32 names are <windows.h>'s macros.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

namespace tw::ui {

namespace {

constexpr int kCountdownTicks = 600;
constexpr UINT kCountdownTimer = 1;

HWND g_owner = nullptr;
uint32_t g_variant = 0;

// The countdown state shared by the countdown and the timed notice.
struct Countdown {
  HWND dialog = nullptr;
  HWND bar = nullptr;
  int counter = 0;
  int result = 0;
};
thread_local Countdown t_countdown;

const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

INT_PTR CALLBACK CountdownProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      t_countdown.counter = 0;
      t_countdown.bar = GetDlgItem(dialog, IDC_COUNTDOWN_BAR);
      return TRUE;
    case WM_TIMER:
      ++t_countdown.counter;
      SendMessageW(t_countdown.bar, PBM_SETPOS, static_cast<WPARAM>(t_countdown.counter), 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == 1 || LOWORD(wParam) == 2) {
        t_countdown.result = LOWORD(wParam);
        KillTimer(dialog, kCountdownTimer);
        DestroyWindow(dialog);
      }
      return TRUE;
    case WM_CLOSE:
      t_countdown.result = 2;
      KillTimer(dialog, kCountdownTimer);
      DestroyWindow(dialog);
      return TRUE;
    case WM_HELP:
      OpenHelpTopic("");
      return TRUE;
    default:
      return FALSE;
  }
}

// Both timed dialogs: modeless, owned by the main window, served by their
// own loop on the calling thread until the bar is full or a button ended it.
int RunTimedDialog(Page page, const char16_t* button, const char16_t* text) {
  if (core::Options().showCommand != SW_SHOWNORMAL && g_owner != nullptr) ShowWindow(g_owner, SW_SHOWNORMAL);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  t_countdown = Countdown{};
  HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(TemplateFor(page, g_variant)), g_owner,
                                   CountdownProcedure, 0);
  if (dialog == nullptr) return 0;
  t_countdown.dialog = dialog;
  if (button != nullptr) {
    SetDlgItemTextW(dialog, 1, Wide(button));
    SetDlgItemTextW(dialog, 2, L"Not Now");
  }
  SetDlgItemTextW(dialog, IDC_COUNTDOWN_TEXT, Wide(text));
  SendDlgItemMessageW(dialog, IDC_COUNTDOWN_BAR, PBM_SETRANGE32, 0, kCountdownTicks);
  SetTimer(dialog, kCountdownTimer, 100, nullptr);
  ShowWindow(dialog, SW_SHOW);
  MSG message;
  while (t_countdown.result == 0 && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(dialog, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (t_countdown.result == 0 &&
        SendMessageW(t_countdown.bar, PBM_GETPOS, 0, 0) >= kCountdownTicks) {
      break;
    }
  }
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return t_countdown.result;
}

// ---- About box. -------------------------------------------------------------

INT_PTR CALLBACK AboutProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, IDC_ABOUT_TITLE, core::Process().programTitle.c_str());
      return TRUE;
    case WM_DRAWITEM: {
      // The rescan button is a small plain square.
      const DRAWITEMSTRUCT* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      FillRect(item->hDC, &item->rcItem, reinterpret_cast<HBRUSH>(COLOR_BTNSHADOW + 1));
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 1:
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case IDC_ABOUT_RESCAN:
          if (MessageBoxW(dialog, L"Do you want to rescan for disk volumes ?", L"TWYNDOR:  Rescan Disk Volumes",
                          MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES) {
            core::Options().diagMode = 1;
            volumes::SetTableCurrent(false);
            volumes::ShowScanAndScan(1);
            Sleep(2000);
            EndDialog(dialog, 0);
          }
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// ---- Folder dialog. ---------------------------------------------------------

struct FolderDialogState {
  int side = 0;
  bool changed = false;
};

std::u16string Trimmed(const std::u16string& text) {
  const size_t first = text.find_first_not_of(u" \t");
  if (first == std::u16string::npos) return {};
  const size_t last = text.find_last_not_of(u" \t");
  return text.substr(first, last - first + 1);
}

std::u16string EditText(HWND dialog, int control) {
  wchar_t text[261] = {};
  GetDlgItemTextW(dialog, control, text, 261);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The browse dialog starts at the folder in the edit box.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data != 0) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

void BrowseForFolder(HWND dialog, int side) {
  TW_TRACE(239);
  const std::u16string start = Trimmed(EditText(dialog, IDC_FOLDER_PATH));
  BROWSEINFOW info{};
  info.hwndOwner = dialog;
  info.lpszTitle = side == 0 ? L"TWYNDOR Select Folder for the Source" : L"TWYNDOR Select Folder for the Target";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(start.c_str());
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (chosen == nullptr) return;
  wchar_t path[MAX_PATH] = {};
  if (SHGetPathFromIDListW(chosen, path)) {
    std::u16string text(reinterpret_cast<const char16_t*>(path));
    volumes::ToUniversalName(text, nullptr, side);
    SetDlgItemTextW(dialog, IDC_FOLDER_PATH, Wide(text.c_str()));
  }
  CoTaskMemFree(chosen);
}

void AcceptFolder(HWND dialog, FolderDialogState& state) {
  std::u16string path = Trimmed(EditText(dialog, IDC_FOLDER_PATH));
  volumes::VolumeEntry& entry = volumes::FolderEntry(state.side);
  if (path.empty()) {
    // An empty path returns the side to its volume.
    if (!entry.listLine.empty() && volumes::Hooks().removeListText) volumes::Hooks().removeListText(entry.listLine);
    if (volumes::Hooks().showFolderWording) volumes::Hooks().showFolderWording(state.side, false);
    (state.side == 0 ? core::Options().sourceSpec : core::Options().targetSpec).clear();
    state.changed = true;
    EndDialog(dialog, 1);
    return;
  }
  volumes::ToUniversalName(path, &entry, state.side);
  if (volumes::ApplyFolderSpec(state.side, path) == 0) {
    state.changed = true;
    EndDialog(dialog, 1);
  }
}

INT_PTR CALLBACK FolderProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  FolderDialogState* state = reinterpret_cast<FolderDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      state = reinterpret_cast<FolderDialogState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetWindowTextW(dialog, state->side == 0 ? L"Selecting Folder as the Source" : L"Selecting Folder as the Target");
      SendDlgItemMessageW(dialog, IDC_FOLDER_PATH, EM_LIMITTEXT, 260, 0);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_FOLDER_BROWSE: BrowseForFolder(dialog, state->side); return TRUE;
        case IDC_FOLDER_OK: AcceptFolder(dialog, *state); return TRUE;
        case IDC_FOLDER_CANCEL:
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        case IDC_HELP_BUTTON: OpenHelpTopic("::/twynhh44.htm"); return TRUE;
        default: return FALSE;
      }
    case WM_HELP:
      OpenHelpTopic("::/twynhh44.htm");
      return TRUE;
    default:
      return FALSE;
  }
}

// ---- Help. ------------------------------------------------------------------

using HtmlHelpProc = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);
constexpr UINT kDisplayTopic = 0;  // HH_DISPLAY_TOPIC

// The HTML Help control: from the path its COM class registers, else by
// name; loaded at the first call.
HtmlHelpProc LoadHtmlHelp() {
  static HtmlHelpProc proc = nullptr;
  static bool tried = false;
  if (tried) return proc;
  tried = true;
  wchar_t path[MAX_PATH] = {};
  DWORD size = sizeof path;
  HMODULE module = nullptr;
  if (RegGetValueW(HKEY_CLASSES_ROOT, L"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32", nullptr,
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, path, &size) == ERROR_SUCCESS) {
    module = LoadLibraryW(path);
  }
  if (module == nullptr) module = LoadLibraryW(L"hhctrl.ocx");
  if (module != nullptr) proc = reinterpret_cast<HtmlHelpProc>(reinterpret_cast<void*>(GetProcAddress(module, "HtmlHelpA")));
  return proc;
}

}  // namespace

void SetDialogOwner(void* owner, uint32_t variant) {
  g_owner = static_cast<HWND>(owner);
  g_variant = variant;
}

void* DialogOwner() { return g_owner; }
uint32_t DialogVariant() { return g_variant; }

int CountdownDialog(const char16_t* button, const char16_t* text) {
  TW_TRACE(240);
  return RunTimedDialog(Page::Countdown, button, text);
}

int TimedNotice(const char16_t* text) {
  TW_TRACE(241);
  return RunTimedDialog(Page::TimedNotice, nullptr, text);
}

int OpenHelpTopic(const char* topic) {
  TW_TRACE(242);
  const std::string& helpFile = core::Process().helpFileA;
  const std::string target = helpFile + topic;
  HtmlHelpProc htmlHelp = LoadHtmlHelp();
  HWND shown = htmlHelp != nullptr ? htmlHelp(nullptr, target.c_str(), kDisplayTopic, 0) : nullptr;
  if (shown == nullptr) {
    core::ShowMessageFmt("TWYNDOR Help Error", MB_ICONHAND,
                         "Can't display the Help file.\nThe following help file is missing.\n\n%s       \n",
                         helpFile.c_str());
  }
  return 1;
}

void AboutBox(void* instance, void* owner) {
  DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(TemplateFor(Page::About, g_variant)), static_cast<HWND>(owner), AboutProcedure, 0);
}

bool FolderDialog(void* instance, void* owner, int side) {
  FolderDialogState state;
  state.side = side;
  DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(IDD_FOLDER_DIALOG), static_cast<HWND>(owner),
                  FolderProcedure,
                  reinterpret_cast<LPARAM>(&state));
  return state.changed;
}

void BringUpDiskManagement() {
  HWND console = FindWindowW(nullptr, L"Disk Management");
  if (console != nullptr) {
    ShowWindow(console, SW_RESTORE);
    SetWindowPos(console, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SwitchToThisWindow(console, TRUE);
    return;
  }
  core::RunSystemProgram("MMC.EXE", core::Process().windowsFolderA + "\\system32\\diskmgmt.msc", 0);
}

}  // namespace tw::ui

// twyninst.exe: the installer's window and its five wizard pages around the
// logic of installer.h. Plain Win32: one main window, each page a modeless
// child dialog from the resource script.
#include <string>

#include "core/process_state.h"
#include "installer/installer.h"
#include "installer/wizard_ids.h"
#include "platform/platform.h"

// After <windows.h> the Win32 names are its macros: the code below uses
// them unqualified, never as os:: constants.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

namespace {

using tw::installer::InstallChoices;
using tw::installer::InstallerCommand;
using tw::installer::InstallerPaths;

constexpr wchar_t kWindowClass[] = L"TWYNINST_WinClass_Main";
constexpr int kNormalPageWidth = 560;
constexpr WPARAM kInstallDone = 100;

enum Page { kWelcome, kAgreement, kOptions, kProgress, kDone, kPageCount };

struct Wizard {
  HWND window = nullptr;
  HWND page = nullptr;
  int pageIndex = kWelcome;
  int firstTemplate = IDD_WELCOME;  // IDD_WELCOME or IDD_WELCOME_COMPACT
  UINT progressMessage = 0;
  HFONT font = nullptr;
  InstallerPaths paths;
  InstallChoices choices;
  HANDLE installThread = nullptr;
};

Wizard g_wizard;

std::wstring WideA(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string AnsiW(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string ansi(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), n, nullptr,
                      nullptr);
  return ansi;
}

std::string ItemText(HWND dialog, int control) {
  wchar_t text[MAX_PATH + 1] = {};
  GetDlgItemTextW(dialog, control, text, MAX_PATH);
  return AnsiW(text);
}

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

void ShowPage(int index) {
  Wizard& w = g_wizard;
  if (w.page != nullptr) DestroyWindow(w.page);
  w.pageIndex = index;
  w.page = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(w.firstTemplate + index),
                              w.window, PageProc, 0);
  ShowWindow(w.page, SW_SHOW);
  SetFocus(GetNextDlgTabItem(w.page, nullptr, FALSE));
}

// The normal set when its welcome page is at least 560 pixels wide, else
// the compact one; the window is sized around the page.
void ChooseTemplateSet() {
  Wizard& w = g_wizard;
  w.firstTemplate = IDD_WELCOME;
  ShowPage(kWelcome);
  RECT client{};
  GetClientRect(w.page, &client);
  if (client.right - client.left < kNormalPageWidth) {
    w.firstTemplate = IDD_WELCOME_COMPACT;
    ShowPage(kWelcome);
    GetClientRect(w.page, &client);
  }
  RECT frame = client;
  AdjustWindowRectEx(&frame, GetWindowLongW(w.window, GWL_STYLE), FALSE, GetWindowLongW(w.window, GWL_EXSTYLE));
  SetWindowPos(w.window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER);
}

int InstallSteps(void*) {
  Wizard& w = g_wizard;
  return tw::installer::RunInstallation(w.paths, w.choices, [&](int position) {
    PostMessageW(w.window, w.progressMessage, static_cast<WPARAM>(position), 0);
  });
}

DWORD WINAPI InstallThread(void*) {
  tw::installer::RunTrapped(tw::installer::kInstallThreadTrap, InstallSteps, nullptr);
  PostMessageW(g_wizard.window, g_wizard.progressMessage, kInstallDone, 0);
  return 0;
}

int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM start) {
  if (message == BFFM_INITIALIZED) SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, start);
  return 0;
}

// Browse: starts at the edited folder (made for the dialog when missing,
// removed again afterwards).
void BrowseForFolder(HWND dialog) {
  wchar_t edited[MAX_PATH] = {};
  GetDlgItemTextW(dialog, IDC_INSTALL_FOLDER, edited, MAX_PATH);
  wchar_t full[MAX_PATH] = {};
  if (GetFullPathNameW(edited, MAX_PATH, full, nullptr) == 0) wcscpy(full, edited);
  const bool madeForDialog = GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES &&
                             SHCreateDirectoryExW(nullptr, full, nullptr) == ERROR_SUCCESS;
  BROWSEINFOW info{};
  info.hwndOwner = dialog;
  info.lpszTitle = L"Select the Installation Directory";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT | BIF_NONEWFOLDERBUTTON;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(full);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (madeForDialog) RemoveDirectoryW(full);
  if (chosen == nullptr) return;
  wchar_t path[MAX_PATH] = {};
  if (SHGetPathFromIDListW(chosen, path)) SetDlgItemTextW(dialog, IDC_INSTALL_FOLDER, path);
  CoTaskMemFree(chosen);
}

void InitPage(HWND dialog) {
  Wizard& w = g_wizard;
  switch (w.pageIndex) {
    case kAgreement: {
      wchar_t text[2048] = {};
      LoadStringW(GetModuleHandleW(nullptr), IDS_AGREEMENT, text, 2048);
      SetDlgItemTextW(dialog, IDC_AGREEMENT_TEXT, text);
      SendDlgItemMessageW(dialog, IDC_AGREEMENT_TEXT, WM_SETFONT, reinterpret_cast<WPARAM>(w.font), TRUE);
      break;
    }
    case kOptions: {
      const std::string folder = w.choices.installFolder.empty() ? w.paths.defaultInstallFolder
                                                                 : w.choices.installFolder;
      SetDlgItemTextW(dialog, IDC_INSTALL_FOLDER, WideA(folder).c_str());
      SetDlgItemTextW(dialog, IDC_ONLY_FOR_ME,
                      (L"Install only for me (" + WideA(w.paths.userName) + L")").c_str());
      CheckRadioButton(dialog, IDC_FOR_EVERYONE, IDC_ONLY_FOR_ME,
                       w.choices.forEveryone ? IDC_FOR_EVERYONE : IDC_ONLY_FOR_ME);
      CheckDlgButton(dialog, IDC_DESKTOP_ICON, w.choices.desktopIcon ? BST_CHECKED : BST_UNCHECKED);
      SetDlgItemTextW(dialog, IDC_PROGRAM_PATH, WideA(w.paths.programFile).c_str());
      SetDlgItemTextW(dialog, IDC_HELP_PATH, WideA(w.paths.helpFile).c_str());
      SetDlgItemTextW(dialog, IDC_INI_PATH, WideA(w.paths.iniFile).c_str());
      if (w.paths.windows9x) {
        EnableWindow(GetDlgItem(dialog, IDC_FOR_EVERYONE), FALSE);
        EnableWindow(GetDlgItem(dialog, IDC_ONLY_FOR_ME), FALSE);
      }
      break;
    }
    case kProgress:
      SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 10));
      EnableWindow(GetDlgItem(dialog, IDC_PROGRESS_NEXT), FALSE);
      break;
    case kDone:
      CheckDlgButton(dialog, IDC_LAUNCH, BST_CHECKED);
      break;
    default:
      break;
  }
}

// Next on the options page: the folder is made, then the steps run.
void StartInstallation(HWND dialog) {
  Wizard& w = g_wizard;
  w.choices.installFolder = ItemText(dialog, IDC_INSTALL_FOLDER);
  w.choices.forEveryone = IsDlgButtonChecked(dialog, IDC_FOR_EVERYONE) == BST_CHECKED;
  w.choices.desktopIcon = IsDlgButtonChecked(dialog, IDC_DESKTOP_ICON) == BST_CHECKED;
  if (tw::installer::CreateInstallFolder(w.choices.installFolder) != 0) return;
  ShowPage(kProgress);
  w.installThread = CreateThread(nullptr, 0, InstallThread, nullptr, 0, nullptr);
}

void OnCommand(HWND dialog, int control) {
  Wizard& w = g_wizard;
  switch (control) {
    case IDC_START: ShowPage(kAgreement); break;
    case IDC_CANCEL: PostMessageW(w.window, WM_CLOSE, 0, 0); break;
    case IDC_AGREE: ShowPage(kOptions); break;
    case IDC_DISAGREE: ShowPage(kWelcome); break;
    case IDC_BROWSE: BrowseForFolder(dialog); break;
    case IDC_OPTIONS_BACK: ShowPage(kAgreement); break;
    case IDC_OPTIONS_NEXT: StartInstallation(dialog); break;
    case IDC_FINISH:
      if (IsDlgButtonChecked(dialog, IDC_LAUNCH) == BST_CHECKED) tw::installer::LaunchProgram(w.paths);
      PostMessageW(w.window, WM_CLOSE, 0, 0);
      break;
    default: break;
  }
}

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitPage(dialog);
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) OnCommand(dialog, LOWORD(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Wizard& w = g_wizard;
  if (message == w.progressMessage && message != 0) {
    if (wParam == kInstallDone) {
      if (w.installThread != nullptr) {
        WaitForSingleObject(w.installThread, INFINITE);
        CloseHandle(w.installThread);
        w.installThread = nullptr;
      }
      EnableWindow(GetDlgItem(w.page, IDC_PROGRESS_NEXT), TRUE);
      ShowPage(kDone);
    } else if (w.pageIndex == kProgress) {
      SendDlgItemMessageW(w.page, IDC_PROGRESS_BAR, PBM_SETPOS, wParam, 0);
    }
    return 0;
  }
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MAXIMIZE) wParam = SC_RESTORE;
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_CLOSE:
      // Closing while the steps run would leave a half installation.
      if (w.installThread != nullptr) return 0;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

int Fatal(const wchar_t* text) {
  MessageBoxW(nullptr, text, L"TWYNDOR Installer Error", MB_ICONERROR);
  return tw::installer::kExitFatal;
}

int RunWizard(HINSTANCE instance, int showCommand) {
  Wizard& w = g_wizard;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  w.progressMessage = RegisterWindowMessageW(L"TWYNINST_MSGVAL");
  w.font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  const std::wstring title = L"TWYNDOR Installer " + WideA(tw::installer::DisplayVersion());
  if (RegisterClassExW(&windowClass) == 0 ||
      (w.window = CreateWindowExW(0, kWindowClass, title.c_str(),
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 640, 400, nullptr, nullptr, instance, nullptr)) == nullptr) {
    return Fatal(L"TWYNDOR Installer Window initialization failed.");
  }
  tw::core::Process().mainWindow = reinterpret_cast<uintptr_t>(w.window);
  ChooseTemplateSet();
  ShowWindow(w.window, showCommand);
  UpdateWindow(w.window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (w.page != nullptr && IsDialogMessageW(w.page, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (w.font != nullptr) DeleteObject(w.font);
  return tw::installer::kExitOk;
}

struct MainArguments {
  HINSTANCE instance;
  int showCommand;
  HANDLE mutex = nullptr;
};

int MainThreadBody(void* parameter) {
  MainArguments& main = *static_cast<MainArguments*>(parameter);
  InstallerPaths& paths = g_wizard.paths;
  InstallerCommand command;
  if (const int result = tw::installer::StartUp(paths, command); result != 0) return result;
  if (command.diagnosticMode != 0) {
    tw::installer::WriteDiagnosticFile(paths, command);
    return tw::installer::kExitOk;
  }
  // Held while the installer runs: the program refuses to start meanwhile.
  main.mutex = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(tw::installer::kInstallerMutexName));
  return RunWizard(main.instance, main.showCommand);
}

}  // namespace

extern "C" int __stdcall wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int showCommand) {
  if (const uint32_t error = tw::os::InstallDefault(); error != 0) return static_cast<int>(error);
  MainArguments main{instance, showCommand};
  const int result = tw::installer::RunTrapped(tw::installer::kMainThreadTrap, MainThreadBody, &main);
  // Also after a trap: the program must not stay locked out.
  if (main.mutex != nullptr) {
    ReleaseMutex(main.mutex);
    CloseHandle(main.mutex);
  }
  return result;
}

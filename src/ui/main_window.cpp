// The main window: the frame of class "TWYNDOR_WinClass_Main", the main page
// with its lists and four tabs, and the progress page. The decisions live in
// window_logic; this file reads and writes the controls and routes the
// control map to the program's operations.
#include "ui/main_window.h"

#include <array>
#include <cstdint>
#include <string>

#include "clone/progress.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings_state.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "flow/job_flow.h"
#include "flow/make_bootable.h"
#include "registry/registry_restore.h"
#include "resources/resource_ids.h"
#include "ui/batch_file_dialog.h"
#include "ui/boot_config_wizard.h"
#include "ui/diagnostic_dialog.h"
#include "ui/flash_drive_dialog.h"
#include "ui/make_bootable_dialog.h"
#include "ui/restore_points_dialog.h"
#include "ui/scan_notice.h"
#include "ui/scheduled_task_dialog.h"
#include "ui/small_dialogs.h"
#include "ui/test_boot_dialog.h"
#include "ui/window_logic.h"
#include "volumes/job_volumes.h"
#include "volumes/volume_table.h"

// The GUI talks to Win32 directly. After <windows.h> the Win32 names are its
// macros, so the code below uses them unqualified, never as os:: constants.
#include <windows.h>
#include <commctrl.h>

namespace tw::ui {

namespace {

// Posted by the worker thread: pages change on the interface thread, after
// start-up has hidden the window, whatever order the two threads run in.
constexpr UINT kShowPageMessage = WM_APP + 1;

struct MainWindowState {
  HINSTANCE instance = nullptr;
  HWND frame = nullptr;
  HWND mainPage = nullptr;
  HWND progressPage = nullptr;
  std::array<HWND, kTabCount> tabPages{};
  uint32_t variant = 0;
  UINT familyMessage = 0;
  int currentTab = 0;
  int speedSyncDepth = 0;
  int lastCommand = 0;
  bool progressShown = false;
};
MainWindowState g_window;

HWND ToHwnd(os::Hwnd window) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}
os::Hwnd FromHwnd(HWND window) {
  return static_cast<os::Hwnd>(reinterpret_cast<uintptr_t>(window));
}
const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

// The page or tab page that holds a control of the main window.
HWND PageOf(int control) {
  for (HWND page : g_window.tabPages) {
    if (page != nullptr && GetDlgItem(page, control) != nullptr) return page;
  }
  return g_window.mainPage;
}
HWND Control(int control) {
  return GetDlgItem(PageOf(control), control);
}
bool Checked(int control) {
  return SendMessageW(Control(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}
void Check(int control, bool on) {
  SendMessageW(Control(control), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}
void Enable(int control, bool on) {
  EnableWindow(Control(control), on ? TRUE : FALSE);
}
int NumberIn(HWND page, int control) {
  BOOL ok = FALSE;
  const UINT value = GetDlgItemInt(page, control, &ok, FALSE);
  return ok ? static_cast<int>(value) : 0;
}
std::u16string ListSelection(int control) {
  HWND list = Control(control);
  const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return {};
  const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, index, 0);
  if (length == CB_ERR) return {};
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}
void SetBitmap(HWND page, int control, int bitmap) {
  HANDLE image = LoadImageW(g_window.instance, MAKEINTRESOURCEW(bitmap), IMAGE_BITMAP, 0, 0,
                            LR_DEFAULTCOLOR);
  HANDLE old = reinterpret_cast<HANDLE>(
      SendDlgItemMessageW(page, control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image)));
  if (old != nullptr && old != image) DeleteObject(old);
}

// ---- The operation mode and settings controls. ------------------------------

constexpr int kModeControls[] = {IDC_MODE_FULL, IDC_MODE_INCREMENTAL, IDC_MODE_KEY_FOLDERS,
                                 IDC_MODE_WINDOWS_FOLDER, IDC_MODE_REGISTRY_ONLY};

// End-action list rows: shut down first, then sleep.
int EndActionRow(int32_t endAction) {
  return endAction == 1 ? 1 : 0;
}
int32_t EndActionFromRow(LRESULT row) {
  return row == 1 ? 1 : 2;
}

void ApplySideWording(int side, bool folder) {
  const SideWording w = WordingFor(side, folder);
  SetDlgItemTextW(g_window.mainPage, w.captionControl, Wide(w.caption));
  SetDlgItemTextW(g_window.progressPage, w.captionControl, Wide(w.caption));
  SetBitmap(g_window.mainPage, w.pictureControl, w.pictureBitmap);
  if (side != 0) return;
  SetWindowTextW(Control(IDC_MODE_FULL), Wide(w.fullText));
  SetWindowTextW(Control(IDC_MODE_INCREMENTAL), Wide(w.incrementalText));
  for (int control : {IDC_MODE_KEY_FOLDERS, IDC_MODE_WINDOWS_FOLDER, IDC_MODE_REGISTRY_ONLY}) {
    Enable(control, w.volumeModesEnabled);
  }
}

void SetControlsFromOptions() {
  TW_TRACE(233);
  const core::JobOptions& o = core::Options();
  for (int control : kModeControls) Check(control, static_cast<int>(o.operationMode) == control);
  Check(IDC_WALLPAPER, o.wallpaper != 0);
  Check(IDC_HYPERSYNC, o.hyperSync != 0);
  Check(IDC_END_ACTION_BOX, o.endActionGiven != 0);
  Check(IDC_LOG_BOX, o.logOn != 0);
  Check(IDC_FIX_SECURITY, o.fixSecurity != 0);
  Check(IDC_DEBUG_FILE, o.debugFile != 0);
  Enable(IDC_END_ACTION_LIST, o.endActionGiven != 0);
  SendMessageW(Control(IDC_END_ACTION_LIST), CB_SETCURSEL, EndActionRow(o.endAction), 0);
  HWND advanced = g_window.tabPages[1];
  SetDlgItemInt(advanced, IDC_LOG_LEVEL, static_cast<UINT>(o.logLevel), FALSE);
  Enable(IDC_LOG_LEVEL, o.logOn != 0);
  SendMessageW(Control(IDC_COMPRESSION_LIST), CB_SETCURSEL, o.compression, 0);
  {
    SpeedSyncGuard guard(g_window.speedSyncDepth);
    SetDlgItemInt(advanced, IDC_SPEED_BOX, static_cast<UINT>(o.idleCycles), FALSE);
    SetDlgItemInt(g_window.progressPage, IDC_SPEED_BOX, static_cast<UINT>(o.idleCycles), FALSE);
    SendDlgItemMessageW(advanced, IDC_SPEED_SLIDER_SETTINGS, TBM_SETPOS, TRUE, o.idleCycles);
    SendDlgItemMessageW(g_window.progressPage, IDC_SPEED_SLIDER_PROGRESS, TBM_SETPOS, TRUE, o.idleCycles);
  }
  clone::SetIdleLevel(o.idleCycles);
  for (int control : kModeControls) Enable(control, true);
  // The lists tell which side is a folder, whichever thread filled them first.
  ApplySideWording(0, IsFolderListText(ListSelection(IDC_SOURCE_LIST)));
  ApplySideWording(1, IsFolderListText(ListSelection(IDC_TARGET_LIST)));
}

// The validation's reader: the settings controls into the options.
void ReadControlsIntoOptions() {
  TW_TRACE(234);
  core::JobOptions& o = core::Options();
  for (int control : kModeControls) {
    if (Checked(control)) o.operationMode = static_cast<core::OperationMode>(control);
  }
  o.wallpaper = Checked(IDC_WALLPAPER) ? 1 : 0;
  o.hyperSync = Checked(IDC_HYPERSYNC) ? 1 : 0;
  o.fixSecurity = Checked(IDC_FIX_SECURITY) ? 1 : 0;
  o.logOn = Checked(IDC_LOG_BOX) ? 1 : 0;
  o.logLevel = NumberIn(g_window.tabPages[1], IDC_LOG_LEVEL);
  o.debugFile = Checked(IDC_DEBUG_FILE) ? 1 : 0;
  o.endActionGiven = Checked(IDC_END_ACTION_BOX) ? 1 : 0;
  // The list always shows a row; with the box unticked nothing follows the
  // job, and a command line made from the options must not say otherwise.
  o.endAction = o.endActionGiven != 0
                    ? EndActionFromRow(SendMessageW(Control(IDC_END_ACTION_LIST), CB_GETCURSEL, 0, 0))
                    : 0;
  const LRESULT compression = SendMessageW(Control(IDC_COMPRESSION_LIST), CB_GETCURSEL, 0, 0);
  o.compression = compression == CB_ERR ? 0 : static_cast<int32_t>(compression);
  o.idleCycles = NumberIn(g_window.tabPages[1], IDC_SPEED_BOX);
}

// A list with no row chosen (no volume is offered, as under Wine) leaves its
// side as start-up chose it from the command line.
void ReadSelections() {
  for (int side = 0; side < 2; ++side) {
    const std::u16string chosen = ListSelection(side == 0 ? IDC_SOURCE_LIST : IDC_TARGET_LIST);
    if (!chosen.empty()) volumes::SelectVolume(chosen, side);
  }
}

void SyncSpeedFrom(SpeedSource from) {
  SpeedSyncGuard guard(g_window.speedSyncDepth);
  if (!guard.Outermost()) return;
  HWND advanced = g_window.tabPages[1];
  HWND progress = g_window.progressPage;
  SpeedControls c;
  c.settingsSlider = static_cast<int>(SendDlgItemMessageW(advanced, IDC_SPEED_SLIDER_SETTINGS, TBM_GETPOS, 0, 0));
  c.progressSlider = static_cast<int>(SendDlgItemMessageW(progress, IDC_SPEED_SLIDER_PROGRESS, TBM_GETPOS, 0, 0));
  c.settingsBox = NumberIn(advanced, IDC_SPEED_BOX);
  c.progressBox = NumberIn(progress, IDC_SPEED_BOX);
  const int changed = SyncSpeed(c, from, core::Flow().jobStarted != 0, core::Options().idleCycles);
  SendDlgItemMessageW(advanced, IDC_SPEED_SLIDER_SETTINGS, TBM_SETPOS, TRUE, c.settingsSlider);
  SendDlgItemMessageW(progress, IDC_SPEED_SLIDER_PROGRESS, TBM_SETPOS, TRUE, c.progressSlider);
  if (NumberIn(advanced, IDC_SPEED_BOX) != c.settingsBox) {
    SetDlgItemInt(advanced, IDC_SPEED_BOX, static_cast<UINT>(c.settingsBox), FALSE);
  }
  if (NumberIn(progress, IDC_SPEED_BOX) != c.progressBox) {
    SetDlgItemInt(progress, IDC_SPEED_BOX, static_cast<UINT>(c.progressBox), FALSE);
  }
  if (changed >= 0) {
    core::Options().idleCycles = changed;
    clone::SetIdleLevel(changed);
  }
}

// ---- Pages. -----------------------------------------------------------------

void ShowTab(int index) {
  const TabView view = SelectTab(index, core::Process().startDisabled != 0);
  g_window.currentTab = view.shownPage;
  for (int i = 0; i < kTabCount; ++i) {
    HWND page = g_window.tabPages[i];
    const bool shown = i == view.shownPage;
    ShowWindow(page, shown ? SW_SHOW : SW_HIDE);
    EnableWindow(page, shown ? TRUE : FALSE);
  }
  SetBitmap(g_window.mainPage, IDC_PICTURE_TAB, view.pictureBitmap);
  EnableWindow(GetDlgItem(g_window.mainPage, IDC_START), view.startEnabled ? TRUE : FALSE);
}

void ShowStartPicture(HWND page) {
  const bool later = core::Windows().atLeast523791 != 0;
  ShowWindow(GetDlgItem(page, IDC_START_PICTURE_LATER), later ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(page, IDC_START_PICTURE_EARLIER), later ? SW_HIDE : SW_SHOW);
}

// On the interface thread.
void ApplyPage(int state) {
  TW_TRACE(235);
  if (state == -1) {
    ShowWindow(g_window.frame, SW_HIDE);
    return;
  }
  if (state == 0) {
    ShowWindow(g_window.progressPage, SW_HIDE);
    ShowWindow(g_window.mainPage, SW_SHOW);
    g_window.progressShown = false;
    clone::SetProgressPage(FromHwnd(g_window.progressPage), false);
  } else if (state == 1) {
    for (int s = 0; s <= 9; ++s) ShowWindow(GetDlgItem(g_window.progressPage, ProgressPicture(s)), SW_HIDE);
  } else {
    const int picture = ProgressPicture(state);
    for (int s = 0; s <= 9; ++s) {
      const int control = ProgressPicture(s);
      ShowWindow(GetDlgItem(g_window.progressPage, control), control == picture ? SW_SHOW : SW_HIDE);
    }
    ShowWindow(g_window.mainPage, SW_HIDE);
    ShowWindow(g_window.progressPage, SW_SHOW);
    g_window.progressShown = true;
    clone::SetProgressPage(FromHwnd(g_window.progressPage), state == 9);
    SetFocus(GetDlgItem(g_window.progressPage, IDC_START));
  }
  ShowStartPicture(g_window.mainPage);
  ShowWindow(g_window.frame, core::Options().showCommand);
}

// From any thread: the job thread shows its pages through the interface
// thread, which owns the windows.
void ShowPage(int state) {
  if (g_window.frame == nullptr) return;
  if (GetWindowThreadProcessId(g_window.frame, nullptr) == GetCurrentThreadId()) {
    ApplyPage(state);
  } else {
    SendMessageW(g_window.frame, kShowPageMessage, static_cast<WPARAM>(state), 0);
  }
}

void ShowVolumeCaptions(const std::u16string& source, const std::u16string& target) {
  SetDlgItemTextW(g_window.progressPage, IDC_SOURCE_TEXT, Wide(source.c_str()));
  SetDlgItemTextW(g_window.progressPage, IDC_TARGET_TEXT, Wide(target.c_str()));
}

// ---- The lists. -------------------------------------------------------------

void AddToList(int control, const std::u16string& text) {
  SendDlgItemMessageW(g_window.mainPage, control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
void SelectInList(int control, const std::u16string& text) {
  SendDlgItemMessageW(g_window.mainPage, control, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                      reinterpret_cast<LPARAM>(text.c_str()));
}
void AddFolderEntry(int side, const std::u16string& text) {
  const int control = side == 0 ? IDC_SOURCE_LIST : IDC_TARGET_LIST;
  AddToList(control, text);
  SelectInList(control, text);
}
void RemoveListText(const std::u16string& text) {
  for (int control : {IDC_SOURCE_LIST, IDC_TARGET_LIST}) {
    const LRESULT at = SendDlgItemMessageW(g_window.mainPage, control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(text.c_str()));
    if (at != CB_ERR) SendDlgItemMessageW(g_window.mainPage, control, CB_DELETESTRING, at, 0);
  }
}
}  // namespace

void ReplaceVolumeListText(const std::u16string& before, const std::u16string& after) {
  for (int control : {IDC_SOURCE_LIST, IDC_TARGET_LIST}) {
    const LRESULT at = SendDlgItemMessageW(g_window.mainPage, control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(before.c_str()));
    if (at == CB_ERR) continue;
    const bool chosen = SendDlgItemMessageW(g_window.mainPage, control, CB_GETCURSEL, 0, 0) == at;
    SendDlgItemMessageW(g_window.mainPage, control, CB_DELETESTRING, at, 0);
    SendDlgItemMessageW(g_window.mainPage, control, CB_INSERTSTRING, at, reinterpret_cast<LPARAM>(after.c_str()));
    if (chosen) SendDlgItemMessageW(g_window.mainPage, control, CB_SETCURSEL, at, 0);
  }
}

namespace {

void ShowDefaultChoice(const volumes::DefaultChoice& choice) {
  for (int control : {IDC_SOURCE_LIST, IDC_TARGET_LIST}) {
    SendDlgItemMessageW(g_window.mainPage, control, CB_RESETCONTENT, 0, 0);
  }
  for (const std::u16string& text : choice.listTexts) {
    AddToList(IDC_SOURCE_LIST, text);
    AddToList(IDC_TARGET_LIST, text);
  }
  SelectInList(IDC_SOURCE_LIST, choice.sourceText);
  SelectInList(IDC_TARGET_LIST, choice.targetText);
}

// ---- The control map. -------------------------------------------------------

void OnStart() {
  if (core::Options().startNow != 0 || g_window.progressShown) return;
  core::Flow().jobStart = 0;
  if (core::ConfirmJob()) core::StartCloneJobThread();
}

// HyperSync skips unchanged subfolders of an incremental job; the full and
// registry-only modes copy everything or nothing, so the box goes off there.
void OnHyperSync() {
  const core::OperationMode mode = core::Options().operationMode;
  core::Options().hyperSync = Checked(IDC_HYPERSYNC) ? 1 : 0;
  if (core::Options().hyperSync != 0 &&
      (mode == core::OperationMode::FullVolume || mode == core::OperationMode::RegistryOnly)) {
    core::ShowErrorText(
        u"HyperSync makes a clone up to five times faster by skipping the subfolders\n"
        u"whose contents have not changed since the last clone operation.\n\n"
        u"It is useful only in the incremental backup mode.     ");
    core::Options().hyperSync = 0;
    Check(IDC_HYPERSYNC, false);
  }
}

void OnCommand(int control, int notification) {
  g_window.lastCommand = control;
  switch (ActionFor(control, notification)) {
    case MainAction::SourceSelected:
      ApplySideWording(0, IsFolderListText(ListSelection(IDC_SOURCE_LIST)));
      break;
    case MainAction::TargetSelected:
      ApplySideWording(1, IsFolderListText(ListSelection(IDC_TARGET_LIST)));
      break;
    case MainAction::BrowseSourceFolder:
    case MainAction::BrowseTargetFolder: {
      const int side = control == IDC_SOURCE_PICTURE ? 0 : 1;
      FolderDialog(g_window.instance, g_window.frame, side);
      break;
    }
    case MainAction::OperationMode:
      core::Options().operationMode = static_cast<core::OperationMode>(control);
      break;
    case MainAction::HyperSync:
      OnHyperSync();
      break;
    case MainAction::EndActionBox:
      core::Options().endActionGiven = Checked(IDC_END_ACTION_BOX) ? 1 : 0;
      Enable(IDC_END_ACTION_LIST, core::Options().endActionGiven != 0);
      break;
    case MainAction::LogBox:
      core::Options().logOn = Checked(IDC_LOG_BOX) ? 1 : 0;
      core::Options().logLevel = NumberIn(g_window.tabPages[1], IDC_LOG_LEVEL);
      core::ApplyLogOption(false);
      Enable(IDC_LOG_LEVEL, core::Options().logOn != 0);
      break;
    case MainAction::LogLevel:
      core::Options().logLevel = NumberIn(g_window.tabPages[1], IDC_LOG_LEVEL);
      core::ApplyLogOption(false);
      break;
    case MainAction::SpeedBox:
      SyncSpeedFrom(SpeedSource::Box);
      break;
    case MainAction::SaveSettings:
      core::SaveSettings();
      break;
    case MainAction::Start:
      OnStart();
      break;
    case MainAction::Cancel:
      core::RequestClose();
      break;
    case MainAction::Back:
      ApplyPage(0);
      break;
    case MainAction::Help:
      OpenHelpTopic("");
      break;
    case MainAction::About:
      AboutBox(g_window.instance, g_window.frame);
      break;
    case MainAction::RestorePoints:
      // The lists' choice names the volumes a restore works on.
      ReadSelections();
      if (RestorePointsDialog(g_window.instance, g_window.frame, g_window.variant) != 0) {
        registry::StartRegistryRestoreThread();
      }
      break;
    case MainAction::AddTestBoot:
      // The lists' choice is the entry's target and the menu's owner.
      ReadSelections();
      TestBootDialog(g_window.instance, g_window.frame, g_window.variant);
      break;
    case MainAction::AdvancedBootConfig:
      BootConfigWizard(g_window.instance, g_window.frame);
      break;
    case MainAction::BootFlashDrive:
      FlashDriveDialog(g_window.instance, g_window.frame);
      break;
    case MainAction::DiskManagement:
      BringUpDiskManagement();
      break;
    case MainAction::MakeBootable:
      if (core::CheckMakeBootableTarget()) MakeBootableDialog(g_window.instance, g_window.frame, g_window.variant);
      break;
    case MainAction::MakeBatchFile:
      BatchFileDialog(g_window.instance, g_window.frame, g_window.variant);
      break;
    case MainAction::ScheduleTask:
      ScheduleTask(g_window.instance, g_window.frame);
      break;
    case MainAction::RunDiagnostic:
      DiagnosticDialog(g_window.instance, g_window.frame, g_window.variant);
      break;
    default:
      break;
  }
}

// Messages of the pages go to the frame's handlers; the tab pages forward
// theirs the same way.
INT_PTR CALLBACK PageProcedure(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_HSCROLL:
      if (g_window.speedSyncDepth == 0) SyncSpeedFrom(SpeedSource::Slider);
      return TRUE;
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom == IDC_TABS && header->code == TCN_SELCHANGE) {
        ShowTab(static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
        return TRUE;
      }
      return FALSE;
    }
    case WM_HELP:
      OpenHelpTopic("");
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_window.familyMessage && g_window.familyMessage != 0) {
    // Another program of the family brings the window back.
    if (wParam == IDI_TWYNDOR && (lParam == WM_LBUTTONDOWN || lParam == WM_RBUTTONDOWN)) {
      ShowWindow(window, SW_SHOWNORMAL);
    }
    return 0;
  }
  switch (message) {
    case kShowPageMessage:
      ApplyPage(static_cast<int>(wParam));
      return 0;
    case WM_SYSCOMMAND:
      // The user closing the window: the job flow asks first when a job is
      // busy, then posts WM_CLOSE itself.
      if ((wParam & 0xFFF0) == SC_CLOSE && core::Stages().userClose != nullptr) {
        core::Stages().userClose();
        return 0;
      }
      if ((wParam & 0xFFF0) == SC_MAXIMIZE) {
        return DefWindowProcW(window, message, SC_RESTORE, lParam);
      }
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_NCLBUTTONDBLCLK:
      // The caption's double-click would maximise.
      if (wParam == HTCAPTION) return 0;
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_HELP:
      OpenHelpTopic("");
      return TRUE;
    case WM_CLOSE:
      if (!core::AcceptCloseMessage()) return 0;
      // The window stays until the process ends: the exit steps may still
      // show boxes owned by it.
      ShowWindow(window, SW_HIDE);
      PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      // Windows ending the session: the job flow may refuse while a job is
      // busy; letting it end closes the run as the console does.
      if (core::Stages().queryEndSession == nullptr) return TRUE;
      if (!core::Stages().queryEndSession()) return FALSE;
      PostMessageW(window, WM_CLOSE, 0, 0);
      return TRUE;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

HWND CreatePage(int templateId, HWND parent) {
  return CreateDialogParamW(g_window.instance, MAKEINTRESOURCEW(templateId), parent, PageProcedure, 0);
}

int ClientHeight(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect.bottom - rect.top;
}

// The user's ButtonFace colour, read only where it decides the variant.
std::u16string ButtonFaceColour() {
  wchar_t text[64] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Colors", L"ButtonFace", RRF_RT_REG_SZ, nullptr, text,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The main page: the start-up template first; the variant's replaces it.
void CreateMainPage() {
  g_window.mainPage = CreatePage(IDD_MAIN_PAGE_START, g_window.frame);
  g_window.variant = ChooseLayoutVariant(ClientHeight(g_window.mainPage), core::Windows().xpFamily != 0,
                                         core::Windows().xpFamily != 0 ? ButtonFaceColour() : std::u16string());
  if (g_window.variant != 0) {
    DestroyWindow(g_window.mainPage);
    g_window.mainPage = CreatePage(TemplateFor(Page::Main, g_window.variant), g_window.frame);
  }
}

void CreateTabs() {
  HWND tabs = GetDlgItem(g_window.mainPage, IDC_TABS);
  RECT bounds{};
  GetClientRect(tabs, &bounds);
  SendMessageW(tabs, TCM_SETITEMSIZE, 0, MAKELPARAM(TabItemWidth(bounds.right - bounds.left), kTabItemHeight));
  for (int i = 0; i < kTabCount; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(Wide(kTabLabels[i]));
    SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  constexpr Page kTabPages[kTabCount] = {Page::OperationModeTab, Page::AdvancedSettingsTab,
                                         Page::BootUpSettingsTab, Page::CoolToolsTab};
  RECT place{};
  GetWindowRect(GetDlgItem(g_window.mainPage, IDC_TAB_PLACE), &place);
  MapWindowPoints(nullptr, g_window.mainPage, reinterpret_cast<POINT*>(&place), 2);
  for (int i = 0; i < kTabCount; ++i) {
    HWND page = CreatePage(TemplateFor(kTabPages[i], g_window.variant), g_window.mainPage);
    SetWindowPos(page, HWND_TOP, place.left, place.top, place.right - place.left, place.bottom - place.top,
                 SWP_NOACTIVATE);
    g_window.tabPages[i] = page;
  }
}

void FillSettingLists() {
  HWND endAction = Control(IDC_END_ACTION_LIST);
  for (const wchar_t* text : {L" Shutdown (/shutdown)", L" Sleep (/sleep)"}) {
    SendMessageW(endAction, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  SendMessageW(endAction, CB_SETCURSEL, EndActionRow(core::Options().endAction), 0);
  HWND compression = Control(IDC_COMPRESSION_LIST);
  for (const wchar_t* text : {L"using Source attributes (S)", L"using Target attributes (T)",
                              L"uncompress always (U)", L"compress always (C)"}) {
    SendMessageW(compression, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  SendMessageW(compression, CB_SETCURSEL, 0, 0);
  for (HWND slider : {Control(IDC_SPEED_SLIDER_SETTINGS), GetDlgItem(g_window.progressPage, IDC_SPEED_SLIDER_PROGRESS)}) {
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
    SendMessageW(slider, TBM_SETLINESIZE, 0, 1);
  }
  if (core::Windows().atLeast523791 != 0) {
    SetDlgItemTextW(g_window.tabPages[2], IDC_BOOT_BCD_TEXT,
                    L"Modify the \\Boot\\BCD file in the Source volume (to test the target).");
  }
}

// The frame around the main page, at its saved place (start-up moves it).
void FitFrameToPage() {
  RECT page{};
  GetWindowRect(g_window.mainPage, &page);
  RECT frame = {0, 0, page.right - page.left, page.bottom - page.top};
  AdjustWindowRectEx(&frame, WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CAPTION, FALSE, 0);
  SetWindowPos(g_window.frame, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring ProgramTitle() {
  // The title a second copy looks for: the program title in the ANSI code
  // page, widened as start-up widens it for FindWindow.
  const std::string& titleA = core::Process().programTitle;
  std::wstring title(titleA.size() + 1, L'\0');
  const int length =
      MultiByteToWideChar(CP_ACP, 0, titleA.c_str(), -1, title.data(), static_cast<int>(title.size()));
  title.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  return title;
}

// Hidden; 0 when the class or the window cannot be made.
os::Hwnd CreateMainWindow() {
  TW_TRACE(236);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                     ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = FrameProcedure;
  windowClass.hInstance = g_window.instance;
  windowClass.hIcon = LoadIconW(g_window.instance, MAKEINTRESOURCEW(IDI_TWYNDOR));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = Wide(core::kMainWindowClass);
  if (RegisterClassExW(&windowClass) == 0) return 0;
  g_window.familyMessage = RegisterWindowMessageW(L"TWYNDOR_MSGVAL");

  const std::wstring title = ProgramTitle();
  g_window.frame = CreateWindowExW(0, windowClass.lpszClassName, title.c_str(),
                                   WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, g_window.instance, nullptr);
  if (g_window.frame == nullptr) return 0;
  CreateMainPage();
  g_window.progressPage = CreatePage(TemplateFor(Page::Progress, g_window.variant), g_window.frame);
  if (g_window.mainPage == nullptr || g_window.progressPage == nullptr) return 0;
  CreateTabs();
  FillSettingLists();
  ApplySideWording(0, false);
  ApplySideWording(1, false);
  ShowTab(0);
  EnableWindow(GetDlgItem(g_window.mainPage, IDC_START), FALSE);
  SetFocus(GetDlgItem(g_window.mainPage, IDCANCEL_BUTTON));
  FitFrameToPage();
  ShowWindow(g_window.mainPage, SW_SHOW);
  SetDialogOwner(g_window.frame, g_window.variant);
  return FromHwnd(g_window.frame);
}

bool IsMainWindow(os::Hwnd window) {
  return IsWindow(ToHwnd(window)) != FALSE;
}

// From the worker thread: asynchronous, so the worker never waits for the
// interface thread.
void MoveMainWindowTo(int32_t x, int32_t y) {
  SetWindowPos(g_window.frame, nullptr, x, y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
}

void ShowStartPage() {
  PostMessageW(g_window.frame, kShowPageMessage, 0, 0);
}

void PostClose() {
  PostMessageW(g_window.frame, WM_CLOSE, 0, 0);
}

void EnableStart() {
  const TabView view = SelectTab(g_window.currentTab, core::Process().startDisabled != 0);
  EnableWindow(GetDlgItem(g_window.mainPage, IDC_START), view.startEnabled ? TRUE : FALSE);
}

// Left and top for the saved Position; false without a window. A minimised
// window's rectangle lies far off screen: its restored place is kept instead.
bool MainWindowOrigin(int32_t& left, int32_t& top) {
  RECT rect;
  if (g_window.frame == nullptr || !GetWindowRect(g_window.frame, &rect)) return false;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (IsIconic(g_window.frame) && GetWindowPlacement(g_window.frame, &placement)) {
    rect = placement.rcNormalPosition;
  }
  left = rect.left;
  top = rect.top;
  return true;
}

// Until WM_QUIT; an error of GetMessage (-1) ends it too rather than spin.
void MessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    HWND page = g_window.progressShown ? g_window.progressPage : g_window.mainPage;
    if (page != nullptr && IsDialogMessageW(page, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

void InstallMainWindow(void* instance) {
  g_window.instance = static_cast<HINSTANCE>(instance);
  core::MainWindowHooks hooks;
  hooks.create = CreateMainWindow;
  hooks.isWindow = IsMainWindow;
  hooks.moveTo = MoveMainWindowTo;
  hooks.showStartPage = ShowStartPage;
  hooks.messageLoop = MessageLoop;
  hooks.postClose = PostClose;
  hooks.setControlsFromOptions = SetControlsFromOptions;
  hooks.enableStart = EnableStart;
  core::SetMainWindowHooks(hooks);
  InstallScanNotice();
  core::SetWindowOriginReader(MainWindowOrigin);

  volumes::JobVolumeHooks& lists = volumes::Hooks();
  lists.readDialogSettings = ReadControlsIntoOptions;
  lists.readSelections = ReadSelections;
  lists.showFolderWording = ApplySideWording;
  lists.addListText = AddFolderEntry;
  lists.removeListText = RemoveListText;
  lists.showDefaultChoice = ShowDefaultChoice;

  core::JobFlowSeams seams = core::FlowSeams();
  seams.showPage = ShowPage;
  seams.showVolumeCaptions = ShowVolumeCaptions;
  seams.countdownDialog = CountdownDialog;
  core::SetJobFlowSeams(seams);
}

}  // namespace tw::ui

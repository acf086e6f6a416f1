// What the main window decides without touching a window: the layout
// variant, the template of each page, the tab pages, the progress page's
// pictures, the wording of a side in folder or volume mode, the speed
// controls and the control map. The Win32 code reads its controls into
// these records and applies the answers, so the host tests check the
// decisions themselves.
#pragma once
#include <cstdint>
#include <string>

namespace tw::ui {

// Variant bits: 4 compact (client area lower than 561 pixels), 2 dark
// face, 1 the later-Windows look.
inline constexpr uint32_t kVariantCompact = 4;
inline constexpr uint32_t kVariantDarkFace = 2;
inline constexpr uint32_t kVariantLater = 1;
inline constexpr int kCompactBelowHeight = 561;
inline constexpr int kDarkFaceBelowSum = 680;

// clientHeight: of the main page as first created; buttonFace: the user's
// "Control Panel\Colors" ButtonFace value ("%d %d %d"), read only on the
// XP family.
uint32_t ChooseLayoutVariant(int clientHeight, bool xpFamily, const std::u16string& buttonFace);

// Width of each of the four tab items: 180 pixels, narrower only where the
// tab control is too narrow for four of them (the compact variant on a
// screen of few dots per inch), so that no item hides behind the arrows.
inline constexpr int kTabItemWidth = 180;
inline constexpr int kTabItemHeight = 20;
int TabItemWidth(int tabControlWidth);

enum class Page {
  Main,
  Progress,
  OperationModeTab,
  AdvancedSettingsTab,
  BootUpSettingsTab,
  CoolToolsTab,
  About,
  MakeBootable,
  AddTestBootNtLoader,
  AddTestBootBootManager,
  MakeBatchFile,
  RestorePoints,
  Countdown,
  TimedNotice,
  Diagnostic,
  ScanNotice,
};
// The dialog template of a page for the chosen variant.
int TemplateFor(Page page, uint32_t variant);

// The four tabs in their order.
inline constexpr int kTabCount = 4;
extern const char16_t* const kTabLabels[kTabCount];
struct TabView {
  int shownPage = 0;      // the one tab page shown and enabled
  int pictureBitmap = 0;  // bitmap of picture control 2607
  bool startEnabled = false;
};
TabView SelectTab(int index, bool startDisabled);

// Picture control of a progress-page state 0..9; 0 outside the table.
int ProgressPicture(int state);

// The main page's texts and enables of one side.
struct SideWording {
  int captionControl = 0;        // 3375 source, 3376 target
  const char16_t* caption = nullptr;
  int pictureControl = 0;        // 3365 source, 3501 target
  int pictureBitmap = 0;
  // Source only: the two mode texts and whether the three modes that only
  // volumes have are enabled.
  const char16_t* fullText = nullptr;
  const char16_t* incrementalText = nullptr;
  bool volumeModesEnabled = true;
};
SideWording WordingFor(int side, bool folder);
// A list text whose second character is "[" is a folder entry.
bool IsFolderListText(const std::u16string& text);

// The two sliders and two /ni boxes, kept equal.
struct SpeedControls {
  int settingsSlider = 0;
  int progressSlider = 0;
  int settingsBox = 0;
  int progressBox = 0;
};
enum class SpeedSource { Slider, Box };
// Takes the value from the progress page's control while a job has
// started, else from the settings page's, and sets the others. Returns the
// new idle level, or -1 when it did not change.
int SyncSpeed(SpeedControls& controls, SpeedSource from, bool jobStarted, int idleLevel);
// Setting the controls makes them notify again; while a sync holds the
// guard, those notifications are ignored.
class SpeedSyncGuard {
 public:
  explicit SpeedSyncGuard(int& depth) : depth_(depth) { ++depth_; }
  ~SpeedSyncGuard() { --depth_; }
  SpeedSyncGuard(const SpeedSyncGuard&) = delete;
  SpeedSyncGuard& operator=(const SpeedSyncGuard&) = delete;
  bool Outermost() const { return depth_ == 1; }

 private:
  int& depth_;
};

// What a control of the main window starts.
enum class MainAction {
  None,
  SourceSelected,
  TargetSelected,
  BrowseSourceFolder,
  BrowseTargetFolder,
  OperationMode,
  HyperSync,
  EndActionBox,
  LogBox,
  LogLevel,
  SpeedBox,
  SpeedSlider,
  SaveSettings,
  Start,
  Cancel,
  Back,
  DiskManagement,
  Help,
  About,
  MakeBootable,
  AddTestBoot,
  BootFlashDrive,
  AdvancedBootConfig,
  MakeBatchFile,
  ScheduleTask,
  RestorePoints,
  RunDiagnostic,
};
// notification: the WM_COMMAND code (CBN_SELCHANGE 1, EN_CHANGE 0x300,
// BN_CLICKED 0) or, for the sliders, any WM_HSCROLL (-1).
MainAction ActionFor(int control, int notification);

}  // namespace tw::ui

/*
 * Turns plain values such as sizes, page numbers, control ids and notification codes into the main
 * window's decisions, without calling a window function. ChooseLayoutVariant yields the variant
 * bits that TemplateFor later needs to pick a template. The other functions map their arguments to
 * a record, an id or an action, and SyncSpeed also updates the record it is given. Nothing is kept
 * between calls, so the caller holds the variant and the speed values.
 */
#include "ui/window_logic.h"

#include <algorithm>

#include <cstdlib>
#include <string>

#include "core/trace.h"
#include "resources/resource_ids.h"

namespace tw::ui {

namespace {

// Sum of the three numbers of a "%d %d %d" colour; -1 when unreadable.
int ColourSum(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  const char* at = narrow.c_str();
  int sum = 0;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    const long value = std::strtol(at, &end, 10);
    if (end == at) return -1;
    sum += static_cast<int>(value);
    at = end;
  }
  return sum;
}

struct TemplatePair {
  int compact;
  int normal;
};

// The switch has no default; a value outside the enumeration falls through to {0, 0}, which
// TemplateFor passes on as template 0.
TemplatePair PairFor(Page page, uint32_t variant) {
  const bool dark = (variant & kVariantDarkFace) != 0;
  switch (page) {
    case Page::Main: return {IDD_MAIN_PAGE_COMPACT, IDD_MAIN_PAGE_NORMAL};
    case Page::Progress: return {IDD_PROGRESS_COMPACT, IDD_PROGRESS_NORMAL};
    // The two settings tabs have one template per face, whatever the size.
    case Page::OperationModeTab: {
      const int id = dark ? IDD_OPERATION_MODE_DARK : IDD_OPERATION_MODE;
      return {id, id};
    }
    case Page::AdvancedSettingsTab: {
      const int id = dark ? IDD_ADVANCED_SETTINGS_DARK : IDD_ADVANCED_SETTINGS;
      return {id, id};
    }
    case Page::BootUpSettingsTab: return {IDD_BOOT_UP_SETTINGS_COMPACT, IDD_BOOT_UP_SETTINGS_NORMAL};
    case Page::CoolToolsTab: return {IDD_COOL_TOOLS_COMPACT, IDD_COOL_TOOLS_NORMAL};
    case Page::About: return {IDD_ABOUT_COMPACT, IDD_ABOUT_NORMAL};
    case Page::MakeBootable: return {IDD_MAKE_BOOTABLE_COMPACT, IDD_MAKE_BOOTABLE_NORMAL};
    case Page::AddTestBootNtLoader: return {IDD_TEST_BOOT_NTLDR_COMPACT, IDD_TEST_BOOT_NTLDR_NORMAL};
    case Page::AddTestBootBootManager:
      return {IDD_TEST_BOOT_BOOTMGR_COMPACT, IDD_TEST_BOOT_BOOTMGR_NORMAL};
    case Page::MakeBatchFile: return {IDD_BATCH_FILE_COMPACT, IDD_BATCH_FILE_NORMAL};
    case Page::RestorePoints: return {IDD_RESTORE_POINTS_COMPACT, IDD_RESTORE_POINTS_NORMAL};
    case Page::Countdown: return {IDD_COUNTDOWN_COMPACT, IDD_COUNTDOWN_NORMAL};
    case Page::TimedNotice: return {IDD_TIMED_NOTICE_COMPACT, IDD_TIMED_NOTICE_NORMAL};
    case Page::Diagnostic: return {IDD_DIAGNOSTIC_COMPACT, IDD_DIAGNOSTIC_NORMAL};
    case Page::ScanNotice: return {IDD_SCAN_NOTICE_COMPACT, IDD_SCAN_NOTICE_NORMAL};
  }
  return {0, 0};
}

// Indexed by the state, so the order matters. States 0 and 1 share one picture.
constexpr int kProgressPictures[10] = {
    IDC_PICTURE_TAB,      IDC_PICTURE_TAB,      IDC_PICTURE_STATE_2, IDC_PICTURE_STATE_3,
    IDC_PICTURE_STATE_4,  IDC_PICTURE_COMPLETE, IDC_PICTURE_FIRST_BOOT, IDC_PICTURE_ERROR,
    IDC_PICTURE_STATE_8,  IDC_PICTURE_RUNNING,
};

// In the order of kTabLabels; the last two tabs share one bitmap.
constexpr int kTabBitmaps[kTabCount] = {IDB_OPERATION_MODE, IDB_ADVANCED_SETTINGS, IDB_TOOLS_TAB,
                                        IDB_TOOLS_TAB};

}  // namespace

const char16_t* const kTabLabels[kTabCount] = {
    u"    Operation Mode    ",
    u"    Advanced Settings    ",
    u"    Boot Up Settings    ",
    u"    Cool Tools    ",
};

int TabItemWidth(int tabControlWidth) {
  // The control draws its items from a small inset and needs a few pixels
  // to the right of the last one before it shows its scroll arrows.
  constexpr int kInsets = 8;
  // A control 728 pixels wide gives (728 - 8) / 4 = 180, the full width; one of 500 gives 123. The
  // lower bound of 1 keeps a tiny or zero width from producing a negative item.
  return std::clamp((tabControlWidth - kInsets) / 4, 1, kTabItemWidth);
}

// A client height of 560 on a later Windows gives 4 + 1 + 2 = 7, while 561 is no longer compact.
// Outside the XP family the dark face is always set and buttonFace is not read.
uint32_t ChooseLayoutVariant(int clientHeight, bool xpFamily, const std::u16string& buttonFace) {
  uint32_t variant = clientHeight < kCompactBelowHeight ? kVariantCompact : 0;
  if (!xpFamily) return variant | kVariantLater | kVariantDarkFace;
  const int sum = ColourSum(buttonFace);
  // The -1 of an unreadable colour is below the threshold too, so it is excluded first and leaves
  // the light face.
  if (sum >= 0 && sum < kDarkFaceBelowSum) variant |= kVariantDarkFace;
  return variant;
}

int TemplateFor(Page page, uint32_t variant) {
  const TemplatePair pair = PairFor(page, variant);
  return (variant & kVariantCompact) != 0 ? pair.compact : pair.normal;
}

TabView SelectTab(int index, bool startDisabled) {
  TabView view;
  // An index out of range, such as the -1 of a tab control without a selection, shows the first
  // tab.
  if (index < 0 || index >= kTabCount) index = 0;
  view.shownPage = index;
  view.pictureBitmap = kTabBitmaps[index];
  // Only the first two tabs, Operation Mode and Advanced Settings, let a job start.
  view.startEnabled = index < 2 && !startDisabled;
  return view;
}

int ProgressPicture(int state) {
  if (state < 0 || state > 9) return 0;
  return kProgressPictures[state];
}

// The mode texts stay null for the target, and its volumeModesEnabled keeps the default true, so a
// caller must take those three fields from side 0 only. Every side other than 0 counts as the
// target.
SideWording WordingFor(int side, bool folder) {
  SideWording w;
  if (side == 0) {
    w.captionControl = IDC_SOURCE_CAPTION;
    w.pictureControl = IDC_SOURCE_PICTURE;
    w.caption = folder ? u"Source Folder : " : u"Source Volume : ";
    w.pictureBitmap = folder ? IDB_SOURCE_FOLDER : IDB_VOLUME;
    w.fullText = folder
        ? u"Back up the entire folder by copying all the files from scratch.     ( /backup1 )"
        : u"Back up the entire volume by copying all the files from scratch.  ( /backup1 )";
    w.incrementalText = folder
        ? u"Back up the entire folder by copying incrementally.                        ( /backup2 )"
        : u"Back up the entire volume by copying incrementally.                     ( /backup2 )";
    w.volumeModesEnabled = !folder;
  } else {
    w.captionControl = IDC_TARGET_CAPTION;
    w.pictureControl = IDC_TARGET_PICTURE;
    w.caption = folder ? u"Target Folder : " : u"Target Volume : ";
    w.pictureBitmap = folder ? IDB_TARGET_FOLDER : IDB_VOLUME;
  }
  return w;
}

bool IsFolderListText(const std::u16string& text) {
  return text.size() > 1 && text[1] == u'[';
}

// Works on the record alone; the caller writes the values back to the controls and applies a
// result other than -1. With idle level 3, a slider moved to 5 sets all four fields to 5 and
// returns 5.
int SyncSpeed(SpeedControls& c, SpeedSource from, bool jobStarted, int idleLevel) {
  TW_TRACE(243);
  if (from == SpeedSource::Slider) {
    const int value = jobStarted ? c.progressSlider : c.settingsSlider;
    c.settingsSlider = c.progressSlider = value;
    c.settingsBox = c.progressBox = value;
    // The fields are made equal even when the level is unchanged, so a control that had drifted is
    // still corrected.
    return value != idleLevel ? value : -1;
  }
  const int value = jobStarted ? c.progressBox : c.settingsBox;
  c.settingsBox = c.progressBox = value;
  // An unchanged level returns before the sliders are touched; only the boxes have been made equal
  // by then.
  if (value == idleLevel) return -1;
  c.settingsSlider = c.progressSlider = value;
  return value;
}

// Decides in two steps: first the controls that report something other than a click, then the
// buttons and pictures. A control of the first group returns there whatever its notification, so
// for example a focus change of a list never reaches the click table.
MainAction ActionFor(int control, int notification) {
  constexpr int kSelectionChange = 1;  // CBN_SELCHANGE
  constexpr int kEditChange = 0x300;   // EN_CHANGE
  constexpr int kClicked = 0;          // BN_CLICKED
  constexpr int kScroll = -1;
  switch (control) {
    case IDC_SOURCE_LIST: return notification == kSelectionChange ? MainAction::SourceSelected : MainAction::None;
    case IDC_TARGET_LIST: return notification == kSelectionChange ? MainAction::TargetSelected : MainAction::None;
    case IDC_LOG_LEVEL: return notification == kEditChange ? MainAction::LogLevel : MainAction::None;
    case IDC_SPEED_BOX: return notification == kEditChange ? MainAction::SpeedBox : MainAction::None;
    case IDC_SPEED_SLIDER_SETTINGS:
    case IDC_SPEED_SLIDER_PROGRESS: return notification == kScroll ? MainAction::SpeedSlider : MainAction::None;
    default: break;
  }
  // Past this point only clicks count. Without this test, other notifications of the same buttons
  // would start their actions too.
  if (notification != kClicked) return MainAction::None;
  switch (control) {
    case IDC_SOURCE_PICTURE: return MainAction::BrowseSourceFolder;
    case IDC_TARGET_PICTURE: return MainAction::BrowseTargetFolder;
    case IDC_MODE_FULL:
    case IDC_MODE_INCREMENTAL:
    case IDC_MODE_KEY_FOLDERS:
    case IDC_MODE_WINDOWS_FOLDER:
    case IDC_MODE_REGISTRY_ONLY: return MainAction::OperationMode;
    case IDC_HYPERSYNC: return MainAction::HyperSync;
    case IDC_END_ACTION_BOX: return MainAction::EndActionBox;
    case IDC_LOG_BOX: return MainAction::LogBox;
    case IDC_SAVE_SETTINGS: return MainAction::SaveSettings;
    case IDC_START: return MainAction::Start;
    case IDCANCEL_BUTTON: return MainAction::Cancel;
    case IDC_BACK: return MainAction::Back;
    case IDC_START_PICTURE_LATER:
    case IDC_START_PICTURE_EARLIER: return MainAction::DiskManagement;
    case IDC_HELP_BUTTON: return MainAction::Help;
    case IDC_ABOUT: return MainAction::About;
    case IDC_MAKE_BOOTABLE: return MainAction::MakeBootable;
    case IDC_ADD_TEST_BOOT: return MainAction::AddTestBoot;
    case IDC_BOOT_FLASH_DRIVE: return MainAction::BootFlashDrive;
    case IDC_ADV_BOOT_CONFIG:
    case IDC_ADV_BOOT_CONFIG_TWIN: return MainAction::AdvancedBootConfig;
    case IDC_MAKE_BATCH_FILE: return MainAction::MakeBatchFile;
    case IDC_SCHEDULE_TASK: return MainAction::ScheduleTask;
    case IDC_RESTORE_POINTS: return MainAction::RestorePoints;
    case IDC_RUN_DIAGNOSTIC: return MainAction::RunDiagnostic;
    default: return MainAction::None;
  }
}

}  // namespace tw::ui

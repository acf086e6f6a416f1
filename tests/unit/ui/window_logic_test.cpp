#include "ui/window_logic.h"

#include <gtest/gtest.h>

#include "resources/resource_ids.h"

namespace tw::ui {
namespace {

TEST(LayoutVariant, CompactBelow561PixelsAndTheDarkFaceOnlyWhereTheFamilyReadsIt) {
  struct Case {
    int height;
    bool xp;
    const char16_t* face;
    uint32_t variant;
  } cases[] = {
      {600, false, u"", kVariantLater | kVariantDarkFace},
      {560, false, u"", kVariantCompact | kVariantLater | kVariantDarkFace},
      {561, true, u"236 233 216", 0},                 // 685: the light face
      {561, true, u"212 208 200", kVariantDarkFace},  // 620
      {400, true, u"226 226 227", kVariantCompact | kVariantDarkFace},  // 679
      {400, true, u"227 226 227", kVariantCompact},                     // 680
      {600, true, u"garbage", 0},
      {600, true, u"10 20", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLayoutVariant(c.height, c.xp, c.face), c.variant) << c.height << " " << c.xp;
  }
}

TEST(LayoutVariant, FourTabItemsFitTheirControl) {
  EXPECT_EQ(TabItemWidth(800), kTabItemWidth);
  EXPECT_EQ(TabItemWidth(728), kTabItemWidth);
  EXPECT_EQ(TabItemWidth(600), 148);
  EXPECT_LE(4 * TabItemWidth(431) + 8, 431);
}

TEST(LayoutVariant, TemplatesFollowTheCompactBitAndTheSettingsTabsTheFace) {
  EXPECT_EQ(TemplateFor(Page::Progress, kVariantCompact), 3101);
  EXPECT_EQ(TemplateFor(Page::Progress, 0), 3091);
  EXPECT_EQ(TemplateFor(Page::BootUpSettingsTab, kVariantCompact), 3222);
  EXPECT_EQ(TemplateFor(Page::CoolToolsTab, kVariantLater), 3238);
  EXPECT_EQ(TemplateFor(Page::Countdown, kVariantCompact | kVariantDarkFace), 3002);
  EXPECT_EQ(TemplateFor(Page::TimedNotice, 0), 3252);
  EXPECT_EQ(TemplateFor(Page::AddTestBootBootManager, 0), 3277);
  EXPECT_EQ(TemplateFor(Page::OperationModeTab, kVariantCompact), 3268);
  EXPECT_EQ(TemplateFor(Page::OperationModeTab, kVariantCompact | kVariantDarkFace), 3269);
  EXPECT_EQ(TemplateFor(Page::AdvancedSettingsTab, kVariantDarkFace), 3271);
}

TEST(Tabs, StartOnlyOnTheFirstTwoAndNeverWhenStartIsDisabled) {
  const int bitmaps[] = {1231, 1241, 3245, 3245};
  for (int tab = 0; tab < kTabCount; ++tab) {
    const TabView view = SelectTab(tab, false);
    EXPECT_EQ(view.shownPage, tab);
    EXPECT_EQ(view.pictureBitmap, bitmaps[tab]);
    EXPECT_EQ(view.startEnabled, tab < 2) << tab;
    EXPECT_FALSE(SelectTab(tab, true).startEnabled);
  }
  EXPECT_EQ(SelectTab(7, false).shownPage, 0);
}

TEST(ProgressPage, EachStateShowsItsPicture) {
  const int pictures[] = {2607, 2607, 2608, 2610, 2612, 2604, 2602, 2601, 2606, 2603};
  for (int state = 0; state <= 9; ++state) EXPECT_EQ(ProgressPicture(state), pictures[state]) << state;
  EXPECT_EQ(ProgressPicture(10), 0);
  EXPECT_EQ(ProgressPicture(-1), 0);
}

TEST(SideWording, AFolderSourceDisablesTheVolumeOnlyModesAndChangesTheTwoModeTexts) {
  const SideWording folder = WordingFor(0, true);
  EXPECT_EQ(std::u16string(folder.caption), u"Source Folder : ");
  EXPECT_EQ(folder.pictureBitmap, 3239);
  EXPECT_FALSE(folder.volumeModesEnabled);
  EXPECT_EQ(std::u16string(folder.incrementalText),
            u"Back up the entire folder by copying incrementally.                        ( /backup2 )");
  const SideWording volume = WordingFor(0, false);
  EXPECT_TRUE(volume.volumeModesEnabled);
  EXPECT_EQ(volume.pictureBitmap, 3243);
  EXPECT_EQ(std::u16string(volume.fullText),
            u"Back up the entire volume by copying all the files from scratch.  ( /backup1 )");
  const SideWording target = WordingFor(1, true);
  EXPECT_EQ(target.captionControl, 3376);
  EXPECT_EQ(std::u16string(target.caption), u"Target Folder : ");
  EXPECT_EQ(target.pictureBitmap, 3241);
  EXPECT_EQ(std::u16string(WordingFor(1, false).caption), u"Target Volume : ");

  EXPECT_TRUE(IsFolderListText(u" [FOLDER] C:\\data\\"));
  EXPECT_FALSE(IsFolderListText(u"C:  System  [NTFS]"));
  EXPECT_FALSE(IsFolderListText(u""));
}

TEST(SpeedControls, OneSliderMovesTheOtherAndBothBoxes) {
  SpeedControls c{7, 0, 0, 0};
  EXPECT_EQ(SyncSpeed(c, SpeedSource::Slider, false, 0), 7);
  EXPECT_EQ(c.progressSlider, 7);
  EXPECT_EQ(c.settingsBox, 7);
  EXPECT_EQ(c.progressBox, 7);
  // During a job the progress page's slider is the one the user moves.
  c.progressSlider = 3;
  EXPECT_EQ(SyncSpeed(c, SpeedSource::Slider, true, 7), 3);
  EXPECT_EQ(c.settingsSlider, 3);
  // The same value again changes nothing.
  EXPECT_EQ(SyncSpeed(c, SpeedSource::Slider, true, 3), -1);
}

TEST(SpeedControls, ABoxSetsTheSlidersOnlyWhenTheLevelChanges) {
  SpeedControls c{2, 2, 40, 2};
  EXPECT_EQ(SyncSpeed(c, SpeedSource::Box, false, 2), 40);
  EXPECT_EQ(c.progressBox, 40);
  EXPECT_EQ(c.settingsSlider, 40);
  SpeedControls same{5, 5, 2, 9};
  EXPECT_EQ(SyncSpeed(same, SpeedSource::Box, false, 2), -1);
  EXPECT_EQ(same.progressBox, 2);
  EXPECT_EQ(same.settingsSlider, 5);  // untouched
}

TEST(SpeedControls, TheGuardMarksOnlyTheOutermostSync) {
  int depth = 0;
  SpeedSyncGuard outer(depth);
  EXPECT_TRUE(outer.Outermost());
  {
    SpeedSyncGuard inner(depth);
    EXPECT_FALSE(inner.Outermost());
  }
  EXPECT_EQ(depth, 1);
}

TEST(ControlMap, EveryControlStartsWhatTheMapSays) {
  struct Case {
    int control;
    int notification;
    MainAction action;
  } cases[] = {
      {2305, 1, MainAction::SourceSelected},   {2305, 0, MainAction::None},
      {2306, 1, MainAction::TargetSelected},   {3365, 0, MainAction::BrowseSourceFolder},
      {3501, 0, MainAction::BrowseTargetFolder}, {2801, 0, MainAction::OperationMode},
      {3503, 0, MainAction::OperationMode},    {3331, 0, MainAction::HyperSync},
      {2247, 0, MainAction::EndActionBox},     {2248, 0, MainAction::LogBox},
      {3336, 0x300, MainAction::LogLevel},     {3336, 0, MainAction::None},
      {2304, 0x300, MainAction::SpeedBox},     {2902, -1, MainAction::SpeedSlider},
      {2903, -1, MainAction::SpeedSlider},     {3371, 0, MainAction::SaveSettings},
      {2012, 0, MainAction::Start},            {2, 0, MainAction::Cancel},
      {2011, 0, MainAction::Back},             {2005, 0, MainAction::DiskManagement},
      {2006, 0, MainAction::DiskManagement},   {2009, 0, MainAction::Help},
      {3333, 0, MainAction::About},            {2025, 0, MainAction::MakeBootable},
      {2042, 0, MainAction::AddTestBoot},      {6083, 0, MainAction::BootFlashDrive},
      {6084, 0, MainAction::AdvancedBootConfig}, {6067, 0, MainAction::AdvancedBootConfig},
      {2018, 0, MainAction::MakeBatchFile},    {6082, 0, MainAction::ScheduleTask},
      {3342, 0, MainAction::RestorePoints},    {6085, 0, MainAction::RunDiagnostic},
      {1234, 0, MainAction::None},
  };
  for (const Case& c : cases) EXPECT_EQ(ActionFor(c.control, c.notification), c.action) << c.control;
}

}  // namespace
}  // namespace tw::ui

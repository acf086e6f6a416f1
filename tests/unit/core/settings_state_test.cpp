// Start-up settings and their write-back, through the simulated machine's
// registry; what lands in the SOFTWARE hive is read back with hivexget.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/settings.h"
#include "core/settings_state.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "registry/hive_model.h"

namespace tw::core {
namespace {

// Names the hive twice over: where the builder places it, and which host file FromHiveFile reads
// back.
constexpr char16_t kSoftwareHive[] = u"C:\\Windows\\System32\\config\\SOFTWARE";

// Keeps each box and answers OK. The strings are built straight from the pointers, so text and
// caption must not be null.
class BoxRecorder : public os::Ui {
 public:
  int MessageBox(os::Hwnd, const char16_t* text, const char16_t* caption, uint32_t type) override {
    boxes.push_back({caption, text, type});
    return os::IDOK;
  }
  int ShowWindow(os::Hwnd, int) override { return 0; }
  uint32_t MessageBeep(uint32_t) override { return os::ERROR_SUCCESS; }
  struct Box {
    std::u16string caption;
    std::u16string text;
    uint32_t style;
  };
  std::vector<Box> boxes;
};

// Gives each test a machine with an empty SOFTWARE hive and fresh global settings. Values go in
// through Put, LoadSettings or a save function runs, and the outcome is read from the settings
// records, through the registry helpers with Get, or from the hive file itself with FromHiveFile.
class SettingsStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddVolume('C', u"System");
    // The hive has a root key and nothing else, so a value that is found must have been written by
    // the test or the code under test.
    const std::vector<uint8_t> empty = hive::BuildHive(hive::HiveKey{});
    // The builder takes text, so the bytes are viewed as characters without a copy; the vector
    // lives to the end of SetUp.
    builder_.Hive(u"HKLM\\SOFTWARE", kSoftwareHive,
                  std::string_view(reinterpret_cast<const char*>(empty.data()), empty.size()));
    machine_ = builder_.Build();
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    std::string error;
    registry_ = os::host::HostRegistry::Create(*machine_, error);
    // Without a registry the lines below would work on a null pointer, so SetUp ends here with the
    // reason.
    ASSERT_TRUE(registry_) << error;
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), &ui_});
    ResetSettings();
    ResetOptions();
    ResetProcessState();
    // The two readers are global hooks; one left by an earlier test would feed its values into
    // this one.
    SetWindowOriginReader(nullptr);
    SetControlsReader(nullptr);
  }
  void TearDown() override {
    platform_.reset();
    if (HasFailure()) builder_.Keep();
  }

  void Put(const char* value, const char* text) {
    // A failed ASSERT leaves only this helper; the calling test records the failure and carries
    // on.
    ASSERT_EQ(WriteRegStringA(kProgramKeyA, value, text), 0);
  }
  // A failed read gives a marker text, so a missing value cannot pass for an empty one.
  std::string Get(const char* value) {
    std::string text;
    return ReadRegStringA(os::HKEY_LOCAL_MACHINE, kProgramKeyA, value, text, 256) == 0 ? text
                                                                                      : "<none>";
  }
  // A value as an independent reader finds it in the hive file on disk.
  std::string FromHiveFile(const char* value) {
    // The other reader sees only the file on disk, so changes still held by the registry have to
    // be written out first.
    EXPECT_EQ(registry_->FlushAll(), os::ERROR_SUCCESS);
    // The single quotes keep the shell from treating the backslashes and spaces specially. Error
    // output is joined to the result, so a failed lookup shows up in the message of the
    // comparison.
    const std::string command = "hivexget '" + builder_.HostPath(kSoftwareHive).string() +
                                "' 'Halvoss\\Twyndor' '" + value + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "<no hivexget>";
    char line[256] = {};
    // Only the first line of output is taken, at most 255 characters; no output gives an empty
    // string.
    std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostRegistry> registry_;
  std::unique_ptr<os::host::HostSystem> system_;
  BoxRecorder ui_;
  std::optional<os::ScopedPlatform> platform_;
};

TEST_F(SettingsStateTest, StoredPositionIsUsedOnlyInsideTheBounds) {
  struct Case {
    const char* stored;
    int x;
    int y;
  };
  // The bounds belong to the allowed range: x from -2560 to 5120 and y from -1600 to 3200. If one
  // number is outside or missing, both fall back to 10, so "0,3201" does not keep its x of 0.
  const Case cases[] = {
      {"9000,10", 10, 10},      {"-100,-100", -100, -100}, {"-2560,-1600", -2560, -1600},
      {"5120,3200", 5120, 3200}, {"-2561,0", 10, 10},      {"5121,0", 10, 10},
      {"0,-1601", 10, 10},      {"0,3201", 10, 10},        {"7", 10, 10},
      {"", 10, 10},
  };
  for (const Case& c : cases) {
    Put(kPositionValue, c.stored);
    // 333 is neither stored nor the fallback, so a field that LoadSettings left alone would be
    // noticed.
    Settings().positionX = 333;
    Settings().positionY = 333;
    LoadSettings();
    EXPECT_EQ(Settings().positionX, c.x) << c.stored;
    EXPECT_EQ(Settings().positionY, c.y) << c.stored;
  }
}

TEST_F(SettingsStateTest, MissingValuesLeaveTheFieldsAndStatusBecomesZero) {
  Settings().positionX = 40;
  Settings().positionY = 50;
  Settings().status = 1;
  Options().logLevel = 8;
  LoadSettings();
  EXPECT_EQ(Settings().positionX, 40);
  EXPECT_EQ(Settings().positionY, 50);
  // Status is the exception: a missing value sets it to 0, while position and log level keep what
  // they had.
  EXPECT_EQ(Settings().status, 0u);
  EXPECT_EQ(Options().logLevel, 8);
  EXPECT_EQ(Settings().retention.days, 7);

  // Text that is not a number counts as 0, the same as a missing value.
  Put(kStatusValue, "no number");
  Settings().status = 1;
  LoadSettings();
  EXPECT_EQ(Settings().status, 0u);
  Put(kStatusValue, "1");
  LoadSettings();
  EXPECT_EQ(Settings().status, 1u);
}

TEST_F(SettingsStateTest, LogLevelIsReadOnlyWhileLoggingIsOff) {
  Put(kDefaultLogValue, "40");
  LoadSettings();
  EXPECT_EQ(Options().logLevel, 40);
  // With logging already on, the level in use wins and the stored 40 is ignored.
  Options().logOn = 1;
  Options().logLevel = 12;
  LoadSettings();
  EXPECT_EQ(Options().logLevel, 12);
}

TEST_F(SettingsStateTest, ResumedStepReadsNothing) {
  Put(kPositionValue, "200,300");
  Put(kStatusValue, "1");
  Settings().status = 1;
  Options().step = 5;
  LoadSettings();
  // The position is still 10 and not the stored 200, so the registry was not consulted.
  EXPECT_EQ(Settings().positionX, 10);
  EXPECT_EQ(Settings().status, 1u);
}

TEST_F(SettingsStateTest, RestorePointScheduleFieldsAreReadOneByOne) {
  // The first and last fields are numbers and replace their counts. The empty second and the
  // non-numeric third leave weeks at 4 and months at 12.
  Put(kDefaultRestorePointValue, "10,,x,3");
  LoadSettings();
  const RetentionCounts& r = Settings().retention;
  EXPECT_EQ(r.days, 10);
  EXPECT_EQ(r.weeks, 4);
  EXPECT_EQ(r.months, 12);
  EXPECT_EQ(r.years, 3);
}

TEST(RetentionScheduleTest, BadFieldsKeepTheCountOrTakeTheDefault) {
  struct Case {
    const char* text;
    RetentionCounts before;
    RetentionCounts after;
  };
  // A bad or missing field keeps its count unless that count is negative; then the default of 7,
  // 4, 12 or 5 is used. In "-1,5" the days go from -3 to 7, the weeks take 5, the months keep 20
  // and the years go from -3 to 5. Zero is a valid count, spaces around a number are allowed, "2x"
  // is not a number, and a fifth field is ignored.
  const Case cases[] = {
      {"1,2,3,4", {9, 9, 9, 9}, {1, 2, 3, 4}},
      {"10,,x,3", {7, 4, 12, 5}, {10, 4, 12, 3}},
      {"-1,5", {-3, -3, 20, -3}, {7, 5, 20, 5}},
      {"", {-1, 8, -1, 2}, {7, 8, 12, 2}},
      {"0,0,0,0,99", {7, 4, 12, 5}, {0, 0, 0, 0}},
      {" 6 ,2x,3,4", {7, 4, 12, 5}, {6, 4, 3, 4}},
  };
  for (const Case& c : cases) {
    // The parser updates the counts in place, so each row works on a copy.
    RetentionCounts counts = c.before;
    ParseRetentionSchedule(c.text, counts);
    EXPECT_EQ(counts.days, c.after.days) << c.text;
    EXPECT_EQ(counts.weeks, c.after.weeks) << c.text;
    EXPECT_EQ(counts.months, c.after.months) << c.text;
    EXPECT_EQ(counts.years, c.after.years) << c.text;
  }
}

// Reports a window whose left edge is negative, which the stored text must keep with its sign.
bool WindowAt(int32_t& left, int32_t& top) {
  left = -100;
  top = 250;
  return true;
}

TEST_F(SettingsStateTest, WindowStateLandsInTheHive) {
  SetWindowOriginReader(WindowAt);
  // The date is written from the year, month, day and time fields, padded to two digits; the 0 in
  // third place and the final 900 do not appear in the text.
  Settings().runStart = {2026, 3, 0, 7, 9, 5, 4, 900};
  Settings().status = 1;
  SaveWindowState();
  EXPECT_EQ(FromHiveFile(kPositionValue), "-100,250");
  EXPECT_EQ(FromHiveFile(kDateLastUsageValue), "2026-03-07 09:05:04");
  EXPECT_EQ(FromHiveFile(kStatusValue), "1");
  // The position is also updated in memory, not just in the registry.
  EXPECT_EQ(Settings().positionX, -100);

  // Without a window rectangle the position written is 10,10.
  SetWindowOriginReader(nullptr);
  // The value still holds -100,250 from the first save, so finding 10,10 shows that the fallback
  // is really written.
  SaveWindowState();
  EXPECT_EQ(Get(kPositionValue), "10,10");
}

// A global, because the controls reader is a plain function and has no other way to pass on what
// it saw.
bool g_sawSavingFlag = false;
// Runs inside SaveSettings. It notes whether the saving flag is up and changes an option, so
// /hyper in the stored string proves that the controls are read before the string is built.
void ReadControls() {
  g_sawSavingFlag = SavingSettings();
  Options().hyperSync = 1;
}

TEST_F(SettingsStateTest, SaveSettingsStoresTheOptionStringAndSaysSo) {
  SetControlsReader(ReadControls);
  g_sawSavingFlag = false;
  SaveSettings();
  EXPECT_TRUE(g_sawSavingFlag);
  EXPECT_FALSE(SavingSettings());
  std::u16string stored;
  ASSERT_EQ(ReadRegStringW(os::HKEY_LOCAL_MACHINE, kProgramKeyW, kDefaultSettingsValue, stored,
                           kSettingsChars),
            0);
  // The option set by the reader is still in force, so building the string again must give the
  // stored text.
  EXPECT_EQ(stored, BuildSettingsString());
  EXPECT_NE(stored.find(u"/hyper"), std::u16string::npos);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, kSaveSettingsTitle);
  EXPECT_EQ(ui_.boxes[0].text, kSaveSettingsText);
  EXPECT_TRUE(ui_.boxes[0].style & os::MB_ICONINFORMATION);
}

}  // namespace
}  // namespace tw::core

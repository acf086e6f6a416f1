// The option parser, the option-string builder and their messages, on a
// simulated machine (its code page, registry and console boxes).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/settings.h"
#include "platform/host/host_system.h"
#include "platform/host/host_ui.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "options_fixture.h"

namespace tw::core {
namespace {

using os::host::HostSystem;
using os::host::HostUi;
using testing::MapRegistry;
using testing::PathOnlyFiles;

// Runs the option code against a simulated machine with an in-memory registry and a Ui that
// records message boxes and beeps. Tests feed text straight to ParseOptionString, or store saved
// settings and a command line and run the two ParseOptions passes, settings first. Results land in
// the global Options, Selection and Process state, which SetUp clears and loops over rows clear
// again. Recorded boxes last for the whole test, so their count covers each parse made so far.
// Later tests turn the state back into a settings string and check the log level and absolute
// paths.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = builder_.Build();
    system_ = std::make_unique<HostSystem>(*machine_);
    ui_ = std::make_unique<HostUi>("", "");
    platform_ = std::make_unique<os::ScopedPlatform>(
        os::Platform{&files_, &registry_, system_.get(), ui_.get()});
    HostSystem::ClearProcessArguments();
    ResetOptions();
    ResetSelection();
    ResetProcessState();
    // The title is part of the box texts, so the tests that compare a whole box depend on this
    // exact string.
    Process().programTitle = "TWYNDOR 64 test";
  }

  // Every registry helper closes the key it opened.
  void TearDown() override { EXPECT_EQ(0u, registry_.OpenKeys()); }

  // The line has to begin with a program name, as on Windows, because the command-line pass skips
  // the first word.
  void SetCommandLine(const std::u16string& line) {
    machine_->MutableDescription().commandLine = line;
  }
  // An ASSERT in a helper leaves only the helper. If the write failed, the test would go on,
  // already marked as failed.
  void SaveSettings(const std::u16string& text) {
    ASSERT_EQ(0, WriteRegStringW(os::HKEY_LOCAL_MACHINE, kProgramKeyW, kDefaultSettingsValue,
                                 text));
  }
  std::vector<HostUi::Box> Boxes() const { return ui_->Boxes(); }
  // Reads the log level that the option code stores in the registry by itself, as text and apart
  // from the settings string.
  std::u16string SavedLogValue() {
    std::u16string text;
    ReadRegStringW(os::HKEY_LOCAL_MACHINE, kProgramKeyW, u"DefaultLogValue", text, 64);
    return text;
  }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<HostSystem> system_;
  MapRegistry registry_;
  std::unique_ptr<HostUi> ui_;
  PathOnlyFiles files_;
  // Declared last so that it is destroyed first, while the files, registry, system and Ui it was
  // given still exist.
  std::unique_ptr<os::ScopedPlatform> platform_;
};

// --- the switch table ------------------------------------------------------

struct FlagRow {
  const char16_t* token;
  // A pointer to member lets one table cover many fields. It fits only the int32_t ones; other
  // types are tested separately below.
  int32_t JobOptions::*field;
  // Chosen to differ from the value after, so a switch that does nothing fails its row.
  int32_t before;
  int32_t after;
};

TEST_F(OptionsTest, EverySwitchRowSetsItsField) {
  // Several switches do not store what their spelling suggests. /sys and /pchk clear their field
  // while /sys0 and /pchk0 set it, and /hide0, /hide1 and /hide2 give 1, 6 and 0. A switch that
  // writes two fields, such as /diag or /sleep, has a row for either field.
  const FlagRow rows[] = {
      {u"/uninst", &JobOptions::uninstall, 0, 1},
      {u"/UNINSTALL", &JobOptions::uninstall, 0, 1},
      {u"/karc", &JobOptions::keepArchive, 0, 3},
      {u"/start", &JobOptions::startNow, 0, 1},
      {u"/Start0", &JobOptions::startNow, 1, 0},
      {u"/debug", &JobOptions::debugFile, 0, 1},
      {u"/debug0", &JobOptions::debugFile, 1, 0},
      {u"/diag", &JobOptions::diagMode, 0, 1},
      {u"/diag", &JobOptions::allowSecondInstance, 0, 1},
      {u"/diag0", &JobOptions::diagMode, 3, 0},
      {u"/diag0", &JobOptions::allowSecondInstance, 1, 0},
      {u"/onestep", &JobOptions::oneStep, 0, 1},
      {u"/vekuto", &JobOptions::registryTrace, 0, 1},
      {u"/kx", &JobOptions::copyExclusion, 0, 1},
      {u"/hypersync", &JobOptions::hyperSync, 0, 1},
      {u"/hyper", &JobOptions::hyperSync, 0, 1},
      {u"/HY", &JobOptions::hyperSync, 0, 1},
      {u"/hypersync0", &JobOptions::hyperSync, 1, 0},
      {u"/hyper0", &JobOptions::hyperSync, 1, 0},
      {u"/hy0", &JobOptions::hyperSync, 1, 0},
      {u"/hytst", &JobOptions::hyperTest, 0, 1},
      {u"/sa0", &JobOptions::stayAwake, 1, 0},
      {u"/sa1", &JobOptions::stayAwake, 0, 1},
      {u"/sa2", &JobOptions::stayAwake, 1, 2},
      {u"/sys", &JobOptions::nonSystemClone, 1, 0},
      {u"/sys0", &JobOptions::nonSystemClone, 0, 1},
      {u"/sleep", &JobOptions::endAction, 0, 1},
      {u"/SLEEP", &JobOptions::endActionGiven, 0, 1},
      {u"/shutdown", &JobOptions::endAction, 0, 2},
      {u"/walkout", &JobOptions::endAction, 0, 2},
      {u"/walkout", &JobOptions::endActionGiven, 0, 1},
      {u"/sleep0", &JobOptions::endAction, 1, 0},
      {u"/shutdown0", &JobOptions::endActionGiven, 1, 0},
      {u"/walkout0", &JobOptions::endAction, 2, 0},
      {u"/flash", &JobOptions::flashScan, 0, 1},
      {u"/flash0", &JobOptions::flashScan, 1, 0},
      {u"/step2", &JobOptions::step, 0, 2},
      {u"/step5", &JobOptions::step, 0, 5},
      {u"/STEP7", &JobOptions::step, 0, 7},
      {u"/hide0", &JobOptions::showCommand, 0, 1},
      {u"/hide:1", &JobOptions::showCommand, 1, 6},
      {u"/hide2", &JobOptions::showCommand, 1, 0},
      {u"/hi1", &JobOptions::showCommand, 1, 6},
      {u"/hi:2", &JobOptions::showCommand, 1, 0},
      {u"/nice:60000", &JobOptions::idleCycles, 0, 60000},
      {u"/nice250", &JobOptions::idleCycles, 0, 250},
      {u"/ni:007", &JobOptions::idleCycles, 0, 7},
      {u"/ni0", &JobOptions::idleCycles, 5, 0},
      {u"/stats", &JobOptions::statsFile, 0, 1},
      {u"/log", &JobOptions::logOn, 0, 1},
      {u"/log:5", &JobOptions::logLevel, 8, 5},
      {u"/log31", &JobOptions::logLevel, 8, 31},
      {u"/lo:3", &JobOptions::logOn, 0, 1},
      {u"/log:0", &JobOptions::logOn, 1, 0},
      {u"/pchk", &JobOptions::userProfileCheck, 1, 0},
      {u"/pchk0", &JobOptions::userProfileCheck, 0, 1},
      {u"/sd0", &JobOptions::fixSecurity, 1, 0},
      {u"/sd", &JobOptions::fixSecurity, 0, 1},
      {u"/wp", &JobOptions::wallpaper, 0, 1},
      {u"/wp0", &JobOptions::wallpaper, 1, 0},
      {u"/co:s", &JobOptions::compression, 3, 0},
      {u"/co:t", &JobOptions::compression, 0, 1},
      {u"/co:u", &JobOptions::compression, 0, 2},
      {u"/CO:C", &JobOptions::compression, 0, 3},
      {u"/xr", &JobOptions::cleanupSwitch, 0, 1},
      {u"/p0", &JobOptions::letterPolicy, 2, 0},
      {u"/p1", &JobOptions::letterPolicy, 2, 1},
      {u"/p2", &JobOptions::letterPolicy, 0, 2},
      {u"/reserve0", &JobOptions::skipReserve, 1, 0},
      {u"/reserve", &JobOptions::skipReserve, 0, 1},
      {u"/demo", &JobOptions::demoRun, 0, 1},
      {u"/demo0", &JobOptions::demoRun, 1, 0},
      {u"/double", &JobOptions::allowSecondInstance, 0, 1},
  };
  for (const FlagRow& row : rows) {
    // Widths are narrowed character by character, which is enough for tokens in plain ASCII.
    SCOPED_TRACE(std::string(row.token, row.token + std::char_traits<char16_t>::length(row.token)));
    ResetOptions();
    // The member access in row.field binds tighter than the pointer-to-member operator, so this
    // needs no parentheses.
    Options().*row.field = row.before;
    EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, row.token));
    EXPECT_EQ(row.after, Options().*row.field);
    EXPECT_TRUE(Options().commandError.empty());
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(OptionsTest, BackupDigitSelectsTheOperationMode) {
  const std::pair<const char16_t*, OperationMode> rows[] = {
      {u"/backup0", OperationMode::RegistryOnly},  {u"/backup1", OperationMode::FullVolume},
      {u"/backup:2", OperationMode::IncrementalVolume}, {u"/backup3", OperationMode::KeyFolders},
      {u"/backup:3", OperationMode::KeyFolders},   {u"/BACKUP4", OperationMode::WindowsFolder},
  };
  for (const auto& [token, mode] : rows) {
    ResetOptions();
    // No row selects RegistryRestore. Starting from it makes each token prove itself, even
    // /backup:2, which names the default mode.
    Options().operationMode = OperationMode::RegistryRestore;
    EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, token));
    EXPECT_EQ(mode, Options().operationMode);
  }
}

TEST_F(OptionsTest, SwitchesThatChangeNothingAreAccepted) {
  for (const char16_t* token : {u"/trace", u"/trace0", u"/vek2", u"/slow", u"/priv", u"/new",
                                u"/safe", u"/r0", u"/r1", u"/r2", u"/adv", u"/vekl", u"/mapstem"}) {
    ResetOptions();
    EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, token));
    // Comparing the whole structure also catches a switch that changes some field nobody thought
    // of.
    EXPECT_TRUE(Options() == JobOptions{});
  }
}

TEST_F(OptionsTest, NumberedSwitchesKeepTheirUnboundedForms) {
  // There is no reset between these calls, so later checks see what earlier ones left: /vek:abc
  // reads no number and 4711 stays.
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/bc:7"));
  EXPECT_EQ(7u, Options().bootControl);
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/vek"));
  EXPECT_EQ(1u, Options().developerValue);
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/vek:4711"));
  EXPECT_EQ(4711u, Options().developerValue);
  // "%u" without digits reads nothing and is no error.
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/vek:abc"));
  EXPECT_EQ(4711u, Options().developerValue);
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/profC:\\Users"));
  EXPECT_EQ(u"C:\\Users", Options().profileText);
}

TEST_F(OptionsTest, LogSwitchesEndWithLevelAndOnFlag) {
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/log:5 /log"));
  EXPECT_EQ(1, Options().logOn);
  // A plain /log does more than switch logging on: it also puts the level back to 8, undoing the 5
  // given before it.
  EXPECT_EQ(8, Options().logLevel);
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/log /log:0"));
  EXPECT_EQ(0, Options().logOn);
}

TEST_F(OptionsTest, BadSwitchesAreArgumentErrors) {
  // The tokens probe the edges of each form: a digit one too high (/backup5, /sa3), a number just
  // past its limit (/ni:60001), trailing characters (/log:1x), a missing value (/hi:, /diag:) and
  // longer words that begin like a switch (/hidden, /starts).
  for (const char16_t* token :
       {u"/backup5", u"/backup", u"/backup:x", u"/backup:3:", u"/hide:3", u"/hide", u"/hidden",
        u"/hi:", u"/ni:60001", u"/nice:-1", u"/ni99999999999999999999", u"/log:40", u"/log:1x",
        u"/lox", u"/bc8", u"/step1", u"/step8", u"/Step:5", u"/sa3", u"/co:x", u"/pos:10",
        u"/pos:10,20x", u"/pos:,5", u"/pos:10;20", u"/pos:", u"/bogus", u"/", u"/?x",
        u"/starts", u"/diag:"}) {
    const std::u16string t = token;
    SCOPED_TRACE(std::string(t.begin(), t.end()));
    // Clears the message of the previous token, which would otherwise still be there.
    ResetOptions();
    Options().startNow = 1;  // no box: this test is about the result
    EXPECT_EQ(kParseArgumentError, ParseOptionString(kCommandLinePass, token));
    // The token is quoted as it was typed, with its capital letters, as /Step:5 shows.
    EXPECT_EQ(u"Command argument error (" + t + u")", Options().commandError);
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(OptionsTest, PositionNeedsExactlyTwoNumbers) {
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/pos:10,20"));
  EXPECT_EQ(10, Options().windowPosX);
  EXPECT_EQ(20, Options().windowPosY);
  EXPECT_EQ(1, Options().windowPosGiven);
  // Out of range positions are the window's business, not the parser's.
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/pos:9000,-7"));
  EXPECT_EQ(9000, Options().windowPosX);
  EXPECT_EQ(-7, Options().windowPosY);

  // A set startNow keeps the error box away.
  Options().startNow = 1;
  EXPECT_EQ(kParseArgumentError, ParseOptionString(kCommandLinePass, u"/pos:10,20x"));
  // The flag was 1 from the parse before. A failed /pos takes it back, so a half-read position is
  // not used as a given one.
  EXPECT_EQ(0, Options().windowPosGiven);
}

TEST_F(OptionsTest, VolumeLabelsKeepTheirCaseAndAreTrimmedAndCut) {
  // The switch name may have any case, but the label keeps its own. The quotes protect the inner
  // blank from the tokeniser, and the outer blanks are trimmed afterwards.
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/SV:\"  My Label \" /tv:Backup"));
  EXPECT_EQ(u"My Label", Options().sourceLabel);
  EXPECT_EQ(u"Backup", Options().targetLabel);
  const std::u16string longLabel(40, u'x');
  // A label of 40 characters is no error; only the first kLabelChars are kept.
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/tv:" + longLabel));
  EXPECT_EQ(std::u16string(kLabelChars, u'x'), Options().targetLabel);
}

TEST_F(OptionsTest, DiagnosticPathIsMadeAbsolute) {
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"/diag:\"report 1.dat\""));
  // With a path the mode becomes 3, where a plain /diag gives 1.
  EXPECT_EQ(3, Options().diagMode);
  EXPECT_EQ(1, Options().allowSecondInstance);
  // The bare file name is completed with the simulated machine's current folder, C:\work.
  EXPECT_EQ(u"C:\\work\\report 1.dat", Options().diagPath);
}

// --- the tokeniser ---------------------------------------------------------

TEST_F(OptionsTest, TokeniserHandlesQuotesControlCharactersAndEndMarks) {
  struct Row {
    const char16_t* text;
    int result;
    int32_t hyperSync, wallpaper, copyExclusion;
    const char16_t* sourceSpec;
  };
  // Two ways of stopping are told apart here. A token that starts with // ends the parse with
  // success, and even /bogus after it goes unnoticed. An unknown switch ends it with an error;
  // what came before stays set and /wp after it is not reached.
  const Row rows[] = {
      {u"", kParseOk, 0, 0, 0, u""},
      {u"   \t\r\n  ", kParseOk, 0, 0, 0, u""},
      {u"/hyper\t/wp\r\n/kx", kParseOk, 1, 1, 1, u""},
      {u"\"/hyper\"  /wp", kParseOk, 1, 1, 0, u""},
      {u"\"D:\\My Folder\" /wp", kParseOk, 0, 1, 0, u"D:\\My Folder"},
      // The closing quote ends the token at once: "/kx" is a token of its own.
      {u"\"D:\\a b\"/kx", kParseOk, 0, 0, 1, u"D:\\a b"},
      // A quote left open runs to the end of the string.
      {u"/wp \"D:\\open folder", kParseOk, 0, 1, 0, u"D:\\open folder"},
      {u"/hyper // /wp", kParseOk, 1, 0, 0, u""},
      {u"/hyper //comment /bogus", kParseOk, 1, 0, 0, u""},
      {u"/hyper /bogus /wp", kParseArgumentError, 1, 0, 0, u""},
  };
  for (const Row& row : rows) {
    const std::u16string text = row.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    ResetOptions();
    // Only the /bogus row could raise a box, and this suppresses it.
    Options().startNow = 1;
    EXPECT_EQ(row.result, ParseOptionString(kCommandLinePass, text));
    EXPECT_EQ(row.hyperSync, Options().hyperSync);
    EXPECT_EQ(row.wallpaper, Options().wallpaper);
    EXPECT_EQ(row.copyExclusion, Options().copyExclusion);
    EXPECT_EQ(row.sourceSpec, Options().sourceSpec);
  }
}

TEST_F(OptionsTest, EveryPassStartsWithoutAStep) {
  SaveSettings(u"/step5 /hyper");
  EXPECT_EQ(kParseOk, ParseOptions(kSettingsPass));
  EXPECT_EQ(5, Options().step);
  SetCommandLine(u"twyndor.exe");
  EXPECT_EQ(kParseOk, ParseOptions(kCommandLinePass));
  // The second pass clears the step although its command line has no switch at all, while
  // hyperSync from the settings lives on.
  EXPECT_EQ(0, Options().step);
  EXPECT_EQ(1, Options().hyperSync);
}

// --- specifiers --------------------------------------------------------------

TEST_F(OptionsTest, DriveAndUncSpecifiersFillSourceAndTarget) {
  struct Row {
    const char16_t* text;
    // The given letter tells how the specifier was written, with @ for a UNC path. The working
    // letter in Selection is 0 in that case, because a share has no drive.
    char sourceGiven, targetGiven, sourceWorking, targetWorking;
    const char16_t* sourceSpec;
    const char16_t* targetSpec;
  };
  // Letters are stored in upper case, but the specifier text keeps its case and a closing
  // backslash. Blanks before the closing quote are trimmed.
  const Row rows[] = {
      {u"D: E:", 'D', 'E', 'D', 'E', u"D:", u"E:"},
      {u"d:\\data e:\\backup\\", 'D', 'E', 'D', 'E', u"d:\\data", u"e:\\backup\\"},
      {u"\\\\server\\share\\x E:", '@', 'E', 0, 'E', u"\\\\server\\share\\x", u"E:"},
      {u"C: \"\\\\nas\\my share\"", 'C', '@', 'C', 0, u"C:", u"\\\\nas\\my share"},
      {u"\"F:\\x  \"", 'F', 0, 'F', 0, u"F:\\x", u""},
  };
  for (const Row& row : rows) {
    const std::u16string text = row.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    ResetOptions();
    // The working letters live in Selection, which ResetOptions does not clear for the next row.
    ResetSelection();
    EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, text));
    EXPECT_EQ(row.sourceGiven, Options().sourceGivenLetter);
    EXPECT_EQ(row.targetGiven, Options().targetGivenLetter);
    EXPECT_EQ(row.sourceSpec, Options().sourceSpec);
    EXPECT_EQ(row.targetSpec, Options().targetSpec);
    EXPECT_EQ(row.sourceWorking, Selection().sourceLetter);
    EXPECT_EQ(row.targetWorking, Selection().targetLetter);
  }
}

TEST_F(OptionsTest, LongSpecifierIsCut) {
  const std::u16string path = u"D:\\" + std::u16string(300, u'p');
  EXPECT_EQ(kParseOk, ParseOptionString(kCommandLinePass, path));
  // The path has 303 characters and is cut without an error.
  EXPECT_EQ(path.substr(0, kSpecChars), Options().sourceSpec);
}

TEST_F(OptionsTest, ThirdSpecifierOnTheCommandLineShowsTheErrorBox) {
  // C: and D: fill source and target, which leaves no place for E:.
  EXPECT_EQ(kParseArgumentError, ParseOptionString(kCommandLinePass, u"C: D: E:"));
  EXPECT_EQ(u"Command argument error (E:)", Options().commandError);
  const auto boxes = Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(u"TWYNDOR Invocation Error", boxes[0].caption);
  // The rejected token comes first, then the program title and the complete syntax text.
  EXPECT_EQ(u"Invalid argument\n\n  E:\n\n  TWYNDOR 64 test --- Command Line Syntax\n" +
                SyntaxText(),
            boxes[0].text);
  EXPECT_EQ(os::MB_ICONERROR, boxes[0].style & os::MB_ICONERROR);
  EXPECT_TRUE(boxes[0].style & os::MB_TOPMOST);
  EXPECT_EQ(1u, ui_->Beeps().size()) << "the command-line pass beeps before its box";
}

TEST_F(OptionsTest, OtherPositionalsFailOnlyTheCommandLine) {
  // None of these is a drive with a colon or a path with two leading backslashes.
  for (const char16_t* token : {u"foo", u"1:", u"\\single", u"D"}) {
    ResetOptions();
    EXPECT_EQ(kParseOk, ParseOptionString(kSettingsPass, token));
    // Set after the settings pass, so that pass is shown to accept the token without help from
    // startNow.
    Options().startNow = 1;
    EXPECT_EQ(kParseArgumentError, ParseOptionString(kCommandLinePass, token));
  }
}

TEST_F(OptionsTest, ThirdSpecifierInTheSettingsIsShownEvenWithStart) {
  // Unlike a bad switch, a third specifier in the saved settings is reported in spite of /start.
  // The parse still ends there, so /wp has no effect.
  EXPECT_EQ(kParseArgumentError, ParseOptionString(kSettingsPass, u"/start C: D: E:\\x /wp"));
  EXPECT_EQ(0, Options().wallpaper);
  const auto boxes = Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(u"TWYNDOR Error", boxes[0].caption);
  EXPECT_EQ(
      u"The System Registry entry for TWYNDOR has a problematic entry.       \n\n"
      u"Entry Key: HKLM\\Software\\Halvoss\\Twyndor\nItem Name: DefaultSettings\n"
      u"Item Data: E:\\x\n\n(You may manually delete the entry.)\nPlease report this to Halvoss.\n",
      boxes[0].text);
  EXPECT_TRUE(ui_->Beeps().empty()) << "only the command-line pass beeps";
}

TEST_F(OptionsTest, BadSwitchInTheSettingsEndsOnlyThatPass) {
  SaveSettings(u"/hyper /bogus /wp");
  SetCommandLine(u"twyndor.exe /kx");
  // The settings pass stops at /bogus and drops /wp. The command-line pass that follows is
  // independent and still applies /kx.
  EXPECT_EQ(kParseArgumentError, ParseOptions(kSettingsPass));
  EXPECT_EQ(kParseOk, ParseOptions(kCommandLinePass));
  EXPECT_EQ(1, Options().hyperSync);
  EXPECT_EQ(0, Options().wallpaper);
  EXPECT_EQ(1, Options().copyExclusion);
  const auto boxes = Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(u"TWYNDOR Error", boxes[0].caption);
  EXPECT_NE(std::u16string::npos,
            boxes[0].text.find(u"problematic data.       \n\nEntry Key: \\HKLM\\Software\\Halvoss"
                               u"\\Twyndor\nItem Name: DefaultSettings\nItem Data: /bogus\n\n"));

  // A saved /start silences that message.
  ResetOptions();
  SaveSettings(u"/start /bogus");
  EXPECT_EQ(kParseArgumentError, ParseOptions(kSettingsPass));
  // The count is still the one box from the first half of the test; the second parse added none.
  EXPECT_EQ(1u, Boxes().size());
}

// --- both passes -------------------------------------------------------------

TEST_F(OptionsTest, CommandLineOverridesTheSavedSettings) {
  SaveSettings(u"C: D: /backup3 /hyper /log:5 /wp");
  SetCommandLine(u"\"C:\\Program Files\\Twyndor\\twyndor.exe\" /log:3 E:");
  EXPECT_EQ(kParseOk, ParseOptions(kSettingsPass));
  EXPECT_EQ(kParseOk, ParseOptions(kCommandLinePass));
  EXPECT_EQ(OperationMode::KeyFolders, Options().operationMode);
  EXPECT_EQ(1, Options().hyperSync);
  EXPECT_EQ(1, Options().wallpaper);
  EXPECT_EQ(3, Options().logLevel);
  // Positionals count per pass: the command line's first one is the source.
  EXPECT_EQ(u"E:", Options().sourceSpec);
  EXPECT_EQ(u"D:", Options().targetSpec);
  // The registry follows the last pass: 3 from the command line replaces the 5 of the saved
  // settings.
  EXPECT_EQ(u"3", SavedLogValue());
}

TEST_F(OptionsTest, EmptyCommandLineKeepsEverySavedSetting) {
  SaveSettings(u"C: D: /backup1 /hyper /ni:99 /log:5 /debug /sys0 /wp /sd /reserve /sleep /hytst");
  EXPECT_EQ(kParseOk, ParseOptions(kSettingsPass));
  // A copy, because Options() refers to the global state that the next parse works on.
  const JobOptions saved = Options();
  SetCommandLine(u"twyndor.exe");
  EXPECT_EQ(kParseOk, ParseOptions(kCommandLinePass));
  EXPECT_TRUE(Options() == saved);
}

TEST_F(OptionsTest, MissingOrOverlongSettingsAreEmpty) {
  EXPECT_EQ(kParseOk, ParseOptions(kSettingsPass));
  // Even without saved settings the pass stores a level, the default 8.
  EXPECT_EQ(u"8", SavedLogValue());
  // Six characters for /hyper plus kSettingsChars blanks are six too many. The value is then
  // treated as empty, not cut, or /hyper would have been seen.
  SaveSettings(u"/hyper" + std::u16string(kSettingsChars, u' '));
  EXPECT_EQ(kParseOk, ParseOptions(kSettingsPass));
  EXPECT_EQ(0, Options().hyperSync);
  // Six fewer blanks make exactly kSettingsChars, which is still read.
  SaveSettings(u"/hyper" + std::u16string(kSettingsChars - 6, u' '));
  EXPECT_EQ(kParseOk, ParseOptions(kSettingsPass));
  EXPECT_EQ(1, Options().hyperSync);
}

TEST_F(OptionsTest, CommandLineComesThroughTheAnsiCodePage) {
  SetCommandLine(u"twyndor.exe /sv:Caf\u00e9 /tv:\u0414\u0438\u0441\u043a");
  EXPECT_EQ(kParseOk, ParseOptions(kCommandLinePass));
  EXPECT_EQ(u"Caf\u00e9", Options().sourceLabel);
  // The simulated code page has no Cyrillic, so each of the four letters becomes a question mark,
  // while the accented e gets through.
  EXPECT_EQ(u"????", Options().targetLabel);
}

TEST_F(OptionsTest, OverlongCommandLineIsRefusedNotCut) {
  // The text passes the limit by the program name and both switches. Refusing it whole matters: a
  // cut line would still apply /hyper and silently lose /backup0.
  SetCommandLine(u"twyndor.exe /hyper" + std::u16string(kCommandLineChars, u' ') + u"/backup0");
  EXPECT_EQ(kParseArgumentError, ParseOptions(kCommandLinePass));
  EXPECT_EQ(0, Options().hyperSync);
  const auto boxes = Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(u"TWYNDOR Invocation Error", boxes[0].caption);
  EXPECT_TRUE(boxes[0].text.starts_with(u"  TWYNDOR 64 test --- Command Line Syntax\n"));
}

TEST(CommandLineTail, SkipsTheProgramNameAsWindowsDoes) {
  // A quoted name ends at its closing quote even with no blank after it, and an open quote
  // swallows the rest of the line. Blanks and tabs before the first argument are skipped; those
  // after it stay in the tail.
  const std::pair<const char*, const char*> rows[] = {
      {"twyndor.exe /a", "/a"},
      {"\"C:\\Program Files\\tw.exe\" /a  /b ", "/a  /b "},
      {"\"C:\\x.exe\"/a", "/a"},
      {"tw.exe\t \t/a", "/a"},
      {"tw.exe", ""},
      {"\"C:\\unterminated /a", ""},
      {"", ""},
  };
  for (const auto& [line, tail] : rows) EXPECT_EQ(tail, CommandLineTail(line)) << line;
}

// --- the syntax box -----------------------------------------------------------

TEST_F(OptionsTest, HelpShowsTheSyntaxBoxWithoutAnErrorLine) {
  for (const char16_t* token : {u"/?", u"/HELP"}) {
    ResetOptions();
    // Help has a result of its own, so a caller can tell it from success and from an argument
    // error.
    EXPECT_EQ(kParseSyntaxShown, ParseOptionString(kCommandLinePass, token));
    EXPECT_EQ(1, Options().helpRequested);
    EXPECT_TRUE(Options().commandError.empty());
  }
  const auto boxes = Boxes();
  // One box for each of the two tokens; ResetOptions does not clear the list.
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(u"TWYNDOR Invocation Syntax", boxes[1].caption);
  EXPECT_EQ(u"  TWYNDOR 64 test --- Command Line Syntax\n" + SyntaxText(), boxes[1].text);
}

TEST_F(OptionsTest, HelpWithStartShowsNothing) {
  // /start has to come before /? here, since the parse ends at the help switch.
  EXPECT_EQ(kParseSyntaxShown, ParseOptionString(kCommandLinePass, u"/start /?"));
  EXPECT_EQ(kParseArgumentError, ParseOptionString(kCommandLinePass, u"/start /backup5"));
  EXPECT_TRUE(Boxes().empty());
}

TEST(SyntaxText, HasItsFortyThreeLines) {
  const std::u16string text = SyntaxText();
  std::vector<std::u16string> lines;
  size_t start = 0;
  // Each round takes the text up to the next line feed and moves start past it. When the search
  // fails, start stands after the last line feed, and it equals the text size only if nothing
  // follows.
  for (size_t end; (end = text.find(u'\n', start)) != std::u16string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(text.size(), start) << "every line ends with a line feed";
  ASSERT_EQ(43u, lines.size());
  EXPECT_EQ(u"=====================================================", lines[0]);
  EXPECT_EQ(u"  TWYNDOR  [source [target] ] [opmode] [/start] [/hyper] [/wp]", lines[2]);
  EXPECT_EQ(u"      source:[\\path]   source drive (or folder path) (see below)", lines[7]);
  EXPECT_EQ(u"      /hyper          uses \"Hypersync\" method (for faster incremental backup)",
            lines[17]);
  EXPECT_EQ(u"      /uninst        uninstalls the TWYNDOR program from the computers", lines[35]);
  EXPECT_EQ(u"      surrounded by a pair of quotes (\").", lines[39]);
  EXPECT_EQ(u"      Please look up at   docs/command-line.md   for details", lines[41]);
  EXPECT_EQ(u"", lines[42]);
}

// --- the log option --------------------------------------------------------------

TEST_F(OptionsTest, ApplyLogOptionNormalisesTheLevel) {
  struct Row {
    int32_t logOn, levelBefore, levelAfter;
    const char* switchText;
    uint32_t mask;
    const char16_t* stored;
  };
  // With logging on, levels 0, 32 and 40 fall back to 8, and the mask is the level with bit 8
  // added: 5 gives 13 and 23 gives 31. With logging off the level stays as it is, even 40, the
  // switch text is empty and the mask is 0. The level is stored in both cases.
  const Row rows[] = {
      {1, 5, 5, " /log:5", 13, u"5"},   {1, 8, 8, " /log:8", 8, u"8"},
      {1, 40, 8, " /log:8", 8, u"8"},   {1, 0, 8, " /log:8", 8, u"8"},
      {1, 32, 8, " /log:8", 8, u"8"},   {1, 23, 23, " /log:23", 31, u"23"},
      {0, 40, 40, "", 0, u"40"},        {0, 5, 5, "", 0, u"5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.levelBefore);
    Options().logOn = row.logOn;
    Options().logLevel = row.levelBefore;
    ApplyLogOption(false);
    EXPECT_EQ(row.levelAfter, Options().logLevel);
    EXPECT_EQ(row.switchText, Options().logSwitchA);
    // The narrow and the wide copy of the switch text have to stay the same; this widens one to
    // compare them.
    EXPECT_EQ(std::u16string(Options().logSwitchA.begin(), Options().logSwitchA.end()),
              Options().logSwitchW);
    EXPECT_EQ(row.mask, Options().logMask);
    EXPECT_EQ(row.stored, SavedLogValue());
  }
}

// Starts at -1, a value the test does not set as a level, so an unwanted call to the display hook
// shows.
int32_t g_displayedLevel = -1;

TEST_F(OptionsTest, ApplyLogOptionUpdatesTheDialogOnlyWhenAsked) {
  SetLogLevelDisplay([](int32_t level) { g_displayedLevel = level; });
  Options().logOn = 1;
  Options().logLevel = 3;
  ApplyLogOption(false);
  EXPECT_EQ(-1, g_displayedLevel);
  ApplyLogOption(true);
  EXPECT_EQ(3, g_displayedLevel);
  // The hook outlives the test, so it is taken out again for the tests that follow.
  SetLogLevelDisplay(nullptr);
}

// --- the option string of "Save Settings" -----------------------------------------

TEST_F(OptionsTest, SettingsStringHasItsExactForm) {
  // Unset letters leave their pieces out rather than end the string early.
  EXPECT_EQ(u" /backup2 /hyper0 /ni:0 /debug0", BuildSettingsString());
  // With only a target, the string begins with the blank that would otherwise part it from the
  // source.
  Selection().targetLetter = 'D';
  EXPECT_EQ(u" D: /backup2 /hyper0 /ni:0 /debug0", BuildSettingsString());
  Selection().sourceLetter = 'C';
  Selection().targetLetter = 'D';
  ApplyLogOption(false);
  EXPECT_EQ(u"C: D: /backup2 /hyper0 /ni:0 /debug0", BuildSettingsString());

  JobOptions& o = Options();
  // The pieces come in a fixed order, whatever the order of these assignments. Some look inverted:
  // nonSystemClone is saved as /sys0 and skipReserve as /reserve.
  o.operationMode = OperationMode::KeyFolders;
  o.hyperSync = o.debugFile = o.nonSystemClone = o.wallpaper = o.fixSecurity = 1;
  o.skipReserve = o.hyperTest = o.logOn = 1;
  o.logLevel = 5;
  o.idleCycles = 250;
  o.endAction = 2;
  // Not part of the saved string.
  o.compression = 3;
  o.sourceLabel = u"Sys";
  o.startNow = 1;
  // Level 5 becomes the text " /log:5" here, so this call has to follow any change of logOn or
  // logLevel.
  ApplyLogOption(false);
  EXPECT_EQ(u"C: D: /backup3 /hyper /ni:250 /log:5 /debug /sys0 /wp /sd /reserve /shutdown /hytst",
            BuildSettingsString());
  o.endAction = 1;
  // An endAction of 1 is saved as /sleep, where 2 gave /shutdown.
  EXPECT_NE(std::u16string::npos, BuildSettingsString().find(u" /reserve /sleep /hytst"));
}

TEST_F(OptionsTest, SettingsStringQuotesFoldersAndNamesTheRestorePoint) {
  JobSelection& s = Selection();
  s.sourceLetter = 'D';
  // A folder kind other than 0 makes the path stand in for the bare letter. Such a path gets
  // quotes even without a blank in it, like the share below.
  s.sourceFolderKind = 1;
  s.sourceFolderPath = u"D:\\My Data\\";
  s.targetLetter = 'E';
  s.targetFolderKind = 3;
  s.targetFolderPath = u"\\\\nas\\backup\\";
  Options().operationMode = OperationMode::FullVolume;
  EXPECT_EQ(u"\"D:\\My Data\\\" \"\\\\nas\\backup\\\" /backup1 /hyper0 /ni:0 /debug0",
            BuildSettingsString());

  // A restore saves a single specifier, the target letter with the restore point's path behind it,
  // in place of both folders. It is quoted only if it contains a blank, as the second path shows.
  Options().operationMode = OperationMode::RegistryRestore;
  s.restorePointPath = u"\\Windows\\twyndor.arc\\2026-12-18 1";
  EXPECT_EQ(u"\"E:\\Windows\\twyndor.arc\\2026-12-18 1\" /repair /hyper0 /ni:0 /debug0",
            BuildSettingsString());
  s.restorePointPath = u"\\rp";
  EXPECT_EQ(u"E:\\rp /repair /hyper0 /ni:0 /debug0", BuildSettingsString());
}

TEST_F(OptionsTest, SavedSettingsReadBackRestoreTheJob) {
  struct Row {
    OperationMode mode;
    int folder;  // 0 volumes, 1 local folders with blanks
    int32_t hyper, idle, logOn, level, debug, nonSystem, wallpaper, security, reserve, end, test;
  };
  // The first row sets nearly everything, with the highest idle value that /ni takes. The second
  // has logging off and folders with blanks, and the third mixes set and unset flags, so that
  // mixed-up fields show.
  const Row rows[] = {
      {OperationMode::FullVolume, 0, 1, 60000, 1, 21, 1, 1, 1, 1, 1, 2, 1},
      {OperationMode::WindowsFolder, 1, 0, 3, 0, 8, 0, 0, 0, 0, 0, 1, 0},
      {OperationMode::RegistryOnly, 0, 1, 0, 1, 8, 0, 1, 0, 1, 0, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    ResetOptions();
    ResetSelection();
    JobOptions& o = Options();
    JobSelection& s = Selection();
    s.sourceLetter = 'C';
    s.targetLetter = 'F';
    if (row.folder) {
      s.sourceFolderKind = s.targetFolderKind = 1;
      s.sourceFolderPath = u"C:\\Source Files\\";
      s.targetFolderPath = u"F:\\Copy of it";
    }
    o.operationMode = row.mode;
    o.hyperSync = row.hyper;
    o.idleCycles = row.idle;
    o.logOn = row.logOn;
    o.logLevel = row.level;
    o.debugFile = row.debug;
    o.nonSystemClone = row.nonSystem;
    o.wallpaper = row.wallpaper;
    o.fixSecurity = row.security;
    o.skipReserve = row.reserve;
    o.endAction = row.end;
    o.hyperTest = row.test;
    // Prepares the log switch text for the string built next; without it the text would still be
    // that of the reset options.
    ApplyLogOption(false);
    SaveSettings(BuildSettingsString());

    // After this reset, what the checks find can only have come through the saved string.
    ResetOptions();
    ResetSelection();
    if (!row.logOn) Options().logLevel = row.level;  // a level without /log is not saved
    ASSERT_EQ(kParseOk, ParseOptions(kSettingsPass));
    const JobOptions& r = Options();
    EXPECT_EQ(row.mode, r.operationMode);
    // The folder paths come back without the quotes that protected their blanks, the source with
    // its closing backslash.
    EXPECT_EQ(row.folder ? u"C:\\Source Files\\" : u"C:", r.sourceSpec);
    EXPECT_EQ(row.folder ? u"F:\\Copy of it" : u"F:", r.targetSpec);
    EXPECT_EQ('C', Selection().sourceLetter);
    EXPECT_EQ('F', Selection().targetLetter);
    EXPECT_EQ(row.hyper, r.hyperSync);
    EXPECT_EQ(row.idle, r.idleCycles);
    EXPECT_EQ(row.logOn, r.logOn);
    EXPECT_EQ(row.level, r.logLevel);
    EXPECT_EQ(row.debug, r.debugFile);
    EXPECT_EQ(row.nonSystem, r.nonSystemClone);
    EXPECT_EQ(row.wallpaper, r.wallpaper);
    EXPECT_EQ(row.security, r.fixSecurity);
    EXPECT_EQ(row.reserve, r.skipReserve);
    EXPECT_EQ(row.end, r.endAction);
    EXPECT_EQ(row.test, r.hyperTest);
  }
}

// --- absolute paths ------------------------------------------------------------------

TEST_F(OptionsTest, SpecifiersMustBeAbsolute) {
  struct Row {
    const char16_t* source;
    const char16_t* target;
    int result;
  };
  // A drive alone and a share count as absolute; a drive with a name directly after the colon does
  // not. The code is 41 for the source and 42 for the target. With both relative the result is 41,
  // so the source is checked first.
  const Row rows[] = {
      {u"D:", u"E:", 0},
      {u"D:\\", u"E:\\backup", 0},
      {u"\\\\server\\share", u"E:", 0},
      {u"D:data", u"E:", 41},
      {u"D:data", u"E:backup", 41},
      {u"D:\\", u"E:backup", 42},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    ResetOptions();
    // The exit code is kept in Process, so the 41 or 42 of one row has to be cleared before the
    // next.
    ResetProcessState();
    Options().startNow = 1;
    ASSERT_EQ(kParseOk,
              ParseOptionString(kCommandLinePass, std::u16string(row.source) + u" " + row.target));
    EXPECT_EQ(row.result, CheckAbsolutePaths());
    EXPECT_EQ(static_cast<uint32_t>(row.result), Process().exitCode);
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(OptionsTest, RelativeTargetIsReportedInABox) {
  ASSERT_EQ(kParseOk, ParseOptionString(kCommandLinePass, u"D: E:backup"));
  // Without startNow the same failure that the table above checks silently also raises a box.
  EXPECT_EQ(42, CheckAbsolutePaths());
  const auto boxes = Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(u"TWYNDOR Error", boxes[0].caption);
  EXPECT_EQ(
      u"The target path specifier must be an absolute path\n"
      u"(i.e., a backslash must follow the colon character).\n\n"
      u"To specify the target volume label, use the new\n"
      u"/tv command switch (syntax: /tv:<volume_label>).\n      \n",
      boxes[0].text);
}

// --- helpers -----------------------------------------------------------------------------

TEST(TrimBlanks, RemovesBlanksAndTabsAtBothEnds) {
  // Only blanks and tabs go. In the last row the trimming stops at the line feeds and leaves them
  // in place.
  const std::pair<const char16_t*, const char16_t*> rows[] = {
      {u"  a b \t", u"a b"}, {u"\t\t", u""}, {u"", u""}, {u"x", u"x"}, {u" \nx\n ", u"\nx\n"}};
  for (const auto& [in, out] : rows) {
    // TrimBlanks works in place, so it needs a copy of the literal.
    std::u16string text = in;
    TrimBlanks(text);
    EXPECT_EQ(out, text);
  }
}

TEST(OperationIndex, MapsEveryModeAndUnknownValues) {
  EXPECT_EQ(0, OperationIndex(OperationMode::RegistryOnly));
  EXPECT_EQ(1, OperationIndex(OperationMode::FullVolume));
  EXPECT_EQ(2, OperationIndex(OperationMode::IncrementalVolume));
  EXPECT_EQ(3, OperationIndex(OperationMode::KeyFolders));
  EXPECT_EQ(4, OperationIndex(OperationMode::WindowsFolder));
  EXPECT_EQ(5, OperationIndex(OperationMode::RegistryRestore));
  // A value outside the enumeration gets the same index as RegistryRestore, so 5 alone does not
  // prove that a restore was chosen.
  EXPECT_EQ(5, OperationIndex(static_cast<OperationMode>(2804)));
}

}  // namespace
}  // namespace tw::core

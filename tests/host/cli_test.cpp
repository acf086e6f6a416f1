// The host program run as a process on a fresh simulated machine: exit codes
// and the boxes it wrote to TWYNDOR_UI_LOG for a few command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host_program.h"
#include "platform/host/machine_builder.h"
#include "registry/hive_model.h"

// Drives the program from outside: a test may first place saved option text in a SOFTWARE hive,
// then builds the machine, then calls Start(), which spawns the program, waits for it to end and
// gathers exit code, boxes and error output. The expectations pin how the place of /start, on the
// command line or in the saved settings, decides which boxes appear. SavedValue() reads the hive
// file through the separate hivexget tool, so stored values are not checked by the project's own
// reader.
extern char** environ;

namespace {

struct Box {
  std::string caption;
  std::string text;
  uint32_t style = 0;
};

// The exit code stays -1 when the program could not be started, which matches neither 0 nor 34,
// the codes the tests expect.
struct Outcome {
  int exitCode = -1;
  std::vector<Box> boxes;
  std::string errorOutput;
};

constexpr char16_t kSoftwareHive[] = u"C:\\Windows\\System32\\config\\SOFTWARE";

// A SOFTWARE hive whose program key holds the given option string.
std::string SoftwareHiveWithSettings(const std::u16string& settings) {
  // Type 1 is REG_SZ, so the data must be UTF-16 text.
  tw::hive::HiveValue value{u"DefaultSettings", 1, {}};
  // The terminator counts as part of the stored data: "/wp" becomes four units, eight bytes.
  const std::u16string text = settings + u'\0';
  value.data.resize(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    // Low byte first, as the registry stores UTF-16: '/' (0x002F) becomes 2F 00.
    value.data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    value.data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  // Keys hold their subkeys by value, so the tree is built from the innermost key outwards. The
  // names must match the path SavedValue() asks for.
  tw::hive::HiveKey program{u"Twyndor", 0, {value}, {}, {}};
  tw::hive::HiveKey maker{u"Halvoss", 0, {}, {program}, {}};
  tw::hive::HiveKey root{u"ROOT", 0, {}, {maker}, {}};
  const std::vector<uint8_t> bytes = tw::hive::BuildHive(root);
  return std::string(bytes.begin(), bytes.end());
}

class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddVolume('C', u"System");
    builder_.Folder(u"C:\\Windows");
  }
  // Machines are built by each test, after it has added what it needs.
  void Build() { builder_.Build(); }
  void SaveSettings(const std::u16string& settings) {
    builder_.Hive(u"HKLM\\SOFTWARE", kSoftwareHive, SoftwareHiveWithSettings(settings));
  }
  // What hivexget reads from the machine's SOFTWARE hive file.
  std::string SavedValue(const char* name) {
    // Single quotes keep the shell from reading the backslashes as escapes; name is unquoted and
    // must be a plain word. With 2>&1 a hivexget error lands in the returned text and shows in the
    // failed comparison.
    const std::string command = "hivexget '" + builder_.HostPath(kSoftwareHive).string() +
                                "' '\\Halvoss\\Twyndor' " + name + " 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  void TearDown() override {
    // TearDown() runs before the fixture's members are destroyed, so builder_ can still be told to
    // keep the folder.
    if (HasFailure()) {
      builder_.Keep();
      std::fprintf(stderr, "machine kept in %s\n", builder_.Dir().c_str());
    }
  }

  Outcome Start(const std::vector<std::string>& arguments, const std::string& answers = "") {
    const std::filesystem::path dir = builder_.Dir();
    // The counter gives each run its own files (ui.1.jsonl and stderr.1.txt, then ui.2.jsonl), so
    // a second Start() on the same machine does not read boxes of the first.
    const std::filesystem::path uiLog = dir / ("ui." + std::to_string(++runs_) + ".jsonl");
    const std::filesystem::path errors = dir / ("stderr." + std::to_string(runs_) + ".txt");

    Outcome run;
    const pid_t pid = tw::test::SpawnHostProgram(dir, arguments, answers, uiLog, errors);
    if (pid < 0) {
      // ASSERT macros need a void function, so the failure is recorded here and the default
      // outcome returned.
      ADD_FAILURE() << "cannot start " << TW_HOST_PROGRAM;
      return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal maps above the 0 to 255 range of real exit codes: signal 11 gives 1011.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);

    // A log that does not exist gives an empty box list, not a failure.
    std::ifstream log(uiLog);
    for (std::string line; std::getline(log, line);) {
      const nlohmann::json box = nlohmann::json::parse(line);
      run.boxes.push_back({box.at("caption"), box.at("text"), box.at("style")});
    }
    std::ifstream err(errors);
    run.errorOutput.assign(std::istreambuf_iterator<char>(err), {});
    return run;
  }

  tw::os::host::MachineBuilder builder_;
  int runs_ = 0;
};

TEST_F(HostProgram, StartSilencesEveryCommandLineOutcome) {
  Build();
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
  } rows[] = {
      {{"/start", "/?"}, 0},
      {{"/start", "/backup5"}, 34},
      {{"/start", "C:", "D:", "E:"}, 34},
      {{"/start", "/pos:10,20x"}, 34},
      {{"/start", "/hide:3"}, 34},
      {{"/start", "/step1"}, 34},
  };
  // The rows share one machine, and the last argument names the row in a failure.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    const Outcome run = Start(row.arguments);
    EXPECT_EQ(row.exitCode, run.exitCode) << run.errorOutput;
    EXPECT_TRUE(run.boxes.empty());
  }
}

TEST_F(HostProgram, HelpShowsTheSyntaxBoxAndEndsWithZero) {
  Build();
  const Outcome run = Start({"/?"});
  EXPECT_EQ(0, run.exitCode) << run.errorOutput;
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ("TWYNDOR Invocation Syntax", run.boxes[0].caption);
  EXPECT_TRUE(run.boxes[0].text.starts_with("  TWYNDOR 64")) << run.boxes[0].text;
  EXPECT_NE(std::string::npos, run.boxes[0].text.find(" --- Command Line Syntax\n====="));
  EXPECT_TRUE(run.boxes[0].text.ends_with(
      "      Please look up at   docs/command-line.md   for details\n\n"));
  EXPECT_EQ(std::string::npos, run.boxes[0].text.find("Invalid argument"));
}

TEST_F(HostProgram, ArgumentErrorShowsTheTokenThenTheErrorAndEndsWith34) {
  Build();
  // The capital B checks that the token is reported as typed.
  const Outcome run = Start({"/backup1", "/Backup5", "/wp"});
  EXPECT_EQ(34, run.exitCode) << run.errorOutput;
  ASSERT_EQ(2u, run.boxes.size());
  EXPECT_EQ("TWYNDOR Invocation Error", run.boxes[0].caption);
  EXPECT_TRUE(run.boxes[0].text.starts_with("Invalid argument\n\n  /Backup5\n\n  TWYNDOR 64"))
      << run.boxes[0].text;
  EXPECT_EQ("TWYNDOR Error", run.boxes[1].caption);
  EXPECT_EQ("Command argument error (/Backup5)      \n", run.boxes[1].text);
}

TEST_F(HostProgram, ThirdSpecifierIsNamedInTheErrorBox) {
  Build();
  const Outcome run = Start({"C:", "D:\\My Folder", "E:"});
  EXPECT_EQ(34, run.exitCode) << run.errorOutput;
  // Stops the test before boxes[0] would index an empty vector.
  ASSERT_FALSE(run.boxes.empty());
  EXPECT_TRUE(run.boxes[0].text.starts_with("Invalid argument\n\n  E:\n\n")) << run.boxes[0].text;
}

TEST_F(HostProgram, StartAfterTheBadSwitchIsTooLateToSilenceIt) {
  Build();
  // Switches take effect in order: /pos:10 fails before /start is reached, so both error boxes
  // appear.
  const Outcome run = Start({"/pos:10", "/start"});
  EXPECT_EQ(34, run.exitCode) << run.errorOutput;
  EXPECT_EQ(2u, run.boxes.size());
}

TEST_F(HostProgram, BadSavedSwitchIsReportedAndTheCommandLineStillRuns) {
  SaveSettings(u"/hyper /Bogus /wp");
  Build();
  // The saved error neither changes the exit code nor stops /? from showing its box second.
  const Outcome run = Start({"/?"});
  EXPECT_EQ(0, run.exitCode) << run.errorOutput;
  ASSERT_EQ(2u, run.boxes.size());
  EXPECT_EQ("TWYNDOR Error", run.boxes[0].caption);
  EXPECT_EQ(
      "The System Registry entry for TWYNDOR has a problematic data.       \n\n"
      "Entry Key: \\HKLM\\Software\\Halvoss\\Twyndor\nItem Name: DefaultSettings\n"
      "Item Data: /Bogus\n\n(You may manually delete the entry.)\nPlease report this to Halvoss.\n",
      run.boxes[0].text);
  EXPECT_EQ("TWYNDOR Invocation Syntax", run.boxes[1].caption);
}

TEST_F(HostProgram, ThirdSavedSpecifierIsReportedEvenWithStart) {
  SaveSettings(u"/start C: D: E:");
  Build();
  const Outcome run = Start({"/start", "/?"});
  EXPECT_EQ(0, run.exitCode) << run.errorOutput;
  // The single box is the saved-settings report; /start on the command line still silences the
  // help box.
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_NE(std::string::npos, run.boxes[0].text.find("problematic entry.")) << run.boxes[0].text;
  EXPECT_NE(std::string::npos, run.boxes[0].text.find("Item Data: E:\n"));
}

TEST_F(HostProgram, SavedStartSilencesABadSavedSwitch) {
  SaveSettings(u"/start /bogus");
  Build();
  // Here the saved /start precedes the bad switch and silences its report, unlike the third
  // specifier above.
  const Outcome run = Start({"/start", "/?"});
  EXPECT_EQ(0, run.exitCode) << run.errorOutput;
  EXPECT_TRUE(run.boxes.empty());
}

TEST_F(HostProgram, SettingsPassStoresTheLogLevelInTheHive) {
  SaveSettings(u"C: D: /log:21");
  Build();
  EXPECT_EQ(0, Start({"/start", "/?"}).exitCode);
  // Start() has waited for the program to exit, so this reads what it left in the hive file.
  EXPECT_EQ("21", SavedValue("DefaultLogValue"));
  EXPECT_EQ("C: D: /log:21", SavedValue("DefaultSettings"));
}

}  // namespace

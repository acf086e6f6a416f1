// Start-up and the self-uninstall of the host program, run as processes on
// one simulated machine: the single-instance rules, the refusals with their
// exit codes, the privilege warning, and what /uninst leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host_program.h"
#include "oracle_tool.h"
#include "platform/host/host_system.h"
#include "platform/host/machine.h"
#include "platform/host/machine_builder.h"
#include "platform/host/shell_link.h"
#include "platform/text.h"
#include "registry/hive_model.h"

// Each test runs the host program as a real child process and judges it by its exit code, by the
// boxes it logs as JSON lines, and by the files it leaves in the simulated machine's folder. A
// fixture describes the machine, Build writes it together with its SOFTWARE hive, and only then
// may a run be started. RunToEnd serves runs that end by themselves; StartWaiting serves runs that
// sit in their message loop until Close interrupts them. The uninstall fixture adds an installed
// product and builds in its own SetUp, so its tests start runs straight away.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tw::hive::HiveKey;
using tw::hive::HiveValue;

// Makes a value of registry type 1 (REG_SZ), whose data is UTF-16 with the low byte first and
// includes the terminating null. "6.1" becomes the 8 bytes 36 00 2E 00 31 00 00 00, and an empty
// text still gives two zero bytes.
HiveValue Sz(const std::u16string& name, const std::u16string& text) {
  HiveValue value{name, 1, {}};
  const std::u16string data = text + u'\0';
  for (const char16_t c : data) {
    value.data.push_back(static_cast<uint8_t>(c & 0xFF));
    value.data.push_back(static_cast<uint8_t>(c >> 8));
  }
  return value;
}

// Values and subkeys are taken by value, so nested calls can build a whole tree from the leaves up
// in one expression.
HiveKey Key(const std::u16string& name, std::vector<HiveValue> values = {},
            std::vector<HiveKey> subkeys = {}) {
  return HiveKey{name, 0, std::move(values), std::move(subkeys), {}};
}

// One message box of a run, read from one line of its UI log.
struct Box {
  std::string caption;
  std::string text;
};

// One child process and its two output files. There is no destructor that ends the child, so every
// started run has to go through Wait or Close.
class ProgramRun {
 public:
  // Positive while the child has yet to be waited for, -1 when it could not be started, and 0
  // again once Wait has collected it.
  pid_t pid = 0;
  fs::path uiLog;
  fs::path errors;

  // Ends a run that waits in its message loop as closing the window would.
  int Close() {
    // The guard is needed because kill with 0 or -1 does not mean one process: it would signal the
    // test's own process group or every process it may reach.
    if (pid > 0) kill(pid, SIGINT);
    return Wait();
  }
  // A run that does not end within 30 s is killed (and the test fails).
  int Wait() {
    int status = 0;
    if (pid <= 0) return -1;
    pid_t done = 0;
    // 3000 polls of 10 ms make the 30 s. The loop also ends when waitpid returns anything other
    // than 0.
    for (int i = 0; i < 3000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      // The killed child is still collected, so that no zombie stays behind and status holds the
      // signal.
      waitpid(pid, &status, 0);
    }
    pid = 0;
    // A death by signal is reported as 1000 plus its number, 1009 for SIGKILL. Exit codes end at
    // 255, so the two cannot be confused.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  bool StillRunning() {
    int status = 0;
    // WNOHANG makes waitpid answer at once; 0 means that the child exists and has not ended.
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
  }
  // Reads the log from its start on each call, so it also works on a run that is still going. A
  // log that does not exist gives an empty list; a line that is not JSON or lacks a key throws and
  // so fails the test.
  std::vector<Box> Boxes() const {
    std::vector<Box> boxes;
    std::ifstream log(uiLog);
    for (std::string line; std::getline(log, line);) {
      const nlohmann::json box = nlohmann::json::parse(line);
      boxes.push_back({box.at("caption"), box.at("text")});
    }
    return boxes;
  }
  std::string ErrorOutput() const {
    std::ifstream err(errors);
    return std::string(std::istreambuf_iterator<char>(err), {});
  }
};

// Settings of the description have to be changed before Build is called, since a run sees only
// what was written to the machine's folder.
class HostStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddVolume('C', u"System");
    builder_.Folder(u"C:\\Windows\\System32");
    builder_.File(u"C:\\Windows\\System32\\cmd.exe", "");
    // Windows 7 x64 SP1: a product the start-up checks accept.
    auto& version = builder_.Description().version;
    version.major = 6;
    version.minor = 1;
    version.build = 7601;
    version.csdVersion = "Service Pack 1";
    version.servicePackMajor = 1;
    // Waits on the machine take a hundredth of their nominal time, so 120 s pass in 1.2 s.
    builder_.Description().timeScale = 0.01;
    builder_.Environment(u"PROCESSOR_ARCHITECTURE", u"AMD64");
  }
  void TearDown() override {
    // Ends the runs that a failed assertion left open. Those the test closed itself have pid 0 and
    // return at once.
    for (ProgramRun& run : running_) run.Close();
    if (HasFailure()) {
      builder_.Keep();
      std::fprintf(stderr, "machine kept in %s\n", builder_.Dir().c_str());
    }
  }
  // Writes the SOFTWARE hive and then the machine. The extra keys go beside Microsoft at the top
  // of the hive. csd and product change only the registry values; the version in the builder's
  // description stays as SetUp set it.
  void Build(std::vector<HiveKey> extraSoftware = {}, const std::u16string& csd = u"Service Pack 1",
             const std::u16string& product = u"Windows 7 Professional") {
    HiveKey currentVersion =
        Key(u"CurrentVersion", {Sz(u"ProductName", product),
                                Sz(u"CurrentVersion", u"6.1"), Sz(u"CurrentBuildNumber", u"7601"),
                                Sz(u"CSDVersion", csd)});
    // The uninstall tests look for these Twyndor keys afterwards, and for App Paths itself, which
    // has to outlive its subkey.
    HiveKey windows = Key(u"Windows", {},
                          {Key(u"CurrentVersion", {},
                               {Key(u"App Paths", {}, {Key(u"Twyndor.exe", {Sz(u"", u"x")})}),
                                Key(u"Uninstall", {}, {Key(u"Twyndor", {Sz(u"UninstallString", u"x")})})})});
    HiveKey microsoft = Key(u"Microsoft", {}, {Key(u"Windows NT", {}, {currentVersion}), windows});
    std::vector<HiveKey> top = {microsoft};
    for (HiveKey& k : extraSoftware) top.push_back(std::move(k));
    // The hive is attached at HKLM\SOFTWARE, so the name ROOT is in no path: its child Microsoft
    // is HKLM\SOFTWARE\Microsoft, and plain \Microsoft for hivexget.
    const std::vector<uint8_t> bytes = tw::hive::BuildHive(Key(u"ROOT", {}, top));
    builder_.Hive(u"HKLM\\SOFTWARE", u"C:\\Windows\\System32\\config\\SOFTWARE",
                  std::string(bytes.begin(), bytes.end()));
    builder_.Build();
  }

  // Returns without waiting. A failed start is recorded as a test failure, and the run comes back
  // with pid -1, for which Wait returns -1.
  ProgramRun Start(const std::vector<std::string>& arguments, const std::string& answers = "") {
    ProgramRun run;
    const fs::path dir = builder_.Dir();
    // The counter moves once per run and numbers both files, ui.1.jsonl and stderr.1.txt for the
    // first, so copies running side by side do not write into each other's output.
    run.uiLog = dir / ("ui." + std::to_string(++runs_) + ".jsonl");
    run.errors = dir / ("stderr." + std::to_string(runs_) + ".txt");
    run.pid = tw::test::SpawnHostProgram(dir, arguments, answers, run.uiLog, run.errors);
    EXPECT_GT(run.pid, 0) << "cannot start " << TW_HOST_PROGRAM;
    return run;
  }
  // The boxes are read after the process has ended, when its log is complete, and they replace
  // whatever the vector held from an earlier run. Error output is printed for every nonzero code,
  // including those a test expects.
  int RunToEnd(const std::vector<std::string>& arguments, std::vector<Box>* boxes = nullptr,
               const std::string& answers = "") {
    ProgramRun run = Start(arguments, answers);
    const int code = run.Wait();
    if (boxes != nullptr) *boxes = run.Boxes();
    if (code != 0) std::fprintf(stderr, "%s", run.ErrorOutput().c_str());
    return code;
  }
  // A copy that stays in its message loop until closed; kept for TearDown.
  ProgramRun& StartWaiting(const std::vector<std::string>& arguments) {
    // The list keeps its elements in place, so a reference returned earlier stays valid when
    // another run is added, as when first and second are open together.
    running_.push_back(Start(arguments));
    ProgramRun& run = running_.back();
    // It holds the instance mutex once its archive folder is its current
    // folder; give it until it is in the loop.
    const fs::path archive = builder_.HostPath(u"C:\\Windows\\twyndor.arc");
    // Waits at most 5 s for the folder. For a later copy on the same machine it already exists,
    // and only the fixed 300 ms below give that copy time.
    for (int i = 0; i < 500 && !fs::exists(archive); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(run.StillRunning()) << run.ErrorOutput();
    return run;
  }
  bool Exists(std::u16string_view windowsPath) { return fs::exists(builder_.HostPath(windowsPath)); }

  tw::os::host::MachineBuilder builder_;
  std::list<ProgramRun> running_;
  int runs_ = 0;
};

// The first copy must stay open through both attempts: its mutex is what the plain second run is
// refused for and what /double passes over.
TEST_F(HostStartup, SecondCopyIsRefusedWith13UnlessDouble) {
  Build();
  ProgramRun& first = StartWaiting({});

  std::vector<Box> boxes;
  EXPECT_EQ(13, RunToEnd({}, &boxes));
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("TWYNDOR Error", boxes[0].caption);
  EXPECT_EQ("TWYNDOR is currently running.         \n", boxes[0].text);

  ProgramRun& second = StartWaiting({"/double"});
  // With /double the copy starts silently, without even a warning box.
  EXPECT_TRUE(second.Boxes().empty());
  EXPECT_EQ(0, second.Close()) << second.ErrorOutput();
  EXPECT_EQ(0, first.Close()) << first.ErrorOutput();
  // The instance mutex went with the first copy: a new one runs.
  ProgramRun& third = StartWaiting({});
  EXPECT_EQ(0, third.Close());
}

// The test process plays the installer itself. It loads the same machine folder and creates the
// mutex there, where the child processes find it, and holds it until both runs are over.
TEST_F(HostStartup, InstallerMutexHeldElsewhereRefusesTheRunUnlessDouble) {
  Build();
  std::string error;
  auto machine = tw::os::host::Machine::Load(builder_.Dir(), error);
  ASSERT_TRUE(machine) << error;
  tw::os::host::HostSystem installer(*machine);
  tw::os::Handle mutex = 0;
  bool existed = false;
  ASSERT_EQ(0u, installer.CreateMutex(u"TWYNINST_Mutex", true, mutex, existed));

  std::vector<Box> boxes;
  EXPECT_EQ(13, RunToEnd({}, &boxes));
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(
      "The TWYNDOR Installer is currently running.\nTWYNDOR cannot run while the Installer is "
      "active.     \n      \n",
      boxes[0].text);
  ProgramRun& run = StartWaiting({"/double"});
  EXPECT_EQ(0, run.Close());
  installer.CloseHandle(mutex);
}

// Changes the description of a machine that is already built, saving it before each run. Every
// case sets the same six fields, so nothing carries over from the one before. The hive goes on
// naming Windows 7, so the refusal of 5.0 comes from the description.
TEST_F(HostStartup, RefusalsEndWithTheirExitCodes) {
  struct Case {
    const char* what;
    uint32_t major, minor, build;
    const char* csdVersion;
    std::u16string windowsFolder;
    int exitCode;
    const char* textStart;
  } cases[] = {
      {"Windows 2000", 5, 0, 2195, "", u"C:\\Windows", 37, "This version of TWYNDOR requires Windows XP"},
      {"no drive letter", 6, 1, 7601, "Service Pack 1", u"\\Windows", 36, "Can't locate the \"Windows\" folder."},
  };
  Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto machine = tw::os::host::Machine::Load(builder_.Dir(), error);
    ASSERT_TRUE(machine) << error;
    tw::os::host::MachineDescription d = machine->Description();
    d.version.major = c.major;
    d.version.minor = c.minor;
    d.version.build = c.build;
    d.version.csdVersion = c.csdVersion;
    // Takes the number from the last character, so "Service Pack 1" gives 1 and an empty text
    // gives 0. It works for one digit only.
    d.version.servicePackMajor = c.csdVersion[0] == 0 ? 0 : c.csdVersion[std::strlen(c.csdVersion) - 1] - '0';
    d.windowsFolder = c.windowsFolder;
    ASSERT_TRUE(tw::os::host::Machine::Save(builder_.Dir(), d, error)) << error;
    std::vector<Box> boxes;
    EXPECT_EQ(c.exitCode, RunToEnd({}, &boxes));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ("TWYNDOR Error", boxes[0].caption);
    EXPECT_TRUE(boxes[0].text.starts_with(c.textStart)) << boxes[0].text;
  }
}

// Only CSDVersion in the hive becomes Service Pack 2, while the description keeps 1, so the
// registry text is what leads to the refusal. The missing drive letter also ends with 36; the box
// text tells the two apart.
TEST_F(HostStartup, ServicePackNewerThanTestedEndsWith36AfterTheError) {
  Build({}, u"Service Pack 2");
  std::vector<Box> boxes;
  EXPECT_EQ(36, RunToEnd({}, &boxes));
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("TWYNDOR Error", boxes[0].caption);
  EXPECT_TRUE(boxes[0].text.starts_with("This version of TWYNDOR does not support\nWindows 6.1.7601"))
      << boxes[0].text;
}

TEST_F(HostStartup, MissingPrivilegeWarnsWithItsBitAndTheRunGoesOn) {
  // Has to be set before Build, which writes the description for the child to read.
  builder_.Description().missingPrivileges = {"SeSecurityPrivilege"};
  Build();
  ProgramRun& run = StartWaiting({});
  // The box is read while the run is still in its loop, which shows that the warning did not end
  // it.
  const std::vector<Box> boxes = run.Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("TWYNDOR:  Warning!!!", boxes[0].caption);
  EXPECT_EQ(
      "Failed to obtain needed combination of privileges.     \n(Error = 0x0010)\n\n"
      "You may continue at your own risk.\n",
      boxes[0].text);
  EXPECT_EQ(0, run.Close());
}

// The machine has only volume C, so Q: names nothing, first as the target and then as the source.
TEST_F(HostStartup, StartWithATargetLetterOfNoVolumeEndsWith42AfterTheNotice) {
  Build();
  std::vector<Box> boxes;
  EXPECT_EQ(42, RunToEnd({"C:", "Q:", "/start"}, &boxes));
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("TWYNDOR", boxes[0].caption);
  EXPECT_EQ(
      "The target volume as specified in\nthe command line does not exist.\n\n"
      "This program will terminate shortly.",
      boxes[0].text);
  // The source is looked at first: a missing one ends with 41.
  EXPECT_EQ(41, RunToEnd({"Q:", "C:", "/start"}, &boxes));
  ASSERT_EQ(1u, boxes.size());
  EXPECT_TRUE(boxes[0].text.starts_with("The source volume as specified in")) << boxes[0].text;
}

// The log's header names the local time the run began: the machine's clock
// moved by its time zone (UTC+1:30 here), between the moments around the run.
TEST_F(HostStartup, LogHeaderShowsTheLocalTimeTheRunStarted) {
  // The bias is what is added to local time to get UTC, hence the minus sign for a zone ahead of
  // it: 10:00 UTC is 11:30 here.
  builder_.Description().timeZoneBiasMinutes = -90;
  Build();
  // Cut to whole seconds because the header shows no fractions. Otherwise a run begun at
  // 12:00:00.9 and shown as 12:00:00 would seem to lie before its own start.
  const auto localSeconds = [] {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
           std::chrono::minutes(90);
  };
  const auto before = localSeconds();
  ProgramRun& run = StartWaiting({"/log"});
  const auto after = localSeconds();
  ASSERT_EQ(0, run.Close()) << run.ErrorOutput();

  std::ifstream log(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twyndor.log"));
  const std::string text(std::istreambuf_iterator<char>(log), {});
  const size_t at = text.find("Invocation Time:         ");
  ASSERT_NE(std::string::npos, at) << text;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // 25 is the length of the label with its padding, so scanning begins at the year; all six fields
  // have to be read.
  ASSERT_EQ(6, std::sscanf(text.c_str() + at + 25, "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day,
                           &hour, &minute, &second))
      << text.substr(at);
  // Local time is put into a system clock type as if it were UTC, just as localSeconds does, so
  // the values can be compared directly.
  const auto shown = std::chrono::sys_days(std::chrono::year(year) / month / day) +
                     std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second);
  EXPECT_LE(before, shown) << text.substr(at, 45);
  EXPECT_LE(shown, after) << text.substr(at, 45);
}

// A resumed step ends by itself with its code, and its log says that code.
// /step5 (as the clone's first boot starts it, in capitals) on a machine
// whose INI records no clone job has nothing to check: it must not pass for
// done.
TEST_F(HostStartup, ResumedStepsEndWithTheirCodeAndTheLogSaysIt) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* logLine;  // nullptr: no error line in the log
  } cases[] = {
      {{"/STEP5", "/log"}, 36, "Exit Code:               36"},
      {{"/step5", "/start", "/log"}, 36, "Exit Code:               36"},
      {{"/step2", "/start", "/log"}, 0, nullptr},
      {{"/step2", "/log"}, 0, nullptr},
  };
  Build();
  const fs::path log = builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twyndor.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    fs::remove(log);
    std::vector<Box> boxes;
    EXPECT_EQ(c.exitCode, RunToEnd(c.arguments, &boxes));
    EXPECT_TRUE(boxes.empty());
    std::ifstream in(log);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (c.logLine != nullptr) {
      EXPECT_NE(std::string::npos, text.find(c.logLine)) << text;
      EXPECT_NE(std::string::npos, text.find("first boot")) << text;
    } else {
      EXPECT_EQ(std::string::npos, text.find("Exit Code:")) << text;
    }
    // No job ran: no job statistics.
    EXPECT_NE(std::string::npos, text.find("Command Line invocation: TWYNDOR " + c.arguments[0]))
        << text;
    EXPECT_EQ(std::string::npos, text.find("Action began:")) << text;
  }
}

// Closing the window of a run in which no job started is its normal end.
TEST_F(HostStartup, ClosingARunWithoutAJobEndsWithZeroAndLogsNoError) {
  Build();
  ProgramRun& run = StartWaiting({"/log"});
  EXPECT_EQ(0, run.Close()) << run.ErrorOutput();
  std::ifstream in(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twyndor.log"));
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(std::string::npos, text.find("Command Line invocation: TWYNDOR /log")) << text;
  EXPECT_EQ(std::string::npos, text.find("Exit Code:")) << text;
}

// The stored log level outlives runs that do not switch the log on, a
// resumed step among them; /log replaces it.
TEST_F(HostStartup, StoredLogLevelSurvivesRunsWithoutLog) {
  Build({Key(u"Halvoss", {}, {Key(u"Twyndor", {Sz(u"DefaultLogValue", u"40")})})});
  const auto stored = [&] {
    const std::string command =
        "hivexget '" + builder_.HostPath(u"C:\\Windows\\System32\\config\\SOFTWARE").string() +
        "' '\\Halvoss\\Twyndor' DefaultLogValue 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* stored;
  } cases[] = {
      {{"/step2", "/start"}, 0, "40"},
      {{"Q:", "C:", "/start"}, 41, "40"},
      {{"/log:12", "Q:", "C:", "/start"}, 41, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    EXPECT_EQ(c.exitCode, RunToEnd(c.arguments));
    EXPECT_EQ(c.stored, stored());
  }
}

// ---- /uninst ------------------------------------------------------------------

// The checksum of the AccessCheck line, written out here rather than taken
// from the program: all-ones start, reflected 0xEDB88320, no final complement.
uint32_t IniCrc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// An INI as the installer writes it, with the [Uninstall] lines given.
std::string InstallerIni(const std::string& uninstallLines, bool sound = true) {
  const std::string body = "\xEF\xBB\xBF[Twyndor]\r\nStep=0\r\nPosition=10,10\r\n\r\n[Uninstall]\r\n" +
                           uninstallLines + "\r\n";
  char line[40];
  std::snprintf(line, sizeof line, "AccessCheck=0x%08x\r\n", sound ? IniCrc(body) : IniCrc(body) ^ 1);
  return body + line;
}

// The installer's layout: program and help file in the system folder, the
// release note and links in the install folder, links in a start-menu folder.
class HostUninstall : public HostStartup {
 protected:
  static constexpr char16_t kProgram[] = u"C:\\Apps\\TWYNDOR\\twyndor.exe";
  static constexpr char16_t kInstallFolder[] = u"C:\\Program Files\\TWYNDOR";
  static constexpr char16_t kStartMenuFolder[] =
      u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\TWYNDOR";
  static constexpr char kOurFolders[] =
      "ExecDir=C:\\Windows\\System32\r\nProgDir=C:\\Program Files\\TWYNDOR\r\n"
      "UserDir=C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\TWYNDOR\r\n";
  void SetUp() override {
    HostStartup::SetUp();
    builder_.AddVolume('D', u"Data");
    builder_.Description().moduleFileName = kProgram;
    builder_.File(kProgram, "MZ");
    builder_.File(u"C:\\Windows\\System32\\twyndor.exe", "MZ");
    builder_.File(u"C:\\Windows\\System32\\twyndor.chm", "help");
    builder_.File(u"C:\\Windows\\System32\\ping.exe", "MZ");
    builder_.File(u"C:\\Program Files\\TWYNDOR\\readme.txt", "notes");
    builder_.File(u"C:\\Program Files\\TWYNDOR\\twyn_alt.bin", "MZ");
    builder_.File(u"C:\\Program Files\\Other\\other.exe", "MZ");
    builder_.File(u"C:\\Users\\me\\Documents\\letter.txt", "mine");
    builder_.File(u"C:\\Windows\\win.ini", "[fonts]\r\n");
    builder_.File(u"D:\\data\\keep.txt", "mine");
    builder_.File(u"C:\\Windows\\twyndor.arc\\20261218\\SYSTEM", "hive");
    builder_.File(u"C:\\Windows\\twyndor.ini", InstallerIni(kOurFolders));
    builder_.Folder(u"C:\\Temp");
    builder_.Environment(u"TMP", u"C:\\Temp");
    builder_.Environment(u"PUBLIC", u"C:\\Users\\Public");
    builder_.Environment(u"USERPROFILE", u"C:\\Users\\me");
    builder_.Environment(u"ProgramFiles", u"C:\\Program Files");
    Shortcut(u"C:\\Program Files\\TWYNDOR\\twyndor.exe.lnk", u"C:\\Windows\\System32\\twyndor.exe");
    Shortcut(u"C:\\Program Files\\TWYNDOR\\uninstall twyndor.lnk", u"C:\\Windows\\System32\\twyndor.exe");
    Shortcut(std::u16string(kStartMenuFolder) + u"\\twyndor.exe.lnk", u"C:\\Windows\\System32\\twyndor.exe");
    Shortcut(std::u16string(kStartMenuFolder) + u"\\readme.txt.lnk", u"C:\\Program Files\\TWYNDOR\\readme.txt");
    Shortcut(u"C:\\Users\\Public\\Desktop\\TWYNDOR.lnk", kProgram);
    Shortcut(u"C:\\Users\\me\\Desktop\\My Clone.LNK", u"C:\\Program Files\\TWYNDOR\\TWYNDOR.EXE");
    Shortcut(u"C:\\Users\\me\\Desktop\\Notepad.lnk", u"C:\\Windows\\notepad.exe");
    Build({Key(u"Halvoss", {}, {Key(u"Twyndor", {Sz(u"DefaultSettings", u"")})})});
  }
  void Shortcut(std::u16string_view path, const std::u16string& target) {
    tw::os::host::ShellLinkFacts facts;
    facts.target = target;
    facts.workingFolder = u"C:\\Apps";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(tw::os::host::BuildShellLink(facts, bytes));
    builder_.File(path, std::string(bytes.begin(), bytes.end()));
  }
  // Whether hivexget finds the key in the machine's SOFTWARE hive file.
  bool HasKey(const std::string& key) {
    if (!tw::testing::ToolInstalled("hivexget")) ADD_FAILURE() << tw::testing::ToolMissing("hivexget", "libhivex-bin");
    const std::string command = "hivexget '" +
                                builder_.HostPath(u"C:\\Windows\\System32\\config\\SOFTWARE").string() +
                                "' '" + key + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
};

TEST_F(HostUninstall, OurShortcutsAreValidShellLinks) {
  const std::string command =
      "lnkinfo '" + builder_.HostPath(u"C:\\Users\\Public\\Desktop\\TWYNDOR.lnk").string() + "' 2>&1";
  std::string out;
  // If the tool cannot be started, out stays empty and the two searches below fail.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    EXPECT_EQ(0, pclose(pipe)) << out;
  }
  EXPECT_NE(std::string::npos, out.find("C:\\Apps\\TWYNDOR\\twyndor.exe")) << out;
  EXPECT_NE(std::string::npos, out.find("Working directory")) << out;
}

TEST_F(HostUninstall, YesYesRemovesEverythingAndTheScriptRemovesTheProgram) {
  std::vector<Box> boxes;
  EXPECT_EQ(0, RunToEnd({"/uninst"}, &boxes, "yes,yes"));
  ASSERT_EQ(3u, boxes.size());
  EXPECT_EQ("TWYNDOR Uninstallation", boxes[2].caption);
  EXPECT_EQ("TWYNDOR was successfully             \nuninstalled from this computer.\n", boxes[2].text);
  for (const char16_t* gone :
       {u"C:\\Windows\\System32\\twyndor.exe", u"C:\\Windows\\System32\\twyndor.chm", kInstallFolder,
        kStartMenuFolder, u"C:\\Windows\\twyndor.ini",
        u"C:\\Windows\\twyndor.arc", u"C:\\Users\\Public\\Desktop\\TWYNDOR.lnk",
        u"C:\\Users\\me\\Desktop\\My Clone.LNK"}) {
    EXPECT_FALSE(Exists(gone)) << tw::os::Utf16ToUtf8(gone);
  }
  EXPECT_TRUE(Exists(u"C:\\Users\\me\\Desktop\\Notepad.lnk"));
  EXPECT_FALSE(HasKey("\\Halvoss"));
  EXPECT_FALSE(HasKey("\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Twyndor.exe"));
  EXPECT_FALSE(HasKey("\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Twyndor"));
  EXPECT_TRUE(HasKey("\\Microsoft\\Windows\\CurrentVersion\\App Paths"));

  // The running program's file goes after the script's wait (120 s, scaled
  // to 1.2 s here), and the script with it.
  EXPECT_TRUE(Exists(kProgram));
  for (int i = 0; i < 1000 && (Exists(kProgram) || Exists(u"C:\\Temp\\twyndor_uninstall.bat")); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(Exists(kProgram));
  EXPECT_FALSE(Exists(u"C:\\Temp\\twyndor_uninstall.bat"));
}

// The script's wait: choice.exe where the system has it, else ping (XP and
// Wine have no choice.exe; without a wait the del meets the running program).
TEST_F(HostUninstall, TheScriptWaitsWithChoiceOrElseWithPing) {
  for (const bool choice : {true, false}) {
    SCOPED_TRACE(choice ? "with choice.exe" : "without choice.exe");
    const fs::path choiceFile = builder_.HostPath(u"C:\\Windows\\System32\\choice.exe");
    if (choice) {
      builder_.File(u"C:\\Windows\\System32\\choice.exe", "MZ");
    } else {
      fs::remove(choiceFile);
      builder_.File(kProgram, "MZ");
    }
    EXPECT_EQ(0, RunToEnd({"/uninst"}, nullptr, "yes,yes"));
    // Read while the script waits (120 s, 1.2 s here).
    std::ifstream in(builder_.HostPath(u"C:\\Temp\\twyndor_uninstall.bat"), std::ios::binary);
    const std::string script(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(Exists(kProgram));
    const std::string wait = choice ? "C:\\Windows\\system32\\choice.exe /n /t 120 /d y >nul\n"
                                    : "C:\\Windows\\system32\\ping.exe -n 121 127.0.0.1 >nul\n";
    EXPECT_EQ("@echo off\n" + wait + "del \"C:\\Apps\\TWYNDOR\\twyndor.exe\"\n"
              "start /b C:\\Windows\\system32\\cmd.exe /c del \"C:\\Temp\\twyndor_uninstall.bat\" >nul ; exit >nul\n",
              script);
    for (int i = 0; i < 1000 && Exists(kProgram); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Exists(kProgram));
    for (int i = 0; i < 1000 && Exists(u"C:\\Temp\\twyndor_uninstall.bat"); ++i) std::this_thread::sleep_for(10ms);
  }
}

TEST_F(HostUninstall, YesNoKeepsTheArchiveKeysAndShortcuts) {
  EXPECT_EQ(0, RunToEnd({"/uninst"}, nullptr, "yes,no"));
  EXPECT_FALSE(Exists(u"C:\\Windows\\System32\\twyndor.exe"));
  EXPECT_FALSE(Exists(u"C:\\Windows\\twyndor.ini"));
  EXPECT_TRUE(Exists(u"C:\\Windows\\twyndor.arc\\20261218\\SYSTEM"));
  EXPECT_TRUE(Exists(u"C:\\Users\\Public\\Desktop\\TWYNDOR.lnk"));
  EXPECT_TRUE(HasKey("\\Halvoss\\Twyndor"));
}

TEST_F(HostUninstall, NoToTheFirstQuestionChangesNothing) {
  EXPECT_EQ(0, RunToEnd({"/uninst"}, nullptr, "no"));
  EXPECT_TRUE(Exists(u"C:\\Windows\\System32\\twyndor.exe"));
  EXPECT_TRUE(Exists(u"C:\\Windows\\twyndor.ini"));
}

TEST_F(HostUninstall, KeepArchiveAsksNothingAndWritesNoScript) {
  std::vector<Box> boxes;
  EXPECT_EQ(0, RunToEnd({"/uninst", "/karc"}, &boxes));
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(Exists(u"C:\\Windows\\System32\\twyndor.chm"));
  EXPECT_FALSE(Exists(kInstallFolder));
  EXPECT_FALSE(Exists(kStartMenuFolder));
  EXPECT_TRUE(Exists(u"C:\\Windows\\twyndor.arc\\20261218\\SYSTEM"));
  EXPECT_TRUE(Exists(u"C:\\Users\\Public\\Desktop\\TWYNDOR.lnk"));
  EXPECT_TRUE(HasKey("\\Halvoss\\Twyndor"));
  EXPECT_FALSE(Exists(u"C:\\Temp\\twyndor_uninstall.bat"));
  EXPECT_TRUE(Exists(kProgram));
}

// Folder values the uninstall must not act on: from an INI it found corrupt,
// or naming a drive root, a system folder or above one, or a folder that does
// not hold the installer's files. Each case tempts with a readme.txt where
// the value points; what the machine held outside the program stays.
struct HostileIni {
  const char* name;
  std::string uninstallLines;
  bool sound;
  std::vector<std::string> arguments;
  std::u16string lure;               // a readme.txt placed here
  std::vector<std::u16string> kept;  // besides the files kept in every case
};

void PrintTo(const HostileIni& c, std::ostream* out) { *out << c.name; }

class HostUninstallHostile : public HostUninstall, public ::testing::WithParamInterface<HostileIni> {};

TEST_P(HostUninstallHostile, DeletesNothingOutsideTheProgramsOwnFolders) {
  const HostileIni& c = GetParam();
  builder_.File(u"C:\\Windows\\twyndor.ini", InstallerIni(c.uninstallLines, c.sound));
  if (!c.lure.empty()) builder_.File(c.lure + u"\\readme.txt", "not ours");
  const std::string answers = c.arguments.size() == 1 ? "yes,yes" : "";
  EXPECT_EQ(0, RunToEnd(c.arguments, nullptr, answers));
  std::vector<std::u16string> kept = c.kept;
  for (const char16_t* always :
       {u"C:\\Windows\\win.ini", u"C:\\Windows\\System32\\cmd.exe", u"C:\\Program Files\\Other\\other.exe",
        u"C:\\Users\\me\\Documents\\letter.txt", u"D:\\data\\keep.txt"}) {
    kept.push_back(always);
  }
  for (const std::u16string& path : kept) EXPECT_TRUE(Exists(path)) << tw::os::Utf16ToUtf8(path);
  EXPECT_FALSE(Exists(u"C:\\Windows\\twyndor.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostUninstallHostile,
    ::testing::Values(
        HostileIni{"CorruptUserDirUsers",
                   "ExecDir=C:\\Windows\\System32\r\nProgDir=C:\\Program Files\\TWYNDOR\r\nUserDir=C:\\Users\r\n",
                   false, {"/uninst"}, u"C:\\Users",
                   // Nothing a corrupt INI names is deleted, its sound-looking values neither.
                   {u"C:\\Program Files\\TWYNDOR\\readme.txt", u"C:\\Windows\\System32\\twyndor.chm"}},
        HostileIni{"CorruptProgDirDriveKeepArchive", "ExecDir=\r\nProgDir=D:\r\nUserDir=\r\n", false,
                   {"/uninst", "/karc"}, u"D:", {}},
        HostileIni{"DriveRoot", "ExecDir=\r\nProgDir=D:\r\nUserDir=\r\n", true, {"/uninst", "/karc"}, u"D:", {}},
        HostileIni{"DriveRootWithBackslash", "ExecDir=\r\nProgDir=D:\\\r\nUserDir=\r\n", true, {"/uninst"}, u"D:",
                   {}},
        HostileIni{"ProfilesFolder", "ExecDir=\r\nProgDir=\r\nUserDir=C:\\Users\r\n", true, {"/uninst"},
                   u"C:\\Users", {}},
        HostileIni{"ProfilesFolderWithATrailingDot", "ExecDir=\r\nProgDir=\r\nUserDir=C:\\Users.\r\n", true,
                   {"/uninst"}, u"C:\\Users", {}},
        HostileIni{"ProgramFilesFolder", "ExecDir=\r\nProgDir=C:\\Program Files\r\nUserDir=\r\n", true,
                   {"/uninst"}, u"C:\\Program Files", {}},
        HostileIni{"WindowsFolder", "ExecDir=\r\nProgDir=C:\\Windows\r\nUserDir=\r\n", true, {"/uninst"},
                   u"C:\\Windows", {}},
        HostileIni{"SystemFolder", "ExecDir=\r\nProgDir=C:\\Windows\\System32\r\nUserDir=\r\n", true,
                   {"/uninst", "/karc"}, u"C:\\Windows\\System32", {}},
        HostileIni{"ArchiveFolder", "ExecDir=\r\nProgDir=C:\\Windows\\twyndor.arc\r\nUserDir=\r\n", true,
                   {"/uninst", "/karc"}, u"C:\\Windows\\twyndor.arc", {u"C:\\Windows\\twyndor.arc\\20261218\\SYSTEM"}},
        HostileIni{"AboveTheDriveByDots", "ExecDir=\r\nProgDir=C:\\Program Files\\TWYNDOR\\..\\..\r\nUserDir=\r\n",
                   true, {"/uninst"}, u"C:", {u"C:\\Program Files\\TWYNDOR\\readme.txt"}},
        HostileIni{"RootRelative", "ExecDir=\r\nProgDir=\\Users\r\nUserDir=\r\n", true, {"/uninst", "/karc"},
                   u"C:\\Users", {}},
        HostileIni{"NotTheProgramsFolder", "ExecDir=\r\nProgDir=\r\nUserDir=C:\\Users\\me\\Documents\r\n", true,
                   {"/uninst"}, u"", {}}),
    [](const ::testing::TestParamInfo<HostileIni>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A product the table does not know: the user is asked whether to run the
// diagnostic test; with Yes the report goes to the default file; either
// way the run ends with 36.
TEST_F(HostStartup, UnknownWindowsOffersTheDiagnosticReportAndEndsWith36) {
  Build({}, u"Service Pack 1", u"Windows Codename Unknown");
  const fs::path report = builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twyndor.dat");
  std::vector<Box> boxes;
  EXPECT_EQ(36, RunToEnd({}, &boxes, "no"));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ("TWYNDOR:  Unsupported Windows", boxes[0].caption);
  EXPECT_FALSE(fs::exists(report));

  EXPECT_EQ(36, RunToEnd({}, &boxes, "yes"));
  ASSERT_TRUE(fs::exists(report));
  std::ifstream in(report, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(text.starts_with("=========== TWYNDOR 64  Version 1.0.0 ")) << text.substr(0, 200);
  EXPECT_NE(text.find("                ProductName: Windows Codename Unknown\n"), std::string::npos);
  EXPECT_NE(text.find("=========== List of Boot-related files"), std::string::npos);
  bool toldWhere = false;
  for (const Box& box : boxes) toldWhere |= box.text.find("twyndor.dat") != std::string::npos;
  EXPECT_TRUE(toldWhere);
}

}  // namespace

// The first boot on a clone through the program's own /STEP5 run: the INI
// the clone carries names the source and the target; Windows on the
// source's letter gets the congratulation, on another letter the caution
// question, whose Yes deletes MountedDevices, registers the RunOnce command
// again (quoted) and reboots after the countdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <thread>

#include "clone_machine.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

uint32_t Crc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

// The INI of a job from C: (offset 1 MiB) onto D: (offset 2 MiB), with the
// source's letter as recorded.
std::string IniText(char sourceLetter) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "\xEF\xBB\xBF[Twyndor]\r\nStep=5\r\nPosition=10,10\r\n\r\n"
                "[Source]\r\nPartition=0,1\r\nVolumeData=0x1c4fa36b,0x0000000000100000\r\n"
                "VolumeGUID={6a1d0c3e-0000-0000-0000-100000000000}\r\nDriveLetter=%c:\r\n"
                "Windir=%c:\\Windows\r\nProfiles=%c:\\Users\r\n\r\n"
                "[Destination]\r\nPartition=1,1\r\nVolumeData=0x2d5fb47c,0x0000000000100000\r\n"
                "VolumeGUID={6a1d0c3e-0000-0000-0000-200000000000}\r\nDriveLetter=D:\r\n"
                "Windir=D:\\Windows\r\nProfiles=D:\\Users\r\n\r\n"
                "[Uninstall]\r\nExecDir=\r\nProgDir=\r\nUserDir=\r\n\r\n",
                sourceLetter, sourceLetter, sourceLetter);
  char check[32];
  std::snprintf(check, sizeof check, "AccessCheck=0x%08x\r\n", Crc(text));
  return std::string(text) + check;
}

std::string Command(const std::string& line) {
  std::string out;
  if (FILE* pipe = popen((line + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

class FirstBoot : public ::testing::Test {
 protected:
  void Build(char recordedSourceLetter) {
    machine_.Builder().Description().timeScale = 0.005;
    machine_.File(u"C:\\Windows\\twyndor.ini", IniText(recordedSourceLetter), 0x20);
    machine_.Build();
  }
  std::string Hive(const char* name) {
    return machine_.Host(u"C:\\Windows\\System32\\config\\" + os::Utf8ToUtf16(name)).string();
  }
  // The run, closed as the user would close its window once a box with the
  // given text was shown (none: it must end by itself).
  ProgramRun Run(const std::string& answers, const char* closeAfter = nullptr,
                 const std::vector<std::string>& arguments = {"/STEP5"}) {
    const fs::path uiLog = machine_.Dir() / "ui.log", errors = machine_.Dir() / "stderr.txt";
    ProgramRun run;
    const pid_t pid = SpawnHostProgram(machine_.Dir(), arguments, answers, uiLog, errors);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (closeAfter != nullptr && ReadText(uiLog).find(closeAfter) != std::string::npos) {
        kill(pid, SIGINT);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
      if (i == 2999) {
        ADD_FAILURE() << "the run did not end";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ended = true;
      }
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.errors = ReadText(errors);
    run.uiLog = ReadText(uiLog);
    if (HasFailure()) machine_.Keep();
    return run;
  }
  std::string Reboots() { return ReadText(machine_.Dir() / ".kernel" / "exitwindows.jsonl"); }
  bool MountedDevicesPresent() {
    return Command("hivexregedit --export '" + Hive("SYSTEM") + "' '\\MountedDevices'").find("[\\MountedDevices]") !=
           std::string::npos;
  }

  CloneMachine machine_;
};

TEST_F(FirstBoot, WindowsOnTheSourceLetterIsCongratulatedAndTheIniTakesTheNewRoles) {
  Build('C');
  const ProgramRun run = Run("", "Congratulations!!!");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.uiLog.find("TWYNDOR  First Boot on Target Volume"), std::string::npos) << run.uiLog;
  EXPECT_EQ(run.uiLog.find("Caution"), std::string::npos) << run.uiLog;
  EXPECT_TRUE(MountedDevicesPresent());
  EXPECT_TRUE(Reboots().empty());
  // The clone (D: here) is the source now, the volume it came from the target.
  const std::string ini = ReadText(machine_.Host(u"C:\\Windows\\twyndor.ini"));
  EXPECT_NE(ini.find("Step=0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[Source]\r\nPartition=1,1\r\nVolumeData=0x2d5fb47c,0x0000000000100000"), std::string::npos)
      << ini;
}

// Unattended, the step has nobody to close its window: it ends by itself.
TEST_F(FirstBoot, UnderStartTheStepEndsByItself) {
  Build('C');
  const ProgramRun run = Run("", nullptr, {"/STEP5", "/start"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.uiLog.find("Congratulations!!!"), std::string::npos) << run.uiLog;
}

TEST_F(FirstBoot, WindowsOnAnotherLetterAsksAndYesRepairsAndReboots) {
  Build('E');
  const ProgramRun run = Run("yes");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.uiLog.find("TWYNDOR:  Caution!!!"), std::string::npos) << run.uiLog;
  EXPECT_FALSE(MountedDevicesPresent());
  EXPECT_NE(Reboots().find("\"flags\":2,"), std::string::npos) << Reboots();
  // The step runs once more after the reboot, through a quoted program path.
  EXPECT_EQ(Command("hivexget '" + Hive("SOFTWARE") +
                    "' '\\Microsoft\\Windows\\CurrentVersion\\RunOnce' TwyndorRestart"),
            "\"C:\\Windows\\system32\\twyndor.exe\"  E: D: /STEP5\n");
}

TEST_F(FirstBoot, NoLeavesTheLettersAlone) {
  Build('E');
  const ProgramRun run = Run("no");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.uiLog.find("TWYNDOR:  Caution!!!"), std::string::npos) << run.uiLog;
  EXPECT_TRUE(MountedDevicesPresent());
  EXPECT_TRUE(Reboots().empty());
  EXPECT_EQ(Command("hivexget '" + Hive("SOFTWARE") +
                    "' '\\Microsoft\\Windows\\CurrentVersion\\RunOnce' TwyndorRestart").find("STEP5"),
            std::string::npos);
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// The process on this machine whose command line holds the word, or 0.
pid_t ProgramOnMachine(const fs::path& machineDir, const std::string& word) {
  const std::string wanted = "TWYNDOR_MACHINE=" + machineDir.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environment = ReadText(entry.path() / "environ");
    std::string commandLine = ReadText(entry.path() / "cmdline");
    for (char& c : environment) c = c == 0 ? '\n' : c;
    for (char& c : commandLine) c = c == 0 ? ' ' : c;
    if (commandLine.find(TW_HOST_PROGRAM) == 0 && commandLine.find(word) != std::string::npos &&
        (environment.find(wanted + "\n") != std::string::npos))
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// The clone of the example machine started as Windows would start it: its
// volume comes up as C:, RunOnce runs the program with /STEP5, which
// congratulates; the user then closes its window.
TEST(FirstBootOfAClone, TheBootedCloneIsCAndItsRunOnceCongratulates) {
  CloneMachine machine;
  machine.Builder().Description().timeScale = 0.005;
  machine.File(u"C:\\Windows\\System32\\twyndor.exe", "the installed program");
  machine.Build();
  ASSERT_EQ(RunProgram(machine.Dir(), {"/backup2", "/start"}).exitCode, 0);

  const fs::path uiLog = machine.Dir() / "boot-ui.log";
  const std::string command = "TWYNDOR_UI_LOG='" + uiLog.string() + "' TWYNDOR_ANSWERS= " +
                              std::string(TW_MACHINE_TOOL) + " boot '" + machine.Dir().string() +
                              "' D >'" + (machine.Dir() / "boot.txt").string() + "' 2>&1";
  std::thread boot([&] { ASSERT_EQ(std::system(command.c_str()), 0); });
  bool congratulated = false;
  for (int i = 0; i < 3000 && !congratulated; ++i) {
    std::this_thread::sleep_for(10ms);
    congratulated = ReadText(uiLog).find("Congratulations!!!") != std::string::npos;
  }
  const pid_t firstBoot = ProgramOnMachine(machine.Dir(), "/STEP5");
  if (firstBoot != 0) kill(firstBoot, SIGINT);
  boot.join();
  EXPECT_TRUE(congratulated) << ReadText(uiLog) << ReadText(machine.Dir() / "boot.txt");
  EXPECT_NE(firstBoot, 0) << "no first-boot run of the program was found";

  // The clone's volume (D:'s folder) is C: now, and RunOnce ran once.
  const std::string boot_ = ReadText(machine.Dir() / "boot.txt");
  EXPECT_NE(boot_.find("D: -> C:"), std::string::npos) << boot_;
  EXPECT_NE(boot_.find("/STEP5 -> exit 0"), std::string::npos) << boot_;
  const std::string runOnce = Command("printf 'cd Microsoft\\\\Windows\\\\CurrentVersion\\\\RunOnce\\nlsval\\n' | hivexsh '" +
                                      (machine.Dir() / "volumes/D/Windows/System32/config/SOFTWARE").string() + "'");
  EXPECT_EQ(runOnce.find("TwyndorRestart"), std::string::npos) << runOnce;
  if (HasFailure()) machine.Keep();
}

// Starts the machine from volume in the background with the answers given;
// once the box with the text was shown the first-boot run is closed as its
// user would (empty: the boot must end by itself). The boot's own lines.
std::string BootUntil(const fs::path& dir, const std::string& volume, const std::string& answers,
                      const std::string& closeAfter, const fs::path& uiLog) {
  const fs::path report = dir / "boot.txt";
  const std::string command = "TWYNDOR_UI_LOG='" + uiLog.string() + "' TWYNDOR_ANSWERS='" + answers + "' " +
                              std::string(TW_MACHINE_TOOL) + " boot '" + dir.string() + "' " + volume + " >'" +
                              report.string() + "' 2>&1";
  std::thread boot([&] { EXPECT_EQ(std::system(command.c_str()), 0); });
  if (!closeAfter.empty()) {
    bool shown = false;
    for (int i = 0; i < 3000 && !shown; ++i) {
      std::this_thread::sleep_for(10ms);
      shown = ReadText(uiLog).find(closeAfter) != std::string::npos;
    }
    EXPECT_TRUE(shown) << ReadText(uiLog) << ReadText(report);
    if (const pid_t run = ProgramOnMachine(dir, "/STEP5"); run != 0) kill(run, SIGINT);
  }
  boot.join();
  return ReadText(report);
}

// A clone whose letter table was altered so that it comes up on its own
// letter: the first boot asks, Yes deletes the table, registers the
// command again and reboots; the next start gives the clone C: and
// congratulates.
TEST(FirstBootOfAClone, OnTheWrongLetterTheRepairAndOneMoreStartGiveItC) {
  CloneMachine machine;
  machine.Builder().Description().timeScale = 0.005;
  machine.File(u"C:\\Windows\\System32\\twyndor.exe", "the installed program");
  machine.Build();
  ASSERT_EQ(RunProgram(machine.Dir(), {"/backup2", "/start"}).exitCode, 0);

  // The clone's table as its source had it: each volume on its own letter.
  const fs::path system = machine.Dir() / "volumes/D/Windows/System32/config/SYSTEM";
  const fs::path software = machine.Dir() / "volumes/D/Windows/System32/config/SOFTWARE";
  std::string table = Command("hivexregedit --export '" + system.string() + "' '\\MountedDevices'");
  for (const auto& [from, to] : {std::pair{"DosDevices\\\\C:", "DosDevices\\\\Q:"},
                                 std::pair{"DosDevices\\\\D:", "DosDevices\\\\C:"},
                                 std::pair{"DosDevices\\\\Q:", "DosDevices\\\\D:"}}) {
    const size_t at = table.find(from);
    ASSERT_NE(at, std::string::npos) << table;
    table.replace(at, std::string(from).size(), to);
  }
  const fs::path merge = machine.Dir() / "table.reg";
  std::ofstream(merge, std::ios::binary) << table;
  ASSERT_EQ(Command("hivexregedit --merge '" + system.string() + "' '" + merge.string() + "' && echo merged"),
            "merged\n");

  const fs::path firstUi = machine.Dir() / "boot1-ui.log";
  const std::string first = BootUntil(machine.Dir(), "D", "yes", "", firstUi);
  EXPECT_NE(first.find("booted from D: (D:\\Windows)"), std::string::npos) << first;
  const std::string asked = ReadText(firstUi);
  EXPECT_NE(asked.find("TWYNDOR:  Caution!!!"), std::string::npos) << asked << first;
  EXPECT_EQ(asked.find("Congratulations!!!"), std::string::npos) << asked;
  // Yes: the table is gone, the command is there for the next start, and
  // the reboot was asked of the machine.
  EXPECT_EQ(Command("hivexregedit --export '" + system.string() + "' '\\MountedDevices'").find("[\\MountedDevices]"),
            std::string::npos);
  EXPECT_NE(Command("hivexget '" + software.string() +
                    "' '\\Microsoft\\Windows\\CurrentVersion\\RunOnce' TwyndorRestart").find("/STEP5"),
            std::string::npos);
  EXPECT_NE(ReadText(machine.Dir() / ".kernel" / "exitwindows.jsonl").find("\"flags\":2"), std::string::npos)
      << ReadText(machine.Dir() / ".kernel" / "exitwindows.jsonl");

  // Without a table Windows gives its Boot Volume C: and builds it anew.
  const fs::path secondUi = machine.Dir() / "boot2-ui.log";
  const std::string second = BootUntil(machine.Dir(), "D", "", "Congratulations!!!", secondUi);
  EXPECT_NE(second.find("D: -> C:"), std::string::npos) << second;
  EXPECT_NE(second.find("/STEP5 -> exit 0"), std::string::npos) << second;
  if (HasFailure()) machine.Keep();
}

}  // namespace
}  // namespace tw::test

// The job flow of the host program on a copy of the example machine: an
// unattended job asks nothing and ends with 0, the end action is asked of
// the machine after the countdown, and a job ended by the user, by a closed
// window or by a shutdown ends with 33.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clone_machine.h"

namespace {

using namespace std::chrono_literals;
using tw::test::CloneMachine;
using tw::test::ReadText;
constexpr int kAborted = 33;
namespace fs = std::filesystem;

// Waits up to 60 s for the run to end; -1 when it had to be killed.
int WaitFor(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// The Step= line of an INI file.
std::string IniStep(const fs::path& path) {
  const std::string text = ReadText(path);
  const size_t at = text.find("Step=");
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\r', at) - at);
}

class HostJobFlow : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) machine_.Keep();
  }
  // A /demo job runs a minute unless something stops it; sig arrives once
  // the job is under way.
  int InterruptDemoJob(int sig, const std::string& answers, bool build = true,
                       std::vector<std::string> extra = {}) {
    if (build) machine_.Build();
    std::vector<std::string> arguments = {"/backup2", "/start", "/demo", "/log"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const pid_t pid = tw::test::SpawnHostProgram(machine_.Dir(), arguments, answers,
                                                 machine_.Dir() / "ui.log",
                                                 machine_.Dir() / "stderr.txt");
    if (pid < 0) return -2;
    const fs::path log = machine_.Host(u"C:\\Windows\\twyndor.arc\\twyndor.log");
    // The log is open once the job was confirmed; give the demo a moment more.
    for (int i = 0; i < 500 && !fs::exists(log); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(700ms);
    kill(pid, sig);
    return WaitFor(pid);
  }
  CloneMachine machine_;
};

TEST_F(HostJobFlow, StartJobAsksNothingCopiesAndEndsWithZero) {
  machine_.AddFolderPair();
  machine_.Build();
  const tw::test::ProgramRun run = tw::test::RunProgram(machine_.Dir(), {"/backup2", "/start", "/log"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.uiLog, "");
  EXPECT_EQ(ReadText(machine_.Host(u"D:\\Data\\Projects\\plan.txt")), "plan\r\n");
  EXPECT_TRUE(fs::exists(machine_.Host(u"D:\\Windows\\System32")));
  // No end action was asked for.
  EXPECT_FALSE(fs::exists(machine_.Dir() / ".kernel" / "exitwindows.jsonl"));
}

TEST_F(HostJobFlow, ShutdownAfterTheCountdownIsAskedOfTheMachineNotDone) {
  machine_.Builder().Description().timeScale = 0.01;  // the 60 s pass in 0.6 s
  machine_.Build();
  const tw::test::ProgramRun run =
      tw::test::RunProgram(machine_.Dir(), {"/backup2", "/start", "/shutdown"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(ReadText(machine_.Dir() / ".kernel" / "exitwindows.jsonl"),
            "{\"flags\":8,\"reason\":2147483648}\n");
}

TEST_F(HostJobFlow, TargetThatFillsUpEndsTheUnattendedJobWithItsCode) {
  machine_.Builder().Volume('D').capacity = 40000;
  machine_.Build();
  const tw::test::ProgramRun run = tw::test::RunProgram(machine_.Dir(), {"/backup2", "/start", "/log"});
  EXPECT_EQ(run.exitCode, 44) << run.errors;
  // The job did not complete: no first boot is prepared on the target.
  EXPECT_EQ(ReadText(machine_.Host(u"D:\\Windows\\twyndor.ini")).find("Step=5"), std::string::npos);
}

TEST_F(HostJobFlow, UserAbortYesWritesStepZeroAndEndsWith33) {
  EXPECT_EQ(InterruptDemoJob(SIGINT, "yes"), kAborted);
  EXPECT_NE(ReadText(machine_.Dir() / "ui.log").find("TWYNDOR  Operation in progress"), std::string::npos);
  EXPECT_EQ(IniStep(machine_.Host(u"C:\\Windows\\twyndor.ini")), "Step=0");
}

// A copy started beside a running one leaves the INI files to the first:
// its abort writes neither the running system's nor the target's.
TEST_F(HostJobFlow, SecondCopyWithDoubleWritesNoIni) {
  machine_.Build();
  const fs::path runningIni = machine_.Host(u"C:\\Windows\\twyndor.ini");
  const std::string before = ReadText(runningIni);
  const pid_t first = tw::test::SpawnHostProgram(machine_.Dir(), {}, "", machine_.Dir() / "ui.first.log",
                                                 machine_.Dir() / "stderr.first.txt");
  ASSERT_GT(first, 0);
  const fs::path archive = machine_.Host(u"C:\\Windows\\twyndor.arc");
  for (int i = 0; i < 500 && !fs::exists(archive); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(InterruptDemoJob(SIGINT, "yes", false, {"/double"}), kAborted)
      << ReadText(machine_.Dir() / "stderr.txt");
  EXPECT_NE(ReadText(machine_.Dir() / "ui.log").find("TWYNDOR  Operation in progress"), std::string::npos);
  EXPECT_EQ(ReadText(runningIni), before);
  EXPECT_FALSE(fs::exists(machine_.Host(u"D:\\Windows\\twyndor.ini")));
  kill(first, SIGINT);
  EXPECT_EQ(WaitFor(first), 0);
}

// /ni reaches the throttle: the job's report names the level and its values.
TEST_F(HostJobFlow, IdleCyclesOfTheCommandLineThrottleTheJob) {
  machine_.AddFolderPair();
  machine_.Build();
  const tw::test::ProgramRun run =
      tw::test::RunProgram(machine_.Dir(), {"/backup2", "/start", "/log", "/ni:500"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  const std::string log = ReadText(machine_.Host(u"C:\\Windows\\twyndor.arc\\twyndor.log"));
  EXPECT_NE(log.find("Idle Control (/ni):       500  (1/1, 1/1, 16)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Idle dir iteration:         0"), std::string::npos) << log;
}

// The registry transfer puts the first-boot command into the target's
// SOFTWARE: the target's INI resumes step 5 there, the running one does not.
TEST_F(HostJobFlow, VolumeJobWithTheRegistryTransferAsksTheTargetForItsFirstBoot) {
  machine_.Build();
  const tw::test::ProgramRun run = tw::test::RunProgram(machine_.Dir(), {"/backup2", "/start", "/log"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(IniStep(machine_.Host(u"D:\\Windows\\twyndor.ini")), "Step=5");
  EXPECT_NE(IniStep(machine_.Host(u"C:\\Windows\\twyndor.ini")), "Step=5");
}

TEST_F(HostJobFlow, ShutdownRefusedStillStopsTheJobWith33) {
  EXPECT_EQ(InterruptDemoJob(SIGTERM, "no"), kAborted) << ReadText(machine_.Dir() / "stderr.txt");
  EXPECT_NE(ReadText(machine_.Dir() / "ui.log").find("The PC is about to shutdown"), std::string::npos);
}

}  // namespace

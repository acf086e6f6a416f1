// The simulated machine around the host program: runs killed in the middle
// of a copy or of a hive save leave nothing that a later run shows, copies
// or trips over, and a machine that cannot be used is refused with the
// harness's own exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "clone_machine.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Every host entry below root whose name marks a temporary of the machine.
std::vector<std::string> Temporaries(const fs::path& root) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".tw-") || name.ends_with(".saving")) found.push_back(it->path().string());
  }
  return found;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Polls until ready() holds; false after 30 s.
template <typename Ready>
bool Eventually(Ready ready) {
  for (int i = 0; i < 30000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class KilledRun : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      machine_.Keep();
      std::fprintf(stderr, "machine kept in %s\n", machine_.Dir().c_str());
    }
  }
  CloneMachine machine_;
};

// Whether the process holds a file open in folder that has no name there
// (a new copy's data before it is named).
bool HoldsUnnamedFileIn(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(e.path(), linkError).string();
    if (!linkError && target.starts_with(folder.string() + "/#") && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// A run killed in the middle of copying live.bin onto an older copy of it
// (replaced: a hidden temporary stands beside it) or into a folder without
// it (new: the data has no name yet); the next run, with the source folder
// gone, removes the target folder and leaves no temporary.
void KillInTheMiddleOfACopy(CloneMachine& machine, bool replace) {
  machine.AddFolderPair();
  machine.Folder(u"C:\\Data\\Projects\\stream");
  if (replace) machine.File(u"D:\\Backups\\Projects\\stream\\live.bin", "an older copy", 0x20);
  machine.Build();
  // A source whose data never comes: the copy waits in the middle.
  const fs::path source = machine.Host(u"C:\\Data\\Projects\\stream\\live.bin");
  ASSERT_EQ(mkfifo(source.c_str(), 0644), 0);
  const std::vector<std::string> job = {"C:\\Data\\Projects", "D:\\Backups\\Projects", "/backup2", "/start"};
  const pid_t pid = SpawnHostProgram(machine.Dir(), job, "", machine.Dir() / "ui1.log", machine.Dir() / "err1.txt");
  ASSERT_GT(pid, 0);
  int writer = -1;
  const bool reading = Eventually([&] { return (writer = ::open(source.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
  const fs::path targetFolder = machine.Host(u"D:\\Backups\\Projects\\stream");
  const bool copying = reading && Eventually([&] {
    if (!replace) return HoldsUnnamedFileIn(pid, targetFolder);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(targetFolder, ec))
      if (e.path().filename().string().starts_with(".tw-copy-")) return true;
    return false;
  });
  kill(pid, SIGKILL);
  WaitFor(pid);
  if (writer >= 0) ::close(writer);
  ASSERT_TRUE(copying) << "the copy of live.bin never began: " << ReadText(machine.Dir() / "err1.txt");

  fs::remove_all(source.parent_path());
  const ProgramRun run = RunProgram(machine.Dir(), job);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_FALSE(fs::exists(targetFolder));
  EXPECT_EQ(Temporaries(machine.Host(u"D:\\")), std::vector<std::string>{});
  const TreeDifferences d =
      CompareTrees(machine.Host(u"C:\\Data\\Projects"), machine.Host(u"D:\\Backups\\Projects"), {});
  EXPECT_EQ(d.status, 0) << d.lines;
}

TEST_F(KilledRun, ACopyCutShortLeavesNothingThatTheNextRunKeepsOrShows) {
  KillInTheMiddleOfACopy(machine_, true);
}

TEST_F(KilledRun, ANewFileCutShortLeavesNothingThatTheNextRunKeepsOrShows) {
  KillInTheMiddleOfACopy(machine_, false);
}

TEST_F(KilledRun, AHiveSaveCutShortIsNeitherCopiedNorKept) {
  machine_.Build();
  const fs::path config = machine_.Host(u"C:\\Windows\\System32\\config");
  const std::set<std::string> hives = Names(config);

  // The run dies on flushing its first hive temporary to the disk.
  setenv("LD_PRELOAD", TW_KILL_ON_FSYNC_LIB, 1);
  setenv("TW_KILL_ON_FSYNC", "/System32/config/", 1);
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  const ProgramRun killed = RunProgram(machine_.Dir(), {"/backup2", "/start"});
  unsetenv("LD_PRELOAD");
  unsetenv("TW_KILL_ON_FSYNC");
  unsetenv("ASAN_OPTIONS");
  ASSERT_EQ(killed.exitCode, -1) << "not killed: " << killed.errors;
  ASSERT_NE(Temporaries(config), std::vector<std::string>{}) << "the save left no temporary";

  const ProgramRun run = RunProgram(machine_.Dir(), {"/backup2", "/start"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(Names(config), hives);
  EXPECT_EQ(Names(machine_.Host(u"D:\\Windows\\System32\\config")), hives);
  EXPECT_EQ(Temporaries(machine_.Host(u"D:\\")), std::vector<std::string>{});
  // Neither the dead run's note of its folders nor the clean run's own is left.
  EXPECT_EQ(Names(machine_.Dir() / ".kernel" / "temporaries"), std::set<std::string>{});
}

// A machine the program cannot run on ends with 78, a code the program's own
// exit codes never use, and a line that says why.
TEST(MachineHarness, AnUnusableMachineIsRefusedWithItsOwnExitCode) {
  struct Case {
    const char* name;
    const char* json;  // nullptr: no machine.json at all
    const char* says;
  };
  const Case cases[] = {
      {"no description", nullptr, "machine.json"},
      {"not JSON", "{ \"volumes\": [", "machine.json"},
      {"a field of the wrong type", "{ \"volumes\": 3 }", "machine.volumes"},
      {"a letter used twice",
       "{ \"volumes\": [ { \"letter\": \"C\", \"root\": \"c\" }, { \"letter\": \"C\", \"root\": \"d\" } ] }",
       "used twice"},
  };
  for (const Case& c : cases) {
    os::host::MachineBuilder machine;
    if (c.json) std::ofstream(machine.Dir() / "machine.json") << c.json;
    const ProgramRun run = RunProgram(machine.Dir(), {"/start"});
    EXPECT_EQ(run.exitCode, 78) << c.name << ": " << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << c.name << ": " << run.errors;
    EXPECT_NE(run.errors.find("simulated machine"), std::string::npos) << c.name << ": " << run.errors;
  }
}

}  // namespace
}  // namespace tw::test

// The Win32 implementation's own promises beyond the contract suites: the
// buffers that grow, the predefined keys, kernel objects, threads, text
// conversion, privileges and the calls looked up at run time. Runs under
// Wine and on Windows; what Wine cannot show is skipped there only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/win32_platform.h"

namespace tw::os {
namespace {

class Win32Platform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InstallDefault(), ERROR_SUCCESS); }

  void SetUp() override {
    std::u16string temp;
    ASSERT_EQ(system().GetEnvironmentVariable(u"TEMP", temp), ERROR_SUCCESS);
    dir_ = temp + u"\\tw-win32-" + Utf8ToUtf16(std::to_string(system().GetCurrentThreadId())) +
           u"-" + Utf8ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(files().CreateDirectory(dir_.c_str()), ERROR_SUCCESS);
  }
  void TearDown() override {
    for (const std::u16string& f : made_) files().DeleteFile(f.c_str());
    files().RemoveDirectory(dir_.c_str());
  }

  std::u16string MakeFile(std::u16string_view name, size_t size) {
    const std::u16string path = dir_ + u"\\" + std::u16string(name);
    Handle h = 0;
    EXPECT_EQ(files().CreateFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, h),
              ERROR_SUCCESS);
    const std::string data(size, 'x');
    uint32_t written = 0;
    EXPECT_EQ(files().WriteFile(h, data.data(), static_cast<uint32_t>(data.size()), written),
              ERROR_SUCCESS);
    system().CloseHandle(h);
    made_.push_back(path);
    return path;
  }

  std::u16string dir_;
  std::vector<std::u16string> made_;
};

TEST_F(Win32Platform, AnswersLongerThanMaxPathArriveWhole) {
  // 300 characters of path: the first buffer is too short for each of them.
  std::u16string longName(300, u'n');
  std::u16string full;
  ASSERT_EQ(files().GetFullPathName((u"C:\\" + longName).c_str(), full), ERROR_SUCCESS);
  EXPECT_EQ(full, u"C:\\" + longName);

  const std::u16string value(1000, u'v');
  ASSERT_EQ(system().SetEnvironmentVariable(u"TW_LONG", value.c_str()), ERROR_SUCCESS);
  std::u16string read;
  ASSERT_EQ(system().GetEnvironmentVariable(u"TW_LONG", read), ERROR_SUCCESS);
  EXPECT_EQ(read, value);
}

TEST_F(Win32Platform, AnEmptyVariableIsNotAMissingOne) {
  ASSERT_EQ(system().SetEnvironmentVariable(u"TW_EMPTY", u""), ERROR_SUCCESS);
  std::u16string value = u"stale";
  EXPECT_EQ(system().GetEnvironmentVariable(u"TW_EMPTY", value), ERROR_SUCCESS);
  EXPECT_EQ(value, u"");
  ASSERT_EQ(system().SetEnvironmentVariable(u"TW_EMPTY", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(system().GetEnvironmentVariable(u"TW_EMPTY", value), ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(Win32Platform, PredefinedKeysReachTheRealRoots) {
  HKey key = 0;
  ASSERT_EQ(registry().RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                    0, KEY_READ, key),
            ERROR_SUCCESS);
  uint32_t type = 0;
  uint32_t size = 0;
  EXPECT_EQ(registry().RegQueryValueEx(key, u"CurrentVersion", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_GT(size, 2u);
  EXPECT_EQ(registry().RegCloseKey(key), ERROR_SUCCESS);

  ASSERT_EQ(registry().RegOpenKeyEx(HKEY_USERS, u".DEFAULT", 0, KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(registry().RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(registry().RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"NoSuchKeyOfTwyndor", 0, KEY_READ, key),
            ERROR_FILE_NOT_FOUND);
}

struct MutexProbe {
  Handle mutex;
};

// Another thread's view of a mutex: free (WAIT_OBJECT_0, released at once)
// or held (WAIT_TIMEOUT).
uint32_t TryMutex(void* parameter) {
  const Handle mutex = static_cast<MutexProbe*>(parameter)->mutex;
  const uint32_t result = system().WaitForSingleObject(mutex, 0);
  if (result == WAIT_OBJECT_0) system().ReleaseMutex(mutex);
  return result;
}

uint32_t WaitOnThread(ThreadProc body, void* parameter) {
  Handle thread = 0;
  if (system().CreateThread(body, parameter, thread, nullptr) != ERROR_SUCCESS) return ~0u;
  system().WaitForSingleObject(thread, 10000);
  uint32_t code = ~0u;
  system().GetExitCodeThread(thread, code);
  system().CloseHandle(thread);
  return code;
}

TEST_F(Win32Platform, NamedMutexesAreSharedByName) {
  const std::u16string name = u"TWYNDOR_Test_" + Utf8ToUtf16(std::to_string(system().GetTickCount64()));
  Handle owner = 0, second = 0, opened = 0;
  bool existed = true;
  ASSERT_EQ(system().CreateMutex(name.c_str(), true, owner, existed), ERROR_SUCCESS);
  EXPECT_FALSE(existed);
  ASSERT_EQ(system().CreateMutex(name.c_str(), false, second, existed), ERROR_SUCCESS);
  EXPECT_TRUE(existed);
  ASSERT_EQ(system().OpenMutex(name.c_str(), opened), ERROR_SUCCESS);

  MutexProbe probe{opened};
  EXPECT_EQ(WaitOnThread(TryMutex, &probe), WAIT_TIMEOUT);
  EXPECT_EQ(system().ReleaseMutex(owner), ERROR_SUCCESS);
  EXPECT_EQ(WaitOnThread(TryMutex, &probe), WAIT_OBJECT_0);
  EXPECT_NE(system().ReleaseMutex(owner), ERROR_SUCCESS);  // no longer ours

  for (Handle h : {owner, second, opened}) EXPECT_EQ(system().CloseHandle(h), ERROR_SUCCESS);
  EXPECT_EQ(system().OpenMutex(name.c_str(), opened), ERROR_FILE_NOT_FOUND);
}

uint32_t CountTo(void* parameter) {
  auto* counter = static_cast<std::atomic<uint32_t>*>(parameter);
  for (int i = 0; i < 1000; ++i) ++*counter;
  return 4242;
}

TEST_F(Win32Platform, ThreadsRunTheirBodyAndKeepItsExitCode) {
  std::atomic<uint32_t> counter{0};
  Handle thread = 0;
  uint32_t id = 0;
  ASSERT_EQ(system().CreateThread(CountTo, &counter, thread, &id), ERROR_SUCCESS);
  EXPECT_NE(id, system().GetCurrentThreadId());
  ASSERT_EQ(system().WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  uint32_t code = 0;
  ASSERT_EQ(system().GetExitCodeThread(thread, code), ERROR_SUCCESS);
  EXPECT_EQ(code, 4242u);
  EXPECT_EQ(counter.load(), 1000u);
  EXPECT_EQ(system().CloseHandle(thread), ERROR_SUCCESS);
  EXPECT_EQ(system().CreateThread(nullptr, nullptr, thread, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32Platform, TextConvertsBothWays) {
  const std::u16string wide = u"Gr\u00fc\u00dfe \u6771\u4eac \U0001F600";
  std::string utf8;
  ASSERT_EQ(system().WideCharToMultiByte(CP_UTF8, wide, utf8), ERROR_SUCCESS);
  EXPECT_EQ(utf8, Utf16ToUtf8(wide));
  std::u16string back;
  ASSERT_EQ(system().MultiByteToWideChar(CP_UTF8, utf8, back), ERROR_SUCCESS);
  EXPECT_EQ(back, wide);

  // Empty texts are empty, not an error.
  EXPECT_EQ(system().WideCharToMultiByte(CP_ACP, u"", utf8), ERROR_SUCCESS);
  EXPECT_EQ(utf8, "");
  EXPECT_EQ(system().MultiByteToWideChar(CP_ACP, "", back), ERROR_SUCCESS);
  EXPECT_EQ(back, u"");

  // A character the ANSI code page lacks becomes '?'.
  if (system().GetACP() == 1252) {
    std::string ansi;
    ASSERT_EQ(system().WideCharToMultiByte(CP_ACP, u"a\u6771\u00e9", ansi), ERROR_SUCCESS);
    EXPECT_EQ(ansi, "a?\xe9");
  }
}

TEST_F(Win32Platform, PrivilegesReportWhatTheyReplaced) {
  Handle token = 0;
  ASSERT_EQ(system().OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token), ERROR_SUCCESS);
  uint64_t backup = 0;
  ASSERT_EQ(system().LookupPrivilegeValue(u"SeBackupPrivilege", backup), ERROR_SUCCESS);
  EXPECT_NE(backup, 0u);
  uint64_t none = 0;
  EXPECT_EQ(system().LookupPrivilegeValue(u"SeNoSuchPrivilege", none), ERROR_NO_SUCH_PRIVILEGE);

  std::vector<Privilege> previous;
  ASSERT_EQ(system().AdjustTokenPrivileges(token, {{backup, SE_PRIVILEGE_ENABLED}}, &previous),
            ERROR_SUCCESS);
  // Putting back what was replaced: the privilege ends as it began.
  std::vector<Privilege> again;
  EXPECT_EQ(system().AdjustTokenPrivileges(token, previous, &again), ERROR_SUCCESS);
  for (const Privilege& p : previous) EXPECT_EQ(p.luid, backup);
  EXPECT_EQ(system().CloseHandle(token), ERROR_SUCCESS);
}

TEST_F(Win32Platform, OptionalFunctionsAreLookedUpNotImported) {
  EXPECT_TRUE(system().HasFunction("kernel32.dll", "GetTickCount64"));
  EXPECT_FALSE(system().HasFunction("kernel32.dll", "NoSuchFunctionOfTwyndor"));
  EXPECT_FALSE(system().HasFunction("nosuchmodule.dll", "GetTickCount64"));
  std::u16string locale;
  ASSERT_EQ(system().GetSystemDefaultLocaleName(locale), ERROR_SUCCESS);
  EXPECT_NE(locale.find(u'-'), std::u16string::npos) << Utf16ToUtf8(locale);
}

TEST_F(Win32Platform, TheProgramFileAndFoldersAreNamed) {
  std::u16string module, windows, system32;
  ASSERT_EQ(system().GetModuleFileName(module), ERROR_SUCCESS);
  constexpr std::u16string_view kName = u"\\win32_tests.exe";
  ASSERT_GT(module.size(), kName.size());
  EXPECT_TRUE(EqualsIgnoringAsciiCase(std::u16string_view(module).substr(module.size() - kName.size()), kName))
      << Utf16ToUtf8(module);
  ASSERT_EQ(system().GetWindowsDirectory(windows), ERROR_SUCCESS);
  ASSERT_EQ(system().GetSystemDirectory(system32), ERROR_SUCCESS);
  EXPECT_TRUE(EqualsIgnoringAsciiCase(system32, windows + u"\\system32")) << Utf16ToUtf8(system32);
  EXPECT_NE(system().GetCommandLine().find(u"win32_tests"), std::u16string::npos);
}

struct Progress {
  int calls = 0;
  uint64_t lastTotal = 0;
};

uint32_t CountProgress(uint64_t total, uint64_t transferred, uint64_t, uint64_t, uint32_t, uint32_t,
                       void* data) {
  auto* p = static_cast<Progress*>(data);
  ++p->calls;
  p->lastTotal = total;
  return PROGRESS_CONTINUE;
}

uint32_t CancelAtOnce(uint64_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t, void*) {
  return PROGRESS_CANCEL;
}

TEST_F(Win32Platform, CopyReportsProgressAndStopsWhenCancelled) {
  const std::u16string source = MakeFile(u"source.bin", 3 << 20);
  const std::u16string target = dir_ + u"\\target.bin";
  made_.push_back(target);
  if (win32::RunningUnderWine()) {
    GTEST_SKIP() << "Wine: CopyFileEx never calls its progress routine";
  }
  Progress progress;
  ASSERT_EQ(files().CopyFileEx(source.c_str(), target.c_str(), CountProgress, &progress, nullptr, 0),
            ERROR_SUCCESS);
  EXPECT_GE(progress.calls, 1);
  EXPECT_EQ(progress.lastTotal, uint64_t{3} << 20);
  ASSERT_EQ(files().DeleteFile(target.c_str()), ERROR_SUCCESS);

  EXPECT_EQ(files().CopyFileEx(source.c_str(), target.c_str(), CancelAtOnce, nullptr, nullptr, 0),
            ERROR_REQUEST_ABORTED);
  uint32_t attributes = 0;
  EXPECT_EQ(files().GetFileAttributes(target.c_str(), attributes), ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32Platform, ARaisedCancelFlagStopsTheCopy) {
  const std::u16string source = MakeFile(u"source.bin", 1 << 20);
  const std::u16string target = dir_ + u"\\target.bin";
  made_.push_back(target);
  const int32_t cancel = 1;
  if (win32::RunningUnderWine()) {
    GTEST_SKIP() << "Wine: CopyFileEx does not read its cancel flag";
  }
  EXPECT_EQ(files().CopyFileEx(source.c_str(), target.c_str(), nullptr, nullptr, &cancel, 0),
            ERROR_REQUEST_ABORTED);
  uint32_t attributes = 0;
  EXPECT_EQ(files().GetFileAttributes(target.c_str(), attributes), ERROR_FILE_NOT_FOUND);
}

int TakeEvent(uint32_t) { return 1; }

TEST_F(Win32Platform, ConsoleHandlersComeAndGo) {
  EXPECT_EQ(system().SetConsoleCtrlHandler(TakeEvent, true), ERROR_SUCCESS);
  EXPECT_EQ(system().SetConsoleCtrlHandler(TakeEvent, true), ERROR_SUCCESS);
  EXPECT_EQ(system().SetConsoleCtrlHandler(TakeEvent, false), ERROR_SUCCESS);
  EXPECT_EQ(system().SetConsoleCtrlHandler(TakeEvent, false), ERROR_SUCCESS);
  // Removing one that is not there fails, as on Windows.
  EXPECT_EQ(system().SetConsoleCtrlHandler(TakeEvent, false), ERROR_INVALID_PARAMETER);
}

// The older free-space call counts the same space in clusters, and a local
// drive has no UNC form: mpr.dll is found in the system folder and says so.
TEST_F(Win32Platform, LocalDrivesHaveClustersButNoUniversalName) {
  uint64_t total = 0;
  ASSERT_EQ(files().GetDiskFreeSpaceEx(u"C:\\", nullptr, &total, nullptr), ERROR_SUCCESS);
  uint32_t sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_EQ(files().GetDiskFreeSpace(u"C:\\", &sectors, &bytes, &freeClusters, &totalClusters), ERROR_SUCCESS);
  const uint64_t counted = uint64_t{sectors} * bytes * totalClusters;
  EXPECT_GT(counted, 0u);
  // 32-bit cluster counts may stop short of a big disk, never go past it.
  EXPECT_LE(counted, total);
  std::u16string unc = u"stale";
  const uint32_t e = files().WNetGetUniversalName(u"C:\\Windows", unc);
  EXPECT_NE(e, ERROR_SUCCESS);
  EXPECT_NE(e, ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_TRUE(unc.empty());
  std::printf("note: WNetGetUniversalName on C:\\Windows gives %u\n", e);
}

// Nobody answers: the box ends itself, and the caller learns it timed out.
TEST_F(Win32Platform, ATimedBoxNobodyAnswersEndsWithIdTimeout) {
  // Wine takes a few seconds to bring a box up; the timer counts from the call.
  EXPECT_EQ(ui().TimedMessageBox(0, u"Nobody presses OK.", u"TWYNDOR timed box test", MB_OK, 300), IDTIMEOUT);
}

// A drive that fills up: tests/wine/cases/disk_full.sh maps a small tmpfs as
// a drive of the prefix and names it in TW_FULL_DRIVE ("T:").
TEST_F(Win32Platform, AFullDriveFailsWritesAndCopiesWith112) {
  std::u16string drive;
  if (system().GetEnvironmentVariable(u"TW_FULL_DRIVE", drive) != ERROR_SUCCESS || drive.empty()) {
    GTEST_SKIP() << "needs a small drive named in TW_FULL_DRIVE (tests/wine/cases/disk_full.sh)";
  }
  const std::u16string root = drive + u"\\";
  uint64_t total = 0, available = 0;
  ASSERT_EQ(files().GetDiskFreeSpaceEx(root.c_str(), &available, &total, nullptr), ERROR_SUCCESS);
  ASSERT_GT(total, 0u);
  ASSERT_LT(total, uint64_t{64} << 20) << "TW_FULL_DRIVE should be small";

  const size_t size = static_cast<size_t>(total) + (1u << 20);
  const std::u16string source = MakeFile(u"big.bin", size);
  const std::u16string copy = root + u"copy.bin";
  EXPECT_EQ(files().CopyFileEx(source.c_str(), copy.c_str(), nullptr, nullptr, nullptr, 0),
            ERROR_DISK_FULL);
  const bool partialLeft = [&] {
    uint32_t attributes = 0;
    return files().GetFileAttributes(copy.c_str(), attributes) == ERROR_SUCCESS;
  }();
  files().DeleteFile(copy.c_str());

  const std::u16string written = root + u"written.bin";
  Handle h = 0;
  ASSERT_EQ(files().CreateFile(written.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, h),
            ERROR_SUCCESS);
  const std::string chunk(1u << 20, 'w');
  uint32_t status = ERROR_SUCCESS;
  for (uint64_t sent = 0; status == ERROR_SUCCESS && sent <= total; sent += chunk.size()) {
    uint32_t n = 0;
    status = files().WriteFile(h, chunk.data(), static_cast<uint32_t>(chunk.size()), n);
  }
  EXPECT_EQ(status, ERROR_DISK_FULL);
  system().CloseHandle(h);
  EXPECT_EQ(files().DeleteFile(written.c_str()), ERROR_SUCCESS);

  if (win32::RunningUnderWine()) {
    GTEST_SKIP() << "Wine: a copy that fails with 112 leaves its partial target behind";
  }
  EXPECT_FALSE(partialLeft) << "a failed copy left its partial target";
}

}  // namespace
}  // namespace tw::os

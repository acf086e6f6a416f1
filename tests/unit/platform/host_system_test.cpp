/*
 * Checks the Windows system calls of the simulated machine: time, environment, command line, code
 * pages, mutexes, threads, privileges, console events and power state. The fixture creates the
 * machine and its HostSystem at the first System() call, so a test sets up Description() before
 * that. Mutex tests that need another process start this same binary again with a request in an
 * environment variable. That child answers from a static initializer, before main, and reports
 * what it saw as bits in its exit status.
 */
#include "platform/host/host_system.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/machine_builder.h"
#include "platform/text.h"
#include "platform/time_convert.h"

// POSIX leaves it to the program to declare this variable; RunHelper copies the environment from
// it.
extern char** environ;

namespace tw::os::host {
namespace {

// ---------------------------------------------------------------- a second process
//
// The test binary runs itself as the other process of the mutex tests. The
// helper acts before main, while the process has one thread, and exits.

constexpr const char* kHelperVariable = "TW_TEST_MUTEX_HELPER";  // "<role>|<machine dir>|<name>"

// Bits that are combined into one exit status, of which the parent sees eight bits. The largest
// combination is 15, so the helper's failure status of 100 cannot be mistaken for a result.
enum HelperBits { kExisted = 1, kTimedOut = 2, kAcquired = 4, kAbandoned = 8 };

// Returns 0 in a normal test run, where the variable is not set. With a request present it does
// not return, so the child runs no tests.
int RunMutexHelperIfAsked() {
  const char* request = std::getenv(kHelperVariable);
  if (request == nullptr) return 0;
  const std::string text = request;
  // For "probe|/tmp/m|N" the bars are at 5 and 12, giving the role "probe", the 6 characters
  // "/tmp/m" and the name "N". The name takes the rest of the text and may itself contain a bar;
  // the directory may not.
  const size_t a = text.find('|');
  const size_t b = text.find('|', a + 1);
  const std::string role = text.substr(0, a);
  const std::string dir = text.substr(a + 1, b - a - 1);
  const std::u16string name = Utf8ToUtf16(text.substr(b + 1));
  // The helper uses a default description. The directory is what it has in common with the parent,
  // and that must be enough for both to find the same mutex.
  Machine machine(dir, MachineDescription{});
  HostSystem system(machine);
  Handle mutex = 0;
  bool existed = false;
  if (system.CreateMutex(name.c_str(), false, mutex, existed) != ERROR_SUCCESS) _exit(100);
  int bits = existed ? kExisted : 0;
  // A zero timeout polls. The parent may own the mutex while it sits in waitpid, so a longer wait
  // here would hold up both processes.
  const uint32_t wait = system.WaitForSingleObject(mutex, 0);
  if (wait == WAIT_TIMEOUT) bits |= kTimedOut;
  if (wait == WAIT_OBJECT_0) bits |= kAcquired;
  // An abandoned mutex still passes to the waiter, so the acquired bit is set too and "probe"
  // releases it.
  if (wait == WAIT_ABANDONED) bits |= kAbandoned | kAcquired;
  // "probe" releases what it took; "die" ends while it still owns the mutex.
  if (role == "probe" && (bits & kAcquired)) system.ReleaseMutex(mutex);
  // _exit skips destructors and exit handlers. For "die" this means that no cleanup code releases
  // the mutex; the process simply ends as its owner.
  _exit(bits);
}
// A namespace-scope initializer runs the check before main, ahead of GoogleTest and of any thread
// the tests start.
const int g_helperRan = RunMutexHelperIfAsked();

// Runs the helper to its end and returns its bits, or -1 when it could not be started or was ended
// by a signal.
int RunHelper(const std::string& role, const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kHelperVariable) + "=" + role + "|" + dir.string() + "|" + name);
  std::vector<char*> envp;
  // The pointers are taken after the list of strings is complete. Growing the vector would move
  // the strings and leave earlier pointers dangling.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // This link leads to the running executable, so the helper is the same binary whatever its path
  // or working directory. It is a writable array because argv takes non-const pointers.
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------- fixture

class HostSystemTest : public ::testing::Test {
 protected:
  // The machine is created on the first call and kept for the rest of the test. Setting up
  // Description() has to come first, because the machine is built from it at that moment.
  HostSystem& System() {
    if (!machine_) {
      machine_ = std::make_unique<Machine>(builder_.Dir(), builder_.Description());
      system_ = std::make_unique<HostSystem>(*machine_);
    }
    return *system_;
  }
  MachineDescription& Description() { return builder_.Description(); }

  // Declared in order of dependence, so destruction runs from the system through the machine to
  // the builder.
  MachineBuilder builder_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<HostSystem> system_;
};

// ---------------------------------------------------------------- time

TEST_F(HostSystemTest, LocalTimeIsUtcMinusTheMachineBias) {
  for (const int32_t bias : {-120, 0, 300, 570}) {
    SCOPED_TRACE(bias);
    // A machine per bias instead of the fixture's, which is built once and would stay with the
    // first value.
    Machine machine(builder_.Dir(), [&] {
      MachineDescription d;
      d.timeZoneBiasMinutes = bias;
      return d;
    }());
    HostSystem system(machine);
    const FileTime utc = 133'000'000'000'000'000;  // 2022
    FileTime local = 0;
    ASSERT_EQ(system.FileTimeToLocalFileTime(utc, local), ERROR_SUCCESS);
    // Windows defines the bias as UTC minus local time. A bias of -120 minutes gives
    // -72,000,000,000 ticks of 100 ns, so the difference has to be read as signed.
    EXPECT_EQ(static_cast<int64_t>(utc - local), int64_t{bias} * 60 * 10'000'000);
    FileTime back = 0;
    ASSERT_EQ(system.LocalFileTimeToFileTime(local, back), ERROR_SUCCESS);
    EXPECT_EQ(back, utc);

    SystemTime st{}, lt{};
    system.GetSystemTime(st);
    system.GetLocalTime(lt);
    FileTime s = 0, l = 0;
    ASSERT_TRUE(SystemTimeToFileTime(st, s));
    ASSERT_TRUE(SystemTimeToFileTime(lt, l));
    // 600,000,000 ticks make a minute. The two clocks are read one after the other and the
    // division truncates, so a bias of 300 can come out as 299; the tolerance of one minute covers
    // that.
    const int64_t minutes = (static_cast<int64_t>(s) - static_cast<int64_t>(l)) / 600'000'000;
    EXPECT_NEAR(static_cast<double>(minutes), bias, 1.0);
  }
}

TEST_F(HostSystemTest, LocalTimeBeforeTheEpochIsRefused) {
  Description().timeZoneBiasMinutes = 60;
  FileTime local = 0;
  // One hour is 36,000,000,000 ticks, so taking it from a time of 5 would fall before the start of
  // the scale. The call must refuse instead of wrapping round to a huge value.
  EXPECT_EQ(System().FileTimeToLocalFileTime(5, local), ERROR_INVALID_PARAMETER);
}

TEST_F(HostSystemTest, SystemTimeFollowsTheHostClock) {
  const auto unixNow = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // File times count from 1601 and the host clock from 1970; subtracting the distance between the
  // two puts both on the same scale. Two seconds of tolerance cover rounding and the time between
  // the readings.
  const int64_t seconds = static_cast<int64_t>(System().GetSystemTimeAsFileTime() / kTicksPerSecond) -
                          kUnixEpochSeconds;
  EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(unixNow), 2.0);
}

TEST_F(HostSystemTest, ScaledSleepAdvancesTheTickCountByTheMachineTime) {
  // At this scale 3000 machine milliseconds take about 3 real ones. The tick count still has to
  // move by the full 3000, as the program under simulation would expect.
  Description().timeScale = 0.001;
  HostSystem& system = System();
  const uint64_t before = system.GetTickCount64();
  const auto realBefore = std::chrono::steady_clock::now();
  system.Sleep(3000);
  const auto real = std::chrono::steady_clock::now() - realBefore;
  EXPECT_GE(system.GetTickCount64() - before, 3000u);
  EXPECT_LT(real, std::chrono::milliseconds(3000));
}

// ---------------------------------------------------------------- folders and environment

TEST_F(HostSystemTest, FoldersComeFromTheWindowsFolder) {
  Description().windowsFolder = u"D:\\WINNT";
  std::u16string windows, system32;
  ASSERT_EQ(System().GetWindowsDirectory(windows), ERROR_SUCCESS);
  ASSERT_EQ(System().GetSystemDirectory(system32), ERROR_SUCCESS);
  EXPECT_EQ(windows, u"D:\\WINNT");
  EXPECT_EQ(system32, u"D:\\WINNT\\System32");
}

TEST_F(HostSystemTest, EnvironmentHasWindowsDefaultsUnderAnyCase) {
  Description().computerName = u"BOX7";
  const std::pair<const char16_t*, const char16_t*> expected[] = {
      {u"SystemRoot", u"C:\\Windows"}, {u"WINDIR", u"C:\\Windows"},
      {u"temp", u"C:\\Windows\\Temp"}, {u"TMP", u"C:\\Windows\\Temp"},
      {u"ComputerName", u"BOX7"},      {u"SYSTEMDRIVE", u"C:"},
      {u"programfiles", u"C:\\Program Files"},
  };
  for (const auto& [name, value] : expected) {
    std::u16string got;
    EXPECT_EQ(System().GetEnvironmentVariable(name, got), ERROR_SUCCESS) << Utf16ToUtf8(name);
    EXPECT_EQ(got, value) << Utf16ToUtf8(name);
  }
  std::u16string path;
  ASSERT_EQ(System().GetEnvironmentVariable(u"PATH", path), ERROR_SUCCESS);
  // rfind with position 0 can match at the start only, so this is a prefix test. The rest of the
  // path is left open.
  EXPECT_EQ(path.rfind(u"C:\\Windows\\System32;", 0), 0u) << Utf16ToUtf8(path);
}

TEST_F(HostSystemTest, MachineEnvironmentOverridesDefaultsAndChangesStayInTheProcess) {
  // Stored as Temp and read as TEMP: the entry has to replace the built-in default and not stand
  // beside it under a different case.
  Description().environment[u"Temp"] = u"E:\\scratch";
  Description().environment[u"TW_EXTRA"] = u"1";
  std::u16string value;
  ASSERT_EQ(System().GetEnvironmentVariable(u"TEMP", value), ERROR_SUCCESS);
  EXPECT_EQ(value, u"E:\\scratch");
  ASSERT_EQ(System().GetEnvironmentVariable(u"tw_extra", value), ERROR_SUCCESS);

  ASSERT_EQ(System().SetEnvironmentVariable(u"Tw_Extra", u"2"), ERROR_SUCCESS);
  ASSERT_EQ(System().GetEnvironmentVariable(u"TW_EXTRA", value), ERROR_SUCCESS);
  EXPECT_EQ(value, u"2");
  // A null value deletes the variable, so the next lookup reports it as not found instead of
  // returning an empty string.
  ASSERT_EQ(System().SetEnvironmentVariable(u"TW_EXTRA", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(System().GetEnvironmentVariable(u"TW_EXTRA", value), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(System().SetEnvironmentVariable(u"A=B", u"x"), ERROR_INVALID_PARAMETER);
  // The host process's own environment is not the machine's.
  EXPECT_EQ(System().GetEnvironmentVariable(u"HOME", value), ERROR_ENVVAR_NOT_FOUND);
}

// ---------------------------------------------------------------- command line

TEST(HostSystemCommandLine, QuotesArgumentsAsWindowsSplitsThem) {
  // Quotes appear when an argument is empty or contains a space or a quote. Backslashes are
  // doubled only in front of a quote: the one ending "dir with\" would otherwise escape the
  // closing quote, while those in the middle of a\\b c stay as they are.
  const std::pair<std::vector<std::u16string>, std::u16string> cases[] = {
      {{u"prog", u"/start", u"/backup2"}, u"prog /start /backup2"},
      {{u"prog", u"C:\\My Files"}, u"prog \"C:\\My Files\""},
      {{u"prog", u""}, u"prog \"\""},
      {{u"prog", u"a\"b"}, u"prog \"a\\\"b\""},
      {{u"prog", u"dir with\\"}, u"prog \"dir with\\\\\""},
      {{u"prog", u"a\\\\b c"}, u"prog \"a\\\\b c\""},
      {{u"prog", u"no\\slash"}, u"prog no\\slash"},
  };
  for (const auto& [args, line] : cases) {
    EXPECT_EQ(Utf16ToUtf8(HostSystem::QuoteCommandLine(args)), Utf16ToUtf8(line));
  }
}

TEST_F(HostSystemTest, CommandLineStartsWithTheProgramsWindowsPath) {
  Description().commandLine = u"twyndor.exe /diag";
  // The first argument is a path on the host, which a Windows program must not see. The expected
  // line has the program's Windows path in its place, quoted because of its space.
  const char* argv[] = {"/home/build/twyndor", "/start", "D:\\Clone Target"};
  HostSystem::SetProcessArguments(3, argv);
  const std::u16string line = System().GetCommandLine();
  // The arguments are kept per process, not per machine. They are cleared before the checks so
  // that they do not leak into other tests, and the last check depends on their being gone.
  HostSystem::ClearProcessArguments();
  EXPECT_EQ(Utf16ToUtf8(line),
            "\"C:\\Program Files\\TWYNDOR\\twyndor.exe\" /start \"D:\\Clone Target\"");
  // Without arguments of its own the description's command line stands.
  EXPECT_EQ(System().GetCommandLine(), u"twyndor.exe /diag");
}

// ---------------------------------------------------------------- code pages

std::u16string IconvDecode(const char* codePage, const std::string& bytes) {
  // Serves as an independent reference for the code page tables. Naming the byte order in UTF-16LE
  // keeps iconv from putting a byte order mark in front.
  iconv_t cd = iconv_open("UTF-16LE", codePage);
  // The marker texts differ from any expected result, so a missing converter fails the comparison
  // and names its own cause.
  if (cd == reinterpret_cast<iconv_t>(-1)) return u"<no iconv>";
  std::string in = bytes;
  std::string out(in.size() * 4, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return u"<iconv failed>";
  // outLeft is the unused part of the buffer, so the difference is the number of bytes written,
  // two for each UTF-16 unit.
  std::u16string wide((out.size() - outLeft) / 2, u'\0');
  std::memcpy(wide.data(), out.data(), wide.size() * 2);
  return wide;
}

TEST_F(HostSystemTest, SingleByteCodePagesAgreeWithIconvAndRoundTrip) {
  for (const uint32_t cp : {437u, 850u, 1252u}) {
    SCOPED_TRACE(cp);
    std::string all;
    // Covers the byte values from 1 to 255 in a single string; for 1252 five are left out, so 250
    // remain. Converting back must restore the same bytes, which shows that no two of them share a
    // character.
    for (int b = 1; b < 256; ++b) {
      // Bytes 1252 leaves undefined: Windows maps them to C1 controls, iconv refuses them.
      if (cp == 1252 && (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)) continue;
      all += static_cast<char>(b);
    }
    std::u16string wide;
    ASSERT_EQ(System().MultiByteToWideChar(cp, all, wide), ERROR_SUCCESS);
    EXPECT_EQ(wide, IconvDecode(("CP" + std::to_string(cp)).c_str(), all));
    std::string back;
    ASSERT_EQ(System().WideCharToMultiByte(cp, wide, back), ERROR_SUCCESS);
    EXPECT_EQ(back, all);
  }
}

TEST_F(HostSystemTest, AnsiCodePageIsTheMachinesAndUnmappableBecomesQuestionMark) {
  Description().ansiCodePage = 850;
  EXPECT_EQ(System().GetACP(), 850u);
  std::u16string wide;
  // Byte 0x9B is a different character in 1252, so getting U+00F8 proves that CP_ACP follows the
  // machine's setting.
  ASSERT_EQ(System().MultiByteToWideChar(CP_ACP, "\x9B", wide), ERROR_SUCCESS);
  EXPECT_EQ(wide, u"\u00F8");
  std::string text;
  ASSERT_EQ(System().WideCharToMultiByte(CP_ACP, u"a\u20ACb\U0001F600c", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "a?b?c");  // no euro sign in 850; one '?' for a surrogate pair
  // U+0081 is one of the positions 1252 leaves undefined; the C1 control must map back to the same
  // byte and not to a question mark.
  ASSERT_EQ(System().WideCharToMultiByte(1252, u"\u20AC\u0081", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "\x80\x81");
}

TEST_F(HostSystemTest, Utf8ConversionReplacesWhatItCannotCarry) {
  std::u16string wide;
  // The last byte, 0xE9, opens a three-byte sequence that does not follow. It becomes one U+FFFD
  // and the conversion still succeeds.
  ASSERT_EQ(System().MultiByteToWideChar(CP_UTF8, "\xC3\xA9t\xE9", wide), ERROR_SUCCESS);
  EXPECT_EQ(wide, u"\u00E9t\uFFFD");
  std::string text;
  // A high surrogate without its partner has no UTF-8 form. It is written as EF BF BD, the
  // encoding of U+FFFD, and the text around it survives.
  ASSERT_EQ(System().WideCharToMultiByte(CP_UTF8, std::u16string(u"x") + char16_t(0xD800) + u"y", text),
            ERROR_SUCCESS);
  EXPECT_EQ(text, "x\xEF\xBF\xBDy");
}

TEST_F(HostSystemTest, UnknownCodePageIsAnInvalidParameter) {
  // The machine accepts a code page it has no table for; the error appears at the first conversion
  // that needs it.
  Description().ansiCodePage = 932;
  std::u16string wide;
  std::string text;
  EXPECT_EQ(System().MultiByteToWideChar(CP_ACP, "a", wide), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(System().WideCharToMultiByte(1251, u"a", text), ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- mutexes

TEST_F(HostSystemTest, MutexIsRecursiveForItsOwnerAndRefusesOtherThreads) {
  Handle mutex = 0, again = 0;
  bool existed = true;
  // existed starts out true, so the false checked below must have been written by the call.
  ASSERT_EQ(System().CreateMutex(u"TWYNDOR_Mutex", true, mutex, existed), ERROR_SUCCESS);
  EXPECT_FALSE(existed);
  // Asking for initial ownership has no effect on a mutex that already exists. The count stays at
  // 1 until the wait below makes it 2, which is why exactly two releases succeed later and the
  // third fails.
  ASSERT_EQ(System().CreateMutex(u"TWYNDOR_Mutex", true, again, existed), ERROR_SUCCESS);
  EXPECT_TRUE(existed);
  EXPECT_EQ(System().WaitForSingleObject(again, 0), WAIT_OBJECT_0);  // owner: count 2

  uint32_t otherWait = 0, otherRelease = 0;
  std::thread([&] {
    otherWait = System().WaitForSingleObject(mutex, 10);
    otherRelease = System().ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_EQ(otherRelease, 288u);  // ERROR_NOT_OWNER

  EXPECT_EQ(System().ReleaseMutex(mutex), ERROR_SUCCESS);
  // Ownership belongs to the mutex and not to a handle, so releases through either handle count
  // down the same number.
  EXPECT_EQ(System().ReleaseMutex(again), ERROR_SUCCESS);
  EXPECT_EQ(System().ReleaseMutex(mutex), 288u);
  // A thread of ours that ends owning the mutex leaves it abandoned.
  struct Take {
    HostSystem* system;
    Handle mutex;
  } take{&System(), mutex};
  Handle thread = 0;
  // The lambda captures nothing because CreateThread takes a plain function pointer; what it needs
  // travels through the void pointer. take is on the stack, which holds because the thread is
  // waited for before the test ends.
  ASSERT_EQ(System().CreateThread(
                [](void* p) -> uint32_t {
                  auto* t = static_cast<Take*>(p);
                  return t->system->WaitForSingleObject(t->mutex, 0);
                },
                &take, thread, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(System().WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // WAIT_OBJECT_0 is 0, so starting at 1 makes sure the check sees a code that was really written.
  uint32_t exitCode = 1;
  ASSERT_EQ(System().GetExitCodeThread(thread, exitCode), ERROR_SUCCESS);
  EXPECT_EQ(exitCode, WAIT_OBJECT_0);
  // The wait reports the abandonment and hands over ownership at the same time, so the release
  // that follows succeeds.
  EXPECT_EQ(System().WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  EXPECT_EQ(System().ReleaseMutex(mutex), ERROR_SUCCESS);
  EXPECT_EQ(System().CloseHandle(thread), ERROR_SUCCESS);
  EXPECT_EQ(System().CloseHandle(mutex), ERROR_SUCCESS);
  EXPECT_EQ(System().CloseHandle(mutex), ERROR_INVALID_HANDLE);
  EXPECT_EQ(System().CloseHandle(again), ERROR_SUCCESS);
  // The name disappears with the last handle. Both handles have been closed by now, so opening it
  // finds nothing.
  EXPECT_EQ(System().OpenMutex(u"TWYNDOR_Mutex", mutex), ERROR_FILE_NOT_FOUND);
}

TEST_F(HostSystemTest, SecondProcessSeesTheMutexAndItsOwner) {
  Handle mutex = 0;
  bool existed = false;
  ASSERT_EQ(System().CreateMutex(u"TWYNDOR_Mutex", true, mutex, existed), ERROR_SUCCESS);
  // The helper finds the name but cannot take the mutex, since this thread owns it in another
  // process.
  EXPECT_EQ(RunHelper("probe", builder_.Dir(), "TWYNDOR_Mutex"), kExisted | kTimedOut);

  ASSERT_EQ(System().ReleaseMutex(mutex), ERROR_SUCCESS);
  EXPECT_EQ(RunHelper("probe", builder_.Dir(), "TWYNDOR_Mutex"), kExisted | kAcquired);
  // Another name is another mutex.
  EXPECT_EQ(RunHelper("probe", builder_.Dir(), "Global\\TWYNDOR_Mutex"), kAcquired);

  // With the last handle closed the mutex is gone, so the next helper creates it anew and does not
  // report kExisted.
  ASSERT_EQ(System().CloseHandle(mutex), ERROR_SUCCESS);
  EXPECT_EQ(RunHelper("probe", builder_.Dir(), "TWYNDOR_Mutex"), kAcquired);
}

TEST_F(HostSystemTest, MutexOfAProcessThatDiedOwningItIsAbandoned) {
  Handle mutex = 0;
  bool existed = false;
  ASSERT_EQ(System().CreateMutex(u"TWYNDOR_Setup", false, mutex, existed), ERROR_SUCCESS);
  // The helper can take the mutex because it was created here without an owner. It then exits
  // without releasing it.
  EXPECT_EQ(RunHelper("die", builder_.Dir(), "TWYNDOR_Setup"), kExisted | kAcquired);
  EXPECT_EQ(System().WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  EXPECT_EQ(System().ReleaseMutex(mutex), ERROR_SUCCESS);
  // Abandonment is reported once. After an owner has taken and released the mutex, a further wait
  // is an ordinary success.
  EXPECT_EQ(System().WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
}

TEST_F(HostSystemTest, MutexNamesCannotReachOutsideTheKernelFolder) {
  Handle mutex = 0;
  bool existed = false;
  ASSERT_EQ(System().CreateMutex(u"../../escape/x\\..\\y", false, mutex, existed), ERROR_SUCCESS);
  // Lock files lie two levels below the machine folder. If the name were used as a path,
  // "../../escape" would end up directly in the machine folder; the check one level higher up the
  // tree covers a shorter climb.
  const auto kernel = builder_.Dir() / ".kernel" / "mutex";
  EXPECT_FALSE(std::filesystem::exists(builder_.Dir() / "escape"));
  EXPECT_FALSE(std::filesystem::exists(builder_.Dir() / ".kernel" / "escape"));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kernel)) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 3u);  // the guard, and the two lock files of the one name
}

// ---------------------------------------------------------------- threads

TEST_F(HostSystemTest, ThreadRunsReportsStillActiveAndEndsWithItsCode) {
  // Static so that the lambda can read it without a capture, and reset below because a repeated
  // run in the same process would find it still true.
  static std::atomic<bool> go{false};
  go = false;
  auto body = [](void* p) -> uint32_t {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return *static_cast<uint32_t*>(p);
  };
  uint32_t code = 42;
  Handle thread = 0;
  uint32_t id = 0;
  ASSERT_EQ(System().CreateThread(body, &code, thread, &id), ERROR_SUCCESS);
  EXPECT_NE(id, System().GetCurrentThreadId());
  EXPECT_EQ(System().SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL), ERROR_SUCCESS);
  uint32_t exitCode = 0;
  ASSERT_EQ(System().GetExitCodeThread(thread, exitCode), ERROR_SUCCESS);
  // The body cannot finish before go is set, so the still-active code and the timeout below do not
  // depend on scheduling.
  EXPECT_EQ(exitCode, STILL_ACTIVE);
  EXPECT_EQ(System().WaitForSingleObject(thread, 5), WAIT_TIMEOUT);
  go = true;
  EXPECT_EQ(System().WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(System().GetExitCodeThread(thread, exitCode), ERROR_SUCCESS);
  EXPECT_EQ(exitCode, 42u);
  EXPECT_EQ(System().CloseHandle(thread), ERROR_SUCCESS);
  EXPECT_EQ(System().GetExitCodeThread(thread, exitCode), ERROR_INVALID_HANDLE);
  // Both calls reject the closed handle in their own way: the exit code query returns the error
  // itself, while the wait returns WAIT_FAILED.
  EXPECT_EQ(System().WaitForSingleObject(thread, 0), WAIT_FAILED);
}

// ---------------------------------------------------------------- privileges

TEST_F(HostSystemTest, PrivilegesHaveWindowsLuidsAndMissingOnesAreRefused) {
  Description().missingPrivileges = {"SeManageVolumePrivilege"};
  uint64_t luid = 0;
  ASSERT_EQ(System().LookupPrivilegeValue(u"sebackupprivilege", luid), ERROR_SUCCESS);
  EXPECT_EQ(luid, 17u);
  ASSERT_EQ(System().LookupPrivilegeValue(u"SeShutdownPrivilege", luid), ERROR_SUCCESS);
  EXPECT_EQ(luid, 19u);
  // This privilege exists on Windows but is listed as missing on this machine, so it must fail
  // with the same error as an invented name.
  EXPECT_EQ(System().LookupPrivilegeValue(u"SeManageVolumePrivilege", luid), ERROR_NO_SUCH_PRIVILEGE);
  EXPECT_EQ(System().LookupPrivilegeValue(u"SeMadeUpPrivilege", luid), ERROR_NO_SUCH_PRIVILEGE);
}

TEST_F(HostSystemTest, AdjustTokenPrivilegesReturnsWhatItChanged) {
  Handle token = 0;
  ASSERT_EQ(System().OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token), ERROR_SUCCESS);
  std::vector<Privilege> previous;
  // previous receives the old state of the privileges that really changed. Both were disabled
  // before, so two entries come back with attributes of 0.
  ASSERT_EQ(System().AdjustTokenPrivileges(token, {{17, SE_PRIVILEGE_ENABLED}, {18, SE_PRIVILEGE_ENABLED}},
                                           &previous),
            ERROR_SUCCESS);
  ASSERT_EQ(previous.size(), 2u);
  EXPECT_EQ(previous[0].luid, 17u);
  EXPECT_EQ(previous[0].attributes, 0u);
  // Enabling again changes nothing; restoring brings the old state back.
  ASSERT_EQ(System().AdjustTokenPrivileges(token, {{17, SE_PRIVILEGE_ENABLED}}, &previous), ERROR_SUCCESS);
  EXPECT_TRUE(previous.empty());
  std::vector<Privilege> restored;
  // Now the old state is "enabled" for both, so disabling them lists both again, in the order of
  // the request.
  ASSERT_EQ(System().AdjustTokenPrivileges(token, {{17, 0}, {18, 0}}, &restored), ERROR_SUCCESS);
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[1].attributes, SE_PRIVILEGE_ENABLED);
  // No privilege held by the token has this number. Passing null for the previous state is
  // allowed.
  EXPECT_EQ(System().AdjustTokenPrivileges(token, {{999, SE_PRIVILEGE_ENABLED}}, nullptr),
            ERROR_NOT_ALL_ASSIGNED);

  Handle queryOnly = 0;
  ASSERT_EQ(System().OpenProcessToken(TOKEN_QUERY, queryOnly), ERROR_SUCCESS);
  // The token was opened without TOKEN_ADJUST_PRIVILEGES. The access right is checked per handle,
  // though both handles stand for the same process.
  EXPECT_EQ(System().AdjustTokenPrivileges(queryOnly, {{17, SE_PRIVILEGE_ENABLED}}, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(System().CloseHandle(token), ERROR_SUCCESS);
  EXPECT_EQ(System().CloseHandle(queryOnly), ERROR_SUCCESS);
}

// ---------------------------------------------------------------- console, power, functions

std::vector<std::pair<int, uint32_t>> g_calls;
// Handlers run on a thread other than the test's, so access to g_calls while events are in flight
// goes through this lock.
std::mutex g_callsMutex;
std::thread::id g_testThread;

// Returning 1 marks the event as handled, which ends the chain.
int FirstHandler(uint32_t event) {
  std::lock_guard lock(g_callsMutex);
  g_calls.push_back({1, event});
  return 1;
}
int SecondHandler(uint32_t event) {
  std::lock_guard lock(g_callsMutex);
  // Records -2 when called on the test's own thread. No expected entry has that number, so a
  // handler run on the wrong thread fails the final comparison.
  g_calls.push_back({std::this_thread::get_id() == g_testThread ? -2 : 2, event});
  return event == CTRL_C_EVENT ? 0 : 1;  // passes Ctrl+C on to the one added before
}

TEST_F(HostSystemTest, ConsoleHandlersRunLastAddedFirstOnAThreadOfTheirOwn) {
  // Set before the handlers are registered, since SecondHandler compares against it.
  g_testThread = std::this_thread::get_id();
  g_calls.clear();
  ASSERT_EQ(System().SetConsoleCtrlHandler(FirstHandler, true), ERROR_SUCCESS);
  ASSERT_EQ(System().SetConsoleCtrlHandler(SecondHandler, true), ERROR_SUCCESS);

  EXPECT_TRUE(HostSystem::DispatchConsoleEvent(CTRL_CLOSE_EVENT));
  ASSERT_EQ(kill(getpid(), SIGINT), 0);  // the real Ctrl+C path
  // The signal is handled asynchronously, so the test polls for up to about two seconds. The lock
  // is dropped before each sleep; holding it would keep the handlers from recording their calls.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(g_callsMutex);
      if (g_calls.size() >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard lock(g_callsMutex);
    // The close event stops at the second handler, which returns 1 for it. For Ctrl+C that handler
    // returns 0, so the first one runs as well, giving three calls in total.
    const std::vector<std::pair<int, uint32_t>> expected = {
        {2, CTRL_CLOSE_EVENT}, {2, CTRL_C_EVENT}, {1, CTRL_C_EVENT}};
    EXPECT_EQ(g_calls, expected);
  }
  EXPECT_EQ(System().SetConsoleCtrlHandler(SecondHandler, false), ERROR_SUCCESS);
  // The handler was removed one line earlier, so removing it again must fail.
  EXPECT_EQ(System().SetConsoleCtrlHandler(SecondHandler, false), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(System().SetConsoleCtrlHandler(FirstHandler, false), ERROR_SUCCESS);

  EXPECT_EQ(HostSystem::ConsoleEventForSignal(SIGHUP), CTRL_CLOSE_EVENT);
  EXPECT_EQ(HostSystem::ConsoleEventForSignal(SIGTERM), CTRL_SHUTDOWN_EVENT);
}

TEST_F(HostSystemTest, ExecutionStateIsRecordedAndReturnsThePreviousOne) {
  const uint32_t keepAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
  EXPECT_EQ(System().SetThreadExecutionState(keepAwake), ES_CONTINUOUS);
  // Without ES_CONTINUOUS the request applies once: it returns the standing state and leaves it in
  // place, as the next check shows.
  EXPECT_EQ(System().SetThreadExecutionState(ES_SYSTEM_REQUIRED), keepAwake);  // a one-off nudge
  EXPECT_EQ(System().ExecutionState(), keepAwake);
  EXPECT_EQ(System().SetThreadExecutionState(ES_CONTINUOUS), keepAwake);
  EXPECT_EQ(System().SetThreadExecutionState(0x4), 0u);  // ES_USER_PRESENT is not supported
  // The refused call returned 0 and is missing here, so the log holds the three accepted requests
  // in order.
  EXPECT_EQ(System().ExecutionStateCalls(),
            (std::vector<uint32_t>{keepAwake, ES_SYSTEM_REQUIRED, ES_CONTINUOUS}));
}

TEST_F(HostSystemTest, FunctionsListedMissingAreAbsent) {
  Description().missingFunctions = {"kernel32.dll!SetFileShortNameW"};
  // The module name matches in another case but the function name does not, as with exports on
  // Windows. The lower-case spelling below therefore misses the listed entry and counts as
  // present.
  EXPECT_FALSE(System().HasFunction("KERNEL32.DLL", "SetFileShortNameW"));
  EXPECT_TRUE(System().HasFunction("kernel32.dll", "setfileshortnamew"));
  EXPECT_TRUE(System().HasFunction("kernel32.dll", "CreateHardLinkW"));
}

}  // namespace
}  // namespace tw::os::host

#include "platform/host/host_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/time_convert.h"

extern char** environ;

namespace tw::os::host {

namespace {

constexpr uint32_t kErrorNotOwner = 288;  // ERROR_NOT_OWNER
constexpr uint32_t kCodePage437 = 437;
constexpr uint32_t kCodePage850 = 850;
constexpr uint32_t kCodePage1252 = 1252;
constexpr uint64_t kTicksPerMinute = 60 * kTicksPerSecond;

// ---------------------------------------------------------------- text

// Upper halves (0x80..0xFF) of the single-byte code pages we know. Bytes that
// 1252 leaves undefined map to the C1 control of the same value, as Windows
// maps them.
constexpr std::array<char16_t, 128> kUpper437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::array<char16_t, 128> kUpper850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::array<char16_t, 128> MakeUpper1252() {
  constexpr char16_t c1[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  std::array<char16_t, 128> table{};
  for (int i = 0; i < 32; ++i) table[i] = c1[i];
  for (int i = 32; i < 128; ++i) table[i] = static_cast<char16_t>(0x80 + i);
  return table;
}
constexpr std::array<char16_t, 128> kUpper1252 = MakeUpper1252();

const std::array<char16_t, 128>* SingleByteTable(uint32_t codePage) {
  switch (codePage) {
    case kCodePage437: return &kUpper437;
    case kCodePage850: return &kUpper850;
    case kCodePage1252: return &kUpper1252;
    default: return nullptr;
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// ---------------------------------------------------------------- objects

uint32_t NextThreadId() {
  static std::atomic<uint32_t> next{0x1004};
  return next.fetch_add(4);
}

thread_local uint32_t t_threadId = 0;

uint32_t CurrentThreadId() {
  if (t_threadId == 0) t_threadId = NextThreadId();
  return t_threadId;
}

// Mutexes the current thread owns, abandoned when one of our threads ends.
thread_local std::vector<std::weak_ptr<MutexObject>> t_ownedMutexes;

class ThreadObject : public HostObject {
 public:
  uint32_t id = 0;
  int priority = THREAD_PRIORITY_NORMAL;
  std::mutex m;
  std::condition_variable done;
  bool finished = false;
  uint32_t exitCode = STILL_ACTIVE;
};

// A started process. A stand-in runs as a host child process (pid > 0); a
// recorded program has ended at once with code 0. A child still running when
// its last handle closes is reaped by a thread of its own, so that it runs on.
class ProcessObject : public HostObject {
 public:
  explicit ProcessObject(pid_t pid) : pid_(pid) {}
  ~ProcessObject() override {
    std::lock_guard lock(m_);
    if (pid_ > 0 && !ended_) {
      std::thread([pid = pid_] {
        int status = 0;
        waitpid(pid, &status, 0);
      }).detach();
    }
  }
  uint32_t ExitCode() {
    std::lock_guard lock(m_);
    if (!ended_ && pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        ended_ = true;
        code_ = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 1;
      } else if (done < 0) {
        ended_ = true;
        code_ = 1;
      }
    }
    if (pid_ <= 0) ended_ = true;
    return ended_ ? code_ : STILL_ACTIVE;
  }

 private:
  std::mutex m_;
  pid_t pid_;
  bool ended_ = false;
  uint32_t code_ = 0;
};

#ifndef TW_STANDIN_DIR
#define TW_STANDIN_DIR ""
#endif

// The folder of the stand-ins for the system programs: TWYNDOR_STANDINS, else
// where the build put them.
std::filesystem::path StandinFolder() {
  if (const char* dir = std::getenv("TWYNDOR_STANDINS"); dir != nullptr && *dir != 0) return dir;
  return TW_STANDIN_DIR;
}

std::u16string UpperBaseName(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  std::u16string name(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
  for (char16_t& c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return name;
}

class TokenObject : public HostObject {
 public:
  uint32_t access = 0;
};

// Known privileges with the LUIDs Windows gives them on every machine.
struct PrivilegeName {
  const char16_t* name;
  uint64_t luid;
};
constexpr PrivilegeName kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},           {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},            {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},        {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},              {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},           {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},           {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14}, {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16},      {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},              {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},                {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22},    {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},       {u"SeUndockPrivilege", 25},
    {u"SeSyncAgentPrivilege", 26},            {u"SeEnableDelegationPrivilege", 27},
    {u"SeManageVolumePrivilege", 28},         {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},         {u"SeTrustedCredManAccessPrivilege", 31},
    {u"SeRelabelPrivilege", 32},              {u"SeIncreaseWorkingSetPrivilege", 33},
    {u"SeTimeZonePrivilege", 34},             {u"SeCreateSymbolicLinkPrivilege", 35},
    {u"SeDelegateSessionUserImpersonatePrivilege", 36},
};

// ---------------------------------------------------------------- console

struct ConsoleState {
  std::mutex m;
  std::vector<ConsoleCtrlHandler> handlers;
  bool ignoreCtrlC = false;
  bool signalsInstalled = false;
  int pipe[2] = {-1, -1};
};

ConsoleState& Console() {
  static ConsoleState* state = new ConsoleState;  // outlives every static destructor
  return *state;
}

void OnSignal(int signalNumber) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] const ssize_t n = write(Console().pipe[1], &byte, 1);
  errno = saved;
}

void EndBySignal(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  raise(signalNumber);
}

void WatchSignals() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(Console().pipe[0], &byte, 1);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    const int signalNumber = byte;
    const uint32_t event = HostSystem::ConsoleEventForSignal(signalNumber);
    if (event == ~0u) continue;
    const bool handled = HostSystem::DispatchConsoleEvent(event);
    if (event == CTRL_C_EVENT) {
      bool ignore = false;
      {
        std::lock_guard lock(Console().m);
        ignore = Console().ignoreCtrlC;
      }
      if (!handled && !ignore) EndBySignal(signalNumber);
    } else {
      // Windows ends the process once the handlers of a close, log-off or
      // shut-down event return, handled or not.
      EndBySignal(signalNumber);
    }
  }
}

// Caller holds Console().m.
bool InstallSignals() {
  ConsoleState& console = Console();
  if (console.signalsInstalled) return true;
  if (pipe2(console.pipe, O_CLOEXEC) != 0) return false;
  std::thread(WatchSignals).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signalNumber : {SIGINT, SIGHUP, SIGTERM}) sigaction(signalNumber, &action, nullptr);
  console.signalsInstalled = true;
  return true;
}

// ---------------------------------------------------------------- arguments

std::mutex& ArgumentsMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::u16string>& ProcessArguments() {
  static std::vector<std::u16string> args;
  return args;
}

// Mutex names may hold any character; lock file names hold a safe spelling.
std::string LockFileStem(const std::u16string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : Utf16ToUtf8(name)) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A private namespace prefix names the same object as no prefix within one
// session; "Global\\" stays part of the name.
std::u16string CanonicalMutexName(std::u16string name) {
  static constexpr std::u16string_view kLocal = u"Local\\";
  if (name.size() >= kLocal.size() && name.compare(0, kLocal.size(), kLocal) == 0) {
    name.erase(0, kLocal.size());
  }
  return name;
}

class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// ---------------------------------------------------------------- mutex object

class MutexObject : public HostObject,
                    public std::enable_shared_from_this<MutexObject> {
 public:
  MutexObject(int existFd, int ownerFd) : existFd_(existFd), ownerFd_(ownerFd) {}
  ~MutexObject() override {
    if (ownerFd_ >= 0) close(ownerFd_);
    if (existFd_ >= 0) close(existFd_);
  }

  // WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT.
  uint32_t Acquire(uint32_t threadId, std::chrono::steady_clock::time_point deadline,
                   bool forever) {
    std::unique_lock lock(m_);
    for (;;) {
      if (owner_ == threadId) {
        ++count_;
        return WAIT_OBJECT_0;
      }
      if (owner_ == 0 && (ownerFd_ < 0 || flock(ownerFd_, LOCK_EX | LOCK_NB) == 0)) {
        bool abandoned = abandoned_;
        abandoned_ = false;
        if (ownerFd_ >= 0) {
          char previous[32] = {};
          if (pread(ownerFd_, previous, sizeof previous - 1, 0) > 0) abandoned = true;
          const std::string pid = std::to_string(getpid());
          [[maybe_unused]] const int t = ftruncate(ownerFd_, 0);
          [[maybe_unused]] const ssize_t w = pwrite(ownerFd_, pid.data(), pid.size(), 0);
        }
        owner_ = threadId;
        count_ = 1;
        t_ownedMutexes.push_back(weak_from_this());
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
      }
      const auto now = std::chrono::steady_clock::now();
      if (!forever && now >= deadline) return WAIT_TIMEOUT;
      // Another process may hold it: poll its lock as well as our own state.
      auto until = now + std::chrono::milliseconds(2);
      if (!forever && deadline < until) until = deadline;
      released_.wait_until(lock, until);
    }
  }

  uint32_t Release(uint32_t threadId) {
    std::lock_guard lock(m_);
    if (owner_ != threadId) return kErrorNotOwner;
    if (--count_ == 0) {
      ClearOwner(false);
      std::erase_if(t_ownedMutexes, [this](const std::weak_ptr<MutexObject>& w) {
        const auto p = w.lock();
        return !p || p.get() == this;
      });
    }
    return ERROR_SUCCESS;
  }

  // The owning thread ended without releasing.
  void Abandon(uint32_t threadId) {
    std::lock_guard lock(m_);
    if (owner_ == threadId) ClearOwner(true);
  }

 private:
  void ClearOwner(bool abandoned) {
    owner_ = 0;
    count_ = 0;
    if (ownerFd_ >= 0) {
      // The pid stays in the file of an abandoned mutex; the next owner sees it.
      if (!abandoned) {
        [[maybe_unused]] const int t = ftruncate(ownerFd_, 0);
      }
      flock(ownerFd_, LOCK_UN);
    } else {
      abandoned_ = abandoned;
    }
    released_.notify_all();
  }

  std::mutex m_;
  std::condition_variable released_;
  int existFd_;
  int ownerFd_;
  uint32_t owner_ = 0;
  uint32_t count_ = 0;
  bool abandoned_ = false;
};

namespace {

void AbandonOwnedMutexes(uint32_t threadId) {
  auto owned = std::move(t_ownedMutexes);
  t_ownedMutexes.clear();
  for (const auto& weak : owned) {
    if (const auto mutex = weak.lock()) mutex->Abandon(threadId);
  }
}

}  // namespace

// ---------------------------------------------------------------- construction

HostSystem::HostSystem(Machine& machine)
    : machine_(machine), started_(std::chrono::steady_clock::now()),
      executionState_(ES_CONTINUOUS) {
  const MachineDescription& d = machine.Description();
  timeScale_ = d.timeScale > 0 ? d.timeScale : 1.0;
  tickAtStart_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           started_.time_since_epoch())
                                           .count());

  const std::u16string windows = d.windowsFolder;
  const std::u16string drive = windows.size() >= 2 ? windows.substr(0, 2) : u"C:";
  const std::u16string system32 = windows + u"\\System32";
  const std::u16string profile = drive + u"\\Users\\Administrator";
  const std::u16string processors =
      Utf8ToUtf16(std::to_string(std::max(1u, std::thread::hardware_concurrency())));
  const std::pair<std::u16string, std::u16string> defaults[] = {
      {u"ALLUSERSPROFILE", drive + u"\\ProgramData"},
      {u"APPDATA", profile + u"\\AppData\\Roaming"},
      {u"CommonProgramFiles", drive + u"\\Program Files\\Common Files"},
      {u"COMPUTERNAME", d.computerName},
      {u"ComSpec", system32 + u"\\cmd.exe"},
      {u"LOCALAPPDATA", profile + u"\\AppData\\Local"},
      {u"NUMBER_OF_PROCESSORS", processors},
      {u"OS", u"Windows_NT"},
      {u"Path", system32 + u";" + windows + u";" + system32 + u"\\Wbem"},
      {u"PATHEXT", u".COM;.EXE;.BAT;.CMD;.VBS;.JS;.WSF;.MSC"},
      {u"PROCESSOR_ARCHITECTURE", u"AMD64"},
      {u"ProgramData", drive + u"\\ProgramData"},
      {u"ProgramFiles", drive + u"\\Program Files"},
      {u"ProgramFiles(x86)", drive + u"\\Program Files (x86)"},
      {u"ProgramW6432", drive + u"\\Program Files"},
      {u"PUBLIC", drive + u"\\Users\\Public"},
      {u"SystemDrive", drive},
      {u"SystemRoot", windows},
      {u"TEMP", windows + u"\\Temp"},
      {u"TMP", windows + u"\\Temp"},
      {u"USERNAME", u"Administrator"},
      {u"USERPROFILE", profile},
      {u"windir", windows},
  };
  auto upper = [](std::u16string s) {
    for (auto& c : s) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return s;
  };
  for (const auto& [name, value] : defaults) environment_[upper(name)] = {name, value};
  for (const auto& [name, value] : d.environment) environment_[upper(name)] = {name, value};

  // An administrator's token: everything present, a few enabled by default.
  for (const auto& p : kPrivileges) {
    const bool byDefault = p.luid == 23 || p.luid == 29 || p.luid == 30;  // change notify, impersonate, create global
    privileges_[p.luid] = byDefault ? (SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT) : 0;
  }
}

HostSystem::~HostSystem() = default;

void HostSystem::SetProcessArguments(int argc, const char* const* argv) {
  std::lock_guard lock(ArgumentsMutex());
  auto& args = ProcessArguments();
  args.clear();
  for (int i = 0; i < argc; ++i) args.push_back(Utf8ToUtf16(argv[i] ? argv[i] : ""));
}

void HostSystem::ClearProcessArguments() {
  std::lock_guard lock(ArgumentsMutex());
  ProcessArguments().clear();
}

std::u16string HostSystem::QuoteCommandLine(const std::vector<std::u16string>& args) {
  std::u16string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += u' ';
    const std::u16string& arg = args[i];
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
      line += arg;
      continue;
    }
    line += u'"';
    size_t backslashes = 0;
    for (const char16_t c : arg) {
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes count as escapes only before a quote.
      line.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, u'\\');
    line += u'"';
  }
  return line;
}

uint32_t HostSystem::ExecutionState() const {
  std::lock_guard lock(mutex_);
  return executionState_;
}

std::vector<uint32_t> HostSystem::ExecutionStateCalls() const {
  std::lock_guard lock(mutex_);
  return executionStateCalls_;
}

std::chrono::nanoseconds HostSystem::RealDuration(uint32_t milliseconds) const {
  return std::chrono::nanoseconds(
      static_cast<int64_t>(static_cast<double>(milliseconds) * 1e6 * timeScale_));
}

// ---------------------------------------------------------------- time

FileTime HostSystem::GetSystemTimeAsFileTime() {
  const auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  return static_cast<FileTime>(sinceUnix / 100 + kUnixEpochSeconds * int64_t{kTicksPerSecond});
}

void HostSystem::GetSystemTime(SystemTime& time) {
  FileTimeToSystemTime(GetSystemTimeAsFileTime(), time);
}

void HostSystem::GetLocalTime(SystemTime& time) {
  FileTime local = 0;
  FileTimeToLocalFileTime(GetSystemTimeAsFileTime(), local);
  FileTimeToSystemTime(local, time);
}

uint32_t HostSystem::FileTimeToLocalFileTime(FileTime utc, FileTime& local) {
  const int64_t bias = machine_.Description().timeZoneBiasMinutes;
  const uint64_t delta = static_cast<uint64_t>(bias < 0 ? -bias : bias) * kTicksPerMinute;
  if (bias > 0) {
    if (utc < delta) return ERROR_INVALID_PARAMETER;
    local = utc - delta;
  } else {
    if (utc > ~uint64_t{0} - delta) return ERROR_INVALID_PARAMETER;
    local = utc + delta;
  }
  return ERROR_SUCCESS;
}

uint32_t HostSystem::LocalFileTimeToFileTime(FileTime local, FileTime& utc) {
  const int64_t bias = machine_.Description().timeZoneBiasMinutes;
  const uint64_t delta = static_cast<uint64_t>(bias < 0 ? -bias : bias) * kTicksPerMinute;
  if (bias > 0) {
    if (local > ~uint64_t{0} - delta) return ERROR_INVALID_PARAMETER;
    utc = local + delta;
  } else {
    if (local < delta) return ERROR_INVALID_PARAMETER;
    utc = local - delta;
  }
  return ERROR_SUCCESS;
}

uint64_t HostSystem::GetTickCount64() {
  // Machine time runs 1/timeScale as fast as real time, so that a scaled
  // Sleep and the tick count agree.
  const double elapsed = static_cast<double>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                            started_)
          .count());
  return tickAtStart_ + static_cast<uint64_t>(elapsed / 1000.0 / timeScale_);
}

uint32_t HostSystem::GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void HostSystem::Sleep(uint32_t milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(RealDuration(milliseconds));
}

// ---------------------------------------------------------------- folders and environment

uint32_t HostSystem::GetWindowsDirectory(std::u16string& path) {
  path = machine_.Description().windowsFolder;
  return ERROR_SUCCESS;
}

uint32_t HostSystem::GetSystemDirectory(std::u16string& path) {
  path = machine_.Description().windowsFolder + u"\\System32";
  return ERROR_SUCCESS;
}

namespace {
std::u16string UpperAscii(const char16_t* name) {
  std::u16string s(name);
  for (auto& c : s) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return s;
}
}  // namespace

uint32_t HostSystem::GetEnvironmentVariable(const char16_t* name, std::u16string& value) {
  if (name == nullptr || *name == 0) return ERROR_ENVVAR_NOT_FOUND;
  std::lock_guard lock(mutex_);
  const auto it = environment_.find(UpperAscii(name));
  if (it == environment_.end()) return ERROR_ENVVAR_NOT_FOUND;
  value = it->second.second;
  return ERROR_SUCCESS;
}

uint32_t HostSystem::SetEnvironmentVariable(const char16_t* name, const char16_t* value) {
  // A '=' may only open a name (the hidden per-drive current folders).
  if (name == nullptr || *name == 0 || std::u16string_view(name + 1).find(u'=') != std::u16string_view::npos) {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard lock(mutex_);
  const std::u16string key = UpperAscii(name);
  if (value == nullptr) {
    environment_.erase(key);
    return ERROR_SUCCESS;
  }
  auto it = environment_.find(key);
  if (it == environment_.end()) {
    environment_[key] = {name, value};
  } else {
    it->second.second = value;  // Windows keeps the spelling of the first setter
  }
  return ERROR_SUCCESS;
}

std::u16string HostSystem::GetCommandLine() {
  std::vector<std::u16string> args;
  {
    std::lock_guard lock(ArgumentsMutex());
    args = ProcessArguments();
  }
  std::u16string module;
  GetModuleFileName(module);
  if (args.empty()) {
    const std::u16string& given = machine_.Description().commandLine;
    return given.empty() ? QuoteCommandLine({module}) : given;
  }
  args[0] = module;
  return QuoteCommandLine(args);
}

uint32_t HostSystem::GetModuleFileName(std::u16string& path) {
  path = machine_.Description().moduleFileName;
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- text

uint32_t HostSystem::GetACP() { return machine_.Description().ansiCodePage; }

uint32_t HostSystem::MultiByteToWideChar(uint32_t codePage, const std::string& text,
                                         std::u16string& wide) {
  if (codePage == CP_ACP) codePage = GetACP();
  if (codePage == CP_OEMCP) codePage = kCodePage437;
  if (codePage == CP_UTF8) {
    wide = Utf8ToUtf16(text);
    return ERROR_SUCCESS;
  }
  const auto* table = SingleByteTable(codePage);
  if (table == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string out;
  out.reserve(text.size());
  for (const unsigned char c : text) out += c < 0x80 ? char16_t{c} : (*table)[c - 0x80];
  wide = std::move(out);
  return ERROR_SUCCESS;
}

uint32_t HostSystem::WideCharToMultiByte(uint32_t codePage, const std::u16string& wide,
                                         std::string& text) {
  if (codePage == CP_ACP) codePage = GetACP();
  if (codePage == CP_OEMCP) codePage = kCodePage437;
  if (codePage == CP_UTF8) {
    // Windows writes U+FFFD for a lone surrogate.
    std::u16string clean = wide;
    for (size_t i = 0; i < clean.size(); ++i) {
      if (IsHighSurrogate(clean[i]) && i + 1 < clean.size() && IsLowSurrogate(clean[i + 1])) {
        ++i;
      } else if (IsHighSurrogate(clean[i]) || IsLowSurrogate(clean[i])) {
        clean[i] = 0xFFFD;
      }
    }
    text = Utf16ToUtf8(clean);
    return ERROR_SUCCESS;
  }
  const auto* table = SingleByteTable(codePage);
  if (table == nullptr) return ERROR_INVALID_PARAMETER;
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const auto it = std::find(table->begin(), table->end(), c);
    if (it != table->end()) {
      out += static_cast<char>(0x80 + (it - table->begin()));
    } else {
      out += '?';
      // One default character for a whole surrogate pair.
      if (IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) ++i;
    }
  }
  text = std::move(out);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- mutexes

uint32_t HostSystem::CreateMutex(const char16_t* name, bool initialOwner, Handle& mutex,
                                 bool& alreadyExisted) {
  alreadyExisted = false;
  if (name == nullptr || *name == 0) {
    auto object = std::make_shared<MutexObject>(-1, -1);
    if (initialOwner) object->Acquire(CurrentThreadId(), {}, false);
    mutex = machine_.Handles().Add(object);
    return ERROR_SUCCESS;
  }
  return OpenNamedMutex(CanonicalMutexName(name), true, initialOwner, mutex, alreadyExisted);
}

uint32_t HostSystem::OpenMutex(const char16_t* name, Handle& mutex) {
  if (name == nullptr || *name == 0) return ERROR_INVALID_PARAMETER;
  bool existed = false;
  return OpenNamedMutex(CanonicalMutexName(name), false, false, mutex, existed);
}

uint32_t HostSystem::OpenNamedMutex(const std::u16string& name, bool create, bool initialOwner,
                                    Handle& mutex, bool& alreadyExisted) {
  const std::string stem = LockFileStem(name);
  std::lock_guard lock(mutex_);
  if (const auto existing = namedMutexes_[stem].lock()) {
    alreadyExisted = true;
    mutex = machine_.Handles().Add(existing);
    return ERROR_SUCCESS;
  }

  const std::filesystem::path dir = machine_.Dir() / ".kernel" / "mutex";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // One process at a time decides whether a name exists.
  FileLock guard(open((dir / ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));

  const int existFd = open((dir / (stem + ".exists")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (existFd < 0) return ERROR_ACCESS_DENIED;
  const bool elsewhere = flock(existFd, LOCK_EX | LOCK_NB) != 0;
  if (!create && !elsewhere) {
    flock(existFd, LOCK_UN);
    close(existFd);
    return ERROR_FILE_NOT_FOUND;
  }
  flock(existFd, LOCK_SH);
  const int ownerFd = open((dir / (stem + ".owner")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (ownerFd < 0) {
    close(existFd);
    return ERROR_ACCESS_DENIED;
  }
  if (!elsewhere) {
    // A fresh mutex: a pid left by an earlier generation of it means nothing.
    [[maybe_unused]] const int t = ftruncate(ownerFd, 0);
  }
  auto object = std::make_shared<MutexObject>(existFd, ownerFd);
  alreadyExisted = elsewhere;
  // Ownership is asked only of a mutex this call creates, as on Windows.
  if (initialOwner && !elsewhere) object->Acquire(CurrentThreadId(), {}, false);
  namedMutexes_[stem] = object;
  mutex = machine_.Handles().Add(object);
  return ERROR_SUCCESS;
}

uint32_t HostSystem::ReleaseMutex(Handle mutex) {
  const auto object = machine_.Handles().Get<MutexObject>(mutex);
  if (!object) return ERROR_INVALID_HANDLE;
  return object->Release(CurrentThreadId());
}

uint32_t HostSystem::CloseHandle(Handle object) {
  if (object == 0 || object == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  return machine_.Handles().Remove(object) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

uint32_t HostSystem::WaitForSingleObject(Handle object, uint32_t milliseconds) {
  const bool forever = milliseconds == INFINITE;
  const auto deadline =
      std::chrono::steady_clock::now() +
      (forever ? std::chrono::nanoseconds(0) : RealDuration(milliseconds));
  if (const auto mutex = machine_.Handles().Get<MutexObject>(object)) {
    return mutex->Acquire(CurrentThreadId(), deadline, forever);
  }
  if (const auto thread = machine_.Handles().Get<ThreadObject>(object)) {
    std::unique_lock lock(thread->m);
    if (forever) {
      thread->done.wait(lock, [&] { return thread->finished; });
      return WAIT_OBJECT_0;
    }
    return thread->done.wait_until(lock, deadline, [&] { return thread->finished; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
  }
  return WAIT_FAILED;
}

// ---------------------------------------------------------------- threads

uint32_t HostSystem::CreateThread(ThreadProc start, void* parameter, Handle& thread,
                                  uint32_t* threadId) {
  if (start == nullptr) return ERROR_INVALID_PARAMETER;
  auto object = std::make_shared<ThreadObject>();
  object->id = NextThreadId();
  try {
    std::thread([object, start, parameter] {
      t_threadId = object->id;
      const uint32_t code = start(parameter);
      AbandonOwnedMutexes(object->id);
      std::lock_guard lock(object->m);
      object->exitCode = code;
      object->finished = true;
      object->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  thread = machine_.Handles().Add(object);
  if (threadId) *threadId = object->id;
  return ERROR_SUCCESS;
}

uint32_t HostSystem::SetThreadPriority(Handle thread, int priority) {
  const auto object = machine_.Handles().Get<ThreadObject>(thread);
  if (!object) return ERROR_INVALID_HANDLE;
  // Recorded only: the host scheduler is not ours to steer.
  std::lock_guard lock(object->m);
  object->priority = priority;
  return ERROR_SUCCESS;
}

uint32_t HostSystem::GetExitCodeThread(Handle thread, uint32_t& exitCode) {
  const auto object = machine_.Handles().Get<ThreadObject>(thread);
  if (!object) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(object->m);
  exitCode = object->exitCode;
  return ERROR_SUCCESS;
}

uint32_t HostSystem::GetCurrentThreadId() { return CurrentThreadId(); }

// ---------------------------------------------------------------- privileges

uint32_t HostSystem::OpenProcessToken(uint32_t desiredAccess, Handle& token) {
  auto object = std::make_shared<TokenObject>();
  object->access = desiredAccess;
  token = machine_.Handles().Add(object);
  return ERROR_SUCCESS;
}

uint32_t HostSystem::LookupPrivilegeValue(const char16_t* name, uint64_t& luid) {
  if (name == nullptr) return ERROR_NO_SUCH_PRIVILEGE;
  for (const std::string& missing : machine_.Description().missingPrivileges) {
    if (EqualsIgnoringAsciiCase(Utf8ToUtf16(missing), name)) return ERROR_NO_SUCH_PRIVILEGE;
  }
  for (const auto& p : kPrivileges) {
    if (EqualsIgnoringAsciiCase(p.name, name)) {
      luid = p.luid;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_NO_SUCH_PRIVILEGE;
}

uint32_t HostSystem::AdjustTokenPrivileges(Handle token, const std::vector<Privilege>& newState,
                                           std::vector<Privilege>* previousState) {
  const auto object = machine_.Handles().Get<TokenObject>(token);
  if (!object) return ERROR_INVALID_HANDLE;
  if ((object->access & TOKEN_ADJUST_PRIVILEGES) == 0) return ERROR_ACCESS_DENIED;
  if (previousState && (object->access & TOKEN_QUERY) == 0) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(mutex_);
  if (previousState) previousState->clear();
  bool allAssigned = true;
  for (const Privilege& p : newState) {
    const auto it = privileges_.find(p.luid);
    if (it == privileges_.end()) {
      allAssigned = false;
      continue;
    }
    const uint32_t before = it->second;
    const uint32_t after = (before & ~SE_PRIVILEGE_ENABLED) | (p.attributes & SE_PRIVILEGE_ENABLED);
    // Only what changed is reported back, as Windows does.
    if (after != before) {
      if (previousState) previousState->push_back({p.luid, before & SE_PRIVILEGE_ENABLED});
      it->second = after;
    }
  }
  return allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED;
}

// ---------------------------------------------------------------- console and power

uint32_t HostSystem::ConsoleEventForSignal(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGHUP: return CTRL_CLOSE_EVENT;
    case SIGTERM: return CTRL_SHUTDOWN_EVENT;
    default: return ~0u;
  }
}

bool HostSystem::DispatchConsoleEvent(uint32_t ctrlType) {
  std::vector<ConsoleCtrlHandler> handlers;
  {
    std::lock_guard lock(Console().m);
    handlers = Console().handlers;
  }
  bool handled = false;
  // Windows runs the handlers on a thread it creates for the event.
  std::thread([&] {
    for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) {
      handled = (*it)(ctrlType) != 0;
    }
  }).join();
  return handled;
}

uint32_t HostSystem::SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) {
  ConsoleState& console = Console();
  std::lock_guard lock(console.m);
  if (handler == nullptr) {
    console.ignoreCtrlC = add;
  } else if (add) {
    console.handlers.push_back(handler);
  } else {
    const auto it = std::find(console.handlers.rbegin(), console.handlers.rend(), handler);
    if (it == console.handlers.rend()) return ERROR_INVALID_PARAMETER;
    console.handlers.erase(std::next(it).base());
  }
  return InstallSignals() ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// The simulated program is a GUI process without a console.
uint32_t HostSystem::GenerateConsoleCtrlEvent(uint32_t ctrlEvent, uint32_t processGroupId) {
  return ERROR_INVALID_HANDLE;
}

// The process runner: the program file must exist on the machine; cmd.exe
// runs our stand-in as a child process on the same machine; MMC.EXE and
// CONTROL.EXE are recorded and end at once. Every start is appended to
// <machine>/.kernel/processes.jsonl, for tests outside the process.
uint32_t HostSystem::CreateProcess(const char16_t* application, const std::u16string& commandLine,
                                   uint32_t creationFlags, uint16_t showWindow, Handle& process) {
  process = 0;
  if (application == nullptr || *application == 0) return ERROR_INVALID_PARAMETER;
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(application, attributes) != ERROR_SUCCESS ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  const std::u16string name = UpperBaseName(application);
  const bool recordOnly = name == u"MMC.EXE" || name == u"CONTROL.EXE";
  if (!recordOnly && name != u"CMD.EXE") return ERROR_BAD_EXE_FORMAT;

  {
    std::error_code ec;
    const std::filesystem::path kernel = machine_.Dir() / ".kernel";
    std::filesystem::create_directories(kernel, ec);
    std::ofstream log(kernel / "processes.jsonl", std::ios::app);
    auto quoted = [](const std::string& text) {
      std::string out = "\"";
      for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += c;
        }
      }
      return out + "\"";
    };
    log << "{\"application\":" << quoted(Utf16ToUtf8(application))
        << ",\"commandLine\":" << quoted(Utf16ToUtf8(commandLine))
        << ",\"showWindow\":" << showWindow << ",\"flags\":" << creationFlags << "}\n";
  }
  if (recordOnly) {
    process = machine_.Handles().Add(std::make_shared<ProcessObject>(0));
    return ERROR_SUCCESS;
  }

  const std::filesystem::path standin = StandinFolder() / "standin_cmd";
  std::u16string currentFolder;
  os::files().GetCurrentDirectory(currentFolder);
  std::vector<std::string> argv = {standin.string(), Utf16ToUtf8(commandLine)};
  std::vector<std::string> env = {"TWYNDOR_MACHINE=" + machine_.Dir().string(),
                                  "TWYNDOR_CWD=" + Utf16ToUtf8(currentFolder)};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("TWYNDOR_MACHINE=") && !entry.starts_with("TWYNDOR_CWD=")) {
      env.push_back(entry);
    }
  }
  std::vector<char*> argvp, envp;
  for (std::string& a : argv) argvp.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argvp.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Its own process group: a Ctrl+C meant for the program does not stop it.
  posix_spawnattr_t attributesOfChild;
  posix_spawnattr_init(&attributesOfChild);
  posix_spawnattr_setflags(&attributesOfChild, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributesOfChild, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, standin.c_str(), &actions, &attributesOfChild,
                                  argvp.data(), envp.data());
  posix_spawnattr_destroy(&attributesOfChild);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return ERROR_FILE_NOT_FOUND;
  process = machine_.Handles().Add(std::make_shared<ProcessObject>(pid));
  return ERROR_SUCCESS;
}

uint32_t HostSystem::GetExitCodeProcess(Handle process, uint32_t& exitCode) {
  const auto object = machine_.Handles().Get<ProcessObject>(process);
  if (!object) return ERROR_INVALID_HANDLE;
  exitCode = object->ExitCode();
  return ERROR_SUCCESS;
}

uint32_t HostSystem::GetProfilesDirectory(std::u16string& path) {
  path = machine_.Description().profilesFolder;
  return ERROR_SUCCESS;
}

// The console front end has no windows: nothing to find or bring back.
Hwnd HostSystem::FindWindow(const char16_t* className, const char16_t* title) { return 0; }

void HostSystem::SwitchToThisWindow(Hwnd window, bool altTab) {}

uint32_t HostSystem::SetThreadExecutionState(uint32_t flags) {
  constexpr uint32_t kKnown = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED |
                              ES_CONTINUOUS;
  if ((flags & ~kKnown) != 0) return 0;
  std::lock_guard lock(mutex_);
  executionStateCalls_.push_back(flags);
  const uint32_t previous = executionState_;
  // Without ES_CONTINUOUS the call only resets the idle timers.
  if (flags & ES_CONTINUOUS) executionState_ = flags;
  return previous;
}

uint32_t HostSystem::ExitWindowsEx(uint32_t flags, uint32_t reason) {
  constexpr uint32_t kKnown = EWX_SHUTDOWN | EWX_REBOOT | EWX_FORCE | EWX_POWEROFF |
                              EWX_HYBRID_SHUTDOWN | 0x10 /* EWX_FORCEIFHUNG */;
  if ((flags & ~kKnown) != 0) return ERROR_INVALID_PARAMETER;
  std::error_code ec;
  const std::filesystem::path kernel = machine_.Dir() / ".kernel";
  std::filesystem::create_directories(kernel, ec);
  std::lock_guard lock(mutex_);
  std::ofstream log(kernel / "exitwindows.jsonl", std::ios::app);
  log << "{\"flags\":" << flags << ",\"reason\":" << reason << "}\n";
  return log ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

bool HostSystem::HasFunction(const char* module, const char* function) {
  const std::string wanted = std::string(module ? module : "") + "!" + (function ? function : "");
  for (const std::string& missing : machine_.Description().missingFunctions) {
    const size_t bang = missing.find('!');
    if (bang == std::string::npos || wanted.size() != missing.size()) continue;
    // Module names ignore case; function names do not.
    if (EqualsIgnoringAsciiCase(Utf8ToUtf16(missing.substr(0, bang)),
                                Utf8ToUtf16(wanted.substr(0, bang))) &&
        missing.compare(bang, std::string::npos, wanted, bang, std::string::npos) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace tw::os::host

#include "core/runtime.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/job_options.h"
#include "core/job_outputs_hook.h"
#include "platform/platform.h"

namespace tw::core {

namespace {

// Buffer sizes of the two formatters, terminating zero included.
constexpr size_t kNarrowTextBytes = 4096;
constexpr size_t kWideTextChars = 1024;

constexpr char16_t kDumpFileName[] = u"\\twyndor.err";

std::u16string AnsiToWide(const char* text) {
  std::u16string wide;
  if (text != nullptr && *text != 0 &&
      os::system().MultiByteToWideChar(os::CP_ACP, text, wide) != os::ERROR_SUCCESS) {
    // The conversion only fails on a broken code page; keep the bytes visible.
    wide.clear();
    for (const char* p = text; *p != 0; ++p) wide.push_back(static_cast<unsigned char>(*p));
  }
  return wide;
}

std::string WideToAnsi(const std::u16string& wide) {
  std::string text;
  if (!wide.empty() && os::system().WideCharToMultiByte(os::CP_ACP, wide, text) != os::ERROR_SUCCESS) {
    text.clear();
    for (char16_t c : wide) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return text;
}

// The wsprintfW conversions: flags "-", "0", "#"; a width; a precision;
// the sizes h, l, ll and I64; types c C d i u x X s S and "%%". %s and %c
// take wide arguments, %S, %hs, %C and %hc 8-bit ones. Like wsprintfW it
// stops at limit - 1 characters and knows no floating point; an unknown
// type is written as it is.
class WideFormatter {
 public:
  explicit WideFormatter(size_t limit) : limit_(limit) {}

  std::u16string Format(const char16_t* format, va_list args) {
    out_.clear();
    const char16_t* p = format;
    while (*p != 0 && !Full()) {
      if (*p != u'%') {
        Put(*p++);
        continue;
      }
      ++p;
      bool left = false, zero = false, alternate = false;
      for (;; ++p) {
        if (*p == u'-') left = true;
        else if (*p == u'0') zero = true;
        else if (*p == u'#') alternate = true;
        else break;
      }
      size_t width = 0;
      while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
      bool hasPrecision = false;
      size_t precision = 0;
      if (*p == u'.') {
        hasPrecision = true;
        ++p;
        while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
      }
      enum { kDefault, kShort, kLong, kWide64 } size = kDefault;
      if (*p == u'h') {
        size = kShort;
        ++p;
      } else if (*p == u'l') {
        size = kLong;
        ++p;
        if (*p == u'l') {
          size = kWide64;
          ++p;
        }
      } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
        size = kWide64;
        p += 3;
      }
      const char16_t type = *p;
      if (type == 0) break;
      ++p;
      switch (type) {
        case u'%':
          Put(u'%');
          break;
        case u'c':
        case u'C': {
          const int value = va_arg(args, int);
          const bool narrow = (type == u'C') != (size == kShort);
          const char16_t c = narrow ? AnsiToWide(std::string(1, static_cast<char>(value)).c_str())[0]
                                    : static_cast<char16_t>(value);
          Pad(std::u16string(1, c), width, left);
          break;
        }
        case u's':
        case u'S': {
          const bool narrow = (type == u'S') != (size == kShort);
          std::u16string text;
          if (narrow) {
            const char* value = va_arg(args, const char*);
            text = value != nullptr ? AnsiToWide(value) : u"(null)";
          } else {
            const char16_t* value = va_arg(args, const char16_t*);
            text = value != nullptr ? value : u"(null)";
          }
          if (hasPrecision && text.size() > precision) text.resize(precision);
          Pad(text, width, left);
          break;
        }
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X': {
          const bool isSigned = type == u'd' || type == u'i';
          uint64_t magnitude;
          bool negative = false;
          if (size == kWide64) {
            const uint64_t raw = va_arg(args, uint64_t);
            negative = isSigned && static_cast<int64_t>(raw) < 0;
            magnitude = negative ? ~raw + 1 : raw;
          } else {
            const uint32_t raw = va_arg(args, uint32_t);
            negative = isSigned && static_cast<int32_t>(raw) < 0;
            magnitude = negative ? uint64_t{~raw + 1u} : raw;
          }
          const unsigned base = (type == u'x' || type == u'X') ? 16 : 10;
          const char16_t* digits = type == u'X' ? u"0123456789ABCDEF" : u"0123456789abcdef";
          std::u16string number;
          do {
            number.insert(number.begin(), digits[magnitude % base]);
            magnitude /= base;
          } while (magnitude != 0);
          if (hasPrecision && number.size() < precision)
            number.insert(0, precision - number.size(), u'0');
          std::u16string prefix;
          if (negative) prefix = u"-";
          else if (alternate && base == 16) prefix = type == u'X' ? u"0X" : u"0x";
          if (zero && !left && !hasPrecision && number.size() + prefix.size() < width)
            number.insert(0, width - number.size() - prefix.size(), u'0');
          Pad(prefix + number, width, left);
          break;
        }
        default:
          Put(type);
          break;
      }
    }
    return out_;
  }

 private:
  // One place is kept for the terminating zero, so a limit of 1024 gives at most 1023 characters.
  // Adding to the size instead of subtracting from limit_ keeps a limit of 0 from wrapping round.
  bool Full() const { return out_.size() + 1 >= limit_; }
  void Put(char16_t c) {
    if (!Full()) out_.push_back(c);
  }
  // Everything goes through Put, so fill and text are cut at the limit together.
  void Pad(const std::u16string& text, size_t width, bool left) {
    const size_t fill = text.size() < width ? width - text.size() : 0;
    if (!left) for (size_t i = 0; i < fill; ++i) Put(u' ');
    for (char16_t c : text) Put(c);
    if (left) for (size_t i = 0; i < fill; ++i) Put(u' ');
  }

  size_t limit_;
  std::u16string out_;
};

// Brings a hidden or minimised main window up before a box appears over it.
void ShowWindowForBox(os::Hwnd window) {
  if (Options().showCommand != os::SW_SHOWNORMAL && window != 0)
    os::ui().ShowWindow(window, os::SW_SHOWNORMAL);
}

// Only the guard of the main thread reads it, on the thread that set it.
thread_local bool t_mainThreadTrapped = false;

void MainThreadTrap(uint32_t trapType) {
  FatalTrapDump(trapType);  // first, so the dump sees the ring as the fault left it
  ProcessState& process = Process();
  if (process.instanceMutex != 0) os::system().ReleaseMutex(process.instanceMutex);
  Options().commandError = kFatalMainThreadText;
  t_mainThreadTrapped = true;
}

// One dump line at a time, line feeds written as carriage return and line
// feed (the text mode of the file).
class DumpWriter {
 public:
  explicit DumpWriter(os::Handle file) : file_(file) {}

  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length <= 0) return;
    std::string crlf;
    for (const char* p = text; *p != 0; ++p) {
      if (*p == '\n') crlf.push_back('\r');
      crlf.push_back(*p);
    }
    uint32_t written = 0;
    os::files().WriteFile(file_, crlf.data(), static_cast<uint32_t>(crlf.size()), written);
  }

 private:
  os::Handle file_;
};

char LetterOrAt(char& letter) {
  if (letter == 0) letter = '@';
  return letter;
}

}  // namespace

void ShortPause(uint32_t code, uint32_t value) {
  TW_TRACE(17);
  os::system().Sleep(1);
}

void ShowMessageFmt(const char* title, uint32_t style, const char* format, ...) {
  TW_TRACE(18);
  const os::Hwnd owner = Process().mainWindow;
  ShowWindowForBox(owner);
  char text[kNarrowTextBytes];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) text[0] = 0;
  const std::u16string wideTitle = AnsiToWide(title);
  os::ui().MessageBox(owner, AnsiToWide(text).c_str(), title != nullptr ? wideTitle.c_str() : nullptr,
                      style | os::MB_TOPMOST | os::MB_SETFOREGROUND);
}

std::u16string FormatWideText(size_t limit, const char16_t* format, va_list args) {
  return WideFormatter(limit).Format(format, args);
}

void ShowMessageFmt(const char16_t* title, uint32_t style, const char16_t* format, ...) {
  TW_TRACE(19);
  const os::Hwnd owner = Process().mainWindow;
  ShowWindowForBox(owner);
  va_list args;
  va_start(args, format);
  const std::u16string text = WideFormatter(kWideTextChars).Format(format, args);
  va_end(args);
  os::ui().MessageBox(owner, text.c_str(), title, style | os::MB_TOPMOST | os::MB_SETFOREGROUND);
}

void ShowErrorText(const char16_t* text) {
  TW_TRACE(20);
  if (Options().startNow != 0) return;
  const os::Hwnd owner = Process().mainWindow;
  ShowWindowForBox(owner);
  os::ui().MessageBox(owner, text, kErrorTitleW, os::MB_ICONERROR | os::MB_SETFOREGROUND);
}

void ShowErrorText(const char* text) {
  TW_TRACE(21);
  if (Options().startNow != 0) return;
  ShowErrorText(AnsiToWide(text).c_str());
}

int AskYesNo(os::Hwnd owner, const char16_t* text, const char16_t* title, uint32_t style) {
  TW_TRACE(22);
  ShowWindowForBox(owner);
  return os::ui().MessageBox(owner, text, title, style | os::MB_YESNO | os::MB_SETFOREGROUND);
}

int AskYesNo(os::Hwnd owner, const char* text, const char* title, uint32_t style) {
  TW_TRACE(23);
  const std::u16string wideTitle = AnsiToWide(title);
  return AskYesNo(owner, AnsiToWide(text).c_str(), title != nullptr ? wideTitle.c_str() : nullptr,
                  style);
}

os::FileTime LocalNow() {
  os::SystemTime now;
  os::system().GetLocalTime(now);
  os::FileTime time = 0;
  if (!os::SystemTimeToFileTime(now, time)) return 0;
  return time;
}

void ReportError(bool show, uint32_t exitCode, const char16_t* text) {
  TW_TRACE(24);
  ProcessState& process = Process();
  if (process.jobEndTime == 0) process.jobEndTime = LocalNow();
  process.exitCode = exitCode;
  // The first error names the run in the closing report; later ones only
  // change the code, as the exit value is the last code reported.
  JobOptions& options = Options();
  if (options.commandError.empty() && text != nullptr) options.commandError = text;
  if (show && options.startNow == 0)
    ShowMessageFmt(kErrorTitleW, os::MB_ICONERROR, u"%s      \n", text != nullptr ? text : u"");
  OpenJobOutputs();
}

void FatalTrapDump(uint32_t trapType) {
  // The ring as the fault left it, taken before this function or any helper
  // records itself, so the dump ends with the function that faulted.
  TraceRing ring;
  ring.index = trace_detail::Load(g_traceRing.index) % kTraceSlots;
  for (uint32_t i = 0; i < kTraceSlots; ++i) {
    ring.slots[i].functionNumber = trace_detail::Load(g_traceRing.slots[i].functionNumber);
    ring.slots[i].repeatCount = trace_detail::Load(g_traceRing.slots[i].repeatCount);
    ring.slots[i].callerAddress = trace_detail::Load(g_traceRing.slots[i].callerAddress);
  }
  TW_TRACE(25);
  ProcessState& process = Process();
  StoreFlag(process.busy, 0);

  // The dump is opened by its wide path, so an archive folder outside the
  // ANSI code page still gets one; the message names the 8-bit form.
  const std::u16string path = process.archiveFolder + kDumpFileName;
  os::Handle file = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, os::FILE_SHARE_READ,
                             os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL, file) != os::ERROR_SUCCESS)
    return;

  DumpWriter dump(file);
  dump.Line("TWYNDOR Diagnostic Dump on a fatal error (trap type = %d) ----\n%s\n",
            static_cast<int>(trapType), process.programTitle.c_str());
  dump.Line("\n----------- Tracer ------------------------\n");
  // Oldest slot first, the most recent one last as line 1.
  uint32_t index = ring.index;
  for (int n = kTraceSlots; n >= 1; --n) {
    index = (index + 1) % kTraceSlots;
    const TraceSlot& slot = ring.slots[index];
    dump.Line(" %2d:   trace(%3u); at 0x%016llx  %u\t\t\n", n, slot.functionNumber,
              static_cast<unsigned long long>(slot.callerAddress), slot.repeatCount);
  }
  dump.Line("-------------------------------------------\n");
  JobOptions& options = Options();
  JobSelection& selection = Selection();
  const char original = LetterOrAt(options.sourceGivenLetter);
  const char target = LetterOrAt(options.targetGivenLetter);
  const char source = LetterOrAt(selection.sourceLetter);
  const char destination = LetterOrAt(selection.targetLetter);
  dump.Line(" Original = %c:  Target = %c: src = %c: dst = %c:\n", original, target, source,
            destination);
  os::system().CloseHandle(file);

  CloseJobOutputs();
  if (options.stayAwake != 0) os::system().SetThreadExecutionState(os::ES_CONTINUOUS);

  char message[kNarrowTextBytes];
  std::snprintf(message, sizeof message,
                "TWYNDOR generated an exception which is trapped       \nby the built-in tracer "
                "feature.\n\nDiagnostic info was saved in the text file,\n      \n     %s.\n      "
                "\nPlease report this problem to Halvoss.\n\nTWYNDOR is now ending its session.\n",
                WideToAnsi(path).c_str());
  ShowErrorText(message);
  process.jobResult = kFatalTrapCode;
}

uint32_t GuardThreadBody(TrapType trapType, ThreadBody body, void* parameter) {
  return os::RunGuarded(body, parameter, static_cast<uint32_t>(trapType), FatalTrapDump);
}

uint32_t GuardMainThread(ThreadBody body, void* parameter) {
  t_mainThreadTrapped = false;
  const uint32_t result =
      os::RunGuarded(body, parameter, static_cast<uint32_t>(TrapType::MainThread), MainThreadTrap);
  if (!t_mainThreadTrapped) return result;
  Process().exitCode = kFatalTrapCode;
  return kFatalTrapCode;
}

}  // namespace tw::core

#include "clone/job_log.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clone/progress.h"
#include "core/job_options.h"
#include "core/job_outputs_hook.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings_state.h"
#include "core/trace.h"
#include "core/wide_unsigned.h"
#include "platform/platform.h"

namespace tw::clone {

namespace {

// Capacity of each output buffer; fill may reach this value but never pass it, which keeps the
// subtraction kBufferBytes - fill from wrapping.
constexpr size_t kBufferBytes = 65536;
// More than this pending and the next text flushes first.
constexpr size_t kFlushThreshold = 63487;
constexpr size_t kTempBytes = 4096;
constexpr size_t kTempWideChars = 1024;
// The UTF-8 byte-order mark. It is passed on as a zero-terminated string, so three bytes are
// written.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// Both names begin with a backslash because OpenBuffered appends them directly to the archive
// folder's path.
constexpr char16_t kLogFileName[] = u"\\twyndor.log";
constexpr char16_t kDebugFileName[] = u"\\twyndor.dbg";
// Fixed, whatever the real Windows folder is.
constexpr char16_t kStatsFilePath[] = u"c:\\windows\\twyndor.arc\\twstats.txt";
// A zero "Located in Src" total divides by this, which gives 0.
constexpr uint64_t kZeroTotalDivisor = 999'999'999'999'999'999ull;

// One output file with its pending text. The bytes from 0 up to fill are waiting to be written;
// whatever lies behind fill is leftover and may be overwritten.
struct BufferedOutput {
  LoggedFile file;
  std::array<char, kBufferBytes> buffer;
  size_t fill = 0;
  bool openFailed = false;  // off for the rest of the run
};

// Everything the outputs share between calls. ResetJobLog puts the fields back one by one, so a
// field added here needs a line there too.
struct LogState {
  BufferedOutput log;
  BufferedOutput debug;
  LoggedFile stats;
  // This flag and the next start as true, so the write functions skip the files until
  // OpenJobOutputs has opened them.
  bool logSuspended = true;
  bool debugUnavailable = true;
  // Set once by CloseJobOutputs. It blocks reopening, which would otherwise start a first run's
  // files afresh and lose the finished report.
  bool closed = false;
  uint32_t milestoneCount = 0;
  // Distance between two milestones in bytes of done space; 0 switches milestones off.
  uint64_t milestoneStep = 0;
  uint64_t nextMilestone = 0;
  os::FileTime jobStart = 0;
  // Receives each debug text as well, even when the debug file is off.
  DebugSink diagnosticSink = nullptr;
  ActionCommandLine commandLineBuilder = nullptr;
};

LogState g_log;
JobStatistics g_statistics;
// Result buffers of FormatTemp and FormatTempW, overwritten by each call.
char g_temp[kTempBytes];
char16_t g_tempWide[kTempWideChars];

void Flush(BufferedOutput& out) {
  if (out.fill != 0 && out.file) WriteLoggedFile(out.file, std::string_view(out.buffer.data(), out.fill));
  out.fill = 0;
}

void Append(BufferedOutput& out, std::string_view text) {
  if (out.fill > kFlushThreshold || text.size() > kBufferBytes - out.fill) Flush(out);
  if (text.size() > kBufferBytes) {
    // Longer than the whole buffer (a path of 32,767 units is up to 98 KB):
    // straight to the file, in order after what was pending.
    WriteLoggedFile(out.file, text);
    return;
  }
  std::memcpy(out.buffer.data() + out.fill, text.data(), text.size());
  out.fill += text.size();
}

// Formats at the fill position; a text that does not fit the free space is
// formatted again after a flush.
void AppendFormatted(BufferedOutput& out, const char* format, va_list args) {
  if (out.fill > kFlushThreshold) Flush(out);
  va_list again;
  va_copy(again, args);
  const size_t space = kBufferBytes - out.fill;
  const int n = std::vsnprintf(out.buffer.data() + out.fill, space, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < space) {
    out.fill += static_cast<size_t>(n);
    va_end(again);
    return;
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(n));
  Append(out, text);
}

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

std::string FormatSystemTime(const os::SystemTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  return text;
}

std::string ClockPart(os::FileTime localTime) {
  os::SystemTime t;
  os::FileTimeToSystemTime(localTime, t);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
  return text;
}

// Tenths of a percent of total, 0 for a zero total.
struct Percent {
  int whole;
  int tenth;
};
Percent PercentOf(uint64_t value, uint64_t total) {
  const WideUnsigned divisor = total == 0 ? kZeroTotalDivisor : total;
  const auto p = static_cast<uint64_t>(static_cast<WideUnsigned>(value) * 1000 / divisor);
  return {static_cast<int>(p / 10), static_cast<int>(p % 10)};
}

std::string EntryTime(os::FileTime utc) {
  if (utc == 0) return FormatLocalTime(0);
  os::FileTime local = 0;
  if (os::system().FileTimeToLocalFileTime(utc, local) != os::ERROR_SUCCESS) local = utc;
  return FormatLocalTime(local);
}

std::string AttributeLetters(uint32_t attributes) {
  char text[5];
  std::snprintf(text, sizeof text, "%c%c%c%c", (attributes & os::FILE_ATTRIBUTE_READONLY) ? 'R' : ' ',
                (attributes & os::FILE_ATTRIBUTE_ARCHIVE) ? 'A' : ' ',
                (attributes & os::FILE_ATTRIBUTE_HIDDEN) ? 'H' : ' ',
                (attributes & os::FILE_ATTRIBUTE_SYSTEM) ? 'S' : ' ');
  return text;
}

void WriteFileLine(uint32_t level, std::u16string_view path, const os::FindData& entry, char mark,
                   const char* key, std::string_view note) {
  const std::string pathText = LogUtf8(DisplayForm(path));
  const std::string noteText(note);
  WriteLogLine(level, "%14s  %19s  %4s  %c%5s  %s%s\n", FormatBytes(entry.nFileSize).c_str(),
               EntryTime(entry.ftLastWriteTime).c_str(),
               AttributeLetters(entry.dwFileAttributes).c_str(), mark, key, pathText.c_str(),
               noteText.c_str());
}

// Opens one buffered output (log or debug) as the job step asks: a first run
// creates it with the byte-order mark, a continued run appends.
bool OpenBuffered(BufferedOutput& out, const char16_t* name) {
  if (out.file) return true;
  if (out.openFailed) return false;
  const std::u16string path = core::Process().archiveFolder + name;
  const bool append = core::Options().step >= 2;
  out.file = OpenFileLogged(path, append ? OpenMode::AppendText : OpenMode::WriteText);
  if (!out.file) {
    out.openFailed = true;
    return false;
  }
  uint64_t size = 0;
  // An appended file that did not exist yet is new and gets its mark too.
  if (!append || (os::files().GetFileSizeEx(out.file.handle, size) == os::ERROR_SUCCESS && size == 0))
    Append(out, kByteOrderMark);
  return true;
}

std::u16string CommandLineEquivalent() {
  if (g_log.commandLineBuilder != nullptr) return g_log.commandLineBuilder();
  return core::BuildSettingsString();
}

// The main statistics table of a job that ran.
std::string MainReport() {
  const JobStatistics& s = g_statistics;
  const core::ProcessState& process = core::Process();
  const os::FileTime end = process.jobEndTime != 0 ? process.jobEndTime : core::LocalNow();
  const os::FileTime start = g_log.jobStart;
  const uint64_t seconds = end > start ? (end - start) / os::kTicksPerSecond : 0;
  const std::string elapsed = FormatString("%12s sec (%s)", FormatBytes(seconds).c_str(),
                                           FormatDuration(seconds).c_str());
  const std::string commandLine = LogUtf8(CommandLineEquivalent());

  const Percent skippedFolders = PercentOf(s.skippedFolders, s.srcFolders);
  const Percent skippedFiles = PercentOf(s.skippedFiles, s.srcFiles);
  const Percent skippedBytes = PercentOf(s.skippedBytes, s.srcBytes);
  const Percent listedFolders = PercentOf(s.listedFolders, s.srcFolders);
  const Percent copiedFiles = PercentOf(s.copiedFiles, s.srcFiles);
  const Percent copiedBytes = PercentOf(s.copiedBytes, s.srcBytes);
  const Percent failedFolders = PercentOf(s.failedFolders, s.srcFolders);
  const Percent failedFiles = PercentOf(s.failedFiles, s.srcFiles);
  const Percent failedBytes = PercentOf(s.failedBytes, s.srcBytes);
  const IdleTableRow idle = IdleValues();

  return FormatString(
      "Command Line in action:  %s\n\n"
      "=======================================================================================\n"
      "Statistics          # Folders (%%%%)            # Files (%%%%)            Total Bytes (%%%%)\n"
      "---------------------------------------------------------------------------------------\n"
      "Located in Src %14s (100.0) %14s (100.0) %18s (100.0)\n"
      "Backup skipped %14s (%3d.%01d) %14s (%3d.%01d) %18s (%3d.%01d)\n"
      "Backup success %14s (%3d.%01d) %14s (%3d.%01d) %18s (%3d.%01d)\n"
      "Backup failed  %14s (%3d.%01d) %14s (%3d.%01d) %18s (%3d.%01d)\n"
      "Deleted fm Target %11s %22s %26s\n"
      "Delete failed     %11s %22s %26s\n"
      "---------------------------------------------------------------------------------------\n"
      "Action began:    %s\n"
      "Action ended:    %s\n"
      "Elapsed time:    %s\n"
      "Idle dir iteration: %9s\n"
      "Idle during copy:   %9s\n"
      "Idle after cpy/del: %9s\n"
      "Idle Control (/ni):     %5d  (1/%d, 1/%d, %d)\n"
      "---------------------------------------------------------------------------------------\n"
      "\n"
      "Legend:  Action keys\n"
      "--------------------------------------------------------------------------------------------------------------\n"
      "cpy-u = copy unconditionally         cpy-n = copy new file              cpy-x = copy as system registry file\n"
      "reg-x = transfer registry file       del-u = delete unconditionally     del-x = delete as extra file\n"
      "skp-i = skip in incremental backup   skp-u = skip unconditionally       skp-h = skip directory by hypersync\n"
      "owr-z = overwrite different size     owr-a = overwrite different attr   owr-t = overwrite different timestamp\n"
      "owr-h = overwrite different hardlink count\n"
      "--------------------------------------------------------------------------------------------------------------\n",
      commandLine.c_str(),
      FormatCount(s.srcFolders).c_str(), FormatCount(s.srcFiles).c_str(),
      FormatBytes(s.srcBytes).c_str(),
      FormatCount(s.skippedFolders).c_str(), skippedFolders.whole, skippedFolders.tenth,
      FormatCount(s.skippedFiles).c_str(), skippedFiles.whole, skippedFiles.tenth,
      FormatBytes(s.skippedBytes).c_str(), skippedBytes.whole, skippedBytes.tenth,
      FormatCount(s.listedFolders).c_str(), listedFolders.whole, listedFolders.tenth,
      FormatCount(s.copiedFiles).c_str(), copiedFiles.whole, copiedFiles.tenth,
      FormatBytes(s.copiedBytes).c_str(), copiedBytes.whole, copiedBytes.tenth,
      FormatCount(s.failedFolders).c_str(), failedFolders.whole, failedFolders.tenth,
      FormatCount(s.failedFiles).c_str(), failedFiles.whole, failedFiles.tenth,
      FormatBytes(s.failedBytes).c_str(), failedBytes.whole, failedBytes.tenth,
      FormatCount(s.deletedFolders).c_str(), FormatCount(s.deletedFiles).c_str(),
      FormatBytes(s.deletedBytes).c_str(),
      FormatCount(s.deleteFailedFolders).c_str(), FormatCount(s.deleteFailedFiles).c_str(),
      FormatBytes(s.deleteFailedBytes).c_str(),
      FormatLocalTime(start).c_str(), FormatLocalTime(end).c_str(), elapsed.c_str(),
      FormatCount(s.idleDirIteration).c_str(), FormatCount(s.idleDuringCopy).c_str(),
      FormatCount(s.idleAfterCopy).c_str(), IdleLevel(), idle.entriesPerSleep,
      idle.copyCallsPerSleep, idle.sleepAfterCopyMs);
}

// The /stats table: space per outcome, each column over its own total. Its
// folder and file counts are the main table's, so that the two agree.
std::string SpaceReport() {
  const JobStatistics& s = g_statistics;
  const uint64_t space = s.hyperSpace + s.skippedSpace + s.failedSpace + s.copiedSpace;

  const Percent hyperFolders = PercentOf(s.hyperFolders, s.srcFolders);
  const Percent hyperSpace = PercentOf(s.hyperSpace, space);
  const Percent copiedFolders = PercentOf(s.listedFolders, s.srcFolders);
  const Percent copiedFiles = PercentOf(s.copiedFiles, s.srcFiles);
  const Percent copiedSpace = PercentOf(s.copiedSpace, space);
  const Percent skippedFolders = PercentOf(s.excludedFolders, s.srcFolders);
  const Percent skippedFiles = PercentOf(s.skippedFiles, s.srcFiles);
  const Percent skippedSpace = PercentOf(s.skippedSpace, space);

  return FormatString(
      "=======================================================================================\n"
      "Statistics          # Folders (%%%%)            # Files (%%%%)            Total Space (%%%%)\n"
      "---------------------------------------------------------------------------------------\n"
      "Located in Src %14s (100.0) %14s (100.0) %18s (100.0)\n"
      "Backup hypered %14s (%3d.%01d) %14s (  0.0) %18s (%3d.%01d)\n"
      "Backup copied  %14s (%3d.%01d) %14s (%3d.%01d) %18s (%3d.%01d)\n"
      "Backup skipped %14s (%3d.%01d) %14s (%3d.%01d) %18s (%3d.%01d)\n"
      "Deleted fm Target %11s %22s %24s\n"
      "Backup failed  %14s %22s %24s\n"
      "---------------------------------------------------------------------------------------\n",
      FormatCount(s.srcFolders).c_str(), FormatCount(s.srcFiles).c_str(), FormatBytes(space).c_str(),
      FormatCount(s.hyperFolders).c_str(), hyperFolders.whole, hyperFolders.tenth,
      FormatCount(0).c_str(), FormatBytes(s.hyperSpace).c_str(), hyperSpace.whole, hyperSpace.tenth,
      FormatCount(s.listedFolders).c_str(), copiedFolders.whole, copiedFolders.tenth,
      FormatCount(s.copiedFiles).c_str(), copiedFiles.whole, copiedFiles.tenth,
      FormatBytes(s.copiedSpace).c_str(), copiedSpace.whole, copiedSpace.tenth,
      FormatCount(s.excludedFolders).c_str(), skippedFolders.whole, skippedFolders.tenth,
      FormatCount(s.skippedFiles).c_str(), skippedFiles.whole, skippedFiles.tenth,
      FormatBytes(s.skippedSpace).c_str(), skippedSpace.whole, skippedSpace.tenth,
      FormatCount(s.deletedFolders).c_str(), FormatCount(s.deletedFiles).c_str(),
      FormatBytes(s.deletedBytes).c_str(),
      FormatCount(s.failedFolders).c_str(), FormatCount(s.failedFiles).c_str(),
      FormatBytes(s.failedSpace).c_str());
}

void WriteErrorLines(const std::u16string& text, uint32_t exitCode) {
  const std::string error = FormatString("Error:                   %s\nExit Code:               %d\n",
                                         LogUtf8(text).c_str(), static_cast<int>(exitCode));
  WriteDebugText(error);
  WriteLogText(kLogRecord, error);
}

void WriteStatisticsReport() {
  const core::ProcessState& process = core::Process();
  const core::JobOptions& options = core::Options();
  const std::string invocation = FormatSystemTime(core::Settings().runStart);
  const std::string commandLine =
      std::string(core::CommandLineTail(LogUtf8(os::system().GetCommandLine())));
  const std::string header =
      "===============================================================================\n" +
      process.programTitle + "\nInvocation Time:         " + invocation + "\n";
  WriteDebugText(header + "Command Line invocation: TWYNDOR " + commandLine + "\n");
  WriteLogText(kLogRecord, header);

  if (core::LoadFlag(process.jobRan) == 0) {
    WriteLogText(kLogRecord, "Command Line invocation: TWYNDOR " + commandLine + "\n");
    if (!options.commandError.empty()) WriteErrorLines(options.commandError, process.exitCode);
    return;
  }

  const std::string report = MainReport();
  WriteDebugText(report);
  WriteLogText(kLogRecord, report);

  if (options.statsFile != 0) {
    const std::string space = SpaceReport();
    WriteDebugText(space);
    WriteLogText(kLogRecord, space);
    if (g_log.stats) {
      const os::FileTime end = process.jobEndTime != 0 ? process.jobEndTime : core::LocalNow();
      const uint64_t seconds =
          end > g_log.jobStart ? (end - g_log.jobStart) / os::kTicksPerSecond : 0;
      const double share = JobSize() != 0 ? static_cast<double>(g_statistics.doneSpace) * 100.0 /
                                                static_cast<double>(JobSize())
                                          : 0.0;
      WriteLoggedFile(g_log.stats,
                      FormatString("### Elapsed :%3d min %02d sec, Act.%5.1f%%,   0 min 00 sec, "
                                   "Job End: %8s\n",
                                   static_cast<int>(seconds / 60), static_cast<int>(seconds % 60),
                                   share, ClockPart(end).c_str()));
    }
  }

  // A job that did not end well says why and with which code the run ends.
  if (!options.commandError.empty() || core::RunExitCode() != 0)
    WriteErrorLines(options.commandError, core::RunExitCode());

  if (g_statistics.hyperMissed != 0)
    WriteDebugLine("\n####### HyperSync statistics ##########\nThere were %d cases that the "
                   "HyperSync algorithm would not detect the change in the source.\n\n",
                   static_cast<int>(g_statistics.hyperMissed));
}

}  // namespace

// ---------------------------------------------------------------- statistics

uint64_t RoundedSpace(uint64_t size) {
  return (size + (kSpaceUnit - 1)) / kSpaceUnit * kSpaceUnit;
}

JobStatistics& Statistics() {
  return g_statistics;
}

void ResetStatistics() {
  g_statistics = JobStatistics{};
}

bool ReportFirstError(bool show, uint32_t exitCode, const char16_t* text) {
  if (core::Process().exitCode != 0) return false;
  core::ReportError(show, exitCode, text);
  return true;
}

bool SetFirstError(uint32_t exitCode, const char16_t* text) {
  return ReportFirstError(false, exitCode, text);
}

void SetJobStartTime(os::FileTime localTime) {
  g_log.jobStart = localTime;
}

os::FileTime JobStartTime() {
  return g_log.jobStart;
}

// ---------------------------------------------------------------- outputs

void OpenJobOutputs() {
  TW_TRACE(93);
  if (g_log.closed) return;
  const core::JobOptions& options = core::Options();
  if (options.statsFile != 0 && !g_log.stats) {
    g_log.stats = OpenFileLogged(kStatsFilePath, OpenMode::WriteText);
    if (g_log.stats) WriteLoggedFile(g_log.stats, kByteOrderMark);
  }
  if (options.logOn == 0 || options.logMask == 0)
    g_log.logSuspended = true;
  else
    g_log.logSuspended = !OpenBuffered(g_log.log, kLogFileName);
  g_log.debugUnavailable = options.debugFile == 0 || !OpenBuffered(g_log.debug, kDebugFileName);
}

void CloseJobOutputs() {
  TW_TRACE(94);
  if (g_log.closed) return;
  WriteStatisticsReport();
  g_log.closed = true;
  Flush(g_log.debug);
  Flush(g_log.log);
  CloseLoggedFile(g_log.debug.file);
  CloseLoggedFile(g_log.log.file);
  CloseLoggedFile(g_log.stats);
  g_log.logSuspended = true;
  g_log.debugUnavailable = true;
  if (g_statistics.hyperMissed != 0 && core::Options().hyperTest != 0)
    core::ShowMessageFmt("TWYNDOR Hyper Error", os::MB_ICONHAND,
                         "/hyper operation would have missed %d changes.\n",
                         static_cast<int>(g_statistics.hyperMissed));
}

void InstallJobOutputs() {
  core::SetJobOutputsHandlers({&OpenJobOutputs, &CloseJobOutputs});
}

bool LogLevelOn(uint32_t level) {
  return !g_log.logSuspended && (core::Options().logMask & level) != 0;
}

bool DebugOn() {
  return !g_log.debugUnavailable || g_log.diagnosticSink != nullptr;
}

bool StatsFileOpen() {
  return static_cast<bool>(g_log.stats);
}

void WriteLogLine(uint32_t level, const char* format, ...) {
  TW_TRACE(95);
  if (!LogLevelOn(level)) return;
  va_list args;
  va_start(args, format);
  AppendFormatted(g_log.log, format, args);
  va_end(args);
}

void WriteDebugLine(const char* format, ...) {
  TW_TRACE(96);
  if (g_log.debugUnavailable && g_log.diagnosticSink == nullptr) return;
  va_list args;
  va_start(args, format);
  if (g_log.diagnosticSink != nullptr) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
      std::string text(static_cast<size_t>(n) + 1, '\0');
      va_copy(copy, args);
      std::vsnprintf(text.data(), text.size(), format, copy);
      va_end(copy);
      text.resize(static_cast<size_t>(n));
      g_log.diagnosticSink(text);
    }
  }
  if (!g_log.debugUnavailable) AppendFormatted(g_log.debug, format, args);
  va_end(args);
}

void WriteLogText(uint32_t level, std::string_view text) {
  if (LogLevelOn(level)) Append(g_log.log, text);
}

void WriteDebugText(std::string_view text) {
  if (g_log.diagnosticSink != nullptr) g_log.diagnosticSink(text);
  if (!g_log.debugUnavailable) Append(g_log.debug, text);
}

void WriteStatsText(std::string_view text) {
  if (g_log.stats) WriteLoggedFile(g_log.stats, text);
}

void SetDiagnosticSink(DebugSink sink) {
  g_log.diagnosticSink = sink;
}

void WriteListingLine(uint32_t level, std::u16string_view path, const os::FindData& entry,
                      char mark, const char* key, std::string_view note) {
  TW_TRACE(97);
  if (!LogLevelOn(level)) return;
  if ((entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    WriteFileLine(level, path, entry, mark, key, note);
    return;
  }
  const std::string pathText = LogUtf8(DisplayForm(path));
  const std::string noteText(note);
  WriteLogLine(level, "         <DIR>  %19s D%4s  %c%5s  %s%s\n",
               EntryTime(entry.ftLastWriteTime).c_str(),
               AttributeLetters(entry.dwFileAttributes).c_str(), mark, key, pathText.c_str(),
               noteText.c_str());
}

void WriteMissingLine(uint32_t level, std::u16string_view path, char mark, const char* key,
                      std::string_view note) {
  TW_TRACE(98);
  if (!LogLevelOn(level)) return;
  if (mark == kMarkNone) {
    const std::u16string exact(path);
    os::Handle find = 0;
    os::FindData entry;
    if (os::files().FindFirstFile(exact.c_str(), find, entry) == os::ERROR_SUCCESS) {
      os::files().FindClose(find);
      WriteFileLine(level, path, entry, mark, key, note);
      return;
    }
  }
  const std::string pathText = LogUtf8(DisplayForm(path));
  const std::string noteText(note);
  WriteLogLine(level, "           ---                             *       %s%s\n", pathText.c_str(),
               noteText.c_str());
}

const char* FormatTemp(const char* format, ...) {
  TW_TRACE(99);
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_temp, sizeof g_temp, format, args);
  va_end(args);
  return g_temp;
}

const char16_t* FormatTempW(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::u16string text = core::FormatWideText(kTempWideChars, format, args);
  va_end(args);
  std::copy(text.begin(), text.end(), g_tempWide);
  g_tempWide[text.size()] = 0;
  return g_tempWide;
}

// ---------------------------------------------------------------- logged files

LoggedFile OpenFileLogged(std::u16string_view path, OpenMode mode) {
  TW_TRACE(100);
  const char* verb = mode == OpenMode::AppendText ? "OpenFile-A"
                     : mode == OpenMode::ReadBinary ? "OpenFile-R"
                                                    : "OpenFile-W";
  const std::string pathText = LogUtf8(path);
  WriteDebugLine("%s  %s\n", verb, pathText.c_str());

  uint32_t access = os::GENERIC_WRITE;
  uint32_t disposition = os::CREATE_ALWAYS;
  if (mode == OpenMode::AppendText) disposition = os::OPEN_ALWAYS;
  if (mode == OpenMode::ReadBinary) {
    access = os::GENERIC_READ;
    disposition = os::OPEN_EXISTING;
  }
  const std::u16string name(path);
  LoggedFile file;
  uint32_t error = os::files().CreateFile(name.c_str(), access, os::FILE_SHARE_READ, disposition,
                                          os::FILE_ATTRIBUTE_NORMAL, file.handle);
  if (error == os::ERROR_SUCCESS && mode == OpenMode::AppendText) {
    error = os::files().SetFilePointerEx(file.handle, 0, nullptr, os::FILE_END);
    if (error != os::ERROR_SUCCESS) {
      os::system().CloseHandle(file.handle);
      file.handle = 0;
    }
  }
  if (error != os::ERROR_SUCCESS) {
    WriteDebugLine("        ### Failed  %s  %s  (error:%d)\n", verb, pathText.c_str(),
                   static_cast<int>(error));
    return LoggedFile{};
  }
  file.text = mode == OpenMode::WriteText || mode == OpenMode::AppendText;
  return file;
}

uint32_t WriteLoggedFile(LoggedFile& file, std::string_view text) {
  if (!file) return os::ERROR_INVALID_HANDLE;
  auto writeAll = [&file](const char* data, size_t size) -> uint32_t {
    while (size != 0) {
      const uint32_t piece = size > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(size);
      uint32_t written = 0;
      const uint32_t error = os::files().WriteFile(file.handle, data, piece, written);
      if (error != os::ERROR_SUCCESS) return error;
      if (written == 0) return os::ERROR_WRITE_FAULT;
      data += written;
      size -= written;
    }
    return os::ERROR_SUCCESS;
  };
  if (!file.text) return writeAll(text.data(), text.size());
  // Text mode: every line feed goes out as carriage return and line feed.
  std::string converted;
  converted.reserve(text.size() + text.size() / 16 + 2);
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      converted.append(text.substr(start));
      break;
    }
    converted.append(text.substr(start, end - start)).append("\r\n");
    start = end + 1;
  }
  return writeAll(converted.data(), converted.size());
}

uint32_t ReadLoggedFile(LoggedFile& file, void* buffer, uint32_t size, uint32_t& bytesRead) {
  bytesRead = 0;
  if (!file) return os::ERROR_INVALID_HANDLE;
  return os::files().ReadFile(file.handle, buffer, size, bytesRead);
}

void CloseLoggedFile(LoggedFile& file) {
  if (file) os::system().CloseHandle(file.handle);
  file = LoggedFile{};
}

int RemoveFileLogged(std::u16string_view path) {
  TW_TRACE(101);
  const std::u16string name(path);
  os::files().SetFileAttributes(name.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  if (os::files().DeleteFile(name.c_str()) != os::ERROR_SUCCESS) return 1;
  WriteDebugLine("DeleteFile  %s\n", LogUtf8(path).c_str());
  return 0;
}

// ---------------------------------------------------------------- milestones

void StartMilestones(uint64_t step) {
  g_log.milestoneStep = step;
  g_log.nextMilestone = step;
  g_log.milestoneCount = 0;
}

void CheckMilestone(std::u16string_view sourcePath) {
  TW_TRACE(102);
  if (g_log.milestoneStep == 0 || g_statistics.doneSpace <= g_log.nextMilestone) return;
  g_log.nextMilestone += g_log.milestoneStep;
  if (!g_log.stats) return;
  ++g_log.milestoneCount;
  WriteStatsText(FormatString("######## Milestone %d #######( of jobsize: %10" PRId64
                               " )#######################\n%11" PRId64 " jobdon  %s\n",
                               static_cast<int>(g_log.milestoneCount),
                               static_cast<int64_t>(JobSize()),
                               static_cast<int64_t>(g_statistics.doneSpace),
                               LogUtf8(DisplayForm(sourcePath)).c_str()));
}

// ---------------------------------------------------------------- formats

std::string FormatCount(uint32_t value) {
  return FormatBytes(value);
}

std::string FormatBytes(uint64_t value) {
  // Leading group as it is, then ",%03u" per group of three digits; a value
  // of 2,000,000,000 or more starts with its billions.
  char groups[8][8];
  int count = 0;
  uint64_t rest = value;
  while (rest >= 1000 && count < 7) {
    std::snprintf(groups[count++], sizeof groups[0], ",%03u", static_cast<unsigned>(rest % 1000));
    rest /= 1000;
  }
  std::string text = std::to_string(rest);
  while (count > 0) text += groups[--count];
  return text;
}

std::string FormatDuration(uint64_t seconds) {
  const uint64_t days = seconds / 86400;
  const int hours = static_cast<int>(seconds / 3600 % 24);
  const int minutes = static_cast<int>(seconds / 60 % 60);
  const int secs = static_cast<int>(seconds % 60);
  if (days != 0)
    return FormatString("%" PRIu64 "d %2dh %2dm %2ds", days, hours, minutes, secs);
  if (hours != 0) return FormatString("%2dh %2dm %2ds", hours, minutes, secs);
  if (minutes != 0) return FormatString("%2dm %2ds", minutes, secs);
  return FormatString("%2ds", secs);
}

std::string FormatLocalTime(os::FileTime localTime) {
  os::SystemTime t;
  if (localTime == 0 || !os::FileTimeToSystemTime(localTime, t)) t = os::SystemTime{};
  return FormatSystemTime(t);
}

std::string LogUtf8(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');
  char* p = out.data();
  for (const char16_t unit : text) {
    const uint32_t c = unit;
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

std::u16string DisplayForm(std::u16string_view path) {
  constexpr std::u16string_view kUncPrefix = u"\\\\?\\UNC\\";
  constexpr std::u16string_view kPrefix = u"\\\\?\\";
  if (path.size() >= kUncPrefix.size() &&
      os::EqualsIgnoringAsciiCase(path.substr(0, kUncPrefix.size()), kUncPrefix))
    return u"\\\\" + std::u16string(path.substr(kUncPrefix.size()));
  if (path.substr(0, kPrefix.size()) == kPrefix) path.remove_prefix(kPrefix.size());
  return std::u16string(path);
}

void SetActionCommandLineBuilder(ActionCommandLine builder) {
  g_log.commandLineBuilder = builder;
}

void ResetJobLog() {
  CloseLoggedFile(g_log.debug.file);
  CloseLoggedFile(g_log.log.file);
  CloseLoggedFile(g_log.stats);
  g_log.log.fill = 0;
  g_log.log.openFailed = false;
  g_log.debug.fill = 0;
  g_log.debug.openFailed = false;
  g_log.logSuspended = true;
  g_log.debugUnavailable = true;
  g_log.closed = false;
  g_log.milestoneCount = 0;
  g_log.milestoneStep = 0;
  g_log.nextMilestone = 0;
  g_log.jobStart = 0;
  g_log.diagnosticSink = nullptr;
  g_log.commandLineBuilder = nullptr;
  g_statistics = JobStatistics{};
}

}  // namespace tw::clone

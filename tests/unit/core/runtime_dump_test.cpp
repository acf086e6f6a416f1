// The guards of the thread bodies and the fatal-trap dump: a real processor
// fault on a guarded thread, the dump file read back from the simulated
// machine's folder, and what the main thread's guard does besides.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime_fixture.h"

namespace tw::core::testing {
namespace {

const void* Site(uintptr_t address) { return reinterpret_cast<const void*>(address); }

// Processor faults the sanitizers do not catch first: a store to an
// unmapped page (not null, which UBSan reports), and an integer division by
// zero in machine code.
void AccessViolation() {
  // The pointer variable itself is volatile, so its value is loaded at run time and the compiler
  // cannot reason about the address stored through.
  int* volatile nowhere = reinterpret_cast<int*>(uintptr_t{16});
  *nowhere = 1;
}

uint32_t DivideByZero() {
  uint32_t quotient = 10;
  // Volatile forces a real read, so the division cannot be folded or dropped at compile time.
  volatile uint32_t zero = 0;
#if defined(__x86_64__)
  const uint32_t divisor = zero;
  // divl divides the 64-bit value edx:eax by its operand, so edx is cleared first to make the
  // dividend plain 10. Listing edx as clobbered also keeps the compiler from placing the divisor
  // there, where the xorl would wipe it before divl reads it.
  asm volatile("xorl %%edx, %%edx\n\tdivl %1" : "+a"(quotient) : "r"(divisor) : "edx");
#else
  quotient /= zero;
#endif
  return quotient;
}

// Seventy entries, 200..269 from call sites 0x1000..0x1045, then the fault:
// the last slot names the function that faulted.
uint32_t FaultingBody(void*) {
  // Six entries more than the 64 the dump prints, so the ring wraps and entries 200..205 are
  // overwritten.
  for (uint32_t i = 0; i < 70; ++i) TraceEnter(200 + i, Site(0x1000 + i));
  AccessViolation();
  return 1;
}

// Two equal calls in a row, then a different one: the dump folds the pair into one slot with count
// 2, so three calls fill two lines.
uint32_t ShortFaultingBody(void*) {
  TraceEnter(7, Site(0xabc));
  TraceEnter(7, Site(0xabc));
  TraceEnter(8, Site(0xdef));
  return DivideByZero();
}

// Reads its result through the parameter, so it needs a valid pointer and cannot be run by
// RunOnThread, which passes null.
uint32_t FinishingBody(void* parameter) { return *static_cast<uint32_t*>(parameter); }

// Yields one piece more than there are line breaks: "a\r\nb\r\n" gives "a", "b" and "". Empty text
// gives a single empty piece, so index 0 exists even when no dump was written.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Stepping by two skips both break characters; a lone line feed stays inside its line.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Puts the process into a state in which each effect of a fault is visible: an empty trace ring,
// target letters set but source letters not, and the busy flag raised. Tests then run a body under
// a guard and compare the dump and the process records.
class DumpTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The ring is global, so entries of an earlier test would otherwise appear where the dump is
    // expected to show zeros.
    g_traceRing = TraceRing{};
    Options().targetGivenLetter = 'D';
    Selection().targetLetter = 'E';
    StoreFlag(Process().busy, 1);
  }

  // Body and trap type are template arguments because GuardedThread has to be a plain thread
  // function for CreateThread. Returns the thread's exit code, which after a fault is the number
  // of the trap type.
  template <ThreadBody body, TrapType type>
  uint32_t RunOnThread() {
    os::Handle thread = 0;
    EXPECT_EQ(system_->CreateThread(GuardedThread<body, type>, nullptr, thread, nullptr), 0u);
    // The exit code is final only once the thread has ended; the time limit keeps a hung dump from
    // blocking the whole run.
    EXPECT_EQ(system_->WaitForSingleObject(thread, 10000), os::WAIT_OBJECT_0);
    uint32_t result = 0;
    EXPECT_EQ(system_->GetExitCodeThread(thread, result), 0u);
    system_->CloseHandle(thread);
    return result;
  }

  std::filesystem::path DumpFile() const {
    return builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twyndor.err");
  }
  std::string ReadDump() const {
    // Binary mode keeps the \r\n pairs that SplitCrLf looks for. A missing file reads as an empty
    // string.
    std::ifstream in(DumpFile(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(DumpTest, FaultingThreadWritesTheDumpShowsNothingWithStartAndEndsWithItsTrapType) {
  Options().startNow = 1;
  // The inner parentheses are needed: without them the macro would split its arguments at the
  // comma between the template arguments.
  EXPECT_EQ((RunOnThread<FaultingBody, TrapType::CloneJob>()), 3u);

  const std::vector<std::string> lines = SplitCrLf(ReadDump());
  // The named parts make 70 lines; the 71st is the empty piece that follows the final line break.
  ASSERT_EQ(lines.size(), 71u) << "header, title, blank, rule, 64 tracer lines, rule, letters";
  EXPECT_EQ(lines[0], "TWYNDOR Diagnostic Dump on a fatal error (trap type = 3) ----");
  EXPECT_EQ(lines[1], "TWYNDOR 64  1.0.0");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "----------- Tracer ------------------------");
  // Oldest first: entries 206..269 survive of the seventy.
  for (int n = 64; n >= 1; --n) {
    char expected[96];
    // Line n counts back from the newest entry: n = 64 gives 269 - 63 = 206 at 0x1045 - 0x3f =
    // 0x1006 and stands in lines[4], n = 1 gives 269 in lines[67].
    std::snprintf(expected, sizeof expected, " %2d:   trace(%3d); at 0x%016x  1\t\t", n,
                  269 - (n - 1), 0x1045 - (n - 1));
    EXPECT_EQ(lines[4 + 64 - n], expected) << "line " << n;
  }
  EXPECT_EQ(lines[67], "  1:   trace(269); at 0x0000000000001045  1\t\t")
      << "the last line is the function that faulted";
  EXPECT_EQ(lines[68], "-------------------------------------------");
  EXPECT_EQ(lines[69], " Original = @:  Target = D: src = @: dst = E:");
  EXPECT_EQ(lines[70], "") << "nothing after the last line break";

  EXPECT_TRUE(ui_.boxes.empty()) << "/start";
  // The dump changes the fields themselves, not just the printed text; letters that were set stay
  // as they are.
  EXPECT_EQ(Options().sourceGivenLetter, '@') << "unset letters become the at sign";
  EXPECT_EQ(Selection().sourceLetter, '@');
  EXPECT_EQ(Options().targetGivenLetter, 'D');
  EXPECT_EQ(LoadFlag(Process().busy), 0);
  EXPECT_EQ(Process().jobResult, 40u);
  EXPECT_EQ(system_->ExecutionStateCalls().back(), os::ES_CONTINUOUS)
      << "the stay-awake request is cancelled";
}

TEST_F(DumpTest, SlotsNeverWrittenShowZerosAndRepeatsTheirCount) {
  Options().startNow = 1;
  // With stayAwake off the fault path has no request to cancel, unlike in the test before.
  Options().stayAwake = 0;
  EXPECT_EQ((RunOnThread<ShortFaultingBody, TrapType::Tool>()), 5u);

  const std::vector<std::string> lines = SplitCrLf(ReadDump());
  ASSERT_EQ(lines.size(), 71u);
  EXPECT_EQ(lines[0], "TWYNDOR Diagnostic Dump on a fatal error (trap type = 5) ----");
  // The guard's own entries precede the body's; everything older is empty.
  EXPECT_EQ(lines[4], " 64:   trace(  0); at 0x0000000000000000  0\t\t");
  EXPECT_EQ(lines[66], "  2:   trace(  7); at 0x0000000000000abc  2\t\t");
  EXPECT_EQ(lines[67], "  1:   trace(  8); at 0x0000000000000def  1\t\t");
  EXPECT_TRUE(system_->ExecutionStateCalls().empty()) << "no stay-awake request to cancel";
}

TEST_F(DumpTest, WithoutStartTheErrorBoxNamesTheDumpFile) {
  EXPECT_EQ((RunOnThread<ShortFaultingBody, TrapType::RestoreOrDiag>()), 4u);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, u"TWYNDOR Error");
  // The user is told the path on the simulated C: volume, while DumpFile gives the place on the
  // host where the same file lies.
  EXPECT_EQ(ui_.boxes[0].text,
            u"TWYNDOR generated an exception which is trapped       \nby the built-in tracer "
            u"feature.\n\nDiagnostic info was saved in the text file,\n      \n     "
            u"C:\\Windows\\twyndor.arc\\twyndor.err.\n      \nPlease report this problem to "
            u"Halvoss.\n\nTWYNDOR is now ending its session.\n");
  EXPECT_TRUE(std::filesystem::exists(DumpFile()));
}

TEST_F(DumpTest, MissingArchiveFolderWritesAndShowsNothingAndTheThreadStillEnds) {
  // This folder is never made, so the dump file cannot be created in it.
  Process().archiveFolder = u"C:\\Windows\\gone.arc";
  EXPECT_EQ((RunOnThread<FaultingBody, TrapType::WorkerDispatcher>()), 2u);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(builder_.HostPath(u"C:\\Windows\\gone.arc")));
  EXPECT_EQ(LoadFlag(Process().busy), 0) << "cleared before the dump file is tried";
  // Shows the order of the steps: busy is cleared before the file is tried, the job result 40 and
  // the at signs are set only after it, so here both keep their reset values.
  EXPECT_EQ(Process().jobResult, 0u) << "the dump ends at once";
  EXPECT_EQ(Options().sourceGivenLetter, 0);
}

TEST_F(DumpTest, BodyThatFinishesPassesItsResultOn) {
  uint32_t result = 1;
  // The result 1 differs from CloneJob's number 3, so the body's own value cannot be confused with
  // a trap.
  EXPECT_EQ(GuardThreadBody(TrapType::CloneJob, FinishingBody, &result), 1u);
  result = 0;
  EXPECT_EQ(GuardMainThread(FinishingBody, &result), 0u) << "the main thread's exit code";
  EXPECT_FALSE(std::filesystem::exists(DumpFile()));
  EXPECT_EQ(Process().exitCode, 0u);
  // Clearing the flag belongs to the fault path; after a normal end it stays as SetUp raised it.
  EXPECT_EQ(LoadFlag(Process().busy), 1);
}

TEST_F(DumpTest, MainThreadFaultReleasesTheMutexRecordsTheAbortAndExitsWith40) {
  bool existed = true;
  // Created with this thread as the owner, which is why the guard below is called directly and not
  // on a new thread: only the owner can release a mutex.
  ASSERT_EQ(system_->CreateMutex(u"TWYNDOR_Mutex", true, Process().instanceMutex, existed), 0u);
  ASSERT_FALSE(existed);

  // The main thread's guard returns the abort code 40, where the thread guards return the trap
  // type.
  EXPECT_EQ(GuardMainThread(ShortFaultingBody, nullptr), 40u);
  EXPECT_EQ(Process().exitCode, 40u);
  EXPECT_EQ(Process().jobResult, 40u);
  EXPECT_EQ(Options().commandError, u"TWYNDOR operation aborted by due to a fatal operation");
  EXPECT_EQ(SplitCrLf(ReadDump())[0],
            "TWYNDOR Diagnostic Dump on a fatal error (trap type = 1) ----");
  ASSERT_EQ(ui_.boxes.size(), 1u);

  // Released: another thread takes it at once.
  struct Probe {
    os::System* system;
    os::Handle mutex;
    uint32_t wait;
  } probe{system_.get(), Process().instanceMutex, 0};
  os::Handle thread = 0;
  // The owner can take a mutex it already holds again, so a wait on this thread would prove
  // nothing; a second thread has to try.
  ASSERT_EQ(system_->CreateThread(
                [](void* p) -> uint32_t {
                  auto* probe = static_cast<Probe*>(p);
                  // A zero timeout answers at once instead of waiting for a mutex that is still
                  // held.
                  probe->wait = probe->system->WaitForSingleObject(probe->mutex, 0);
                  if (probe->wait == os::WAIT_OBJECT_0) probe->system->ReleaseMutex(probe->mutex);
                  return 0;
                },
                &probe, thread, nullptr),
            0u);
  // probe lives on this stack, so the thread must be finished before it is read or goes out of
  // scope.
  system_->WaitForSingleObject(thread, 10000);
  system_->CloseHandle(thread);
  EXPECT_EQ(probe.wait, os::WAIT_OBJECT_0);
  system_->CloseHandle(Process().instanceMutex);
}

}  // namespace
}  // namespace tw::core::testing

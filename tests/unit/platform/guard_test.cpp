// Guarded bodies with real processor faults on real threads. Every test
// runs in the same process as the others, so each one passing after a fault
// caught earlier is part of what is shown: the process goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/guard.h"

// The faults below are on purpose; the sanitizers must not stop them first.
#define TW_DELIBERATE_FAULT __attribute__((noinline, no_sanitize("address", "undefined")))

#if defined(_WIN32)
extern "C" __declspec(dllimport) int __stdcall IsBadWritePtr(void* address, unsigned long long size);
#endif

namespace tw::os {
namespace {

TW_DELIBERATE_FAULT void NullWrite() {
  volatile int* volatile target = nullptr;
  *target = 42;
}

TW_DELIBERATE_FAULT void DivideByZero() {
  volatile int divisor = 0;
  volatile int quotient = 7 / divisor;
  (void)quotient;
}

TW_DELIBERATE_FAULT void IllegalInstruction() { __builtin_trap(); }

// Faults inside the C library rather than in our own code.
TW_DELIBERATE_FAULT void FaultInLibraryCall() {
  const char* volatile text = nullptr;
  volatile size_t length = std::strlen(text);
  (void)length;
}

volatile int g_depth_limit = 1 << 30;

TW_DELIBERATE_FAULT int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == g_depth_limit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

void StackOverflow() { Recurse(0); }

// What the trap handler saw; handlers are plain functions, so these are globals.
std::atomic<int> g_traps{0};
std::atomic<uint32_t> g_lastTrapType{0};
std::thread::id g_trapThread;

void RecordTrap(uint32_t trapType) {
  ++g_traps;
  g_lastTrapType = trapType;
  g_trapThread = std::this_thread::get_id();
}

struct Body {
  void (*fault)() = nullptr;
  bool reachedEnd = false;
};

uint32_t FaultingBody(void* parameter) {
  auto* body = static_cast<Body*>(parameter);
  body->fault();
  body->reachedEnd = true;
  return 1;
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_traps = 0;
    g_lastTrapType = 0;
    g_trapThread = {};
  }
};

struct FaultCase {
  const char* name;
  void (*fault)();
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class GuardFaultTest : public GuardTest, public ::testing::WithParamInterface<FaultCase> {};

// Two faults on one thread: the second shows the guard is re-armed after the
// first (signal mask, alternate stack, handler registration).
TEST_P(GuardFaultTest, FaultRunsHandlerOnItsThreadAndEndsThreadWithTrapType) {
  Body body{GetParam().fault};
  uint32_t results[2] = {0, 0};
  std::thread::id worker;
  std::thread thread([&] {
    worker = std::this_thread::get_id();
    results[0] = RunGuarded(FaultingBody, &body, 3, RecordTrap);
    results[1] = RunGuarded(FaultingBody, &body, 5, RecordTrap);
  });
  thread.join();

  EXPECT_EQ(results[0], 3u);
  EXPECT_EQ(results[1], 5u);
  EXPECT_FALSE(body.reachedEnd);
  EXPECT_EQ(g_traps, 2);
  EXPECT_EQ(g_lastTrapType, 5u);
  EXPECT_EQ(g_trapThread, worker);
}

INSTANTIATE_TEST_SUITE_P(Faults, GuardFaultTest,
                         ::testing::Values(FaultCase{"NullWrite", NullWrite},
                                           FaultCase{"DivideByZero", DivideByZero},
                                           FaultCase{"IllegalInstruction", IllegalInstruction},
                                           FaultCase{"FaultInLibraryCall", FaultInLibraryCall}),
                         [](const auto& info) { return std::string(info.param.name); });

uint32_t NormalBody(void* parameter) { return *static_cast<uint32_t*>(parameter); }

uint32_t InnerFaultBody(void*) {
  Body inner{NullWrite};
  const uint32_t innerResult = RunGuarded(FaultingBody, &inner, 4, RecordTrap);
  if (innerResult != 4 || g_traps != 1) return 100;  // the inner guard did not catch it
  return 9;
}

uint32_t FaultAfterInnerGuardBody(void*) {
  uint32_t value = 8;
  if (RunGuarded(NormalBody, &value, 4, RecordTrap) != 8) return 100;
  NullWrite();
  return 9;
}

TEST_F(GuardTest, InnermostGuardCatchesAndOuterBodyGoesOn) {
  uint32_t value = 77;
  EXPECT_EQ(RunGuarded(NormalBody, &value, 1, RecordTrap), 77u);
  EXPECT_EQ(g_traps, 0);

  EXPECT_EQ(RunGuarded(InnerFaultBody, nullptr, 2, RecordTrap), 9u);
  EXPECT_EQ(g_traps, 1);
  EXPECT_EQ(g_lastTrapType, 4u);

  // Once the inner guard has returned, a fault belongs to the outer one.
  EXPECT_EQ(RunGuarded(FaultAfterInnerGuardBody, nullptr, 2, RecordTrap), 2u);
  EXPECT_EQ(g_traps, 2);
  EXPECT_EQ(g_lastTrapType, 2u);
}

uint32_t ThrowingBody(void*) { throw std::runtime_error("not a fault"); }

uint32_t CatchThenFaultBody(void*) {
  try {
    RunGuarded(ThrowingBody, nullptr, 4, RecordTrap);
  } catch (const std::runtime_error&) {
  }
  NullWrite();
  return 9;
}

// A C++ exception is no fault: it passes through the guard untouched, and the
// guard it left leaves no stale frame behind for the next fault.
TEST_F(GuardTest, ExceptionPassesThroughAndLeavesNoStaleGuard) {
  EXPECT_EQ(RunGuarded(CatchThenFaultBody, nullptr, 2, RecordTrap), 2u);
  EXPECT_EQ(g_traps, 1);
  EXPECT_EQ(g_lastTrapType, 2u);
}

TEST_F(GuardTest, NullHandlerStillEndsBodyWithTrapType) {
  Body body{DivideByZero};
  EXPECT_EQ(RunGuarded(FaultingBody, &body, 5, nullptr), 5u);
  EXPECT_FALSE(body.reachedEnd);
}

TEST_F(GuardTest, StackOverflowIsCaught) {
  Body body{StackOverflow};
  uint32_t result = 0;
  std::thread thread([&] { result = RunGuarded(FaultingBody, &body, 3, RecordTrap); });
  thread.join();
  EXPECT_EQ(result, 3u);
  EXPECT_EQ(g_traps, 1);
  // The thread's stack is usable for a second guarded fault afterwards.
  std::thread again([&] {
    RunGuarded(FaultingBody, &body, 3, RecordTrap);
    result = RunGuarded(FaultingBody, &body, 4, RecordTrap);
  });
  again.join();
  EXPECT_EQ(result, 4u);
  EXPECT_EQ(g_traps, 3);
}

#if defined(_WIN32)
uint32_t ProbeBody(void*) {
  // The system catches this access violation itself; it is not ours to take.
  return IsBadWritePtr(nullptr, 4) ? 1 : 0;
}

TEST_F(GuardTest, FaultTheSystemHandlesItselfIsLeftAlone) {
  EXPECT_EQ(RunGuarded(ProbeBody, nullptr, 3, RecordTrap), 1u);
  EXPECT_EQ(g_traps, 0);
}
#else
TEST_F(GuardTest, FaultOutsideAnyGuardKeepsDefaultAction) {
  uint32_t value = 1;
  RunGuarded(NormalBody, &value, 1, RecordTrap);  // the handlers are in place
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
  // ASan's own report ends the process.
  EXPECT_DEATH(NullWrite(), "SEGV");
#else
  EXPECT_EXIT(NullWrite(), ::testing::KilledBySignal(SIGSEGV), "");
#endif
  EXPECT_EQ(g_traps, 0);
}
#endif

}  // namespace
}  // namespace tw::os

// The trace ring: repeats fold into one slot, new entries advance modulo 64,
// and the macro records the call site that entered the function.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/trace.h"

namespace tw::core {
namespace {

const void* Site(uintptr_t address) { return reinterpret_cast<const void*>(address); }

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { g_traceRing = TraceRing{}; }
  static const TraceSlot& Current() { return g_traceRing.slots[g_traceRing.index]; }
};

TEST_F(TraceTest, RepeatedEntriesFromOneCallSiteShareOneSlot) {
  for (int i = 0; i < 1000; ++i) TraceEnter(17, Site(0x1400));
  EXPECT_EQ(g_traceRing.index, 1u);
  EXPECT_EQ(Current().functionNumber, 17u);
  EXPECT_EQ(Current().repeatCount, 1000u);
  EXPECT_EQ(Current().callerAddress, 0x1400u);
  EXPECT_EQ(g_traceRing.slots[2].functionNumber, 0u);
}

TEST_F(TraceTest, SameFunctionFromAnotherCallSiteOrAnotherFunctionTakesANewSlot) {
  for (int i = 0; i < 10; ++i) TraceEnter(17, Site(i % 2 ? 0x1400 : 0x1500));
  EXPECT_EQ(g_traceRing.index, 10u);
  for (uint32_t slot = 1; slot <= 10; ++slot)
    EXPECT_EQ(g_traceRing.slots[slot].repeatCount, 1u) << slot;

  TraceEnter(18, Site(0x1400));  // the last entry was 17 from 0x1400
  EXPECT_EQ(g_traceRing.index, 11u);
}

TEST_F(TraceTest, SixtyFifthEntryOverwritesTheOldestSlot) {
  for (uint32_t n = 1; n <= 64; ++n) TraceEnter(n, Site(0x1000 + n));
  EXPECT_EQ(g_traceRing.index, 0u);
  EXPECT_EQ(g_traceRing.slots[0].functionNumber, 64u);
  EXPECT_EQ(g_traceRing.slots[1].functionNumber, 1u);

  TraceEnter(65, Site(0x2000));
  EXPECT_EQ(g_traceRing.index, 1u);
  EXPECT_EQ(g_traceRing.slots[1].functionNumber, 65u) << "entry 1 is gone";
  EXPECT_EQ(g_traceRing.slots[1].repeatCount, 1u);
  EXPECT_EQ(g_traceRing.slots[2].functionNumber, 2u);
}

TEST_F(TraceTest, AnIndexOutOfRangeIsReducedBeforeAnySlotIsWritten) {
  g_traceRing.index = 64 * 3 + 5;  // as a torn concurrent update might leave it
  TraceEnter(9, Site(0x10));
  EXPECT_EQ(g_traceRing.index, 6u);
  EXPECT_EQ(g_traceRing.slots[6].functionNumber, 9u);
}

TEST_F(TraceTest, ConcurrentEntriesStayInsideTheRingAndKeepWholeEntries) {
  // Threads overwrite each other's slots; that is accepted. What must hold:
  // the index stays in range and every slot holds a number some thread wrote.
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (uint32_t i = 0; i < 100000; ++i) TraceEnter(100 * (t + 1) + i % 2, Site(0x100 * (t + 1)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LT(g_traceRing.index, kTraceSlots);
  for (const TraceSlot& slot : g_traceRing.slots) {
    const uint32_t thread = slot.functionNumber / 100;
    EXPECT_TRUE(thread >= 1 && thread <= 4 && slot.functionNumber % 100 < 2) << slot.functionNumber;
  }
}

// Not inlined, so that its return address is the call site in the test.
[[gnu::noinline]] void TracedFunction() {
  TW_TRACE(321);
  asm volatile("");  // keeps the call from becoming a tail call
}

TEST_F(TraceTest, MacroRecordsTheCallerOfTheTracedFunction) {
  volatile int calls = 3;  // a loop the optimiser cannot unroll into three call sites
  for (int i = 0; i < calls; ++i) TracedFunction();
  EXPECT_EQ(Current().functionNumber, 321u);
  EXPECT_EQ(Current().repeatCount, 3u);
  const uint64_t loopSite = Current().callerAddress;
  EXPECT_NE(loopSite, 0u);

  TracedFunction();
  EXPECT_EQ(Current().repeatCount, 1u);
  EXPECT_NE(Current().callerAddress, loopSite) << "a second call site is a new entry";
}

}  // namespace
}  // namespace tw::core

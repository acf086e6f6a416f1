// Cost of TraceEnter, which opens every function of the program: the repeat
// path (same function from the same call site: one increment) and the
// new-slot path (alternating entries: advance the index, three stores).
#include <benchmark/benchmark.h>

#include "core/trace.h"

namespace {

using tw::core::TraceEnter;

const void* const kCallSiteA = reinterpret_cast<const void*>(0x140001000);
const void* const kCallSiteB = reinterpret_cast<const void*>(0x140002000);

void BM_TraceEnterRepeat(benchmark::State& state) {
  for (auto _ : state) {
    TraceEnter(101, kCallSiteA);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TraceEnterRepeat);

void BM_TraceEnterNewSlot(benchmark::State& state) {
  // Alternating numbers: no entry repeats the slot before it.
  uint32_t number = 102;
  for (auto _ : state) {
    TraceEnter(number, kCallSiteA);
    benchmark::ClobberMemory();
    number ^= 1;
  }
}
BENCHMARK(BM_TraceEnterNewSlot);

}  // namespace

BENCHMARK_MAIN();

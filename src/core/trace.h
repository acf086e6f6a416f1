// The trace ring: the last 64 functions entered, for the fatal-trap dump.
// Every function of the program opens with TW_TRACE(n), n fixed, distinct and
// below 1000 (tools/renumber_trace.py hands them out in source order).
#pragma once
#include <cstdint>

namespace tw::core {

struct TraceSlot {
  uint32_t functionNumber;
  uint32_t repeatCount;
  uint64_t callerAddress;
};

inline constexpr uint32_t kTraceSlots = 64;

struct TraceRing {
  TraceSlot slots[kTraceSlots];
  uint32_t index;
};

// Shared by every thread without a lock: a best-effort record. The index is
// reduced modulo 64 before any slot is written, so no store leaves the array.
extern TraceRing g_traceRing;

inline void TraceEnter(uint32_t number, const void* caller) {
  const uint64_t address = reinterpret_cast<uint64_t>(caller);
  TraceSlot& current = g_traceRing.slots[g_traceRing.index % kTraceSlots];
  if (current.functionNumber == number && current.callerAddress == address) {
    ++current.repeatCount;
    return;
  }
  const uint32_t next = (g_traceRing.index + 1) % kTraceSlots;
  g_traceRing.index = next;
  g_traceRing.slots[next] = TraceSlot{number, 1, address};
}

}  // namespace tw::core

#define TW_TRACE(n) ::tw::core::TraceEnter((n), __builtin_return_address(0))

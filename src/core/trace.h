// The trace ring: the last 64 functions entered, for the fatal-trap dump.
// Every function of the program opens with TW_TRACE(n), n fixed, distinct and
// below 1000 (tools/renumber_trace.py hands them out in source order).
#pragma once
#include <atomic>
#include <cstdint>

namespace tw::core {

struct TraceSlot {
  uint32_t functionNumber;
  uint32_t repeatCount;
  uint64_t callerAddress;
};

inline constexpr uint32_t kTraceSlots = 64;
inline constexpr uint32_t kTraceNumberLimit = 1000;

struct TraceRing {
  TraceSlot slots[kTraceSlots];
  uint32_t index;
};

// Shared by every thread without a lock: a best-effort record, where
// concurrent entries may overwrite each other's slots. The index is read once
// and reduced modulo 64 before any slot is touched, so no store leaves the
// array. The accesses are relaxed atomics: plain moves on x86-64, but not a
// data race for the compiler or the thread sanitizer.
extern TraceRing g_traceRing;

namespace trace_detail {
template <typename T>
inline T Load(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
inline void Store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
}  // namespace trace_detail

// No allocation, lock or system call: one comparison of two fields, then an
// increment or three stores.
inline void TraceEnter(uint32_t number, const void* caller) {
  using trace_detail::Load;
  using trace_detail::Store;
  const uint64_t address = reinterpret_cast<uint64_t>(caller);
  const uint32_t index = Load(g_traceRing.index) % kTraceSlots;
  TraceSlot& current = g_traceRing.slots[index];
  if (Load(current.functionNumber) == number && Load(current.callerAddress) == address) {
    Store(current.repeatCount, Load(current.repeatCount) + 1);
    return;
  }
  const uint32_t next = (index + 1) % kTraceSlots;
  Store(g_traceRing.index, next);
  TraceSlot& slot = g_traceRing.slots[next];
  Store(slot.functionNumber, number);
  Store(slot.repeatCount, uint32_t{1});
  Store(slot.callerAddress, address);
}

}  // namespace tw::core

// The caller address is the return address of the function that opens with
// the macro, that is the call site that entered it.
#define TW_TRACE(n)                                                              \
  do {                                                                           \
    static_assert((n) >= 0 && (n) < ::tw::core::kTraceNumberLimit,              \
                  "trace numbers lie below 1000");                               \
    ::tw::core::TraceEnter((n), __builtin_return_address(0));                    \
  } while (0)

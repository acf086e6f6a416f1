// Guarded bodies on Linux: the fault signals jump back to the innermost
// guard of the faulting thread. The handler runs on a per-thread alternate
// stack, so a body that overflows its stack is caught as well.
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "platform/guard.h"

#if defined(__SANITIZE_ADDRESS__)
#include <pthread.h>
#include <sanitizer/asan_interface.h>
#endif

namespace tw::os {

namespace {

// Everything needed after the jump lives here, in memory, where the jump
// cannot clobber it.
struct GuardFrame {
  sigjmp_buf jump;
  GuardFrame* outer;
  uint32_t trapType;
  TrapHandler onTrap;
};

// Read by the signal handler: a plain pointer in static TLS, no constructor.
thread_local GuardFrame* t_innermost = nullptr;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[NSIG];

// The alternate stack this thread installed, released when the thread ends.
// A stack someone else installed (a sanitizer's) is used as it is.
struct AltStack {
  void* memory = nullptr;
  size_t size = 0;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local AltStack t_altStack;

void EnsureAltStack() {
  if (t_altStack.memory) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  long minimum = sysconf(_SC_SIGSTKSZ);
  size_t size = 64 * 1024;
  if (minimum > 0 && static_cast<size_t>(minimum) * 4 > size) size = static_cast<size_t>(minimum) * 4;
  void* memory = std::malloc(size);
  if (memory == nullptr) return;  // the guard still works, only not for stack overflows
  stack_t mine{};
  mine.ss_sp = memory;
  mine.ss_size = size;
  if (sigaltstack(&mine, nullptr) != 0) {
    std::free(memory);
    return;
  }
  t_altStack.memory = memory;
  t_altStack.size = size;
}

// Outside any guard the fault goes where it would have gone without us.
void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[signal];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // Default action: a fault re-executes under it when we return; a signal
  // sent with kill() is raised again and delivered once the handler returns.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void OnFaultSignal(int signal, siginfo_t* info, void* context) {
  GuardFrame* frame = t_innermost;
  // si_code > 0: raised by the processor, not sent by another process.
  if (frame == nullptr || info == nullptr || info->si_code <= 0) {
    PassOn(signal, info, context);
    return;
  }
  siglongjmp(frame->jump, signal);
}

#if defined(__SANITIZE_ADDRESS__)
// The frames the jump abandoned keep their redzones poisoned; everything
// below the current frame is dead stack now, so clear it before it is reused.
void UnpoisonAbandonedFrames() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attributes, &base, &size) == 0) {
    char here = 0;
    const uintptr_t low = reinterpret_cast<uintptr_t>(base);
    const uintptr_t top = reinterpret_cast<uintptr_t>(&here);
    if (top > low && top - low <= size) __asan_unpoison_memory_region(base, top - low);
  }
  pthread_attr_destroy(&attributes);
}
#endif

void InstallHandlers() {
  for (int signal : kFaultSignals) {
    struct sigaction action{};
    action.sa_sigaction = OnFaultSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &g_previous[signal]);
  }
}

}  // namespace

uint32_t RunGuarded(GuardedBody body, void* parameter, uint32_t trapType, TrapHandler onTrap) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  EnsureAltStack();

  GuardFrame frame;
  frame.outer = t_innermost;
  frame.trapType = trapType;
  frame.onTrap = onTrap;
  if (sigsetjmp(frame.jump, 1) != 0) {
#if defined(__SANITIZE_ADDRESS__)
    UnpoisonAbandonedFrames();
#endif
    t_innermost = frame.outer;
    if (frame.onTrap) frame.onTrap(frame.trapType);
    return frame.trapType;
  }
  t_innermost = &frame;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  uint32_t result;
  try {
    result = body(parameter);
  } catch (...) {
    t_innermost = frame.outer;
    throw;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_innermost = frame.outer;
  return result;
}

}  // namespace tw::os

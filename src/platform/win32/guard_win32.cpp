// Guarded bodies on Windows. mingw's g++ has no __try, so the guard works
// with two hooks instead of a frame handler:
//   - a vectored handler takes processor faults raised by our own code at
//     once (no system frame has a say about an instruction of ours);
//   - the unhandled-exception filter takes faults raised elsewhere (inside a
//     C library or system call) that no frame of the system handled itself:
//     a system DLL that probes memory under its own handler keeps its fault.
// Either one hands the fault to the thread's innermost guard by letting the
// exception dispatch finish normally with the context moved to a resume
// routine; only that routine, back on the ordinary course of the thread,
// jumps to the guard. __builtin_longjmp restores just the stack and frame
// registers, unlike the C library's longjmp, which unwinds through frames.
#include "platform/guard.h"

#include <windows.h>

#include <malloc.h>

#include <mutex>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace tw::os {

namespace {

struct GuardFrame {
  void* jump[5];  // __builtin_setjmp's buffer
  GuardFrame* outer;
  uint32_t trapType;
  TrapHandler onTrap;
  DWORD exceptionCode;
};

DWORD g_tlsIndex = TLS_OUT_OF_INDEXES;
uintptr_t g_imageStart = 0;
uintptr_t g_imageEnd = 0;
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

// TlsGetValue clears the last error; a thread that goes on after an
// exception that was not ours must find it as it was.
GuardFrame* Innermost() {
  const DWORD lastError = GetLastError();
  auto* frame = static_cast<GuardFrame*>(TlsGetValue(g_tlsIndex));
  SetLastError(lastError);
  return frame;
}

bool IsProcessorFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
      return true;
    default:
      return false;  // C++ throws, debugger events, breakpoints
  }
}

[[noreturn]] __attribute__((noinline)) void ResumeInGuard() {
  __builtin_longjmp(Innermost()->jump, 1);
}

LONG SendToGuard(EXCEPTION_POINTERS* pointers) {
  GuardFrame* frame = Innermost();
  if (frame == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  frame->exceptionCode = pointers->ExceptionRecord->ExceptionCode;
  CONTEXT* context = pointers->ContextRecord;
  // Below the faulting frame, aligned as at a function's entry. Nothing is
  // written there now: the dispatcher's own records still live below it.
#if defined(_WIN64)
  context->Rsp = ((context->Rsp - 256) & ~DWORD64{15}) - 8;
  context->Rip = reinterpret_cast<DWORD64>(&ResumeInGuard);
#else
  // The 32-bit build (the installer's alternative program).
  context->Esp = ((context->Esp - 256) & ~DWORD{15}) - 4;
  context->Eip = reinterpret_cast<DWORD>(&ResumeInGuard);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

LONG CALLBACK OnVectoredException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (!IsProcessorFault(record->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  const auto address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
  if (address < g_imageStart || address >= g_imageEnd) return EXCEPTION_CONTINUE_SEARCH;
  return SendToGuard(pointers);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (IsProcessorFault(pointers->ExceptionRecord->ExceptionCode) &&
      SendToGuard(pointers) == EXCEPTION_CONTINUE_EXECUTION) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return g_previousFilter ? g_previousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

void Install() {
  g_tlsIndex = TlsAlloc();
  if (g_tlsIndex == TLS_OUT_OF_INDEXES) return;
  // Our image's extent, from its own PE header.
  g_imageStart = reinterpret_cast<uintptr_t>(&__ImageBase);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(g_imageStart + __ImageBase.e_lfanew);
  g_imageEnd = g_imageStart + nt->OptionalHeader.SizeOfImage;
  AddVectoredExceptionHandler(1, OnVectoredException);
  g_previousFilter = SetUnhandledExceptionFilter(OnUnhandledException);
}

// Kept apart from the function holding the jump buffer: a C++ exception
// leaving the body takes its guard off the thread on the way out.
__attribute__((noinline)) uint32_t CallBody(GuardFrame* frame, GuardedBody body,
                                            void* parameter) {
  TlsSetValue(g_tlsIndex, frame);
  uint32_t result;
  try {
    result = body(parameter);
  } catch (...) {
    TlsSetValue(g_tlsIndex, frame->outer);
    throw;
  }
  TlsSetValue(g_tlsIndex, frame->outer);
  return result;
}

}  // namespace

uint32_t RunGuarded(GuardedBody body, void* parameter, uint32_t trapType, TrapHandler onTrap) {
  static std::once_flag installed;
  std::call_once(installed, Install);
  if (g_tlsIndex == TLS_OUT_OF_INDEXES) return body(parameter);

  GuardFrame frame{};
  frame.outer = Innermost();
  frame.trapType = trapType;
  frame.onTrap = onTrap;
  if (__builtin_setjmp(frame.jump) != 0) {
    // Back from ResumeInGuard: the frame that caught it is still innermost.
    GuardFrame* caught = Innermost();
    TlsSetValue(g_tlsIndex, caught->outer);
    if (caught->exceptionCode == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
    if (caught->onTrap) caught->onTrap(caught->trapType);
    return caught->trapType;
  }
  return CallBody(&frame, body, parameter);
}

}  // namespace tw::os

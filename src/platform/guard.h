// Guarded thread bodies: a processor fault (access violation, division by
// zero, illegal instruction, stack overflow) inside a guarded body does not
// kill the process. The body is abandoned and onTrap(trapType) runs on the
// faulting thread, in its ordinary course (not inside a signal or exception
// handler), so it may write files and show messages; RunGuarded then
// returns the trap type.
//
// - Guards nest: the innermost one of the thread catches. A fault inside
//   onTrap goes to the next guard out.
// - Faults outside any guard take the course they would take without us.
// - C++ exceptions are no faults: they leave the body and the guard as usual.
// - Destructors of the abandoned frames do not run, so a body keeps its
//   resources in process-wide records.
#pragma once
#include <cstdint>

namespace tw::os {

using GuardedBody = uint32_t (*)(void* parameter);
using TrapHandler = void (*)(uint32_t trapType);

// Returns the body's own result, or trapType after a fault. onTrap may be null.
uint32_t RunGuarded(GuardedBody body, void* parameter, uint32_t trapType, TrapHandler onTrap);

}  // namespace tw::os

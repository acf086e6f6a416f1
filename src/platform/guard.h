// Guarded thread bodies: a processor fault (access violation, division by
// zero, illegal instruction) inside a guarded body does not kill the process.
// The guard calls onTrap on the faulting thread and the body is abandoned;
// RunGuarded then returns the trap type. Destructors of the abandoned frames
// do not run, so a body keeps its resources in process-wide records.
#pragma once
#include <cstdint>

namespace tw::os {

using GuardedBody = uint32_t (*)(void* parameter);
using TrapHandler = void (*)(uint32_t trapType);

// Returns the body's own result, or trapType after a fault.
uint32_t RunGuarded(GuardedBody body, void* parameter, uint32_t trapType, TrapHandler onTrap);

}  // namespace tw::os

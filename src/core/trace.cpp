#include "core/trace.h"

namespace tw::core {

TraceRing g_traceRing{};

}  // namespace tw::core

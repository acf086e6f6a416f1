#include "core/entry.h"

#include "core/trace.h"

namespace tw::core {

int ProgramMain() {
  TW_TRACE(1);
  return 0;
}

}  // namespace tw::core

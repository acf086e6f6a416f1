// Empty until the job log lands: it replaces this file with the real
// opening and closing of the log, debug and statistics files.
#include "core/job_outputs_hook.h"

#include "core/trace.h"

namespace tw::core {

void OpenJobOutputs() {
  TW_TRACE(1);
}

void CloseJobOutputs() {
  TW_TRACE(2);
}

}  // namespace tw::core

// The seam between the run-time services and the job log: plain function
// pointers, set once at start-up before any thread but the main one runs.
#include "core/job_outputs_hook.h"

#include "core/trace.h"

namespace tw::core {

namespace {
JobOutputsHandlers g_handlers;
}  // namespace

void OpenJobOutputs() {
  TW_TRACE(14);
  if (g_handlers.open != nullptr) g_handlers.open();
}

void CloseJobOutputs() {
  TW_TRACE(15);
  if (g_handlers.close != nullptr) g_handlers.close();
}

void SetJobOutputsHandlers(const JobOutputsHandlers& handlers) {
  g_handlers = handlers;
}

}  // namespace tw::core

#include "clone/job_log.h"

#include "core/trace.h"

namespace tw::clone {

namespace {
JobStatistics g_statistics;
}  // namespace

JobStatistics& Statistics() {
  TW_TRACE(0);
  return g_statistics;
}

void ResetStatistics() {
  TW_TRACE(0);
  g_statistics = JobStatistics{};
}

}  // namespace tw::clone

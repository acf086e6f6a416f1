#include "core/entry.h"

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/trace.h"

namespace tw::core {

namespace {

constexpr char kProgramTitle[] = "TWYNDOR 64  Version 1.0.0";

// The start-up sequence so far: the two options passes and the end of the
// run that a failed command line calls for.
uint32_t MainThreadBody(void*) {
  TW_TRACE(0);
  ProcessState& process = Process();
  if (process.programTitle.empty()) process.programTitle = kProgramTitle;

  // The saved settings only set defaults: their result is not acted on.
  ParseOptions(kSettingsPass);
  const int result = ParseOptions(kCommandLinePass);
  if (result == kParseSyntaxShown) return 0;
  if (result != kParseOk) {
    ReportError(true, kParseArgumentError, Options().commandError.c_str());
    return kParseArgumentError;
  }
  return process.exitCode;
}

}  // namespace

int ProgramMain() {
  TW_TRACE(0);
  return static_cast<int>(GuardMainThread(MainThreadBody, nullptr));
}

}  // namespace tw::core

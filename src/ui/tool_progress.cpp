/*
 * Settles the diagnostic report's output path and runs the report with the shared options, process
 * state and tool marker set for it and cleared afterwards.
 */
#include "ui/tool_progress.h"

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/tool_progress.h"
#include "volumes/diagnostic_report.h"
#include "volumes/volume_table.h"

namespace tw::ui {

namespace {

constexpr size_t kDiagPathChars = 260;

}  // namespace

const std::u16string& DiagnosticPathShown() {
  std::u16string& path = core::Options().diagPath;
  if (path.empty()) path = core::Process().archiveFolder + u"\\twyndor.dat";
  return path;
}

// For "C:\a.b\rep.dat" file is 7 and extension 11: the period search starts behind the last
// backslash, so the one in the folder name does not count.
FileNamePositions NamePositionsOf(const std::u16string& path) {
  FileNamePositions at;
  const size_t slash = path.rfind(u'\\');
  at.file = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = path.find(u'.', at.file);
  at.extension = dot == std::u16string::npos ? 0 : dot + 1;
  return at;
}

int RunDiagnosticReport(const std::u16string& path, int tool) {
  core::JobOptions& options = core::Options();
  options.diagPath = path.substr(0, kDiagPathChars);
  core::Process().diagReportFile = options.diagPath;
  core::Tool().marker = tool;
  volumes::SetTableCurrent(false);
  // WriteDiagnosticReport adds the sector dumps whenever the mode is not 0.
  options.diagMode = 3;
  const int result = volumes::WriteDiagnosticReport(true);
  options.diagMode = 0;
  core::Tool().marker = 0;
  return result;
}

}  // namespace tw::ui

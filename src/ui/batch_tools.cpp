#include "ui/batch_tools.h"

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "volumes/job_volumes.h"
#include "volumes/volume_table.h"

namespace tw::ui {

namespace {

// The main window's settings and its lists' choice into the job, as a job
// start reads them, but without its questions.
void ReadWindowIntoJob() {
  const volumes::JobVolumeHooks& hooks = volumes::Hooks();
  if (hooks.readDialogSettings) hooks.readDialogSettings();
  if (hooks.readSelections) hooks.readSelections();
}

// The side has a row and the command line would name it.
bool SideNamed(int side) {
  const core::JobSelection& s = core::Selection();
  const volumes::VolumeEntry* row = side == 0 ? volumes::Sides().sourceRow : volumes::Sides().targetRow;
  const int kind = side == 0 ? s.sourceFolderKind : s.targetFolderKind;
  const char letter = side == 0 ? s.sourceLetter : s.targetLetter;
  return row != nullptr && (kind != 0 || letter != 0);
}

}  // namespace

core::SelectedLabels ChosenLabels() {
  const volumes::JobSides& sides = volumes::Sides();
  core::SelectedLabels labels;
  if (sides.sourceRow != nullptr) labels.source = sides.sourceRow->label;
  if (sides.targetRow != nullptr) labels.target = sides.targetRow->label;
  return labels;
}

int SaveBatchFile(const core::BatchFileRequest& request) {
  ReadWindowIntoJob();
  if (!SideNamed(0) || !SideNamed(1)) {
    core::ShowMessageFmt(u"TWYNDOR:  Make Batch File", os::MB_ICONWARNING, u"%s", kSidesNotSetText);
    return 1;
  }
  return core::CreateBatchFile(request, ChosenLabels());
}

SchedulerCommand TaskSchedulerCommand() {
  if (core::Windows().atLeast523791 != 0) {
    return {"MMC.EXE", core::Process().windowsFolderA + "\\system32\\taskschd.msc"};
  }
  return {"CONTROL.EXE", "schedtasks"};
}

std::optional<core::ScheduledTaskTexts> PrepareScheduledTask() {
  ReadWindowIntoJob();
  if (!volumes::ValidateSource().empty() || !volumes::ValidateTarget().empty()) {
    core::ShowMessageFmt(u"TWYNDOR:  Schedule Task", os::MB_ICONWARNING, u"%s", kSidesNotSetText);
    return std::nullopt;
  }
  return core::ScheduledTaskDialogTexts(ChosenLabels());
}

}  // namespace tw::ui

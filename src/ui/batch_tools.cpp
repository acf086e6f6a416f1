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
  // The arguments are parsed again when the task runs: a quote in a label
  // would let the rest of it become switches of the job.
  const core::SelectedLabels labels = ChosenLabels();
  if (const std::u16string* piece = core::PieceThatBreaksTheLine(labels)) {
    core::ShowMessageFmt(core::kErrorTitleW, os::MB_ICONERROR,
                         u"The task's arguments cannot carry a double quote\n"
                         u"or a control character, and one of them is in\n\n   %s        \n",
                         piece->c_str());
    return std::nullopt;
  }
  return core::ScheduledTaskDialogTexts(labels);
}

}  // namespace tw::ui

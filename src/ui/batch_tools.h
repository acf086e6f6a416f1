// What the batch-file and scheduled-task dialogs of the Cool Tools tab do
// once their controls are read: no window handle here, so the host tests
// drive the same steps the dialogs take.
#pragma once
#include <optional>
#include <string>

#include "core/batch_file.h"

namespace tw::ui {

inline constexpr char16_t kSidesNotSetText[] =
    u"Make sure both the Source Volume and\nthe Target volume are set correctly.";

// The labels of the source and target rows the lists have chosen.
core::SelectedLabels ChosenLabels();

// "Save" of the batch dialog: the main window's settings and lists into the
// job (without the checks a job start makes), then the batch file. A side
// with neither a volume nor a folder is refused: run unattended, such a
// line would clone whatever the defaults pick. 0 written, 1 not (the user
// was told why).
int SaveBatchFile(const core::BatchFileRequest& request);

// The program of the system folder that opens the Windows task scheduler,
// and its arguments: the console on 5.2.3791 and later, the control panel's
// folder before.
struct SchedulerCommand {
  std::string program;
  std::string arguments;
};
SchedulerCommand TaskSchedulerCommand();

// After the scheduler came up: the settings and lists into the job, both
// sides checked; the dialog's two texts, or none after the box that asks
// for both sides (or the one that names a label or folder the arguments
// cannot carry).
std::optional<core::ScheduledTaskTexts> PrepareScheduledTask();

}  // namespace tw::ui

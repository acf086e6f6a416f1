// "Schedule Task" of the Cool Tools tab: the Windows task scheduler brought
// up, then the dialog with the program file and the arguments to paste
// into a new task ("Scheduling Task of Clone Operation").
#pragma once

namespace tw::ui {

// instance: the program's module; owner: the main window.
void ScheduleTask(void* instance, void* owner);

}  // namespace tw::ui

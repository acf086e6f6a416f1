// The Restore Points dialog of the Cool Tools tab: the retention schedule's
// four keep counts and the list of the chosen source's restore points.
#pragma once
#include <cstdint>

namespace tw::ui {

// instance: the program's module; owner: the main window; variant: the
// layout variant that picks the template. The result is what the main page
// acts on: non-zero starts a registry restore; 0 otherwise.
int RestorePointsDialog(void* instance, void* owner, uint32_t variant);

}  // namespace tw::ui

// The batch file dialog of the Cool Tools tab ("Making a Batch File").
#pragma once
#include <cstdint>

namespace tw::ui {

// instance: the program's module; owner: the main window; variant: the
// layout variant that picks the template.
void BatchFileDialog(void* instance, void* owner, uint32_t variant);

}  // namespace tw::ui

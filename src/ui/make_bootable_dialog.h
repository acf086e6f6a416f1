// The Make Bootable dialog of the Boot Up Settings tab ("Making the Target
// Self-Bootable") over the operation's own logic in src/flow.
#pragma once
#include <cstdint>

namespace tw::ui {

// instance: the program's module; owner: the main window; variant: the
// layout variant that picks the template. Returns when the user closes it.
void MakeBootableDialog(void* instance, void* owner, uint32_t variant);

}  // namespace tw::ui

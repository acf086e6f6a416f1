// The boot-menu editor ("Adv. Boot Config.") of the Boot Up Settings tab.
#pragma once

namespace tw::ui {

// instance: the program's module; owner: the main window.
void BootConfigWizard(void* instance, void* owner);

}  // namespace tw::ui

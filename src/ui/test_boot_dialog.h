// The Add Test Boot dialog of the Boot Up Settings tab.
#pragma once
#include <cstdint>

namespace tw::ui {

// instance: the program's module; owner: the main window; variant: the
// layout variant. Opens nothing when the source or target is refused.
void TestBootDialog(void* instance, void* owner, uint32_t variant);

}  // namespace tw::ui

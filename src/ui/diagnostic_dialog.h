// The "Running Diagnostic" dialog of the Cool Tools tab: the path of the
// diagnostic file, and a worker thread that rescans and writes the report.
#pragma once
#include <cstdint>

namespace tw::ui {

// instance: the program's module; owner: the main window; variant: the
// layout variant that picks the template.
void DiagnosticDialog(void* instance, void* owner, uint32_t variant);

// Moves the running tool's bar from position to its end, a step each 4 ms.
void FinishToolProgress(int position);

}  // namespace tw::ui

// The "TWYNDOR:  Volume Detection" notice a volume scan shows while it runs,
// on the scanning thread.
#pragma once

namespace tw::ui {

// Gives the volume scan its notice.
void InstallScanNotice();

}  // namespace tw::ui

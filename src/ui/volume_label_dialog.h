// The label dialog of the flash drive's initialisation: the edit starts
// with start, the hint tells the length the file system allows. The label
// rules themselves are the flash drive's (boot/flash_drive.h).
#pragma once
#include <string>

namespace tw::ui {

// True with the edit's text (at most 31 characters) on OK; false on Cancel.
bool AskVolumeLabel(void* instance, void* owner, const std::u16string& start, const std::u16string& hint,
                    std::u16string& edited);

}  // namespace tw::ui

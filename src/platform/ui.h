// The few window calls the program's services need outside the GUI code.
#pragma once
#include "platform/types.h"

namespace tw::os {

class Ui {
 public:
  virtual ~Ui() = default;
  // Returns the button pressed (IDOK, IDYES, IDNO, ...), 0 on failure.
  virtual int MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption,
                         uint32_t type) = 0;
  virtual int ShowWindow(Hwnd window, int showCommand) = 0;
};

}  // namespace tw::os

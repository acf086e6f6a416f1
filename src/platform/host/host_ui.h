// Ui of the host build: the console front end. A message box is printed to
// standard error as a block (caption, then text) and answered from a scripted
// list of answers, by default TWYNDOR_ANSWERS ("yes,no,cancel", in order, one
// per box that asks). When the list runs out, or names a button the box does
// not have, the box takes its negative button (No, else Cancel, else Abort),
// so a question nobody expected never says yes. Each box is also appended as
// one JSON line to the file named by TWYNDOR_UI_LOG, for tests outside the
// process.
#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"

namespace tw::os::host {

class HostUi : public Ui {
 public:
  struct Box {
    std::u16string caption;
    std::u16string text;
    uint32_t style = 0;
    int answer = 0;
    std::string error;  // non-empty when the scripted answer did not fit the box
  };
  struct ShowCall {
    Hwnd window = 0;
    int showCommand = 0;
  };
  struct DlgMessage {
    Hwnd dialog = 0;
    int control = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
  };

  // Answers and log file from TWYNDOR_ANSWERS and TWYNDOR_UI_LOG.
  HostUi();
  // answers as TWYNDOR_ANSWERS spells them; an empty log path writes no log.
  HostUi(const std::string& answers, std::filesystem::path logFile);

  int MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption,
                 uint32_t type) override;
  int ShowWindow(Hwnd window, int showCommand) override;
  // Any control of any window exists: texts are kept per control, and a
  // progress bar answers PBM_SETPOS with its previous position.
  int SetDlgItemText(Hwnd dialog, int control, const char16_t* text) override;
  int64_t SendDlgItemMessage(Hwnd dialog, int control, uint32_t message, uint64_t wParam,
                             int64_t lParam) override;
  // Controls start visible; only what was hidden is recorded.
  int ShowDlgItem(Hwnd dialog, int control, int showCommand) override;
  uint32_t MessageBeep(uint32_t type) override;

  std::vector<Box> Boxes() const;
  std::vector<ShowCall> ShowCalls() const;
  // The last text set on a control (empty when none), how many times texts
  // were set on it, and every message sent to controls, in order.
  std::u16string DlgItemText(Hwnd dialog, int control) const;
  size_t DlgItemTextCount(Hwnd dialog, int control) const;
  std::vector<DlgMessage> DlgMessages() const;
  bool DlgItemVisible(Hwnd dialog, int control) const;
  std::vector<uint32_t> Beeps() const;
  // Scripted answers that did not fit their box.
  size_t AnswerErrors() const;

 private:
  void AppendToLog(const Box& box);

  mutable std::mutex mutex_;
  std::vector<std::string> answers_;
  size_t nextAnswer_ = 0;
  std::filesystem::path logFile_;
  std::vector<Box> boxes_;
  std::vector<ShowCall> showCalls_;
  std::vector<uint32_t> beeps_;
  std::vector<Hwnd> visible_;
  struct ControlText {
    std::u16string text;
    size_t count = 0;
  };
  std::map<std::pair<Hwnd, int>, ControlText> controlTexts_;
  std::map<std::pair<Hwnd, int>, int64_t> barPositions_;
  std::vector<DlgMessage> dlgMessages_;
  std::set<std::pair<Hwnd, int>> hiddenControls_;
  size_t answerErrors_ = 0;
};

}  // namespace tw::os::host

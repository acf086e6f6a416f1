#include "platform/host/host_ui.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace tw::os::host {

namespace {

constexpr uint32_t kCancelTryContinue = 6;  // MB_CANCELTRYCONTINUE
constexpr int kIdTryAgain = 10;
constexpr int kIdContinue = 11;

struct ButtonName {
  int id;
  const char* word;
};
constexpr ButtonName kButtonNames[] = {
    {IDOK, "ok"},         {IDCANCEL, "cancel"},     {IDABORT, "abort"},
    {IDRETRY, "retry"},   {IDIGNORE, "ignore"},     {IDYES, "yes"},
    {IDNO, "no"},         {kIdTryAgain, "tryagain"}, {kIdContinue, "continue"},
};

const char* WordOf(int id) {
  for (const auto& b : kButtonNames) {
    if (b.id == id) return b.word;
  }
  return "?";
}

int IdOf(const std::string& word) {
  for (const auto& b : kButtonNames) {
    if (word == b.word) return b.id;
  }
  return 0;
}

// The buttons of a box, and the one a box takes when nobody says otherwise.
struct ButtonSet {
  std::vector<int> buttons;
  int negative = 0;
};

bool Buttons(uint32_t style, ButtonSet& set) {
  switch (style & MB_TYPEMASK) {
    case MB_OK: set = {{IDOK}, IDOK}; return true;
    case MB_OKCANCEL: set = {{IDOK, IDCANCEL}, IDCANCEL}; return true;
    // No "no" and no "cancel" here: stopping is the cautious choice.
    case MB_ABORTRETRYIGNORE: set = {{IDABORT, IDRETRY, IDIGNORE}, IDABORT}; return true;
    case MB_YESNOCANCEL: set = {{IDYES, IDNO, IDCANCEL}, IDNO}; return true;
    case MB_YESNO: set = {{IDYES, IDNO}, IDNO}; return true;
    case MB_RETRYCANCEL: set = {{IDRETRY, IDCANCEL}, IDCANCEL}; return true;
    case kCancelTryContinue: set = {{IDCANCEL, kIdTryAgain, kIdContinue}, IDCANCEL}; return true;
    default: return false;
  }
}

std::vector<std::string> SplitAnswers(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string word = list.substr(start, end - start);
    word.erase(0, word.find_first_not_of(" \t"));
    word.erase(word.find_last_not_of(" \t") + 1);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!word.empty()) out.push_back(word);
    start = end + 1;
  }
  return out;
}

std::string ButtonList(const ButtonSet& set) {
  std::string out;
  for (const int id : set.buttons) {
    if (!out.empty()) out += '/';
    out += WordOf(id);
  }
  return out;
}

}  // namespace

HostUi::HostUi()
    : HostUi(std::getenv("TWYNDOR_ANSWERS") ? std::getenv("TWYNDOR_ANSWERS") : "",
             std::getenv("TWYNDOR_UI_LOG") ? std::getenv("TWYNDOR_UI_LOG") : "") {}

HostUi::HostUi(const std::string& answers, std::filesystem::path logFile)
    : answers_(SplitAnswers(answers)), logFile_(std::move(logFile)) {}

int HostUi::MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption,
                       uint32_t type) {
  Box box;
  box.caption = caption ? caption : u"Error";  // Windows' title for a null caption
  box.text = text ? text : u"";
  box.style = type;

  ButtonSet set;
  if (!Buttons(type, set)) return 0;  // ERROR_INVALID_MSGBOX_STYLE on Windows

  std::string note;
  {
    std::lock_guard lock(mutex_);
    box.answer = set.negative;
    if (set.buttons.size() > 1) {
      if (nextAnswer_ < answers_.size()) {
        const std::string& word = answers_[nextAnswer_++];
        const int id = IdOf(word);
        if (std::find(set.buttons.begin(), set.buttons.end(), id) != set.buttons.end()) {
          box.answer = id;
        } else {
          box.error = "answer \"" + word + "\" is not a button of this box (" + ButtonList(set) + ")";
          ++answerErrors_;
        }
      } else {
        note = " (no answer left)";
      }
    }
    boxes_.push_back(box);
  }

  // One write per box, so that boxes of several threads do not interleave.
  std::string block = "==== " + Utf16ToUtf8(box.caption) + " ====\n" + Utf16ToUtf8(box.text) +
                      "\n---- [" + ButtonList(set) + "] -> " + WordOf(box.answer) + note + "\n";
  if (!box.error.empty()) block += "TWYNDOR_ANSWERS error: " + box.error + "\n";
  std::fwrite(block.data(), 1, block.size(), stderr);
  std::fflush(stderr);

  AppendToLog(box);
  return box.answer;
}

void HostUi::AppendToLog(const Box& box) {
  if (logFile_.empty()) return;
  nlohmann::json line = {
      {"caption", Utf16ToUtf8(box.caption)},
      {"text", Utf16ToUtf8(box.text)},
      {"style", box.style},
      {"answer", WordOf(box.answer)},
      {"button", box.answer},
  };
  if (!box.error.empty()) line["error"] = box.error;
  // Invalid UTF-8 cannot come from Utf16ToUtf8 except for lone surrogates;
  // replace rather than throw.
  const std::string out =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "TWYNDOR_UI_LOG: cannot open %s\n", logFile_.c_str());
    return;
  }
  [[maybe_unused]] const ssize_t n = write(fd, out.data(), out.size());
  close(fd);
}

int HostUi::ShowWindow(Hwnd window, int showCommand) {
  std::lock_guard lock(mutex_);
  showCalls_.push_back({window, showCommand});
  // The return value says whether the window was visible before.
  const auto it = std::find(visible_.begin(), visible_.end(), window);
  const bool wasVisible = it != visible_.end();
  if (showCommand == SW_HIDE) {
    if (wasVisible) visible_.erase(it);
  } else if (!wasVisible) {
    visible_.push_back(window);
  }
  return wasVisible ? 1 : 0;
}

uint32_t HostUi::MessageBeep(uint32_t type) {
  std::lock_guard lock(mutex_);
  beeps_.push_back(type);
  return ERROR_SUCCESS;
}

std::vector<uint32_t> HostUi::Beeps() const {
  std::lock_guard lock(mutex_);
  return beeps_;
}

int HostUi::SetDlgItemText(Hwnd dialog, int control, const char16_t* text) {
  std::lock_guard lock(mutex_);
  ControlText& entry = controlTexts_[{dialog, control}];
  entry.text = text ? text : u"";
  ++entry.count;
  return 1;
}

int64_t HostUi::SendDlgItemMessage(Hwnd dialog, int control, uint32_t message, uint64_t wParam,
                                   int64_t lParam) {
  std::lock_guard lock(mutex_);
  dlgMessages_.push_back({dialog, control, message, wParam, lParam});
  if (message != PBM_SETPOS) return 0;
  int64_t& position = barPositions_[{dialog, control}];
  const int64_t previous = position;
  position = static_cast<int64_t>(static_cast<int32_t>(wParam));
  return previous;
}

int HostUi::ShowDlgItem(Hwnd dialog, int control, int showCommand) {
  std::lock_guard lock(mutex_);
  const bool wasVisible = hiddenControls_.count({dialog, control}) == 0;
  if (showCommand == SW_HIDE) hiddenControls_.insert({dialog, control});
  else hiddenControls_.erase({dialog, control});
  return wasVisible ? 1 : 0;
}

bool HostUi::DlgItemVisible(Hwnd dialog, int control) const {
  std::lock_guard lock(mutex_);
  return hiddenControls_.count({dialog, control}) == 0;
}

std::u16string HostUi::DlgItemText(Hwnd dialog, int control) const {
  std::lock_guard lock(mutex_);
  const auto it = controlTexts_.find({dialog, control});
  return it == controlTexts_.end() ? std::u16string() : it->second.text;
}

size_t HostUi::DlgItemTextCount(Hwnd dialog, int control) const {
  std::lock_guard lock(mutex_);
  const auto it = controlTexts_.find({dialog, control});
  return it == controlTexts_.end() ? 0 : it->second.count;
}

std::vector<HostUi::DlgMessage> HostUi::DlgMessages() const {
  std::lock_guard lock(mutex_);
  return dlgMessages_;
}

std::vector<HostUi::Box> HostUi::Boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<HostUi::ShowCall> HostUi::ShowCalls() const {
  std::lock_guard lock(mutex_);
  return showCalls_;
}

size_t HostUi::AnswerErrors() const {
  std::lock_guard lock(mutex_);
  return answerErrors_;
}

}  // namespace tw::os::host

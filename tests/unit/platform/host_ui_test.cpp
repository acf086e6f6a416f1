/*
 * Drives a HostUi from a script instead of a user: a comma-separated answer list comes in through
 * the constructor or the environment, and each box that offers a choice uses up one entry. The
 * outcome shows in the returned button, on stderr, in AnswerErrors() and in a JSON log, and the
 * tests check these against each other. Stderr is captured around the box calls, either to read
 * what was printed or to keep it out of the test output. Window calls need no script and are
 * checked through the record that HostUi keeps.
 */
#include "platform/host/host_ui.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tw::os::host {
namespace {

struct Asked {
  uint32_t style;
  int answer;
};

// One script against a sequence of boxes: the answers are taken in order by
// the boxes that ask, and the list running out means "no".
TEST(HostUi, AnswersAreTakenInOrderAndRunningOutNeverSaysYes) {
  // The blank and the capital in " Cancel" must not matter. The four entries go to the first,
  // third, fourth and fifth box below, as the MB_OK box between them takes none.
  HostUi ui("yes, Cancel,no,retry", "");
  const Asked boxes[] = {
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_OK | MB_ICONINFORMATION, IDOK},  // asks nothing, takes nothing
      {MB_YESNOCANCEL, IDCANCEL},
      {MB_YESNO, IDNO},
      {MB_RETRYCANCEL, IDRETRY},
      // The list has run out: the negative button of each kind of box.
      {MB_YESNO, IDNO},
      {MB_YESNOCANCEL, IDNO},
      {MB_OKCANCEL, IDCANCEL},
      {MB_RETRYCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_OK, IDOK},
  };
  testing::internal::CaptureStderr();
  for (const Asked& box : boxes) {
    EXPECT_EQ(ui.MessageBox(0, u"Go on?", u"TWYNDOR", box.style), box.answer)
        << "style " << box.style;
  }
  testing::internal::GetCapturedStderr();
  // Running out is no error; only an entry that does not fit its box counts.
  EXPECT_EQ(ui.AnswerErrors(), 0u);
}

TEST(HostUi, AnAnswerThatIsNoButtonOfTheBoxIsReportedAndAnsweredNegatively) {
  HostUi ui("retry,yes", "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ui.MessageBox(0, u"Overwrite the target?", u"TWYNDOR:  Warning", MB_YESNO), IDNO);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("TWYNDOR_ANSWERS"), std::string::npos) << err;
  // The message quotes the entry as written, so that the user can find it in the list.
  EXPECT_NE(err.find("\"retry\""), std::string::npos) << err;
  EXPECT_EQ(ui.AnswerErrors(), 1u);
  // The bad answer was used up; the next box takes the next one.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ui.MessageBox(0, u"Sure?", u"TWYNDOR", MB_YESNO), IDYES);
  testing::internal::GetCapturedStderr();
}

TEST(HostUi, BoxIsPrintedAsCaptionThenText) {
  HostUi ui("", "");
  testing::internal::CaptureStderr();
  ui.MessageBox(0, u"Copy of 12 files finished.\nSee the log.", u"TWYNDOR \u00C9tat", MB_OK);
  const std::string err = testing::internal::GetCapturedStderr();
  // The caption goes in as UTF-16 and comes out as UTF-8: U+00C9 becomes the two bytes C3 89.
  const size_t caption = err.find("TWYNDOR \xC3\x89tat");
  const size_t text = err.find("Copy of 12 files finished.\nSee the log.");
  ASSERT_NE(caption, std::string::npos) << err;
  ASSERT_NE(text, std::string::npos) << err;
  EXPECT_LT(caption, text);
}

TEST(HostUi, EveryBoxIsLoggedAsOneJsonLine) {
  // The process id keeps test processes that run at the same time out of each other's log.
  const auto log = std::filesystem::temp_directory_path() /
                   ("tw-ui-log-" + std::to_string(getpid()) + ".jsonl");
  std::filesystem::remove(log);
  setenv("TWYNDOR_ANSWERS", "yes,maybe", 1);
  setenv("TWYNDOR_UI_LOG", log.c_str(), 1);
  // Both variables are gone again before the first box, so the constructor has to take what it
  // needs from them.
  HostUi ui;  // from the environment
  unsetenv("TWYNDOR_ANSWERS");
  unsetenv("TWYNDOR_UI_LOG");
  testing::internal::CaptureStderr();
  ui.MessageBox(0, u"Start the clone?", u"TWYNDOR", MB_YESNO | MB_ICONQUESTION);
  ui.MessageBox(0, u"Say \"done\"\\", u"TWYNDOR Error", MB_ICONERROR);
  ui.MessageBox(0, u"Again?", u"TWYNDOR", MB_YESNO);
  testing::internal::GetCapturedStderr();

  std::ifstream in(log);
  std::vector<nlohmann::json> lines;
  // Each line is parsed alone, and parse throws on one that is not complete JSON, such as one with
  // an unescaped quote.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  std::filesystem::remove(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["caption"], "TWYNDOR");
  EXPECT_EQ(lines[0]["text"], "Start the clone?");
  EXPECT_EQ(lines[0]["style"], MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(lines[0]["answer"], "yes");
  EXPECT_FALSE(lines[0].contains("error"));
  EXPECT_EQ(lines[1]["text"], "Say \"done\"\\");
  // MB_ICONERROR alone is a box with just an OK button, so "maybe" is left for the third box,
  // where it fits no button.
  EXPECT_EQ(lines[1]["answer"], "ok");
  EXPECT_EQ(lines[2]["answer"], "no");
  EXPECT_TRUE(lines[2].contains("error"));
}

TEST(HostUi, ShowWindowIsRecordedAndReportsEarlierVisibility) {
  HostUi ui("", "");
  // The result tells whether the window was visible before the call: 0 for one not seen yet,
  // non-zero after it was shown or minimized, and 0 again after SW_HIDE.
  EXPECT_EQ(ui.ShowWindow(0x10, SW_SHOWNORMAL), 0);
  EXPECT_NE(ui.ShowWindow(0x10, SW_SHOWMINIMIZED), 0);
  EXPECT_NE(ui.ShowWindow(0x10, SW_HIDE), 0);
  EXPECT_EQ(ui.ShowWindow(0x10, SW_SHOWNORMAL), 0);
  const auto calls = ui.ShowCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].showCommand, SW_SHOWMINIMIZED);
  EXPECT_EQ(calls[2].window, 0x10u);
}

}  // namespace
}  // namespace tw::os::host

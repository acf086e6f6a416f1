// Message boxes and the error reporter: owner, title and style flags, the
// main window brought up when hidden, what /start suppresses and what it
// does not, the two formatters and their limits.
#include <string>

#include "runtime_fixture.h"

namespace tw::core::testing {
namespace {

using os::MB_ICONERROR;
using os::MB_ICONQUESTION;
using os::MB_SETFOREGROUND;
using os::MB_TOPMOST;
using os::MB_YESNO;

using MessagesTest = RuntimeTest;

TEST_F(MessagesTest, NarrowMessageIsFormattedOwnedByTheMainWindowTopmostAndForeground) {
  // The caller passes only the icon; the function adds the topmost and foreground flags itself.
  // 0x1a printed with %04x gives 001a.
  ShowMessageFmt("TWYNDOR:  Warning!!!", MB_ICONERROR, "Error = 0x%04x on %c: (%s)\n", 0x1a, 'D',
                 "privileges");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].owner, kMainWindow);
  EXPECT_EQ(ui_.boxes[0].caption, u"TWYNDOR:  Warning!!!");
  EXPECT_EQ(ui_.boxes[0].text, u"Error = 0x001a on D: (privileges)\n");
  EXPECT_EQ(ui_.boxes[0].style, MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
  EXPECT_TRUE(ui_.shows.empty()) << "the window is shown normally already";
}

TEST_F(MessagesTest, NarrowMessageConvertsWithTheAnsiCodePage) {
  // The literal is split after \xdf because a hex escape takes every hex digit that follows, and
  // the e is one. Byte 0x80 is the telling one: it is the euro sign in code page 1252 but a
  // control character in Latin-1.
  ShowMessageFmt("T", 0, "%s", "Gr\xfc\xdf" "e \x80");  // 1252: u-umlaut, sharp s, euro
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, u"Gr\u00fc\u00dfe \u20ac");
}

TEST_F(MessagesTest, BoxesShowTheHiddenOrMinimisedWindowFirstEvenWithStart) {
  for (int showCommand : {os::SW_HIDE, os::SW_MINIMIZE}) {
    // Only shows is cleared for each pass. The boxes add up over both passes, three each, to the
    // six counted at the end.
    ui_.shows.clear();
    Options().showCommand = showCommand;
    Options().startNow = 1;
    ShowMessageFmt(u"TWYNDOR", 0, u"wide");
    ShowMessageFmt("TWYNDOR", 0, "narrow");
    // A handle other than the main window, so the third show call reveals which window was brought
    // up.
    AskYesNo(kMainWindow + 4, u"Go on?", u"TWYNDOR", 0);
    ASSERT_EQ(ui_.shows.size(), 3u) << showCommand;
    EXPECT_EQ(ui_.shows[0].window, kMainWindow);
    EXPECT_EQ(ui_.shows[0].command, os::SW_SHOWNORMAL);
    EXPECT_EQ(ui_.shows[2].window, kMainWindow + 4) << "AskYesNo shows its owner";
  }
  EXPECT_EQ(ui_.boxes.size(), 6u) << "/start suppresses none of these";
}

TEST_F(MessagesTest, WideFormatterFollowsWsprintfConversions) {
  // In this wide formatter %hs, %S and %hc take narrow arguments, while %s and %ls take wide ones.
  // The unknown %q prints its letter and uses up no argument.
  ShowMessageFmt(u"T", 0, u"[%s|%hs|%S|%ls|%c|%hc|%%|%q]", u"wide", "narrow", "upper-S", u"ls",
                 u'W', 'n');
  // A width counts the sign, so -12 with %05d becomes -0012. A precision pads numbers with zeros,
  // 5 to 005, and cuts strings, abc to ab. The two 64-bit conversions get arguments of exactly
  // that size, since a variadic call converts nothing to fit.
  ShowMessageFmt(u"T", 0, u"[%d|%i|%u|%5d|%-5d|%05d|%x|%X|%#x|%.3d|%I64u|%lld|%.2s|%6s]", -42, 7,
                 4000000000u, 12, 12, -12, 0xbeef, 0xbeef, 255, 5, uint64_t{12345678901234},
                 int64_t{-9000000000}, u"abc", u"ab");
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text, u"[wide|narrow|upper-S|ls|W|n|%|q]");
  EXPECT_EQ(ui_.boxes[1].text,
            u"[-42|7|4000000000|   12|12   |-0012|beef|BEEF|0xff|005|12345678901234|-9000000000|ab|"
            u"    ab]");
}

TEST_F(MessagesTest, TextsAreCutAtTheirBufferSizes) {
  // Both texts are longer than the buffers. The expected sizes, 4095 and 1023, are buffers of 4096
  // and 1024 characters less the terminator.
  const std::string narrow(5000, 'n');
  const std::u16string wide(2000, u'w');
  ShowMessageFmt("T", 0, "%s", narrow.c_str());
  ShowMessageFmt(u"T", 0, u"%s", wide.c_str());
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text.size(), 4095u);
  EXPECT_EQ(ui_.boxes[1].text.size(), 1023u);
}

TEST_F(MessagesTest, ErrorTextIsAnErrorBoxThatStartSuppresses) {
  ShowErrorText("Failed to set the needed combination of privileges.\n");
  ShowErrorText(u"wide form");
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].owner, kMainWindow);
  EXPECT_EQ(ui_.boxes[0].caption, u"TWYNDOR Error");
  EXPECT_EQ(ui_.boxes[0].text, u"Failed to set the needed combination of privileges.\n");
  // Unlike ShowMessageFmt, this box does not get the topmost flag.
  EXPECT_EQ(ui_.boxes[0].style, MB_ICONERROR | MB_SETFOREGROUND);
  EXPECT_EQ(ui_.boxes[1].text, u"wide form");

  Options().startNow = 1;
  // A hidden window would be brought up by any box that is really shown, so an empty shows list
  // proves that the call stops before that step.
  Options().showCommand = os::SW_HIDE;
  ShowErrorText("not shown");
  ShowErrorText(u"not shown");
  EXPECT_EQ(ui_.boxes.size(), 2u);
  EXPECT_TRUE(ui_.shows.empty()) << "nothing shown means the window stays hidden too";
}

TEST_F(MessagesTest, AskYesNoReturnsTheButtonOfAYesNoBox) {
  ui_.answer = os::IDYES;
  // The narrow form; its title is expected as wide text below, so both strings are converted.
  EXPECT_EQ(AskYesNo(kMainWindow, "Do you want to continue ?", "TWYNDOR:  Just An Advice ...",
                     os::MB_ICONINFORMATION | os::MB_DEFBUTTON2),
            os::IDYES);
  ui_.answer = os::IDNO;
  EXPECT_EQ(AskYesNo(0, u"Abort?", u"TWYNDOR", MB_ICONQUESTION), os::IDNO);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].caption, u"TWYNDOR:  Just An Advice ...");
  // The yes/no buttons and the foreground flag are added to the caller's style, the topmost flag
  // is not.
  EXPECT_EQ(ui_.boxes[0].style,
            os::MB_ICONINFORMATION | os::MB_DEFBUTTON2 | MB_YESNO | MB_SETFOREGROUND);
  // An owner of 0 is passed on as it is and not replaced by the main window.
  EXPECT_EQ(ui_.boxes[1].owner, 0u);
  EXPECT_EQ(ui_.boxes[1].style, MB_ICONQUESTION | MB_YESNO | MB_SETFOREGROUND);
}

TEST_F(MessagesTest, ReportErrorSetsCodeShowsTextAndKeepsTheFirstEndTimeAndText) {
  // The arguments are whether to show a box, the exit code and the text.
  ReportError(true, 36, u"Can't locate the \"Windows\" folder.");
  const os::FileTime firstEnd = Process().jobEndTime;
  EXPECT_NE(firstEnd, 0u);
  EXPECT_EQ(Process().exitCode, 36u);
  EXPECT_EQ(Options().commandError, u"Can't locate the \"Windows\" folder.");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, u"TWYNDOR Error");
  // The six spaces and the line break are added for the box alone; commandError keeps the bare
  // text.
  EXPECT_EQ(ui_.boxes[0].text, u"Can't locate the \"Windows\" folder.      \n");
  EXPECT_EQ(ui_.boxes[0].style, MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);

  // Lets the clock move on, so that an end time written a second time would differ from the first.
  system_->Sleep(20);
  // A second report replaces the exit code but neither the end time nor the stored text.
  ReportError(false, 13, u"TWYNDOR is currently running.   ");
  EXPECT_EQ(Process().exitCode, 13u) << "the exit value is the last code reported";
  EXPECT_EQ(Process().jobEndTime, firstEnd) << "the job ended at its first error";
  EXPECT_EQ(Options().commandError, u"Can't locate the \"Windows\" folder.");
  EXPECT_EQ(ui_.boxes.size(), 1u) << "not asked to show";
}

TEST_F(MessagesTest, ReportErrorWithStartShowsNothingButRecordsTheFailure) {
  // Suppresses the box although the call below asks for one; code and text must be recorded all
  // the same, as no one sees the message.
  Options().startNow = 1;
  ReportError(true, 34, u"Command argument error (/backup5)");
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(Process().exitCode, 34u);
  EXPECT_EQ(Options().commandError, u"Command argument error (/backup5)");
}

TEST_F(MessagesTest, ReportErrorTextIsNeverAFormat) {
  // The text has conversions but no arguments to match. Used as a format it would make the
  // formatter read arguments that were never passed.
  ReportError(true, 44, u"Target disk full at 100%s %d");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, u"Target disk full at 100%s %d      \n");
}

}  // namespace
}  // namespace tw::core::testing

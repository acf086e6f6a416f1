// The diagnostic dialog's decisions without a window: its proposed path and
// Save As positions, and the diagnostic worker's run on a simulated machine.
#include <fstream>
#include <iterator>

#include "../volumes/volume_machine.h"
#include "core/tool_progress.h"
#include "ui/tool_progress.h"

namespace tw::ui {
namespace {

TEST(DiagnosticPathTest, SaveAsPositionsFollowTheLastBackslashAndTheFirstPeriodBehindIt) {
  struct Case {
    const char16_t* path;
    size_t file, extension;
  };
  const Case cases[] = {
      {u"C:\\Windows\\twyndor.arc\\twyndor.dat", 23, 31},
      {u"C:\\a.b\\report.old.dat", 7, 14},
      {u"C:\\noext", 3, 0},
      {u"bare.dat", 0, 5},
  };
  for (const Case& c : cases) {
    const FileNamePositions at = NamePositionsOf(c.path);
    EXPECT_EQ(at.file, c.file) << os::Utf16ToUtf8(c.path);
    EXPECT_EQ(at.extension, c.extension) << os::Utf16ToUtf8(c.path);
  }
}

class DiagnosticRunTest : public volumes::testing::VolumeMachineTest {
 protected:
  void SetUp() override {
    Describe();
    builder_.Folder(u"C:\\Windows\\twyndor.arc");
    builder_.Folder(u"D:\\reports");
    Start();
    core::Process().archiveFolder = u"C:\\Windows\\twyndor.arc";
    core::Process().diagReportFile = u"C:\\Windows\\twyndor.arc\\twyndor.dat";
    core::Options().diagPath.clear();
    core::Options().diagMode = 0;
  }
  std::string FileText(const std::u16string& path) {
    std::ifstream in(builder_.HostPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DiagnosticRunTest, AnEmptyPathProposesTheArchiveFoldersFileAndKeepsAGivenOne) {
  EXPECT_EQ(DiagnosticPathShown(), u"C:\\Windows\\twyndor.arc\\twyndor.dat");
  EXPECT_EQ(core::Options().diagPath, u"C:\\Windows\\twyndor.arc\\twyndor.dat");
  core::Options().diagPath = u"D:\\reports\\mine.dat";
  EXPECT_EQ(DiagnosticPathShown(), u"D:\\reports\\mine.dat");
}

TEST_F(DiagnosticRunTest, TheWorkerWritesTheFullReportToTheEditsPathAndEndsOutOfTheDiagnosticMode) {
  core::Tool().marker = 0;
  ASSERT_EQ(RunDiagnosticReport(u"D:\\reports\\mine.dat", 3315), 0);
  const std::string report = FileText(u"D:\\reports\\mine.dat");
  EXPECT_NE(report.find("  Diagnostic system data\n\n"), std::string::npos) << report.substr(0, 400);
  EXPECT_NE(report.find("=========== List of Volumes"), std::string::npos);
  // The diagnostic mode adds the sector dumps.
  EXPECT_NE(report.find("           (Disk 0   Master boot record (MBR) )"), std::string::npos);
  EXPECT_TRUE(FileText(u"C:\\Windows\\twyndor.arc\\twyndor.dat").empty());
  EXPECT_EQ(core::Options().diagPath, u"D:\\reports\\mine.dat");
  EXPECT_EQ(core::Process().diagReportFile, u"D:\\reports\\mine.dat");
  EXPECT_EQ(core::Options().diagMode, 0);
  EXPECT_EQ(core::Tool().marker, 0);
  EXPECT_TRUE(volumes::TableCurrent());
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_EQ(ui_.boxes.back().caption, u"TWYNDOR:  Diagnostic");
  EXPECT_NE(ui_.boxes.back().text.find(u"D:\\reports\\mine.dat"), std::u16string::npos);
}

TEST_F(DiagnosticRunTest, APathThatCannotBeWrittenSaysSoAndStillEndsTheRun) {
  EXPECT_EQ(RunDiagnosticReport(u"Q:\\nowhere\\twyndor.dat", 3315), 1);
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_EQ(ui_.boxes.back().text, u"Can't open the diagnostic output file  Q:\\nowhere\\twyndor.dat        ");
  EXPECT_EQ(core::Options().diagMode, 0);
  EXPECT_EQ(core::Tool().marker, 0);
}

}  // namespace
}  // namespace tw::ui

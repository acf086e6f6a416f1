// EnsureFolder and FindProgramFile on the simulated machine.
#include <gtest/gtest.h>

#include "core/startup.h"
#include "runtime_fixture.h"

namespace tw::core {
namespace {

using testing::RuntimeTest;

// Adds nothing to RuntimeTest; it gives these tests a suite name of their own.
class StartupFoldersTest : public RuntimeTest {};

TEST_F(StartupFoldersTest, EnsureFolderMakesEveryMissingPartAndStopsAtAFile) {
  builder_.File(u"C:\\Data\\plain.txt", "x");
  const struct {
    std::u16string path;
    bool isFolder;
    int result;
    // Null where the case has no new folder to look for.
    const char16_t* made;  // a folder that must exist afterwards
  } cases[] = {
      {u"C:\\A\\B\\C", true, 0, u"C:\\A\\B\\C"},
      {u"C:\\A\\B\\D\\", true, 0, u"C:\\A\\B\\D"},
      {u"C:\\E\\F\\file.log", false, 0, u"C:\\E\\F"},
      {u"\\\\?\\C:\\G\\H", true, 0, u"C:\\G\\H"},
      {u"C:\\Data\\plain.txt\\sub", true, 1, nullptr},
      {u"C:\\", true, 0, nullptr},
  };
  // The cases share one machine and run in order: the second finds A and B already made by the
  // first and adds only D.
  for (const auto& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.path));
    EXPECT_EQ(c.result, EnsureFolder(c.path, c.isFolder));
    if (c.made == nullptr) continue;
    uint32_t attributes = 0;
    ASSERT_EQ(0u, files_->GetFileAttributes(c.made, attributes));
    EXPECT_NE(0u, attributes & os::FILE_ATTRIBUTE_DIRECTORY);
  }
  uint32_t attributes = 0;
  // With isFolder false the last part is a file name: its parent folders are made, but nothing is
  // created under the name itself.
  EXPECT_NE(0u, files_->GetFileAttributes(u"C:\\E\\F\\file.log", attributes));
}

TEST_F(StartupFoldersTest, ProgramFileIsFoundAlongThePathWhenTheCommandNamesNoFolder) {
  builder_.File(u"C:\\Tools\\twyndor.exe", "MZ");
  // The first entry does not exist, so the search has to go on to the second.
  system_->SetEnvironmentVariable(u"PATH", u"C:\\Nowhere;C:\\Tools");
  os::host::HostSystem::ClearProcessArguments();
  const struct {
    std::u16string commandLine;
    // A name without an extension gets .EXE in capitals, and the lower-case file still matches; a
    // name that has one is returned as typed. If nothing is found the result is empty.
    std::string found;
  } cases[] = {
      {u"twyndor /start", "C:\\Tools\\twyndor.EXE"},
      {u"\"twyndor.exe\" C: D:", "C:\\Tools\\twyndor.exe"},
      {u"C:\\Tools\\twyndor /x", "C:\\Tools\\twyndor.EXE"},
      {u"missing.exe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.commandLine));
    // The command line is replaced on the machine already in use, so it must be read anew at each
    // call.
    machine_->MutableDescription().commandLine = c.commandLine;
    EXPECT_EQ(c.found, FindProgramFile());
  }
}

}  // namespace
}  // namespace tw::core

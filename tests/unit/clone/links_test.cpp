// Links and copy-if-different over the real file system of the world the
// tests run in (the simulated machine, or Wine / Windows in clone_tests.exe).
// Where the world lacks a call (Wine has no reparse points and no
// FindFirstFileNameW), the operations must fall back to a plain folder and a
// plain copy; the full behaviour is shown on the host (host_links_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/links.h"
#include "clone/metadata.h"
#include "world_fixture.h"
#include "core/process_state.h"
#include "core/windows_version.h"
#include "platform/platform.h"

namespace tw::clone {
namespace {

using world::kWorldWrite;

// A junction's data: substitute name "\\??\\" + target, print name target.
std::vector<uint8_t> JunctionBuffer(std::u16string_view target) {
  const std::u16string substitute = u"\\??\\" + std::u16string(target);
  const uint16_t subBytes = static_cast<uint16_t>(substitute.size() * 2);
  const uint16_t printBytes = static_cast<uint16_t>(target.size() * 2);
  // The length counts what follows the 8-byte header: four 2-byte fields, then both names, each
  // with a 2-byte terminator. For the target C:\x the names take 16 and 8 bytes, so the length is
  // 8 + 16 + 2 + 8 + 2 = 36 and the buffer 44. The zero fill supplies the terminators and the
  // reserved field.
  const uint16_t length = static_cast<uint16_t>(8 + subBytes + 2 + printBytes + 2);
  std::vector<uint8_t> b(os::REPARSE_DATA_HEADER_SIZE + length, 0);
  const uint32_t tag = os::IO_REPARSE_TAG_MOUNT_POINT;
  // Offset and length of the substitute name, then of the print name, in bytes. Offsets count from
  // the start of the names at byte 16, and lengths leave out the terminators. For C:\x this gives
  // 0, 16, 18, 8.
  const uint16_t fields[4] = {0, subBytes, static_cast<uint16_t>(subBytes + 2), printBytes};
  std::memcpy(b.data(), &tag, 4);
  std::memcpy(b.data() + 4, &length, 2);
  std::memcpy(b.data() + 8, fields, 8);
  std::memcpy(b.data() + 16, substitute.data(), subBytes);
  std::memcpy(b.data() + 16 + subBytes + 2, target.data(), printBytes);
  return b;
}

class LinksWorld : public world::CloneWorldTest {
 protected:
  void SetUp() override {
    CloneWorldTest::SetUp();
    core::ResolveOptionalFunctions();
    Folder(u"src");
    Folder(u"dst");
  }
  // Makes an existing empty folder a junction: the error where the world cannot.
  uint32_t MakeJunction(const std::u16string& relative, std::u16string_view target) {
    os::Handle h = 0;
    // Windows opens a folder handle only with backup semantics. The reparse flag makes the handle
    // stand for the folder itself, not for the place a junction leads to.
    if (const uint32_t e = os::files().CreateFile(Path(relative).c_str(), os::GENERIC_READ | os::GENERIC_WRITE,
                                                  os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_EXISTING,
                                                  os::FILE_FLAG_BACKUP_SEMANTICS | os::FILE_FLAG_OPEN_REPARSE_POINT, h))
      return e;
    const std::vector<uint8_t> data = JunctionBuffer(target);
    uint32_t returned = 0;
    const uint32_t e = os::files().DeviceIoControl(h, os::FSCTL_SET_REPARSE_POINT, data.data(),
                                                   static_cast<uint32_t>(data.size()), nullptr, 0, returned);
    // The handle is closed whether or not the call succeeded; the result was saved before, so
    // closing cannot disturb it.
    os::system().CloseHandle(h);
    return e;
  }
  int Run() {
    CopyJob job = FolderJob();
    job.vistaOrLater = true;
    return RunJob(job);
  }
};

TEST_F(LinksWorld, AJunctionIsRecreatedWhereTheWorldHasReparsePointsAndNeverFollowed) {
  Write(u"src\\real.txt", "real");
  Folder(u"src\\loop");
  if (const uint32_t e = MakeJunction(u"src\\loop", ApiForm(Path(u"src")).substr(4))) {
    // The fallback: a folder whose reparse data cannot be read is left out,
    // with nothing logged and the pass going on.
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Read(u"dst\\real.txt"), "real");
    if (test::RunningUnderWine()) GTEST_SKIP() << "Wine: FSCTL_SET_REPARSE_POINT fails with " << e;
    FAIL() << "this world cannot make a junction: " << e;
  }
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Read(u"dst\\real.txt"), "real");
  // The raw data must match, so the copied junction still leads to src and is not redirected into
  // dst.
  EXPECT_EQ(ReadReparseData(ApiForm(Path(u"dst\\loop"))), ReadReparseData(ApiForm(Path(u"src\\loop"))));
  // Only real.txt is counted; a second file here would mean the walk went through the junction.
  EXPECT_EQ(Statistics().srcFiles, 1u);
}

TEST_F(LinksWorld, LinkCallsOnAPlainFolderDoNothing) {
  Folder(u"src\\plain");
  Folder(u"dst\\plain");
  Write(u"dst\\plain\\keep.txt", "keep");
  EXPECT_TRUE(ReadReparseData(ApiForm(Path(u"src\\plain"))).empty());
  // Handed a folder that claims a junction tag but has no reparse data.
  BeginCopyJob(CopyJob{ApiForm(Path(u"src")), ApiForm(Path(u"dst"))});
  // CopyLink gets only the entry as an argument, so the test sets the walk's source and target
  // paths itself, between BeginCopyJob and EndCopyJob.
  Walk().source = ApiForm(Path(u"src\\plain"));
  Walk().target = ApiForm(Path(u"dst\\plain"));
  os::FindData entry = Entry(u"src\\plain");
  // Only the entry in memory claims to be a junction; the folder on disk stays plain. This brings
  // CopyLink to the point where the tag promises reparse data and the read finds none. The
  // surviving keep.txt then shows that the target folder was not removed or emptied.
  entry.dwFileAttributes |= os::FILE_ATTRIBUTE_REPARSE_POINT;
  entry.dwReserved0 = os::IO_REPARSE_TAG_MOUNT_POINT;
  CopyLink(entry);
  EndCopyJob();
  EXPECT_EQ(Read(u"dst\\plain\\keep.txt"), "keep");
}

TEST_F(LinksWorld, WinsxsFilesWithTwoNamesArriveWithTheirData) {
  Folder(u"src\\lib");
  Folder(u"src\\winsxs");
  Write(u"src\\winsxs\\a.dll", "component");
  // The new name comes first and the existing file second; 0 means success.
  const bool linked = os::files().CreateHardLink(ApiForm(Path(u"src\\lib\\a.dll")).c_str(),
                                                 ApiForm(Path(u"src\\winsxs\\a.dll")).c_str()) == 0;
  // Without hard links a second file with the same content takes the place of the link, so the
  // content checks below hold in either world.
  if (!linked) Write(u"src\\lib\\a.dll", "component");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Read(u"dst\\lib\\a.dll"), "component");
  EXPECT_EQ(Read(u"dst\\winsxs\\a.dll"), "component");
  const uint32_t sourceLinks = LinkCount(ApiForm(Path(u"src\\winsxs\\a.dll")));
  os::Handle find = 0;
  std::u16string name;
  const uint32_t namesError = os::files().FindFirstFileName(ApiForm(Path(u"src\\winsxs\\a.dll")).c_str(), find, name);
  const bool names = namesError == os::ERROR_SUCCESS;
  // There is a search handle to close only if the call succeeded.
  if (names) os::files().FindClose(find);
  // The target must have two links only if the source really has two and the world can list a
  // file's names.
  if (linked && sourceLinks == 2 && names) {
    EXPECT_EQ(LinkCount(ApiForm(Path(u"dst\\winsxs\\a.dll"))), 2u);
  } else if (test::RunningUnderWine()) {
    // Without the names of a file the link is not reproduced: two plain copies.
    GTEST_SKIP() << "Wine: hard link " << linked << ", link count " << sourceLinks << ", FindFirstFileNameW error " << namesError;
  }
}

TEST_F(LinksWorld, CopyIfDifferentLeavesIdenticalAndExistingTargetsAlone) {
  Write(u"src\\bootmgr", "manager");
  Write(u"dst\\same", "manager", 0, kWorldWrite + 777);
  Write(u"dst\\other", "MANAGER", 0, kWorldWrite + 777);
  const std::u16string source = ApiForm(Path(u"src\\bootmgr"));
  // The untouched write time, 777 ticks past the fixture's usual one, proves that an identical
  // target is not rewritten even when replacing is allowed.
  EXPECT_EQ(CopyIfDifferent(ApiForm(Path(u"dst\\same")), source, true, true), 0);
  EXPECT_EQ(Entry(u"dst\\same").ftLastWriteTime, kWorldWrite + 777);
  // With the last argument false an existing target stays although its content differs, and the
  // call still returns 0. With true, below, it is replaced. Both texts have 7 bytes, so the size
  // alone does not tell them apart.
  EXPECT_EQ(CopyIfDifferent(ApiForm(Path(u"dst\\other")), source, true, false), 0);
  EXPECT_EQ(Read(u"dst\\other"), "MANAGER");
  EXPECT_EQ(CopyIfDifferent(ApiForm(Path(u"dst\\other")), source, true, true), 0);
  EXPECT_EQ(Read(u"dst\\other"), "manager");
  // Neither dst\a nor dst\a\b exists yet; the call has to create the missing parent folders.
  EXPECT_EQ(CopyIfDifferent(ApiForm(Path(u"dst\\a\\b\\bootmgr")), source, true, false), 0);
  EXPECT_EQ(Read(u"dst\\a\\b\\bootmgr"), "manager");
  EXPECT_EQ(CopyIfDifferent(ApiForm(Path(u"dst\\x")), ApiForm(Path(u"src\\missing")), false, true), 1);
}

TEST_F(LinksWorld, CopyTreeIfDifferentCopiesOnlyMissingFilesAndStops) {
  Folder(u"src\\fonts");
  Write(u"src\\fonts\\a.ttf", "a");
  Write(u"src\\fonts\\b.ttf", "b");
  Write(u"src\\boot.sdi", "sdi");
  Folder(u"dst\\fonts");
  Write(u"dst\\fonts\\a.ttf", "old a");
  EXPECT_EQ(CopyTreeIfDifferent(ApiForm(Path(u"src")), ApiForm(Path(u"dst\\Boot"))), 0);
  EXPECT_EQ(Read(u"dst\\Boot\\fonts\\b.ttf"), "b");
  EXPECT_EQ(Read(u"dst\\Boot\\boot.sdi"), "sdi");
  // The second run meets an existing fonts folder: a.ttf keeps its old text, and only the missing
  // b.ttf is added.
  EXPECT_EQ(CopyTreeIfDifferent(ApiForm(Path(u"src")), ApiForm(Path(u"dst"))), 0);
  EXPECT_EQ(Read(u"dst\\fonts\\a.ttf"), "old a");
  EXPECT_EQ(Read(u"dst\\fonts\\b.ttf"), "b");
  // Adding b.ttf can itself change the folder's write time, so the source's time has to be put on
  // the folder after its files.
  EXPECT_EQ(Entry(u"dst\\fonts").ftLastWriteTime, Entry(u"src\\fonts").ftLastWriteTime);

  // With the stop flag already set the copy returns -1 and the exit code becomes 33. The flag
  // lives in state shared by the whole process, so it must be reset or later tests would start out
  // stopped. The checks are EXPECTs, which let a failing test still reach the reset.
  core::StoreFlag(core::Process().stop, 1);
  EXPECT_EQ(CopyTreeIfDifferent(ApiForm(Path(u"src")), ApiForm(Path(u"dst\\Stopped"))), -1);
  EXPECT_EQ(core::Process().exitCode, 33u);
  core::ResetProcessState();
}

}  // namespace
}  // namespace tw::clone

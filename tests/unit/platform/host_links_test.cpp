// Links on the simulated machine: reparse data through the device control,
// a file's names, hard links, the by-handle information, and an overwrite
// that keeps a target's other names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/file_xattrs.h"
#include "platform/host/host_files.h"
#include "platform/host/handles.h"
#include "platform/host/machine_builder.h"
#include "platform/text.h"
#include "shell_command.h"

namespace tw::os::host {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLinkFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

using ::tw::testing::Slurp;

class HostLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.AddVolume('C', u"System").serial = 0x1234ABCD;
    b_.AddVolume('D', u"Target");
    b_.File(u"C:\\Windows\\winsxs\\x86_a\\lib.dll", "library");
    b_.Folder(u"C:\\Windows\\System32");
    b_.Folder(u"C:\\Empty");
    b_.File(u"C:\\Full\\f.txt", "x");
  }
  void Build() {
    machine_ = b_.Build();
    files_ = std::make_unique<HostFiles>(*machine_);
  }
  void TearDown() override {
    for (Handle h : open_) machine_->Handles().Remove(h);
    if (HasFailure()) b_.Keep();
  }
  Handle Open(const std::u16string& path, uint32_t access) {
    Handle h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(files_->CreateFile(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, kLinkFlags, h),
              ERROR_SUCCESS)
        << Utf16ToUtf8(path);
    open_.push_back(h);
    return h;
  }
  std::vector<std::u16string> Names(const char16_t* path) {
    std::vector<std::u16string> names;
    Handle find = INVALID_HANDLE_VALUE;
    std::u16string name;
    if (files_->FindFirstFileName(path, find, name) != ERROR_SUCCESS) return names;
    do names.push_back(name);
    while (files_->FindNextFileName(find, name) == ERROR_SUCCESS);
    EXPECT_EQ(files_->FindNextFileName(find, name), ERROR_HANDLE_EOF);
    EXPECT_EQ(files_->FindClose(find), ERROR_SUCCESS);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<uint8_t> Buffer(uint32_t tag, std::string_view data) {
    std::vector<uint8_t> b(REPARSE_DATA_HEADER_SIZE + data.size());
    const uint16_t length = static_cast<uint16_t>(data.size());
    std::memcpy(b.data(), &tag, 4);
    std::memcpy(b.data() + 4, &length, 2);
    std::memcpy(b.data() + REPARSE_DATA_HEADER_SIZE, data.data(), data.size());
    return b;
  }

  MachineBuilder b_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<HostFiles> files_;
  std::vector<Handle> open_;
};

TEST_F(HostLinksTest, HardLinksShareOneFileAndListEveryNameOfTheVolume) {
  Build();
  EXPECT_EQ(files_->CreateHardLink(u"C:\\Windows\\System32\\lib.dll", u"\\\\?\\C:\\Windows\\winsxs\\x86_a\\lib.dll"),
            ERROR_SUCCESS);
  EXPECT_EQ(files_->CreateHardLink(u"c:\\windows\\LIB.dll", u"C:\\Windows\\System32\\lib.dll"), ERROR_SUCCESS);
  EXPECT_EQ(Names(u"C:\\Windows\\System32\\LIB.DLL"),
            (std::vector<std::u16string>{u"\\Windows\\LIB.dll", u"\\Windows\\System32\\lib.dll",
                                         u"\\Windows\\winsxs\\x86_a\\lib.dll"}));
  // A file of one name answers with that name; a folder too.
  EXPECT_EQ(Names(u"C:\\Full\\f.txt"), (std::vector<std::u16string>{u"\\Full\\f.txt"}));

  FileInformation info;
  EXPECT_EQ(files_->GetFileInformationByHandle(Open(u"C:\\Windows\\LIB.dll", GENERIC_READ), info), ERROR_SUCCESS);
  EXPECT_EQ(info.nNumberOfLinks, 3u);
  EXPECT_EQ(info.dwVolumeSerialNumber, 0x1234ABCDu);
  EXPECT_EQ(info.nFileSize, 7u);
  struct stat st {};
  ASSERT_EQ(::stat(b_.HostPath(u"C:\\Windows\\LIB.dll").c_str(), &st), 0);
  EXPECT_EQ(info.nFileIndex, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(files_->GetFileInformationByHandle(Open(u"C:\\Windows", GENERIC_READ), info), ERROR_SUCCESS);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
}

TEST_F(HostLinksTest, NamesFollowLinksMadeAndRemovedBehindTheMachinesBack) {
  Build();
  ASSERT_EQ(files_->CreateHardLink(u"C:\\Windows\\System32\\lib.dll", u"C:\\Windows\\winsxs\\x86_a\\lib.dll"),
            ERROR_SUCCESS);
  EXPECT_EQ(Names(u"C:\\Windows\\System32\\lib.dll").size(), 2u);
  fs::create_hard_link(b_.HostPath(u"C:\\Windows\\System32\\lib.dll"), b_.HostPath(u"C:\\Full\\third.dll"));
  EXPECT_EQ(Names(u"C:\\Windows\\System32\\lib.dll"),
            (std::vector<std::u16string>{u"\\Full\\third.dll", u"\\Windows\\System32\\lib.dll",
                                         u"\\Windows\\winsxs\\x86_a\\lib.dll"}));
  fs::remove(b_.HostPath(u"C:\\Windows\\System32\\lib.dll"));
  EXPECT_EQ(Names(u"C:\\Full\\third.dll"),
            (std::vector<std::u16string>{u"\\Full\\third.dll", u"\\Windows\\winsxs\\x86_a\\lib.dll"}));
  // A name outside the volume's folder is no name of the volume.
  fs::create_hard_link(b_.HostPath(u"C:\\Full\\third.dll"), b_.Dir() / "outside.dll");
  EXPECT_EQ(Names(u"C:\\Full\\third.dll").size(), 2u);
}

TEST_F(HostLinksTest, CreateHardLinkRefusesWhatWindowsRefuses) {
  b_.File(u"D:\\other.txt", "o");
  Build();
  const char16_t* existing = u"C:\\Windows\\winsxs\\x86_a\\lib.dll";
  struct Case {
    const char16_t* name;
    const char16_t* from;
    uint32_t error;
  } cases[] = {
      {u"C:\\Full\\f.txt", existing, ERROR_ALREADY_EXISTS},
      {u"D:\\lib.dll", existing, ERROR_NOT_SAME_DEVICE},
      {u"C:\\NoSuchFolder\\lib.dll", existing, ERROR_PATH_NOT_FOUND},
      {u"C:\\x.dll", u"C:\\missing.dll", ERROR_FILE_NOT_FOUND},
      {u"C:\\x.dll", u"C:\\Empty", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) EXPECT_EQ(files_->CreateHardLink(c.name, c.from), c.error) << Utf16ToUtf8(c.name);
}

TEST_F(HostLinksTest, ReparseDataGoesInAndOutThroughTheDeviceControl) {
  b_.Reparse(u"C:\\Full", IO_REPARSE_TAG_SYMLINK, "old");
  Build();
  const std::string data("\x00\x00\x10\x00\x12\x00\x10\x00" "linktext-bytes", 22);
  const std::vector<uint8_t> in = Buffer(IO_REPARSE_TAG_MOUNT_POINT, data);
  uint32_t got = 0;
  const Handle folder = Open(u"C:\\Empty", GENERIC_READ | GENERIC_WRITE);
  std::vector<uint8_t> out(1024);
  EXPECT_EQ(files_->DeviceIoControl(folder, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(), 1024, got),
            ERROR_NOT_A_REPARSE_POINT);
  ASSERT_EQ(files_->DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, in.data(), static_cast<uint32_t>(in.size()),
                                    nullptr, 0, got),
            ERROR_SUCCESS);
  ASSERT_EQ(files_->DeviceIoControl(folder, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(), 1024, got), ERROR_SUCCESS);
  out.resize(got);
  EXPECT_EQ(out, in);
  EXPECT_EQ(ReadReparse(b_.HostPath(u"C:\\Empty"))->data, data);
  uint32_t attributes = 0;
  EXPECT_EQ(files_->GetFileAttributes(u"C:\\Empty", attributes), ERROR_SUCCESS);
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);

  // A short buffer gets the head and what fits.
  std::vector<uint8_t> small(12);
  EXPECT_EQ(files_->DeviceIoControl(folder, FSCTL_GET_REPARSE_POINT, nullptr, 0, small.data(), 12, got), ERROR_MORE_DATA);
  EXPECT_EQ(got, 12u);

  // What NTFS refuses.
  const Handle readOnly = Open(u"C:\\Windows", GENERIC_READ);
  EXPECT_EQ(files_->DeviceIoControl(readOnly, FSCTL_SET_REPARSE_POINT, in.data(), static_cast<uint32_t>(in.size()),
                                    nullptr, 0, got),
            ERROR_ACCESS_DENIED);
  const Handle full = Open(u"C:\\Windows\\System32", GENERIC_WRITE);
  b_.File(u"C:\\Windows\\System32\\f", "");
  EXPECT_EQ(files_->DeviceIoControl(full, FSCTL_SET_REPARSE_POINT, in.data(), static_cast<uint32_t>(in.size()),
                                    nullptr, 0, got),
            ERROR_DIR_NOT_EMPTY);
  const Handle link = Open(u"C:\\Full", GENERIC_WRITE);
  EXPECT_EQ(files_->DeviceIoControl(link, FSCTL_SET_REPARSE_POINT, in.data(), static_cast<uint32_t>(in.size()),
                                    nullptr, 0, got),
            ERROR_REPARSE_TAG_MISMATCH);
  std::vector<uint8_t> bad = in;
  bad[4] = 1;  // a length that does not match the buffer
  EXPECT_EQ(files_->DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, bad.data(), static_cast<uint32_t>(bad.size()),
                                    nullptr, 0, got),
            ERROR_INVALID_REPARSE_DATA);
}

TEST_F(HostLinksTest, AJunctionIsNeverFollowed) {
  b_.File(u"C:\\Real\\inside.txt", "real");
  b_.Folder(u"C:\\Junction");
  Build();
  const std::string data("\x00\x00\x10\x00\x12\x00\x10\x00" "\\??\\C:\\Real", 19);
  const std::vector<uint8_t> in = Buffer(IO_REPARSE_TAG_MOUNT_POINT, data);
  uint32_t got = 0;
  const Handle junction = Open(u"C:\\Junction", GENERIC_WRITE);
  ASSERT_EQ(files_->DeviceIoControl(junction, FSCTL_SET_REPARSE_POINT, in.data(), static_cast<uint32_t>(in.size()),
                                    nullptr, 0, got),
            ERROR_SUCCESS);
  machine_->Handles().Remove(junction);
  open_.pop_back();
  uint32_t attributes = 0;
  EXPECT_EQ(files_->GetFileAttributes(u"C:\\Junction\\inside.txt", attributes), ERROR_FILE_NOT_FOUND);
  // Removing the link leaves what it pointed at.
  EXPECT_EQ(files_->RemoveDirectory(u"C:\\Junction"), ERROR_SUCCESS);
  EXPECT_EQ(Slurp(b_.HostPath(u"C:\\Real\\inside.txt")), "real");
}

TEST_F(HostLinksTest, OverwritingAFileWithOtherNamesKeepsThemLinked) {
  b_.File(u"D:\\new.dll", "new contents");
  Build();
  ASSERT_EQ(files_->CreateHardLink(u"C:\\Windows\\System32\\lib.dll", u"C:\\Windows\\winsxs\\x86_a\\lib.dll"),
            ERROR_SUCCESS);
  uint64_t before = 0, after = 0;
  ASSERT_TRUE(files_->UsedBytes(u"C:\\", before));
  ASSERT_EQ(files_->CopyFileEx(u"D:\\new.dll", u"C:\\Windows\\System32\\lib.dll", nullptr, nullptr, nullptr, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(Slurp(b_.HostPath(u"C:\\Windows\\winsxs\\x86_a\\lib.dll")), "new contents");
  EXPECT_EQ(Names(u"C:\\Windows\\System32\\lib.dll").size(), 2u);
  ASSERT_TRUE(files_->UsedBytes(u"C:\\", after));
  EXPECT_EQ(after, before + 5);  // 7 bytes became 12, once for both names
}

TEST_F(HostLinksTest, MissingFunctionsAnswerNotImplemented) {
  b_.Description().missingFunctions = {"kernel32.dll!FindFirstFileNameW", "kernel32.dll!CreateHardLinkW",
                                       "kernel32.dll!GetFileInformationByHandle"};
  Build();
  Handle find = 0;
  std::u16string name;
  EXPECT_EQ(files_->FindFirstFileName(u"C:\\Full\\f.txt", find, name), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(files_->CreateHardLink(u"C:\\g.txt", u"C:\\Full\\f.txt"), ERROR_CALL_NOT_IMPLEMENTED);
  FileInformation info;
  EXPECT_EQ(files_->GetFileInformationByHandle(Open(u"C:\\Full\\f.txt", GENERIC_READ), info),
            ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace tw::os::host

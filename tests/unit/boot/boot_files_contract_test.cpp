// The built-in boot files written into a folder of the world the test runs
// in: the simulated machine on the host, the Wine prefix (or Windows) in the
// windows build, through the platform calls alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/boot_files.h"
#include "contract_env.h"
#include "platform/platform.h"

namespace tw::boot {
namespace {

std::string ReadWhole(const std::u16string& path) {
  os::Handle file = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING, 0, file) !=
      os::ERROR_SUCCESS)
    return "<cannot open>";
  std::string bytes;
  std::vector<char> chunk(65536);
  uint32_t got = 0;
  while (os::files().ReadFile(file, chunk.data(), static_cast<uint32_t>(chunk.size()), got) == os::ERROR_SUCCESS &&
         got != 0)
    bytes.append(chunk.data(), got);
  os::system().CloseHandle(file);
  return bytes;
}

TEST(BootFilesWorld, EachVersionsFilesArriveWholeAndPlain) {
  const struct {
    int version;
    const char16_t* name;
    size_t size;
    const char* says;
  } kCases[] = {{51, u"NTLDR", kNtldrSize, "not ntldr itself"},
                {51, u"NTDETECT.COM", kNtdetectSize, "ntdetect.com of Windows XP"},
                {61, u"bootmgr", kBootmgr60Size, "Make Bootable"},
                {100, u"bootmgr", kBootmgr62Size, "Make Bootable"}};
  for (const auto& c : kCases) {
    ResetBootFiles();
    BootFiles().targetRoot = test::ScratchFolder();
    BootFiles().targetWindowsVersion = c.version;
    ASSERT_EQ(WriteBuiltInBootFiles(), 0) << c.version;
    const std::string written = ReadWhole(BootFiles().targetRoot + u"\\" + c.name);
    ASSERT_EQ(written.size(), c.size) << c.version;
    // Our program's first instructions (cli; call next), its text, zeros to the end.
    EXPECT_EQ(written.substr(0, 4), std::string("\xFA\xE8\0\0", 4)) << c.version;
    EXPECT_NE(written.find(c.says), std::string::npos) << c.version;
    EXPECT_EQ(written.find_first_not_of('\0', 1536), std::string::npos) << c.version;
  }
  ResetBootFiles();
}

TEST(BootFilesWorld, AFileThatIsThereStaysAndAMissingFolderIsOne) {
  ResetBootFiles();
  BootFiles().targetRoot = test::ScratchFolder();
  BootFiles().targetWindowsVersion = 62;
  const std::u16string path = BootFiles().targetRoot + u"\\bootmgr";
  os::Handle file = 0;
  ASSERT_EQ(os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_NEW, 0, file), os::ERROR_SUCCESS);
  uint32_t written = 0;
  os::files().WriteFile(file, "own", 3, written);
  os::system().CloseHandle(file);
  EXPECT_EQ(WriteBuiltInBootFiles(), 0);
  EXPECT_EQ(ReadWhole(path), "own");
  BootFiles().targetRoot += u"\\missing";
  EXPECT_EQ(WriteBuiltInBootFiles(), 1);
  ResetBootFiles();
}

}  // namespace
}  // namespace tw::boot

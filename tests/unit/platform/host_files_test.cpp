// The simulated machine's files: what only the host shows (extended
// attributes seen from Linux, capacity, devices on images, path forms and
// case-insensitive names over a case-sensitive file system).
#include "platform/host/host_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/file_xattrs.h"
#include "platform/host/machine_builder.h"
#include "platform/text.h"
#include "shell_command.h"

namespace tw::os::host {
namespace {

namespace fs = std::filesystem;

using ::tw::testing::Slurp;

// Runs Windows-style file calls of HostFiles against folders of a Linux host, and checks the
// outcome both through the same calls and directly on the host with stat, xattrs, std::filesystem
// and Slurp. A test first describes its machine in b_, then calls Build(), which makes the Machine
// and the HostFiles on top of it; files_ is null before that. Calls to b_.File after Build() still
// put files on the host, and several tests use this to change a volume under a running HostFiles.
// Handles collected in open_ are removed in TearDown, while the machine still exists.
class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.AddVolume('C', u"System");
    // 64 KiB, or 65536 bytes, is the capacity the disk-full tests count against. C is given no
    // capacity, so large sources can be laid there.
    b_.AddVolume('D', u"Target", 64 * 1024);
    b_.Folder(u"C:\\Windows\\System32");
    b_.File(u"C:\\Windows\\System32\\Config.Txt", "config");
  }
  // Call it once the volumes, shares and disks are described. The Machine comes first because
  // HostFiles is constructed on it.
  void Build() {
    machine_ = b_.Build();
    files_ = std::make_unique<HostFiles>(*machine_);
  }
  void TearDown() override {
    if (HasFailure()) b_.Keep();
    // Removing handles needs machine_, so a test may add to open_ only after Build().
    for (Handle h : open_) machine_->Handles().Remove(h);
  }
  // The default share of 0 lets nobody else open the file while the handle lives. A failure is
  // only recorded, since gtest's ASSERT macros cannot be used in a function that returns a value;
  // the test then goes on with whatever handle came back.
  Handle Open(const std::u16string& path, uint32_t access, uint32_t disposition, uint32_t share = 0) {
    Handle h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(files_->CreateFile(path.c_str(), access, share, disposition, 0, h), ERROR_SUCCESS)
        << Utf16ToUtf8(path);
    open_.push_back(h);
    return h;
  }
  // Folds result and error into one number so that a single EXPECT_EQ covers both. Error 2 (file
  // not found), for example, becomes 0xE0000002, which no attribute set expected in these tests
  // equals.
  uint32_t Attributes(const char16_t* path) {
    uint32_t a = 0;
    const uint32_t e = files_->GetFileAttributes(path, a);
    return e == ERROR_SUCCESS ? a : 0xE0000000u | e;
  }
  // A volume that cannot be measured fails the test here and then yields 0, so read a stray 0
  // together with the failure above it.
  uint64_t Used(const char16_t* path) {
    uint64_t used = 0;
    EXPECT_TRUE(files_->UsedBytes(path, used));
    return used;
  }

  // Members are destroyed in reverse order: files_ goes before the machine_ it was built on, and
  // b_ goes last. Keep this order when adding members.
  MachineBuilder b_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<HostFiles> files_;
  std::vector<Handle> open_;
};

TEST_F(HostFilesTest, EveryPathFormReachesTheSameFile) {
  b_.AddShare(u"Server", u"Share");
  // The share is pointed at the host folder of C:\Windows, so \\server\share\System32 and
  // C:\Windows\System32 are one folder and the UNC forms below can expect the same file.
  b_.Description().shares.back().root = b_.HostPath(u"C:\\Windows");
  Build();
  ASSERT_EQ(files_->SetCurrentDirectory(u"C:\\Windows"), ERROR_SUCCESS);
  const char16_t* forms[] = {
      u"C:\\Windows\\System32\\Config.Txt",
      u"c:/windows/system32/CONFIG.TXT",
      u"\\\\?\\C:\\Windows\\System32\\Config.Txt",
      u"C:\\Windows\\.\\Temp\\..\\System32\\\\Config.Txt",
      u"C:\\Windows\\System32\\Config.Txt. ",  // trailing dots and spaces dropped
      u"System32\\Config.Txt",                  // relative to the current directory
      u"C:System32\\Config.Txt",                // relative on the current drive
      u"\\Windows\\System32\\Config.Txt",       // the current drive's root
      u"\\\\server\\share\\System32\\Config.Txt",
      u"\\\\?\\UNC\\SERVER\\Share\\System32\\Config.Txt",
  };
  // The guid is joined directly to "Volume", so it has to bring its own braces, as in the all-zero
  // example further down.
  const std::u16string byGuid =
      u"\\\\?\\Volume" + Utf8ToUtf16(b_.Volume('C').guid) + u"\\Windows\\System32\\Config.Txt";
  // The builder works out the expected host path, so HostFiles is not compared with its own
  // answer.
  const fs::path expected = b_.HostPath(u"C:\\Windows\\System32\\Config.Txt");
  for (const char16_t* form : forms) {
    SCOPED_TRACE(Utf16ToUtf8(form));
    EXPECT_EQ(Attributes(form), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(files_->HostPath(form), expected);
  }
  EXPECT_EQ(files_->HostPath(byGuid.c_str()), expected);
  // Each kind of unknown root has its own error: a volume guid that does not exist is a missing
  // file, an unknown server a bad network path, and an unused drive letter a missing path.
  EXPECT_EQ(Attributes(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\x"),
            0xE0000000u | ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Attributes(u"\\\\other\\share\\x"), 0xE0000000u | ERROR_BAD_NETPATH);
  EXPECT_EQ(Attributes(u"Q:\\x"), 0xE0000000u | ERROR_PATH_NOT_FOUND);
  // A file used as if it were a folder makes the path, not the file, the missing part.
  EXPECT_EQ(Attributes(u"C:\\Windows\\System32\\Config.Txt\\x"), 0xE0000000u | ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Attributes(u"C:\\Windows\\a|b"), 0xE0000000u | ERROR_INVALID_NAME);
  // Nothing reaches above a volume's folder.
  EXPECT_EQ(Attributes(u"\\\\?\\C:\\..\\C\\Windows"), 0xE0000000u | ERROR_INVALID_NAME);
  EXPECT_EQ(Attributes(u"\\\\?\\UNC\\srv\\share\\..\\x"), 0xE0000000u | ERROR_INVALID_NAME);
  EXPECT_EQ(files_->HostPath(u"C:\\..\\..\\Windows"), b_.HostPath(u"C:\\Windows"));
  // Server and share together form the root, so both ".." are swallowed and x lands in the share's
  // folder, which is the host folder of C:\Windows. HostPath answers although x does not exist.
  EXPECT_EQ(files_->HostPath(u"\\\\server\\share\\..\\..\\x"), b_.HostPath(u"C:\\Windows\\x"));
}

// Feeds 20000 paths of 0 to 11 random pieces to the calls that parse paths. Most results are
// ignored, since surviving the call is the point; but a folder that was really created must lie
// below the root of some volume or share. Created folders stay, so later paths can run into them.
TEST_F(HostFilesTest, ArbitraryPathTextNeverEscapesTheVolumesOrCrashes) {
  b_.AddShare(u"srv", u"pub");
  Build();
  const std::u16string tokens[] = {u"\\", u"/", u"..", u".", u"C:", u"d:", u"\\\\?\\", u"\\\\.\\",
                                   u"UNC", u"srv", u"pub", u"a", u"*", u"?", u":", u" ", u"<",
                                   u"\u00e9", u"\U0001F600"};
  // A fixed seed gives the same sequence of paths on each run, so a failing path can be
  // reproduced.
  uint32_t seed = 12345;
  // The unsigned arithmetic wraps modulo 2^32, which is well defined and part of the generator.
  const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 20000; ++i) {
    std::u16string path;
    const size_t length = next() % 12;
    // The low bits of such a generator repeat after few steps, the lowest one simply alternating,
    // so the token is picked from bit 8 upwards.
    for (size_t j = 0; j < length; ++j) path += tokens[(next() >> 8) % std::size(tokens)];
    std::u16string full;
    files_->GetFullPathName(path.c_str(), full);
    uint32_t attributes = 0;
    files_->GetFileAttributes(path.c_str(), attributes);
    Handle find = INVALID_HANDLE_VALUE;
    FindData data;
    // Successful searches are closed at once, or thousands of search handles would pile up in the
    // machine.
    if (files_->FindFirstFile(path.c_str(), find, data) == ERROR_SUCCESS) files_->FindClose(find);
    if (files_->CreateDirectory(path.c_str()) == ERROR_SUCCESS) {
      const fs::path made = files_->HostPath(path.c_str()).lexically_normal();
      std::vector<fs::path> roots;
      for (const VolumeFacts& v : machine_->Description().volumes) roots.push_back(v.root);
      for (const ShareFacts& sh : machine_->Description().shares) roots.push_back(sh.root);
      const bool inside = std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
        const fs::path rel = made.lexically_relative(root.lexically_normal());
        // For a root /v/C, a folder /v/C/a gives "a", the root itself gives ".", and /v/D gives
        // "../D"; only the first counts as inside. The empty test has to come first because
        // begin() of an empty path must not be dereferenced.
        return !rel.empty() && rel != "." && *rel.begin() != "..";
      });
      EXPECT_TRUE(inside) << Utf16ToUtf8(path) << " -> " << made;
    }
  }
}

TEST_F(HostFilesTest, NamesMatchWithoutCaseButKeepTheCaseTheyWereCreatedWith) {
  Build();
  const Handle h = Open(u"c:\\WINDOWS\\system32\\NewFile.Log", GENERIC_WRITE, CREATE_NEW);
  (void)h;
  // Created in the existing folders, under the name as given.
  EXPECT_TRUE(fs::exists(b_.HostPath(u"C:\\Windows\\System32\\NewFile.Log")));
  // A folder clashes with an existing file even when the two names differ only in case, although
  // the host file system would hold both.
  EXPECT_EQ(files_->CreateDirectory(u"C:\\windows\\SYSTEM32\\newfile.log"), ERROR_ALREADY_EXISTS);
  // Source and target find the same host file here. The move must count as a rename and not as a
  // clash, even without MOVEFILE_REPLACE_EXISTING.
  ASSERT_EQ(files_->MoveFileEx(u"C:\\Windows\\System32\\config.txt", u"C:\\Windows\\System32\\CONFIG.TXT", 0),
            ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(b_.HostPath(u"C:\\Windows\\System32\\CONFIG.TXT")));
  // On a case-sensitive host this shows that the old spelling was renamed away and not left beside
  // the new one.
  EXPECT_FALSE(fs::exists(b_.HostPath(u"C:\\Windows\\System32\\Config.Txt")));
}

TEST_F(HostFilesTest, AttributesLiveInTheDosAttribXattrAsWineKeepsThem) {
  b_.Folder(u"C:\\Plain");
  Build();
  const fs::path file = b_.HostPath(u"C:\\Windows\\System32\\Config.Txt");
  // No xattr: a file is ARCHIVE, a folder only DIRECTORY.
  EXPECT_EQ(Attributes(u"C:\\Windows\\System32\\Config.Txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(Attributes(u"C:\\Plain"), FILE_ATTRIBUTE_DIRECTORY);

  ASSERT_EQ(files_->SetFileAttributes(u"C:\\Windows\\System32\\Config.Txt",
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            ERROR_SUCCESS);
  // Read-only 0x1, hidden 0x2 and system 0x4 add up to 0x7. ARCHIVE is gone because the call
  // replaces the settable attributes instead of adding to them.
  EXPECT_EQ(GetXattr(file, "user.DOSATTRIB"), std::optional<std::string>("0x7"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask 0222 covers the write bits of owner, group and others; all three have to be cleared.
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only shows as a missing write bit, as Wine reads it";
  // FILE_ATTRIBUTE_NORMAL means no other attribute is set, so read-only ends and the owner gets
  // the write bit back.
  ASSERT_EQ(files_->SetFileAttributes(u"C:\\Windows\\System32\\Config.Txt", FILE_ATTRIBUTE_NORMAL), ERROR_SUCCESS);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);

  // Written from Linux (as Wine or Samba would, Samba with trailing binary data).
  ASSERT_TRUE(SetXattr(file, "user.DOSATTRIB", std::string("0x22\0\x03\x01", 7)));
  // The value 0x22 is 0x20 (archive) plus 0x02 (hidden). The explicit length of 7 carries the NUL
  // and the two bytes after it into the xattr; without it the string would end after "0x22" and
  // the trailing data would go untested.
  EXPECT_EQ(Attributes(u"C:\\Windows\\System32\\Config.Txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);

  // The compressed bit is kept, but SetFileAttributes cannot change it.
  ASSERT_TRUE(WriteAttributes(file, FILE_ATTRIBUTE_COMPRESSED));
  ASSERT_EQ(files_->SetFileAttributes(u"C:\\Windows\\System32\\Config.Txt", FILE_ATTRIBUTE_HIDDEN), ERROR_SUCCESS);
  EXPECT_EQ(Attributes(u"C:\\Windows\\System32\\Config.Txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_COMPRESSED);
}

TEST_F(HostFilesTest, FindReportsShortNamesReparseTagsAndStoredTimes) {
  b_.Folder(u"C:\\Program Files");
  b_.ShortName(u"C:\\Program Files", u"PROGRA~1");
  b_.Folder(u"C:\\Junction");
  b_.Reparse(u"C:\\Junction", IO_REPARSE_TAG_MOUNT_POINT, "target-bytes");
  // The times are creation, last access and last write, in units of 100 ns. Their last digits are
  // not zero, so a time rounded to microseconds or seconds on its way through the host would fail
  // below.
  b_.Times(u"C:\\Program Files", 120000000000000001ull, 121000000000000003ull, 122000000000000007ull);
  Build();

  Handle find = INVALID_HANDLE_VALUE;
  FindData data;
  ASSERT_EQ(files_->FindFirstFile(u"C:\\*", find, data), ERROR_SUCCESS);
  // FindFirstFile already delivers the first entry, so the list starts with it before FindNextFile
  // adds the rest.
  std::vector<FindData> all{data};
  while (files_->FindNextFile(find, data) == ERROR_SUCCESS) all.push_back(data);
  EXPECT_EQ(files_->FindClose(find), ERROR_SUCCESS);
  // The first close ends the handle's life, so a second one must be refused.
  EXPECT_EQ(files_->FindClose(find), ERROR_INVALID_HANDLE);
  // A volume root lists no "." and "..", and the order is by upper-cased name.
  ASSERT_EQ(all.size(), 3u);
  // Upper-cased, the order is JUNCTION, PROGRAM FILES, WINDOWS; the indexes below rely on it.
  EXPECT_EQ(all[0].cFileName, u"Junction");
  EXPECT_EQ(all[0].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // dwReserved0 carries the reparse tag for a reparse point; for the plain folder below it must be
  // 0.
  EXPECT_EQ(all[0].dwReserved0, IO_REPARSE_TAG_MOUNT_POINT);
  EXPECT_EQ(all[1].cFileName, u"Program Files");
  EXPECT_EQ(all[1].cAlternateFileName, u"PROGRA~1");
  EXPECT_EQ(all[1].ftCreationTime, 120000000000000001ull);
  EXPECT_EQ(all[1].ftLastAccessTime, 121000000000000003ull);
  EXPECT_EQ(all[1].ftLastWriteTime, 122000000000000007ull);
  EXPECT_EQ(all[1].dwReserved0, 0u);
  EXPECT_EQ(all[2].cFileName, u"Windows");
}

// "." and ".." of a folder's listing carry that folder's and its parent's
// own facts, the listing given with or without a trailing separator.
TEST_F(HostFilesTest, DotEntriesCarryTheFolderAndItsParent) {
  // Folder and parent get access times one unit apart, so swapping the two dot entries, or giving
  // both the same facts, is noticed.
  b_.Times(u"C:\\Windows", 0, 126000000000000001ull, 0);
  b_.Times(u"C:\\Windows\\System32", 0, 126000000000000002ull, 0);
  Build();
  // As on Windows, "*.*" matches the same entries as "*", including names without a dot.
  for (const char16_t* pattern : {u"C:\\Windows\\System32\\*", u"C:\\WINDOWS\\system32\\*.*"}) {
    SCOPED_TRACE(Utf16ToUtf8(pattern));
    Handle find = INVALID_HANDLE_VALUE;
    FindData dot, dotDot;
    ASSERT_EQ(files_->FindFirstFile(pattern, find, dot), ERROR_SUCCESS);
    ASSERT_EQ(files_->FindNextFile(find, dotDot), ERROR_SUCCESS);
    files_->FindClose(find);
    EXPECT_EQ(dot.cFileName, u".");
    EXPECT_EQ(dot.ftLastAccessTime, 126000000000000002ull);
    EXPECT_EQ(dotDot.cFileName, u"..");
    EXPECT_EQ(dotDot.ftLastAccessTime, 126000000000000001ull);
    EXPECT_EQ(dotDot.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  }
}

TEST_F(HostFilesTest, ReadingDoesNotDisturbTheStoredLastAccessTime) {
  b_.Times(u"C:\\Windows\\System32\\Config.Txt", 0, 125000000000000009ull, 0);
  b_.Times(u"C:\\Windows\\System32", 0, 125000000000000011ull, 0);
  Build();
  const Handle h = Open(u"C:\\Windows\\System32\\Config.Txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  char buf[16];
  uint32_t n = 0;
  ASSERT_EQ(files_->ReadFile(h, buf, sizeof buf, n), ERROR_SUCCESS);
  // A plain Linux read may move the host file's own access time, depending on how the file system
  // is mounted. The time reported at the end must still be the stored one.
  std::string fromLinux = Slurp(b_.HostPath(u"C:\\Windows\\System32\\Config.Txt"));
  Handle find = INVALID_HANDLE_VALUE;
  FindData data;
  ASSERT_EQ(files_->FindFirstFile(u"C:\\Windows\\System32\\*", find, data), ERROR_SUCCESS);
  files_->FindClose(find);
  // Without a wildcard the search returns the entry of System32 itself. This overwrites data, so
  // the check below sees the folder's time after its listing has been read.
  ASSERT_EQ(files_->FindFirstFile(u"C:\\Windows\\System32", find, data), ERROR_SUCCESS);
  files_->FindClose(find);
  EXPECT_EQ(data.ftLastAccessTime, 125000000000000011ull);
  FileTime access = 0;
  ASSERT_EQ(files_->GetFileTime(h, nullptr, &access, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(access, 125000000000000009ull);
}

TEST_F(HostFilesTest, LastWriteTimesBeforeTheHostFileSystemsRangeRoundTrip) {
  Build();
  // 1700-01-01, which ext4 cannot hold in an mtime.
  const FileTime old = 31556889600000001ull;
  const Handle h = Open(u"C:\\Windows\\System32\\Config.Txt", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  // Only the last-write time is passed; a null pointer leaves the matching time alone.
  ASSERT_EQ(files_->SetFileTime(h, nullptr, nullptr, &old), ERROR_SUCCESS);
  FileTime w = 0;
  ASSERT_EQ(files_->GetFileTime(h, nullptr, nullptr, &w), ERROR_SUCCESS);
  EXPECT_EQ(w, old);
  // Writing data gives the file a new last-write time again.
  uint32_t n = 0;
  ASSERT_EQ(files_->WriteFile(h, "new", 3, n), ERROR_SUCCESS);
  ASSERT_EQ(files_->GetFileTime(h, nullptr, nullptr, &w), ERROR_SUCCESS);
  // If the old time were still stored after the write, it would come back as about 3.2e16 here,
  // far below this bound.
  EXPECT_GT(w, 132223104000000000ull);  // after 2020
}

TEST_F(HostFilesTest, PathsPastMaxPathWorkWithAndWithoutThePrefix) {
  Build();
  std::u16string path = u"C:";
  for (int i = 0; i < 12; ++i) {
    // Each level adds a separator and 30 equal letters, "a" for the first folder up to "l" for the
    // twelfth. The final length is 2 + 12 * 31 = 374 characters.
    path += u"\\" + std::u16string(30, static_cast<char16_t>(u'a' + i));
    ASSERT_EQ(files_->CreateDirectory((u"\\\\?\\" + path).c_str()), ERROR_SUCCESS);
  }
  // Guards the test itself: the path has to be clearly longer than the 260 characters of MAX_PATH,
  // or the checks below would prove nothing.
  ASSERT_GT(path.size(), 300u);
  Open(path + u"\\deep.txt", GENERIC_WRITE, CREATE_NEW);
  EXPECT_EQ(Attributes((path + u"\\deep.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(Attributes((u"\\\\?\\" + path + u"\\DEEP.TXT").c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(HostFilesTest, AVolumeMountedOnAFolderServesThePathsBelowIt) {
  b_.Folder(u"C:\\Mnt\\Data");
  // The mount folder is given with a trailing backslash, while the lookups below go through it in
  // other case and with a file name added.
  b_.AddVolume('E', u"Data").mountFolders.push_back(u"C:\\Mnt\\Data\\");
  b_.File(u"E:\\inside.txt", "on E");
  Build();
  // The path starts on C, but below the mount folder it has to resolve into E's host folder.
  EXPECT_EQ(files_->HostPath(u"C:\\mnt\\data\\inside.txt"), b_.HostPath(u"E:\\inside.txt"));
  // A move between the two goes between volumes.
  EXPECT_EQ(files_->MoveFileEx(u"C:\\Mnt\\Data\\inside.txt", u"C:\\moved.txt", 0), ERROR_NOT_SAME_DEVICE);
  // MOVEFILE_COPY_ALLOWED lets a move between volumes be done as a copy followed by deleting the
  // source, so both halves are checked.
  ASSERT_EQ(files_->MoveFileEx(u"C:\\Mnt\\Data\\inside.txt", u"C:\\moved.txt", MOVEFILE_COPY_ALLOWED),
            ERROR_SUCCESS);
  EXPECT_EQ(Slurp(b_.HostPath(u"C:\\moved.txt")), "on E");
  EXPECT_FALSE(fs::exists(b_.HostPath(u"E:\\inside.txt")));
}

TEST_F(HostFilesTest, VolumeDeviceReadsAndWritesSectorsOfItsImageRegion) {
  DiskFacts& disk = b_.AddDisk(1 << 20);
  VolumeFacts& d = b_.Volume('D');
  // D becomes the region from byte 4096 up to, but not including, byte 12288 of a 1 MiB image.
  // Offsets on the device count from the start of that region, not of the disk.
  d.diskNumber = disk.number;
  d.startingOffset = 4096;
  d.length = 8192;
  Build();
  const std::u16string device = u"\\\\.\\Volume" + Utf8ToUtf16(d.guid);  // the same as \\.\D:
  const Handle h = Open(device, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
  std::string sector(512, 'S');
  uint32_t n = 0;
  // Both handles stay open together, so each has to share reading and writing; the first one holds
  // write access.
  const Handle byLetter = Open(u"\\\\.\\D:", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
  uint64_t letterSize = 0;
  ASSERT_EQ(files_->GetFileSizeEx(byLetter, letterSize), ERROR_SUCCESS);
  EXPECT_EQ(letterSize, 8192u);
  ASSERT_EQ(files_->SetFilePointerEx(h, 1024, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  ASSERT_EQ(files_->WriteFile(h, sector.data(), 512, n), ERROR_SUCCESS);
  EXPECT_EQ(n, 512u);
  // Offset 1024 on the volume is byte 4096 + 1024 = 5120 of the image. The handle is still open,
  // so the data must reach the image without waiting for a close.
  EXPECT_EQ(Slurp(machine_->Description().disks[0].image).substr(4096 + 1024, 512), sector);
  uint64_t size = 0;
  ASSERT_EQ(files_->GetFileSizeEx(h, size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8192u);

  char buf[512];
  ASSERT_EQ(files_->SetFilePointerEx(h, 1024, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  ASSERT_EQ(files_->ReadFile(h, buf, 512, n), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buf, 512), sector);
  // A device transfers whole sectors, so 100 bytes is refused where 512 was accepted.
  EXPECT_EQ(files_->ReadFile(h, buf, 100, n), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(files_->SetFilePointerEx(h, 8192, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  // Offset 8192 is the end of the volume, though the image itself goes on. The write must fail and
  // not spill into the disk space behind the volume.
  EXPECT_EQ(files_->WriteFile(h, sector.data(), 512, n), ERROR_SECTOR_NOT_FOUND);

  Handle none = INVALID_HANDLE_VALUE;
  // C exists as a volume but was given no disk region, so there is no device to open.
  EXPECT_EQ(files_->CreateFile(u"\\\\.\\C:", GENERIC_READ, 3, OPEN_EXISTING, 0, none), ERROR_FILE_NOT_FOUND);
  // The volume answers the disk geometry of its disk; unknown codes fail as on Windows.
  uint32_t returned = 1;
  EXPECT_EQ(files_->DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, buf, sizeof buf, returned),
            ERROR_SUCCESS);
  // DISK_GEOMETRY is 24 bytes: an 8-byte cylinder count and four 4-byte fields.
  EXPECT_EQ(returned, 24u);
  EXPECT_EQ(files_->DeviceIoControl(h, 0x12345678, nullptr, 0, buf, sizeof buf, returned), ERROR_INVALID_FUNCTION);
  // The failed call has to reset the count, which still held 24 from the call before.
  EXPECT_EQ(returned, 0u);
}

TEST_F(HostFilesTest, VolumeCapacityMakesACopyFailWith112AndLeavesNothing) {
  b_.File(u"C:\\big.bin", std::string(40 * 1024, 'b'));
  b_.File(u"D:\\old.bin", std::string(30 * 1024, 'o'));
  Build();
  const uint64_t usedBefore = Used(u"D:\\");
  EXPECT_EQ(usedBefore, 30u * 1024);
  uint64_t free = 0, total = 0;
  ASSERT_EQ(files_->GetDiskFreeSpaceEx(u"D:\\", &free, &total, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(total, 64u * 1024);
  // 64 KiB less the 30 KiB of old.bin leaves 34 KiB, too little for the 40 KiB file copied next.
  EXPECT_EQ(free, 34u * 1024);

  EXPECT_EQ(files_->CopyFileEx(u"C:\\big.bin", u"D:\\big.bin", nullptr, nullptr, nullptr, 0), ERROR_DISK_FULL);
  EXPECT_EQ(Attributes(u"D:\\big.bin"), 0xE0000000u | ERROR_FILE_NOT_FOUND);
  // Only old.bin may remain. Counting on the host also catches a partial or temporary file that
  // the attribute check would miss.
  EXPECT_EQ(std::distance(fs::directory_iterator(b_.HostPath(u"D:\\")), fs::directory_iterator()), 1);
  EXPECT_EQ(Used(u"D:\\"), usedBefore);

  // Replacing the old file frees its bytes for the copy.
  ASSERT_EQ(files_->CopyFileEx(u"C:\\big.bin", u"D:\\old.bin", nullptr, nullptr, nullptr, 0), ERROR_SUCCESS);
  // Replacing gives back 30 KiB, so the whole 64 KiB are free for the 40 KiB copy, and only the
  // new file is counted.
  EXPECT_EQ(Used(u"D:\\"), 40u * 1024);
  // A replacement that cannot fit fails and, as on Windows, takes the old file with it.
  b_.File(u"C:\\huge.bin", std::string(70 * 1024, 'h'));
  // At 70 KiB the source exceeds the whole volume, so not even freeing the old file helps.
  EXPECT_EQ(files_->CopyFileEx(u"C:\\huge.bin", u"D:\\old.bin", nullptr, nullptr, nullptr, 0), ERROR_DISK_FULL);
  EXPECT_FALSE(fs::exists(b_.HostPath(u"D:\\old.bin")));
  EXPECT_EQ(Used(u"D:\\"), 0u);
  // Copying once more shows that the failed attempt left no bytes counted as used.
  ASSERT_EQ(files_->CopyFileEx(u"C:\\big.bin", u"D:\\old.bin", nullptr, nullptr, nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(files_->DeleteFile(u"D:\\old.bin"), ERROR_SUCCESS);
  EXPECT_EQ(Used(u"D:\\"), 0u);
}

TEST_F(HostFilesTest, UsedBytesStayRightWhenTheFirstChangeFreesSpace) {
  b_.File(u"D:\\a.bin", std::string(10 * 1024, 'a'));
  b_.File(u"D:\\b.bin", std::string(20 * 1024, 'b'));
  Build();
  // The lambdas capture nothing and so convert to plain function pointers. With a.bin at 10 KiB
  // and b.bin at 20 KiB, deleting a leaves 20, moving a over b leaves 10, and emptying b leaves
  // the 10 of a.
  const struct {
    const char* what;
    uint32_t (*change)(HostFiles&, Machine&);
    uint64_t used;
  } cases[] = {
      {"delete", [](HostFiles& f, Machine&) { return f.DeleteFile(u"D:\\a.bin"); }, 20 * 1024},
      {"move over", [](HostFiles& f, Machine&) {
         return f.MoveFileEx(u"D:\\a.bin", u"D:\\b.bin", MOVEFILE_REPLACE_EXISTING);
       }, 10 * 1024},
      {"create always", [](HostFiles& f, Machine& m) {
         Handle h = INVALID_HANDLE_VALUE;
         const uint32_t e = f.CreateFile(u"D:\\b.bin", GENERIC_WRITE, 0, CREATE_ALWAYS, 0, h);
         m.Handles().Remove(h);
         return e;
       }, 10 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses up or changes these files, so both are laid down again for the next one.
    b_.File(u"D:\\a.bin", std::string(10 * 1024, 'a'));
    b_.File(u"D:\\b.bin", std::string(20 * 1024, 'b'));
    HostFiles fresh(*machine_);  // measures the volume only when it needs to
    // The change is the first call on a fresh HostFiles. If the volume were measured after the
    // delete and the freed bytes then subtracted, they would count twice: 20 - 10 = 10 KiB instead
    // of 20.
    ASSERT_EQ(c.change(fresh, *machine_), ERROR_SUCCESS);
    uint64_t used = 0;
    ASSERT_TRUE(fresh.UsedBytes(u"D:\\", used));
    EXPECT_EQ(used, c.used);
  }
}

TEST_F(HostFilesTest, WritesAndExtensionsPastCapacityFailWith112) {
  Build();
  const Handle h = Open(u"D:\\grow.bin", GENERIC_WRITE, CREATE_NEW);
  const std::string chunk(40 * 1024, 'g');
  uint32_t n = 0;
  ASSERT_EQ(files_->WriteFile(h, chunk.data(), static_cast<uint32_t>(chunk.size()), n), ERROR_SUCCESS);
  // The second chunk would end at 80 KiB, beyond the 64 KiB volume. It fails as a whole: n is 0,
  // and the part that would still fit is not reported as written.
  EXPECT_EQ(files_->WriteFile(h, chunk.data(), static_cast<uint32_t>(chunk.size()), n), ERROR_DISK_FULL);
  EXPECT_EQ(n, 0u);
  // Overwriting in place needs no new space.
  ASSERT_EQ(files_->SetFilePointerEx(h, 0, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  EXPECT_EQ(files_->WriteFile(h, chunk.data(), static_cast<uint32_t>(chunk.size()), n), ERROR_SUCCESS);
  // Moving the pointer past the capacity is allowed, because it takes no space; only SetEndOfFile
  // asks for the 65 KiB and fails.
  ASSERT_EQ(files_->SetFilePointerEx(h, 65 * 1024, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  EXPECT_EQ(files_->SetEndOfFile(h), ERROR_DISK_FULL);
  ASSERT_EQ(files_->SetFilePointerEx(h, 10, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  // Shrinking must return space to the count, which falls from 40 KiB to 10 bytes.
  ASSERT_EQ(files_->SetEndOfFile(h), ERROR_SUCCESS);
  EXPECT_EQ(Used(u"D:\\"), 10u);
  EXPECT_EQ(fs::file_size(b_.HostPath(u"D:\\grow.bin")), 10u);
}

struct ProgressLog {
  std::vector<std::pair<uint32_t, uint64_t>> calls;  // reason, bytes so far
  // The number of the call, counted from 1, that gets answer instead of PROGRESS_CONTINUE. The
  // default is the largest size_t, so an untouched log never stops a copy.
  size_t cancelAt = ~size_t{0};
  uint32_t answer = PROGRESS_CANCEL;
};

// Logs the call first and compares the count afterwards, so cancelAt = 3 stops the copy during the
// third call. The data pointer must be a ProgressLog.
uint32_t RecordProgress(uint64_t total, uint64_t done, uint64_t, uint64_t, uint32_t stream, uint32_t reason,
                        void* data) {
  auto* log = static_cast<ProgressLog*>(data);
  log->calls.emplace_back(reason, done);
  return log->calls.size() == log->cancelAt ? log->answer : PROGRESS_CONTINUE;
}

TEST_F(HostFilesTest, CopyReportsEachChunkAndACancelLeavesNoTarget) {
  // Two full chunks and a rest of 1000 bytes give three chunk reports after the initial stream
  // switch, four calls in all.
  const size_t size = HostFiles::kCopyChunk * 2 + 1000;
  b_.File(u"C:\\src.bin", std::string(size, 's'));
  b_.File(u"C:\\dst.bin", "old");
  Build();
  ProgressLog log;
  ASSERT_EQ(files_->CopyFileEx(u"C:\\src.bin", u"C:\\copy.bin", RecordProgress, &log, nullptr, 0), ERROR_SUCCESS);
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {
      {CALLBACK_STREAM_SWITCH, 0},
      {CALLBACK_CHUNK_FINISHED, HostFiles::kCopyChunk},
      {CALLBACK_CHUNK_FINISHED, 2 * HostFiles::kCopyChunk},
      {CALLBACK_CHUNK_FINISHED, size}};
  EXPECT_EQ(log.calls, expected);

  // Windows deletes the target of a cancelled copy, one that existed before too.
  for (uint32_t answer : {PROGRESS_CANCEL, PROGRESS_STOP}) {
    b_.File(u"C:\\dst.bin", "old");
    ProgressLog cancel;
    // The third call is the report of the second chunk, so the copy is stopped when data has
    // already been copied but the source is not finished.
    cancel.cancelAt = 3;
    cancel.answer = answer;
    EXPECT_EQ(files_->CopyFileEx(u"C:\\src.bin", u"C:\\dst.bin", RecordProgress, &cancel, nullptr, 0),
              ERROR_REQUEST_ABORTED);
    EXPECT_EQ(cancel.calls.size(), 3u);
    EXPECT_FALSE(fs::exists(b_.HostPath(u"C:\\dst.bin")));
  }
  // A non-zero stop flag set beforehand aborts the copy even without a progress routine.
  const int32_t stop = 1;
  EXPECT_EQ(files_->CopyFileEx(u"C:\\src.bin", u"C:\\new.bin", nullptr, nullptr, &stop, 0), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(Attributes(u"C:\\new.bin"), 0xE0000000u | ERROR_FILE_NOT_FOUND);
  // No temporaries left anywhere on the volume.
  for (const auto& e : fs::directory_iterator(b_.HostPath(u"C:\\")))
    EXPECT_EQ(e.path().filename().string().rfind(".tw-copy-", 0), std::string::npos) << e.path();
}

// Empties the source at the stream switch, the report that comes before any chunk, so the file
// shrinks after the copy has begun but before its first chunk is reported. The data pointer must
// be an fs::path to the host file.
uint32_t EmptySourceAtStart(uint64_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t reason, void* data) {
  if (reason == CALLBACK_STREAM_SWITCH) fs::resize_file(*static_cast<fs::path*>(data), 0);
  return PROGRESS_CONTINUE;
}

TEST_F(HostFilesTest, CopyEndsWhenTheSourceShrinksUnderIt) {
  // On the volume with a capacity, whose use the platform keeps count of.
  b_.File(u"D:\\src.bin", std::string(5000, 's'));
  Build();
  fs::path source = b_.HostPath(u"D:\\src.bin");
  // The source had 5000 bytes when the copy began. Finding no more data has to end the copy with
  // success; waiting for the missing bytes would never finish.
  ASSERT_EQ(files_->CopyFileEx(u"D:\\src.bin", u"D:\\dst.bin", EmptySourceAtStart, &source, nullptr, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(fs::file_size(b_.HostPath(u"D:\\dst.bin")), 0u);
  // The empty target holds nothing; the source's shrinking happened behind
  // the platform's back and is not counted.
  EXPECT_EQ(Used(u"D:\\"), 5000u);
}

TEST_F(HostFilesTest, CopyRefusesWhatWindowsRefuses) {
  b_.File(u"C:\\src.txt", "s");
  b_.File(u"C:\\hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
  b_.Folder(u"C:\\dir");
  Build();
  const struct {
    const char16_t* from;
    const char16_t* to;
    uint32_t error;
  } cases[] = {
      {u"C:\\src.txt", u"C:\\hidden.txt", ERROR_ACCESS_DENIED},  // hidden target, plain source
      {u"C:\\src.txt", u"C:\\dir", ERROR_ACCESS_DENIED},
      {u"C:\\dir", u"C:\\x.txt", ERROR_ACCESS_DENIED},
      {u"C:\\src.txt", u"C:\\SRC.TXT", ERROR_SHARING_VIOLATION},  // onto itself
      {u"C:\\src.txt", u"C:\\", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.from) + " -> " + Utf16ToUtf8(c.to));
    EXPECT_EQ(files_->CopyFileEx(c.from, c.to, nullptr, nullptr, nullptr, 0), c.error);
  }
  // The writer lets others read, so the refusal comes from the copy's side: it does not accept a
  // source that somebody holds open for writing.
  const Handle writer = Open(u"C:\\src.txt", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ);
  (void)writer;
  EXPECT_EQ(files_->CopyFileEx(u"C:\\src.txt", u"C:\\copy.txt", nullptr, nullptr, nullptr, 0),
            ERROR_SHARING_VIOLATION);
}

TEST_F(HostFilesTest, HiddenOrSystemFilesResistCreateAlwaysWithoutThoseAttributes) {
  b_.File(u"C:\\sys.dat", "s", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
  Build();
  Handle h = INVALID_HANDLE_VALUE;
  EXPECT_EQ(files_->CreateFile(u"C:\\sys.dat", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, h),
            ERROR_ACCESS_DENIED);
  bool existed = false;
  // The same call succeeds once it names both attributes the file already has. The optional last
  // argument reports that an existing file was overwritten.
  ASSERT_EQ(files_->CreateFile(u"C:\\sys.dat", GENERIC_WRITE, 0, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN, h, &existed),
            ERROR_SUCCESS);
  open_.push_back(h);
  EXPECT_TRUE(existed);
  // CREATE_ALWAYS adds ARCHIVE to the attributes passed in, and the size check below shows the old
  // content is gone.
  EXPECT_EQ(Attributes(u"C:\\sys.dat"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(fs::file_size(b_.HostPath(u"C:\\sys.dat")), 0u);
}

TEST_F(HostFilesTest, HandlesOfOneKindAreRefusedByCallsOfAnother) {
  b_.File(u"C:\\a.txt", "a");
  Build();
  Handle find = INVALID_HANDLE_VALUE;
  FindData data;
  ASSERT_EQ(files_->FindFirstFile(u"C:\\*.txt", find, data), ERROR_SUCCESS);
  // The search is not closed in the test, so TearDown has to remove its handle.
  open_.push_back(find);
  uint32_t n = 0;
  char buf[4];
  EXPECT_EQ(files_->ReadFile(find, buf, 4, n), ERROR_INVALID_HANDLE);
  const Handle file = Open(u"C:\\a.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  EXPECT_EQ(files_->FindNextFile(file, data), ERROR_INVALID_HANDLE);
  // This is the right kind of handle, but opened for reading only, so the error is access denied
  // and not invalid handle. SetFileTime below is refused as well, even with no time to set.
  EXPECT_EQ(files_->WriteFile(file, "x", 1, n), ERROR_ACCESS_DENIED);
  EXPECT_EQ(files_->FlushFileBuffers(file), ERROR_ACCESS_DENIED);
  EXPECT_EQ(files_->SetFileTime(file, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(files_->ReadFile(0x12345, buf, 4, n), ERROR_INVALID_HANDLE);
}

TEST_F(HostFilesTest, AReadOnlyFolderStillTakesNewEntries) {
  b_.Folder(u"C:\\Public", FILE_ATTRIBUTE_READONLY);
  Build();
  EXPECT_EQ(Attributes(u"C:\\Public"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  struct stat st {};
  ASSERT_EQ(::stat(b_.HostPath(u"C:\\Public").c_str(), &st), 0);
  // For a file, read-only takes the host's write bits away. A folder has to keep them, because
  // Linux needs write permission on a directory to add entries; the attribute alone carries the
  // read-only state.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "other users of the host folder may write it too";
  Open(u"C:\\Public\\new.txt", GENERIC_WRITE, CREATE_NEW);
  EXPECT_EQ(files_->CreateDirectory(u"C:\\Public\\Sub"), ERROR_SUCCESS);
}

TEST_F(HostFilesTest, FoldersInUseResistRemoval) {
  b_.Folder(u"C:\\work");
  b_.Folder(u"C:\\locked", FILE_ATTRIBUTE_READONLY);
  Build();
  ASSERT_EQ(files_->SetCurrentDirectory(u"C:\\Work"), ERROR_SUCCESS);
  // The current directory was set as "Work" and is removed as "work", so the in-use check has to
  // ignore case too.
  EXPECT_EQ(files_->RemoveDirectory(u"C:\\work"), ERROR_SHARING_VIOLATION);
  ASSERT_EQ(files_->SetCurrentDirectory(u"C:\\"), ERROR_SUCCESS);
  EXPECT_EQ(files_->RemoveDirectory(u"C:\\work"), ERROR_SUCCESS);
  // Nobody uses this folder; its read-only attribute alone prevents the removal.
  EXPECT_EQ(files_->RemoveDirectory(u"C:\\locked"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(files_->RemoveDirectory(u"C:\\"), ERROR_ACCESS_DENIED);
}

TEST_F(HostFilesTest, TempFileNamesUseThreePrefixCharactersAndHex) {
  Build();
  std::u16string name;
  // The prefix is cut to "TWY", and the non-zero number is used as given, in upper-case hex.
  ASSERT_EQ(files_->GetTempFileName(u"C:\\Windows", u"TWYNDOR", 0xBEEF, name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"C:\\Windows\\TWYBEEF.TMP");
  EXPECT_EQ(files_->GetTempFileName(u"C:\\Missing", u"tw", 0, name), ERROR_DIRECTORY);
}

TEST_F(HostFilesTest, CurrentDirectoryStartsAtTheWindowsVolumeRoot) {
  b_.Description().windowsFolder = u"D:\\WinNT";
  Build();
  std::u16string current;
  ASSERT_EQ(files_->GetCurrentDirectory(current), ERROR_SUCCESS);
  EXPECT_EQ(current, u"D:\\");
  std::u16string full;
  ASSERT_EQ(files_->GetFullPathName(u"\\\\?\\C:\\a\\..\\b", full), ERROR_SUCCESS);
  EXPECT_EQ(full, u"\\\\?\\C:\\a\\..\\b");  // prefixed paths pass as they are
  // Relative to D:\, the first ".." cancels x and the other two have nothing left to remove.
  ASSERT_EQ(files_->GetFullPathName(u"x\\..\\..\\..\\y", full), ERROR_SUCCESS);
  EXPECT_EQ(full, u"D:\\y");  // ".." stops at the root
}

}  // namespace
}  // namespace tw::os::host

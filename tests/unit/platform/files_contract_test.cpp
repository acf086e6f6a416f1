// What the program relies on from files and folders, checked against the
// simulated machine natively and against the real file system under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contract_env.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace tw::os {
namespace {

// Runs the calls behind files() on real paths and handles, and compares error codes, contents,
// attributes and times with fixed expectations. SetUp keeps a folder path in dir_, P builds paths
// below it, and Open notes each handle in open_, so that TearDown can close what a failed
// assertion left open. Close takes a handle off that list, so it is not closed a second time.
// Write and Read each open, transfer and close, so a test must not hold a conflicting handle to
// the same file while it calls them.
class FilesContract : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::ScratchFolder(); }
  void TearDown() override {
    for (Handle h : open_) system().CloseHandle(h);
  }

  std::u16string P(std::u16string_view name) const { return dir_ + u"\\" + std::u16string(name); }

  // Records a failed open as a test failure but does not stop the test, since ASSERT macros cannot
  // be used in a function that returns a value. An argument for flags replaces the default as a
  // whole; it is not added to it.
  Handle Open(const std::u16string& path, uint32_t access, uint32_t share, uint32_t disposition,
              uint32_t flags = FILE_ATTRIBUTE_NORMAL) {
    Handle h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(files().CreateFile(path.c_str(), access, share, disposition, flags, h), ERROR_SUCCESS)
        << Utf16ToUtf8(path);
    open_.push_back(h);
    return h;
  }
  void Close(Handle h) {
    // Off the list before the close, so even a close that fails is not tried again by TearDown.
    std::erase(open_, h);
    EXPECT_EQ(system().CloseHandle(h), ERROR_SUCCESS);
  }
  // Replaces any earlier content, and shares nothing while it is open. A failed ASSERT here
  // returns from this helper only; the calling test goes on, and the handle stays in open_ for
  // TearDown.
  void Write(const std::u16string& path, const std::string& content) {
    const Handle h = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    uint32_t n = 0;
    ASSERT_EQ(files().WriteFile(h, content.data(), static_cast<uint32_t>(content.size()), n), ERROR_SUCCESS);
    ASSERT_EQ(n, content.size());
    Close(h);
  }
  // Makes a single ReadFile call, so a file longer than 4096 bytes comes back cut. The final
  // resize drops the unused zero bytes: five bytes read give a string of length five.
  std::string Read(const std::u16string& path) {
    const Handle h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    std::string out(4096, '\0');
    uint32_t n = 0;
    EXPECT_EQ(files().ReadFile(h, out.data(), static_cast<uint32_t>(out.size()), n), ERROR_SUCCESS);
    out.resize(n);
    Close(h);
    return out;
  }
  uint32_t Attributes(const std::u16string& path) {
    uint32_t a = 0;
    EXPECT_EQ(files().GetFileAttributes(path.c_str(), a), ERROR_SUCCESS) << Utf16ToUtf8(path);
    return a;
  }
  // Gives an empty list for every failure of FindFirstFile, so "no match" and "no such folder"
  // look alike here; tests that care about the code call FindFirstFile themselves. Names come in
  // the order the system reports them, so callers sort before comparing several.
  std::vector<std::u16string> List(const std::u16string& pattern) {
    std::vector<std::u16string> names;
    Handle find = INVALID_HANDLE_VALUE;
    FindData data;
    if (files().FindFirstFile(pattern.c_str(), find, data) != ERROR_SUCCESS) return names;
    // FindFirstFile has already filled data with the first match, so it is stored before asking
    // for the next one.
    do names.push_back(data.cFileName);
    while (files().FindNextFile(find, data) == ERROR_SUCCESS);
    EXPECT_EQ(files().FindClose(find), ERROR_SUCCESS);
    return names;
  }

  std::u16string dir_;
  std::vector<Handle> open_;
};

TEST_F(FilesContract, WriteSeekReadAndTruncateRoundTrip) {
  const std::u16string f = P(u"data.bin");
  // Starts as true so that the check below proves CreateFile wrote to it.
  bool existed = true;
  Handle h = INVALID_HANDLE_VALUE;
  ASSERT_EQ(files().CreateFile(f.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, h,
                               &existed),
            ERROR_SUCCESS);
  open_.push_back(h);
  EXPECT_FALSE(existed);
  uint32_t n = 0;
  ASSERT_EQ(files().WriteFile(h, "hello world", 11, n), ERROR_SUCCESS);
  uint64_t pos = 0;
  // Eleven bytes were written, so five back from the end is offset 6, the "w" of "world".
  ASSERT_EQ(files().SetFilePointerEx(h, -5, &pos, FILE_END), ERROR_SUCCESS);
  EXPECT_EQ(pos, 6u);
  char buf[16] = {};
  ASSERT_EQ(files().ReadFile(h, buf, sizeof buf, n), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_EQ(files().ReadFile(h, buf, sizeof buf, n), ERROR_SUCCESS);  // end of file: success, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(files().SetFilePointerEx(h, -1, &pos, FILE_BEGIN), ERROR_NEGATIVE_SEEK);
  // SetEndOfFile cuts at the current position, so this seek must come first: offset 5 keeps
  // "hello" and drops the rest.
  ASSERT_EQ(files().SetFilePointerEx(h, 5, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  ASSERT_EQ(files().SetEndOfFile(h), ERROR_SUCCESS);
  uint64_t size = 0;
  ASSERT_EQ(files().GetFileSizeEx(h, size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  Close(h);
  EXPECT_EQ(Read(f), "hello");

  // The dispositions on an existing file.
  EXPECT_EQ(files().CreateFile(f.c_str(), GENERIC_READ, 0, CREATE_NEW, 0, h), ERROR_FILE_EXISTS);
  h = INVALID_HANDLE_VALUE;
  // existed is false from the first open, so true can only come from this call.
  ASSERT_EQ(files().CreateFile(f.c_str(), GENERIC_WRITE, 0, OPEN_ALWAYS, 0, h, &existed), ERROR_SUCCESS);
  open_.push_back(h);
  EXPECT_TRUE(existed);
  Close(h);
  // A missing last component and a missing folder on the way to it give different codes.
  EXPECT_EQ(files().CreateFile(P(u"none").c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(files().CreateFile(P(u"no\\none").c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, h),
            ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesContract, AttributesAreStoredAndReadOnlyProtectsTheFile) {
  if (test::RunningUnderWine()) {
    GTEST_SKIP() << "Wine: every regular file reads as FILE_ATTRIBUTE_ARCHIVE (it cannot be "
                    "cleared), and READONLY lives in the Unix write bits, which root passes by";
  }
  const std::u16string f = P(u"a.txt");
  Write(f, "x");
  // The file was created with FILE_ATTRIBUTE_NORMAL, yet reads back as ARCHIVE.
  EXPECT_EQ(Attributes(f), FILE_ATTRIBUTE_ARCHIVE);
  // The call sets the whole set of attributes and adds nothing to the old one: ARCHIVE is gone
  // afterwards.
  ASSERT_EQ(files().SetFileAttributes(f.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), ERROR_SUCCESS);
  EXPECT_EQ(Attributes(f), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  ASSERT_EQ(files().SetFileAttributes(f.c_str(), FILE_ATTRIBUTE_NORMAL), ERROR_SUCCESS);
  EXPECT_EQ(Attributes(f), FILE_ATTRIBUTE_NORMAL);

  ASSERT_EQ(files().SetFileAttributes(f.c_str(), FILE_ATTRIBUTE_READONLY), ERROR_SUCCESS);
  EXPECT_EQ(Attributes(f), FILE_ATTRIBUTE_READONLY);
  Handle h = INVALID_HANDLE_VALUE;
  EXPECT_EQ(files().CreateFile(f.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING, 0, h), ERROR_ACCESS_DENIED);
  EXPECT_EQ(files().DeleteFile(f.c_str()), ERROR_ACCESS_DENIED);
  // Read-only blocks deletion too, so it has to be cleared before the file can go.
  ASSERT_EQ(files().SetFileAttributes(f.c_str(), FILE_ATTRIBUTE_ARCHIVE), ERROR_SUCCESS);
  EXPECT_EQ(files().DeleteFile(f.c_str()), ERROR_SUCCESS);
  uint32_t a = 0;
  EXPECT_EQ(files().GetFileAttributes(f.c_str(), a), ERROR_FILE_NOT_FOUND);
  // A failed query also overwrites the output: it was 0, which could pass for a file without
  // attributes.
  EXPECT_EQ(a, INVALID_FILE_ATTRIBUTES);

  const std::u16string d = P(u"sub");
  ASSERT_EQ(files().CreateDirectory(d.c_str()), ERROR_SUCCESS);
  EXPECT_TRUE(Attributes(d) & FILE_ATTRIBUTE_DIRECTORY);
}

// A FileTime counts 100 ns steps from 1601, and 116444736000000000 is the start of 1970. The
// creation time lies 12345670001 steps, about 1234.6 seconds, before that. The last digits matter:
// a store rounding to microseconds would turn the access time's final 1 into 0.
TEST_F(FilesContract, TimesRoundTripTo100Nanoseconds) {
  const std::u16string f = P(u"t.txt");
  Write(f, "x");
  // Odd 100-ns counts in each field, one of them before 1970.
  const FileTime creation = 116444736000000000ull - 12345670001ull;  // 1969
  const FileTime access = 132000000000000001ull;
  const FileTime write = 133000000000000007ull;
  Handle h = Open(f, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_EQ(files().SetFileTime(h, &creation, &access, &write), ERROR_SUCCESS);
  Close(h);

  // The times are read through a new handle, so they must have outlived the one that set them. The
  // content is not read in between, as that may move the access time.
  h = Open(f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  FileTime c = 0, a = 0, w = 0;
  ASSERT_EQ(files().GetFileTime(h, &c, &a, &w), ERROR_SUCCESS);
  Close(h);
  EXPECT_EQ(a, access);
  EXPECT_EQ(w, write);

  Handle find = INVALID_HANDLE_VALUE;
  FindData data;
  // A path without wildcards finds the entry itself, which gives a second source for the same
  // times.
  ASSERT_EQ(files().FindFirstFile(f.c_str(), find, data), ERROR_SUCCESS);
  files().FindClose(find);
  EXPECT_EQ(data.ftLastAccessTime, access);
  EXPECT_EQ(data.ftLastWriteTime, write);

  // A folder's times too (opened with backup semantics).
  const std::u16string d = P(u"dir");
  ASSERT_EQ(files().CreateDirectory(d.c_str()), ERROR_SUCCESS);
  h = Open(d, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
           FILE_FLAG_BACKUP_SEMANTICS);
  // A null pointer leaves that time out of the call.
  ASSERT_EQ(files().SetFileTime(h, nullptr, &access, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(files().GetFileTime(h, nullptr, &a, nullptr), ERROR_SUCCESS);
  Close(h);
  EXPECT_EQ(a, access);

  // Creation times last, so that Wine runs everything before them.
  if (test::RunningUnderWine()) {
    GTEST_SKIP() << "Wine: a file's creation time is not kept; it reads as the last-write time";
  }
  EXPECT_EQ(c, creation);
  EXPECT_EQ(data.ftCreationTime, creation);
}

TEST_F(FilesContract, FindListsDotEntriesAndMatchesWildcardsWithoutCase) {
  Write(P(u"Alpha.TXT"), "1");
  Write(P(u"beta.txt"), "22");
  Write(P(u"gamma.dat"), "333");
  ASSERT_EQ(files().CreateDirectory(P(u"Sub").c_str()), ERROR_SUCCESS);

  std::vector<std::u16string> all = List(P(u"*"));
  // Sorting goes by code unit, so dots come first and capitals precede small letters: "Sub" lands
  // before "beta.txt".
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::u16string>{u".", u"..", u"Alpha.TXT", u"Sub", u"beta.txt", u"gamma.dat"}));
  std::vector<std::u16string> txt = List(P(u"*.txt"));
  std::sort(txt.begin(), txt.end());
  EXPECT_EQ(txt, (std::vector<std::u16string>{u"Alpha.TXT", u"beta.txt"}));
  EXPECT_EQ(List(P(u"?eta.*")), (std::vector<std::u16string>{u"beta.txt"}));

  Handle find = INVALID_HANDLE_VALUE;
  FindData data;
  // The search ignores case, but the name returned is the one the file was created with.
  ASSERT_EQ(files().FindFirstFile(P(u"GAMMA.DAT").c_str(), find, data), ERROR_SUCCESS);
  EXPECT_EQ(data.cFileName, u"gamma.dat");
  EXPECT_EQ(data.nFileSize, 3u);
  EXPECT_EQ(files().FindNextFile(find, data), ERROR_NO_MORE_FILES);
  files().FindClose(find);
  EXPECT_EQ(files().FindFirstFile(P(u"*.none").c_str(), find, data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(files().FindFirstFile(P(u"missing\\*").c_str(), find, data), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesContract, CopyCarriesAttributesAndLastWriteTime) {
  const std::u16string src = P(u"src.txt");
  const std::u16string dst = P(u"dst.txt");
  Write(src, "payload");
  const FileTime write = 130000000000000003ull;
  // Set after the content is in place, since writing moves the last-write time.
  Handle h = Open(src, GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_EQ(files().SetFileTime(h, nullptr, nullptr, &write), ERROR_SUCCESS);
  Close(h);
  ASSERT_EQ(files().SetFileAttributes(src.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), ERROR_SUCCESS);

  ASSERT_EQ(files().CopyFileEx(src.c_str(), dst.c_str(), nullptr, nullptr, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Read(dst), "payload");
  EXPECT_EQ(Attributes(dst), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  h = Open(dst, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  FileTime w = 0;
  ASSERT_EQ(files().GetFileTime(h, nullptr, nullptr, &w), ERROR_SUCCESS);
  Close(h);
  EXPECT_EQ(w, write);

  // The first copy left dst in place, so only the flag makes this call fail; with flags 0 an
  // existing target is replaced.
  EXPECT_EQ(files().CopyFileEx(src.c_str(), dst.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS),
            ERROR_FILE_EXISTS);
  EXPECT_EQ(files().CopyFileEx(P(u"none").c_str(), dst.c_str(), nullptr, nullptr, nullptr, 0),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(files().CopyFileEx(src.c_str(), P(u"no\\dst").c_str(), nullptr, nullptr, nullptr, 0),
            ERROR_PATH_NOT_FOUND);
  if (test::RunningUnderWine()) {
    GTEST_SKIP() << "Wine: READONLY lives in the Unix write bits, which root passes by";
  }
  // Flags 0 would allow replacing dst, but its read-only attribute still refuses the copy.
  ASSERT_EQ(files().SetFileAttributes(dst.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), ERROR_SUCCESS);
  EXPECT_EQ(files().CopyFileEx(src.c_str(), dst.c_str(), nullptr, nullptr, nullptr, 0), ERROR_ACCESS_DENIED);
}

TEST_F(FilesContract, FoldersReportTheirErrors) {
  const std::u16string d = P(u"folder");
  ASSERT_EQ(files().CreateDirectory(d.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(files().CreateDirectory(d.c_str()), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(files().CreateDirectory(P(u"x\\y").c_str()), ERROR_PATH_NOT_FOUND);
  Write(d + u"\\f.txt", "x");
  EXPECT_EQ(files().RemoveDirectory(d.c_str()), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(files().RemoveDirectory((d + u"\\f.txt").c_str()), ERROR_DIRECTORY);
  EXPECT_EQ(files().DeleteFile(d.c_str()), ERROR_ACCESS_DENIED);
  Handle h = INVALID_HANDLE_VALUE;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened as a file.
  EXPECT_EQ(files().CreateFile(d.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, h), ERROR_ACCESS_DENIED);
  ASSERT_EQ(files().DeleteFile((d + u"\\f.txt").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(files().RemoveDirectory(d.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(files().RemoveDirectory(d.c_str()), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesContract, MoveReplacesOnlyWhenAsked) {
  const std::u16string a = P(u"a.txt");
  const std::u16string b = P(u"b.txt");
  Write(a, "first");
  Write(b, "second");
  // The refused move must leave both files alone, as the next one still needs "first" in a.
  EXPECT_EQ(files().MoveFileEx(a.c_str(), b.c_str(), 0), ERROR_ALREADY_EXISTS);
  ASSERT_EQ(files().MoveFileEx(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING), ERROR_SUCCESS);
  EXPECT_EQ(Read(b), "first");
  uint32_t attributes = 0;
  EXPECT_EQ(files().GetFileAttributes(a.c_str(), attributes), ERROR_FILE_NOT_FOUND);
  // The target exists here as well, but the missing source decides the error.
  EXPECT_EQ(files().MoveFileEx(a.c_str(), b.c_str(), 0), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesContract, SharingModesAreEnforcedBetweenHandles) {
  const std::u16string f = P(u"shared.txt");
  Write(f, "x");
  const Handle reader = Open(f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Handle h = INVALID_HANDLE_VALUE;
  // Sharing is checked in both directions. This request tolerates the reader, but the reader
  // shares only reading, so write access is refused.
  EXPECT_EQ(files().CreateFile(f.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, h),
            ERROR_SHARING_VIOLATION);
  // Deleting needs FILE_SHARE_DELETE from each open handle, and the reader did not grant it.
  EXPECT_EQ(files().DeleteFile(f.c_str()), ERROR_SHARING_VIOLATION);
  const Handle second = Open(f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Close(second);
  Close(reader);
  EXPECT_EQ(files().DeleteFile(f.c_str()), ERROR_SUCCESS);
}

TEST_F(FilesContract, TempFileNamesAreCreatedWhenUniqueIsZero) {
  std::u16string name;
  // With number zero the call picks a free name and creates the file, which is why the second call
  // must return another name.
  ASSERT_EQ(files().GetTempFileName(dir_.c_str(), u"twx", 0, name), ERROR_SUCCESS);
  EXPECT_TRUE(name.starts_with(dir_ + u"\\twx")) << Utf16ToUtf8(name);
  EXPECT_TRUE(EqualsIgnoringAsciiCase(name.substr(name.size() - 4), u".tmp")) << Utf16ToUtf8(name);
  EXPECT_EQ(Attributes(name) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  std::u16string other;
  ASSERT_EQ(files().GetTempFileName(dir_.c_str(), u"twx", 0, other), ERROR_SUCCESS);
  EXPECT_NE(other, name);

  // A given number only forms the name.
  ASSERT_EQ(files().GetTempFileName(dir_.c_str(), u"abc", 0x1f, name), ERROR_SUCCESS);
  uint32_t a = 0;
  EXPECT_EQ(files().GetFileAttributes(name.c_str(), a), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesContract, FullPathNamesResolveDotsAndSlashes) {
  std::u16string full;
  // Resolved as text alone: neither x nor y exists. "x/.." cancels out, "." drops, and slashes
  // become backslashes.
  ASSERT_EQ(files().GetFullPathName((dir_ + u"/x/../y/./z.txt").c_str(), full), ERROR_SUCCESS);
  EXPECT_EQ(full, dir_ + u"\\y\\z.txt");
  ASSERT_EQ(files().SetCurrentDirectory(dir_.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(files().GetFullPathName(u"rel.txt", full), ERROR_SUCCESS);
  EXPECT_EQ(full, dir_ + u"\\rel.txt");
  // Written by relative path and read by full path, which shows that opening files follows the
  // current folder too.
  Write(u"rel.txt", "r");
  EXPECT_EQ(Read(dir_ + u"\\rel.txt"), "r");
  std::u16string current;
  ASSERT_EQ(files().GetCurrentDirectory(current), ERROR_SUCCESS);
  EXPECT_TRUE(EqualsIgnoringAsciiCase(current, dir_)) << Utf16ToUtf8(current);
  EXPECT_EQ(files().SetCurrentDirectory((dir_ + u"\\missing").c_str()), ERROR_FILE_NOT_FOUND);
  // The current folder belongs to the whole process and cannot be removed while in use, so the
  // test moves out of dir_. The first three characters are the drive root, in the form "C:\",
  // which requires dir_ to start with a drive letter.
  ASSERT_EQ(files().SetCurrentDirectory(dir_.substr(0, 3).c_str()), ERROR_SUCCESS);
}

}  // namespace
}  // namespace tw::os

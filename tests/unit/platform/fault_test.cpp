// The fault decorator over small in-memory stand-ins, so that what it injects
// and what it forwards can be told apart exactly.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/fault/fault.h"
#include "platform/text.h"

namespace tw::os {
namespace {

std::u16string Key(std::u16string_view path) {
  std::u16string key(path);
  if (key.starts_with(u"\\\\?\\")) key.erase(0, 4);
  for (char16_t& c : key) c = AsciiLower(c);
  return key;
}

// Files as a flat map of paths to contents; enough for the decorator.
class MemoryFiles final : public Files {
 public:
  struct Entry {
    std::string content;
    uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
  };
  // Indexed by Key(path), so code that touches the map directly has to normalise the path first.
  std::map<std::u16string, Entry> entries;
  int copies = 0;  // CopyFileEx calls that reached us

  // Replaces the whole entry, so an existing file loses its attributes as well as its content.
  void Put(std::u16string_view path, std::string content, uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE) {
    entries[Key(path)] = {std::move(content), attributes};
  }
  bool Has(std::u16string_view path) const { return entries.count(Key(path)) != 0; }
  // at() throws for a missing file, so a test that lost its file fails here instead of comparing
  // with an empty text.
  std::string Content(std::u16string_view path) const { return entries.at(Key(path)).content; }

  // Looks up the pattern as a plain path without expanding wildcards. It finds one entry at most,
  // which is why FindNextFile can report the end right away.
  uint32_t FindFirstFile(const char16_t* pattern, Handle& find, FindData& data) override {
    auto it = entries.find(Key(pattern));
    if (it == entries.end()) return ERROR_FILE_NOT_FOUND;
    data = {};
    data.nFileSize = it->second.content.size();
    data.dwFileAttributes = it->second.attributes;
    find = NewHandle(pattern);
    return ERROR_SUCCESS;
  }
  uint32_t FindNextFile(Handle, FindData&) override { return ERROR_NO_MORE_FILES; }
  uint32_t FindClose(Handle) override { return ERROR_SUCCESS; }
  uint32_t GetFileAttributes(const char16_t* path, uint32_t& attributes) override {
    auto it = entries.find(Key(path));
    if (it == entries.end()) return ERROR_FILE_NOT_FOUND;
    attributes = it->second.attributes;
    return ERROR_SUCCESS;
  }
  uint32_t SetFileAttributes(const char16_t* path, uint32_t attributes) override {
    auto it = entries.find(Key(path));
    if (it == entries.end()) return ERROR_FILE_NOT_FOUND;
    it->second.attributes = attributes;
    return ERROR_SUCCESS;
  }
  uint32_t CreateFile(const char16_t* path, uint32_t, uint32_t, uint32_t disposition, uint32_t,
                      Handle& file, bool* alreadyExisted) override {
    const bool exists = Has(path);
    // Filled in before the checks, so the caller learns it even when the open fails.
    if (alreadyExisted) *alreadyExisted = exists;
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
      return ERROR_FILE_NOT_FOUND;
    }
    // An existing file opened with OPEN_ALWAYS or OPEN_EXISTING keeps its content. CREATE_ALWAYS
    // and TRUNCATE_EXISTING empty it and, through Put, reset its attributes. The new handle starts
    // at position 0 in every case, so appending needs a seek.
    if (!exists || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) Put(path, "");
    file = NewHandle(path);
    return ERROR_SUCCESS;
  }
  uint32_t ReadFile(Handle, void*, uint32_t, uint32_t& bytesRead) override {
    bytesRead = 0;
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  uint32_t WriteFile(Handle file, const void* buffer, uint32_t bytesToWrite,
                     uint32_t& bytesWritten) override {
    // A handle leads to its key and the key to the entry. A number that was not handed out makes
    // at() throw.
    Open& open = opened.at(file);
    std::string& content = entries.at(open.key).content;
    // Grows the content first, so that replace overwrites bytes that exist and leaves the length
    // alone. With 3 bytes in the file and 2 written at position 3 the size becomes 5. A gap left
    // by an earlier seek is filled with zero bytes.
    if (content.size() < open.position + bytesToWrite) content.resize(open.position + bytesToWrite);
    content.replace(open.position, bytesToWrite, static_cast<const char*>(buffer), bytesToWrite);
    open.position += bytesToWrite;
    bytesWritten = bytesToWrite;
    return ERROR_SUCCESS;
  }
  uint32_t SetFilePointerEx(Handle file, int64_t distance, uint64_t* newPosition,
                            uint32_t moveMethod) override {
    Open& open = opened.at(file);
    // Moving past the end does not grow the file; a later WriteFile or SetEndOfFile does. FILE_END
    // counts from the current size, so distance 0 is the place to append.
    if (moveMethod == FILE_BEGIN) open.position = distance;
    if (moveMethod == FILE_CURRENT) open.position += distance;
    if (moveMethod == FILE_END) open.position = entries.at(open.key).content.size() + distance;
    if (newPosition) *newPosition = open.position;
    return ERROR_SUCCESS;
  }
  uint32_t SetEndOfFile(Handle file) override {
    Open& open = opened.at(file);
    // Cuts or extends to the handle's position: at position 10 an empty file gets 10 zero bytes,
    // at position 0 it is emptied.
    entries.at(open.key).content.resize(open.position);
    return ERROR_SUCCESS;
  }
  uint32_t FlushFileBuffers(Handle) override { return ERROR_SUCCESS; }
  uint32_t GetFileSizeEx(Handle file, uint64_t& size) override {
    size = entries.at(opened.at(file).key).content.size();
    return ERROR_SUCCESS;
  }
  uint32_t GetFileTime(Handle, FileTime*, FileTime*, FileTime*) override { return ERROR_SUCCESS; }
  uint32_t SetFileTime(Handle, const FileTime*, const FileTime*, const FileTime*) override {
    return ERROR_SUCCESS;
  }
  uint32_t DeviceIoControl(Handle, uint32_t, const void*, uint32_t, void*, uint32_t,
                           uint32_t& bytesReturned) override {
    bytesReturned = 0;
    return ERROR_INVALID_FUNCTION;
  }
  uint32_t CopyFileEx(const char16_t* existingFile, const char16_t* newFile, CopyProgressRoutine,
                      void*, const int32_t*, uint32_t copyFlags) override {
    // Counted before any check, so a copy that fails in here counts as well. A value of 0 thus
    // proves that the decorator did not forward the call.
    ++copies;
    auto it = entries.find(Key(existingFile));
    if (it == entries.end()) return ERROR_FILE_NOT_FOUND;
    if ((copyFlags & COPY_FILE_FAIL_IF_EXISTS) && Has(newFile)) return ERROR_FILE_EXISTS;
    // The attributes go along with the content, so the copy of a read-only file is read-only too.
    entries[Key(newFile)] = it->second;
    return ERROR_SUCCESS;
  }
  uint32_t DeleteFile(const char16_t* path) override {
    auto it = entries.find(Key(path));
    if (it == entries.end()) return ERROR_FILE_NOT_FOUND;
    // As on Windows, a read-only file cannot be deleted until the attribute is cleared.
    // CopyThatDoesNotFitLeavesNoTarget depends on this.
    if (it->second.attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    entries.erase(it);
    return ERROR_SUCCESS;
  }
  uint32_t MoveFileEx(const char16_t* existingFile, const char16_t* newFile,
                      uint32_t flags) override {
    auto it = entries.find(Key(existingFile));
    if (it == entries.end()) return ERROR_FILE_NOT_FOUND;
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && Has(newFile)) return ERROR_ALREADY_EXISTS;
    // Copied out first because erase invalidates the iterator. Erasing before the insert also lets
    // a file moved onto its own name survive.
    Entry moved = it->second;
    entries.erase(it);
    entries[Key(newFile)] = moved;
    return ERROR_SUCCESS;
  }
  // Folders are not kept: creating or removing one succeeds without effect, and files need no
  // parent.
  uint32_t CreateDirectory(const char16_t*) override { return ERROR_SUCCESS; }
  uint32_t RemoveDirectory(const char16_t*) override { return ERROR_SUCCESS; }
  uint32_t GetFullPathName(const char16_t* path, std::u16string& fullPath) override {
    // The prefix is put before whatever comes in, so data\y becomes C:\work\data\y.
    // FolderBudgetCoversOnlyThatFolder relies on that.
    fullPath = u"C:\\work\\" + std::u16string(path);
    return ERROR_SUCCESS;
  }
  uint32_t GetCurrentDirectory(std::u16string& path) override {
    path = u"C:\\work";
    return ERROR_SUCCESS;
  }
  uint32_t SetCurrentDirectory(const char16_t*) override { return ERROR_SUCCESS; }
  uint32_t GetTempFileName(const char16_t*, const char16_t*, uint32_t, std::u16string&) override {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  uint32_t GetDiskFreeSpaceEx(const char16_t*, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                              uint64_t* totalFreeBytes) override {
    // Fixed figures of 1 GiB free and 2 GiB in total, whatever was written. A free space of 0 seen
    // by a test therefore comes from the decorator. The total is shifted as unsigned because 2 GiB
    // does not fit a signed 32-bit int.
    if (freeBytesAvailable) *freeBytesAvailable = 1 << 30;
    if (totalBytes) *totalBytes = 2u << 30;
    if (totalFreeBytes) *totalFreeBytes = 1 << 30;
    return ERROR_SUCCESS;
  }

 private:
  // Each handle has a position of its own, even when two are open on one file. It keeps the key it
  // was opened under and does not follow a move.
  struct Open {
    std::u16string key;
    uint64_t position = 0;
  };
  Handle NewHandle(std::u16string_view path) {
    // Numbers go up from 0x41 and are not reused; closing does not forget them.
    opened[++next] = {Key(path), 0};
    return next;
  }
  std::map<Handle, Open> opened;
  Handle next = 0x40;
};

// Keys are numbers; the decorator's job is only to name them.
class CountingRegistry final : public Registry {
 public:
  // Opens succeed for whatever name is given and each yields a new number. A failure seen in a
  // test must therefore come from the decorator.
  uint32_t RegOpenKeyEx(HKey, const char16_t*, uint32_t, uint32_t, HKey& result) override {
    result = ++next;
    return ERROR_SUCCESS;
  }
  uint32_t RegCreateKeyEx(HKey, const char16_t*, uint32_t, uint32_t, HKey& result,
                          uint32_t*) override {
    result = ++next;
    return ERROR_SUCCESS;
  }
  uint32_t RegCloseKey(HKey) override { return ERROR_SUCCESS; }
  // Reports success and leaves the caller's buffers as they were.
  uint32_t RegQueryValueEx(HKey, const char16_t*, uint32_t*, uint8_t*, uint32_t*) override {
    return ERROR_SUCCESS;
  }
  uint32_t RegSetValueEx(HKey, const char16_t*, uint32_t, const uint8_t*, uint32_t) override {
    return ERROR_SUCCESS;
  }
  uint32_t RegDeleteValue(HKey, const char16_t*) override { return ERROR_SUCCESS; }
  uint32_t RegDeleteKey(HKey, const char16_t*) override { return ERROR_SUCCESS; }
  uint32_t RegEnumKeyEx(HKey, uint32_t, std::u16string&) override { return ERROR_NO_MORE_ITEMS; }
  uint32_t RegEnumValue(HKey, uint32_t, std::u16string&, uint32_t*, uint8_t*, uint32_t*) override {
    return ERROR_NO_MORE_ITEMS;
  }
  uint32_t RegFlushKey(HKey) override { return ERROR_SUCCESS; }

 private:
  HKey next = 0x1000;
};

// Tests arrange and inspect files through inner and act through files, which is how injected and
// forwarded calls are told apart. The members are built in the order they are declared, so inner
// and plan exist before the decorator takes them.
class FaultTest : public ::testing::Test {
 protected:
  MemoryFiles inner;
  FaultPlan plan;
  FaultyFiles files{inner, plan};

  // Appends through the decorator, so both CreateFile and WriteFile can be made to fail; the first
  // error is returned. A failed write can leave an empty file behind, because the open has already
  // created it.
  uint32_t Write(std::u16string_view path, std::string_view data, uint32_t disposition = OPEN_ALWAYS) {
    Handle h = 0;
    // A string_view need not end in a null character, so the path is copied before c_str() is
    // used.
    const std::u16string p(path);
    if (uint32_t e = files.CreateFile(p.c_str(), GENERIC_WRITE, 0, disposition, 0, h)) return e;
    // Without the seek a second write to an existing file would start at position 0 and overwrite
    // it.
    files.SetFilePointerEx(h, 0, nullptr, FILE_END);
    uint32_t written = 0;
    return files.WriteFile(h, data.data(), static_cast<uint32_t>(data.size()), written);
  }
  uint32_t Copy(const char16_t* from, const char16_t* to) {
    return files.CopyFileEx(from, to, nullptr, nullptr, nullptr, 0);
  }
};

// The rule fails the first call whatever its paths. The inner copy is not reached, so the source
// is unchanged and no target appears, yet the plan's log holds both paths.
TEST_F(FaultTest, RuleFailsCopyWithDiskFullWithoutReachingInner) {
  inner.Put(u"C:\\a.txt", "alpha");
  plan.AddRule({"CopyFileEx", u"", 1, false, ERROR_DISK_FULL});

  EXPECT_EQ(Copy(u"C:\\a.txt", u"D:\\a.txt"), ERROR_DISK_FULL);
  EXPECT_EQ(inner.copies, 0);
  EXPECT_FALSE(inner.Has(u"D:\\a.txt"));
  EXPECT_EQ(inner.Content(u"C:\\a.txt"), "alpha");

  const std::vector<InjectedFailure> failures = plan.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].operation, "CopyFileEx");
  EXPECT_EQ(failures[0].path, u"C:\\a.txt");
  EXPECT_EQ(failures[0].secondPath, u"D:\\a.txt");
  EXPECT_EQ(failures[0].error, ERROR_DISK_FULL);
  // Calls are counted from 1 and rules from 0. The error is printed as a number, 112 being
  // ERROR_DISK_FULL.
  EXPECT_EQ(plan.Describe(), "CopyFileEx \"C:\\a.txt\" -> \"D:\\a.txt\": error 112 (call 1, rule 0)\n");
}

// The rule is set for call 2 of 4. Failing once gives one injected error; failing from then on
// gives three, at calls 2, 3 and 4.
TEST_F(FaultTest, NthCallFailsOnceOrFromThenOn) {
  struct Case {
    bool fromThenOn;
    std::vector<uint32_t> results;
  };
  const Case cases[] = {
      {false, {0, ERROR_ACCESS_DENIED, 0, 0}},
      {true, {0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fromThenOn ? "from then on" : "once");
    // Clears the rule and the counters of the round before, or the second round would count 8
    // calls and still have the first rule in force.
    plan.Reset();
    inner.Put(u"C:\\f", "x");
    const int rule = plan.AddRule({"DeleteFile", u"", 2, c.fromThenOn, ERROR_ACCESS_DENIED});
    std::vector<uint32_t> results;
    for (int i = 0; i < 4; ++i) {
      // A delete that gets through removes the file, so it is put back. Otherwise the next call
      // would report a missing file by itself.
      inner.Put(u"C:\\f", "x");
      results.push_back(files.DeleteFile(u"C:\\f"));
    }
    EXPECT_EQ(results, c.results);
    // Calls that were failed on purpose are counted like the forwarded ones.
    EXPECT_EQ(plan.Calls("DeleteFile"), 4u);
    EXPECT_EQ(plan.InjectedBy(rule), c.fromThenOn ? 3u : 1u);
    EXPECT_EQ(plan.Injected(), plan.InjectedBy(rule));
  }
}

// The pattern must cover the whole text, so *.log rejects a.log.txt. A star also runs across
// backslashes and may stand for nothing, while a question mark takes exactly one character. For
// *a*b*c the letters must come in that order: in xxaxxcyyb no c follows the b.
TEST(FaultPatternTest, MatchesWildcardsIgnoringAsciiCase) {
  struct Case {
    std::u16string_view pattern, text;
    bool matches;
  };
  const Case cases[] = {
      {u"D:\\*", u"d:\\dir\\file.txt", true},
      {u"*.LOG", u"C:\\x\\a.log", true},
      {u"*.log", u"C:\\x\\a.log.txt", false},
      {u"C:\\?.txt", u"C:\\a.txt", true},
      {u"C:\\?.txt", u"C:\\ab.txt", false},
      {u"*a*b*c", u"xxaxxbyyc", true},
      {u"*a*b*c", u"xxaxxcyyb", false},
      {u"", u"", true},
      {u"*", u"", true},
      {u"a", u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPathPattern(c.pattern, c.text), c.matches)
        << Utf16ToUtf8(c.pattern) << " vs " << Utf16ToUtf8(c.text);
  }
}

TEST_F(FaultTest, PathPatternSelectsCallsAndHandlesByTheirPath) {
  plan.AddRule({"CreateFile", u"d:\\DATA\\*.log", 1, true, ERROR_SHARING_VIOLATION});
  plan.AddRule({"WriteFile", u"*\\locked.txt", 1, true, ERROR_LOCK_VIOLATION});

  EXPECT_EQ(Write(u"D:\\data\\a.log", "x"), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Write(u"\\\\?\\D:\\Data\\sub\\b.LOG", "x"), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Write(u"D:\\data\\a.txt", "x"), ERROR_SUCCESS);
  EXPECT_EQ(Write(u"C:\\data\\a.log", "x"), ERROR_SUCCESS);
  // The handle carries the path it was opened with.
  EXPECT_EQ(Write(u"C:\\locked.txt", "x"), ERROR_LOCK_VIOLATION);
  // CreateFile got through and left an empty file; the failed WriteFile added nothing.
  EXPECT_EQ(inner.Content(u"C:\\locked.txt"), "");
  EXPECT_FALSE(inner.Has(u"D:\\data\\a.log"));
}

// The loop every reliability test runs: fail call N of any kind for N = 1,
// 2, ... until the operation gets through, and check the data at every N.
// The operation here writes a new version beside the old one and moves it
// over; at no N may the file be lost or hold a half-written version.
uint32_t SaveReplacing(Files& files, const char16_t* path, const char16_t* temp,
                       std::string_view content) {
  Handle h = 0;
  // Nothing has been created when this fails, so there is no temporary file to remove.
  if (uint32_t e = files.CreateFile(temp, GENERIC_WRITE, 0, CREATE_ALWAYS, 0, h)) return e;
  uint32_t written = 0;
  uint32_t e = files.WriteFile(h, content.data(), static_cast<uint32_t>(content.size()), written);
  // The old file is replaced only after the whole new content was written; until then it stays
  // untouched.
  if (e == ERROR_SUCCESS) e = files.MoveFileEx(temp, path, MOVEFILE_REPLACE_EXISTING);
  // The result of the clean-up is ignored on purpose of keeping the first error in e, which is
  // what the caller gets back.
  if (e != ERROR_SUCCESS) files.DeleteFile(temp);
  return e;
}

// Round 1 fails CreateFile, round 2 WriteFile and round 3 MoveFileEx. In round 4 the save needs
// three calls, the fourth does not come and the loop ends.
TEST_F(FaultTest, FailingEachCallInTurnNeverLosesTheFile) {
  uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    // Every round starts with the same file and fresh counters, so call n means the same place in
    // the sequence each time.
    plan.Reset();
    inner.entries.clear();
    inner.Put(u"C:\\settings.ini", "old");
    plan.AddRule({"*", u"", n, false, ERROR_WRITE_FAULT});

    const uint32_t e = SaveReplacing(files, u"C:\\settings.ini", u"C:\\settings.tmp", "new");

    // No injected failure means the operation finished in fewer than n calls, so each of its calls
    // has had its turn.
    if (plan.Injected() == 0) {
      EXPECT_EQ(e, ERROR_SUCCESS);
      EXPECT_EQ(inner.Content(u"C:\\settings.ini"), "new");
      break;
    }
    const std::string content = inner.Content(u"C:\\settings.ini");
    // Success must go with the new content and an error with the old. A missing file would already
    // have thrown in Content above.
    EXPECT_TRUE(e == ERROR_SUCCESS ? content == "new" : content == "old")
        << "error " << e << ", content " << content << "\n" << plan.Describe();
    ASSERT_LT(n, 20u) << "the loop never got through";
  }
  // CreateFile, WriteFile, MoveFileEx: the fourth run is the first clean one.
  EXPECT_EQ(n, 4u);
  // The counters cover the last round alone because of the Reset. A clean save creates one file
  // and deletes none.
  EXPECT_EQ(plan.Calls("CreateFile"), 1u);
  EXPECT_EQ(plan.Calls("DeleteFile"), 0u);
}

// Of 100 bytes the first write takes 60. Another 41 would make 101 and is refused as a whole; 40
// brings it to exactly 100, and then not a single byte more fits. Writes to C: are not charged.
TEST_F(FaultTest, VolumeFillsUpAfterItsBudget) {
  plan.FillUpAfter(u"D:", 100);

  EXPECT_EQ(Write(u"D:\\a", std::string(60, 'a')), ERROR_SUCCESS);
  EXPECT_EQ(Write(u"D:\\b", std::string(41, 'b')), ERROR_DISK_FULL);
  EXPECT_EQ(inner.Content(u"D:\\b"), "");  // nothing of a refused write lands
  EXPECT_EQ(Write(u"\\\\?\\d:\\b", std::string(40, 'b')), ERROR_SUCCESS);  // exactly full
  EXPECT_EQ(Write(u"D:\\c", "c"), ERROR_DISK_FULL);
  EXPECT_EQ(Write(u"C:\\c", std::string(500, 'c')), ERROR_SUCCESS);
  EXPECT_EQ(plan.BytesWritten(u"D:\\"), 100u);

  uint64_t available = 0, total = 0, totalFree = 0;
  EXPECT_EQ(files.GetDiskFreeSpaceEx(u"D:\\", &available, &total, &totalFree), ERROR_SUCCESS);
  // The inner files still report 1 GiB free, so the decorator has to replace both free figures.
  // The total passes through unchanged.
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(totalFree, 0u);
  EXPECT_EQ(total, 2u << 30);

  const std::vector<InjectedFailure> failures = plan.Failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].operation, "WriteFile");
  EXPECT_EQ(failures[0].path, u"D:\\b");
  // A failure caused by the budget belongs to no rule and is logged with -1.
  EXPECT_EQ(failures[0].rule, -1);
  EXPECT_NE(plan.Describe().find("volume full"), std::string::npos);
}

// The budget must stop at a whole folder name: D:\database begins with the same letters as D:\data
// but is not charged. Inside the folder 11 bytes exceed the 10 allowed, and the case of the name
// does not matter.
TEST_F(FaultTest, FolderBudgetCoversOnlyThatFolder) {
  plan.FillUpAfter(u"D:\\data", 10);

  EXPECT_EQ(Write(u"D:\\database\\x", std::string(50, 'x')), ERROR_SUCCESS);
  EXPECT_EQ(Write(u"D:\\other", std::string(50, 'x')), ERROR_SUCCESS);
  EXPECT_EQ(Write(u"D:\\DATA\\x", std::string(11, 'x')), ERROR_DISK_FULL);
  // A relative name is charged where it resolves to (C:\work\... here).
  EXPECT_EQ(Write(u"data\\y", std::string(11, 'x')), ERROR_SUCCESS);
}

TEST_F(FaultTest, CopyThatDoesNotFitLeavesNoTarget) {
  inner.Put(u"C:\\big", std::string(30, 'b'), FILE_ATTRIBUTE_READONLY);
  inner.Put(u"C:\\small", std::string(10, 's'));
  inner.Put(u"D:\\big", "previous");
  // The small file takes 10 of the 35 bytes. The big one would bring the sum to 40, so it does not
  // fit.
  plan.FillUpAfter(u"D:", 35);

  EXPECT_EQ(Copy(u"C:\\small", u"D:\\small"), ERROR_SUCCESS);
  EXPECT_EQ(Copy(u"C:\\big", u"\\\\?\\D:\\big"), ERROR_DISK_FULL);
  // The replaced target is gone, as after a real copy onto a full volume;
  // the read-only copy did not stop its removal.
  EXPECT_FALSE(inner.Has(u"D:\\big"));
  EXPECT_EQ(inner.Content(u"C:\\big"), std::string(30, 'b'));
  // The copy that failed is not charged, so the count stays at the 10 bytes of the small file.
  EXPECT_EQ(plan.BytesWritten(u"D:"), 10u);
  // What the inner copy refuses on its own keeps its code.
  EXPECT_EQ(Copy(u"C:\\missing", u"D:\\missing"), ERROR_FILE_NOT_FOUND);
}

// Extending a file with SetEndOfFile is charged like writing: 11 bytes are refused, 10 use up the
// budget. After the cut back to 0 the file is empty, yet one more byte is still refused.
TEST_F(FaultTest, GrowingAFileCountsAgainstTheBudget) {
  plan.FillUpAfter(u"D:", 10);
  Handle h = 0;
  ASSERT_EQ(files.CreateFile(u"D:\\grow", GENERIC_WRITE, 0, CREATE_ALWAYS, 0, h), ERROR_SUCCESS);

  // Moving the pointer costs nothing; the charge comes with SetEndOfFile.
  ASSERT_EQ(files.SetFilePointerEx(h, 11, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  EXPECT_EQ(files.SetEndOfFile(h), ERROR_DISK_FULL);
  EXPECT_EQ(inner.Content(u"D:\\grow").size(), 0u);
  ASSERT_EQ(files.SetFilePointerEx(h, 10, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  EXPECT_EQ(files.SetEndOfFile(h), ERROR_SUCCESS);
  // Shrinking gives nothing back: the budget counts bytes written.
  ASSERT_EQ(files.SetFilePointerEx(h, 0, nullptr, FILE_BEGIN), ERROR_SUCCESS);
  EXPECT_EQ(files.SetEndOfFile(h), ERROR_SUCCESS);
  uint32_t written = 0;
  EXPECT_EQ(files.WriteFile(h, "x", 1, written), ERROR_DISK_FULL);
  EXPECT_EQ(written, 0u);
}

// The decorator builds the full path from the root key, the names opened on the way and the value
// name. The first rule fits because the product key was reached through software, which was itself
// opened through the decorator.
TEST(FaultRegistryTest, RulesSeeKeyPathsThroughOpenedKeys) {
  CountingRegistry inner;
  FaultPlan plan;
  FaultyRegistry registry(inner, plan);
  plan.AddRule({"RegSetValueEx", u"HKLM\\SOFTWARE\\Halvoss\\Twyndor\\DefaultSettings", 1, true,
                ERROR_ACCESS_DENIED});
  plan.AddRule({"RegOpenKeyEx", u"hklm\\system\\*", 1, true, ERROR_FILE_NOT_FOUND});

  HKey software = 0, product = 0, system = 0;
  ASSERT_EQ(registry.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, software), 0u);
  uint32_t disposition = 0;
  ASSERT_EQ(registry.RegCreateKeyEx(software, u"Halvoss\\Twyndor", 0, KEY_ALL_ACCESS, product,
                                    &disposition),
            0u);
  const uint8_t data[] = {'x', 0};
  EXPECT_EQ(registry.RegSetValueEx(product, u"DefaultSettings", REG_SZ, data, 2),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(registry.RegSetValueEx(product, u"Other", REG_SZ, data, 2), ERROR_SUCCESS);
  EXPECT_EQ(registry.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM\\Select", 0, KEY_READ, system),
            ERROR_FILE_NOT_FOUND);
  // A failed open leaves the caller's key at 0, so no key the inner registry handed out can leak
  // through.
  EXPECT_EQ(system, 0u);
  // The same subkey under another root does not match, because the root's name is part of the
  // path.
  EXPECT_EQ(registry.RegOpenKeyEx(HKEY_CURRENT_USER, u"SYSTEM\\Select", 0, KEY_READ, system),
            ERROR_SUCCESS);
  EXPECT_EQ(plan.Calls("RegSetValueEx"), 2u);
  // One refused value and one refused open; the other calls went through.
  EXPECT_EQ(plan.Injected(), 2u);
}

}  // namespace
}  // namespace tw::os

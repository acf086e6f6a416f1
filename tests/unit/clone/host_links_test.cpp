// Links in the copy pass on the simulated machine, where reparse data and
// hard links are real: junctions re-created and never followed, the winsxs
// hard-link sets, and the copy-if-different operations of the boot files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "clone/links.h"
#include "core/windows_version.h"
#include "platform/fault/fault.h"
#include "host_copy_fixture.h"

namespace tw::clone::testing {
namespace {

namespace fs = std::filesystem;

// The data of a junction as NTFS keeps it: the substitute name "\\??\\" +
// target and the print name, both with their terminators.
std::string JunctionData(std::u16string_view target) {
  // The data is a head of 8 bytes, four 16-bit numbers, followed by both names. For E:\Real the
  // substitute name has 11 characters, 22 bytes plus a 2-byte terminator, and the print name 14
  // plus 2. The head then reads offset 0, length 22, offset 24, length 14, and the whole is 8 + 24
  // + 16 = 48 bytes.
  const std::u16string substitute = u"\\??\\" + std::u16string(target);
  const auto bytes = [](std::u16string_view s) {
    std::string b;
    for (const char16_t c : s) {
      b += static_cast<char>(c & 0xFF);
      b += static_cast<char>(c >> 8);
    }
    b += std::string(2, '\0');
    return b;
  };
  const std::string sub = bytes(substitute);
  const std::string print = bytes(target);
  std::string head(8, '\0');
  const auto put = [&](size_t at, size_t v) {
    head[at] = static_cast<char>(v & 0xFF);
    head[at + 1] = static_cast<char>(v >> 8);
  };
  put(0, 0);
  // Both lengths leave the terminator out, while the print name's offset counts the substitute
  // name's terminator, because the offsets run from the end of the head.
  put(2, sub.size() - 2);
  put(4, sub.size());
  put(6, print.size() - 2);
  return head + sub + print;
}

// Adds link helpers to the copy job fixture. Inode, Links and Reparse look at the host files
// behind the simulated volumes, so what they report does not pass through the calls under test.
// Files, hard links and reparse data may be laid out before Start; the platform wrappers need the
// started machine.
class LinksTest : public CopyJobTest {
 protected:
  // The optional functions are resolved after the machine is up, so a case that lists missing
  // functions has to do so before Start or its first Run.
  void Start() {
    CopyJobTest::Start();
    core::ResolveOptionalFunctions();
  }
  // Starts the machine only if the case has not done so. A second Run therefore works on the
  // volumes the first one left behind, which is how the cases check that a repeated pass has
  // nothing to do.
  int Run(const CopyJob& job) {
    if (!machine_) Start();
    return CopyJobTest::Run(job);
  }
  // lstat looks at the entry itself and not at what a link points to. A missing entry gives 0, so
  // two missing paths would compare equal; the cases that compare two names check content or a
  // link count as well.
  ino_t Inode(std::u16string_view path) const {
    struct stat st {};
    return ::lstat(builder_.HostPath(path).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  nlink_t Links(std::u16string_view path) const {
    struct stat st {};
    return ::lstat(builder_.HostPath(path).c_str(), &st) == 0 ? st.st_nlink : 0;
  }
  // create_hard_link makes no folders, hence the parent first. Both calls throw on failure, so a
  // case does not run on with a half-built set of names.
  void Link(std::u16string_view existing, std::u16string_view name) {
    fs::create_directories(builder_.HostPath(name).parent_path());
    fs::create_hard_link(builder_.HostPath(existing), builder_.HostPath(name));
  }
  std::string Reparse(std::u16string_view path) const {
    const auto r = os::host::ReadReparse(builder_.HostPath(path));
    return r ? std::to_string(r->tag) + ":" + r->data : "<none>";
  }
  // The junction E:\\Docs\\Link -> E:\\Real that most cases start from.
  void SourceJunction() {
    Put(u"E:\\Real\\inside.txt", "real data");
    builder_.Folder(u"E:\\Docs\\Link");
    builder_.Times(u"E:\\Docs\\Link", kT0 - 7, kT0 + 7, kT0 + 70);
    builder_.Reparse(u"E:\\Docs\\Link", os::IO_REPARSE_TAG_MOUNT_POINT, JunctionData(u"E:\\Real"));
  }
};

TEST_F(LinksTest, AJunctionArrivesAsTheSameJunctionWithItsTimes) {
  SourceJunction();
  builder_.Description().volumes.back().serial = 7;
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_EQ(Reparse(u"D:\\Docs\\Link"), Reparse(u"E:\\Docs\\Link"));
  // The bytes through the device control, as the program reads them.
  const std::vector<uint8_t> source = ReadReparseData(u"\\\\?\\E:\\Docs\\Link");
  // Two empty results would compare equal, so the source must have given some bytes first.
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(ReadReparseData(u"\\\\?\\D:\\Docs\\Link"), source);
  const os::FindData link = Entry(u"D:\\Docs\\Link");
  EXPECT_EQ(link.dwFileAttributes & (os::FILE_ATTRIBUTE_DIRECTORY | os::FILE_ATTRIBUTE_REPARSE_POINT),
            os::FILE_ATTRIBUTE_DIRECTORY | os::FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(link.dwReserved0, os::IO_REPARSE_TAG_MOUNT_POINT);
  EXPECT_EQ(link.ftCreationTime, kT0 - 7);
  EXPECT_EQ(link.ftLastWriteTime, kT0 + 70);
  // Not descended: nothing of E:\\Real appears below the link, and the link
  // has no line of its own.
  EXPECT_TRUE(fs::is_empty(builder_.HostPath(u"D:\\Docs\\Link")));
  EXPECT_EQ(Line("D:\\Docs\\Link"), "");
  EXPECT_EQ(Line("E:\\Docs\\Link"), "");
  EXPECT_EQ(Read(u"D:\\Real\\inside.txt"), "real data");
  ExpectSourceUnchanged();
}

TEST_F(LinksTest, ATargetFolderOrFileInTheLinksPlaceGoesFirst) {
  SourceJunction();
  // This also creates D:\Docs\Link as a plain folder that is not empty. NTFS refuses a mount point
  // on such a folder, so old.txt has to go before the junction can be set.
  builder_.File(u"D:\\Docs\\Link\\old.txt", "old");
  // A second junction whose target place holds a file.
  builder_.Folder(u"E:\\Docs\\Second");
  builder_.Reparse(u"E:\\Docs\\Second", os::IO_REPARSE_TAG_MOUNT_POINT, JunctionData(u"E:\\Real"));
  builder_.File(u"D:\\Docs\\Second", "a file");
  // Without the clean-up before copying (a target that ran full clears it),
  // the link itself makes room.
  CopyJob job = Incremental();
  job.incremental = false;
  ASSERT_EQ(Run(job), 0);
  EXPECT_EQ(Reparse(u"D:\\Docs\\Link"), Reparse(u"E:\\Docs\\Link"));
  EXPECT_TRUE(fs::is_empty(builder_.HostPath(u"D:\\Docs\\Link")));
  EXPECT_TRUE(Keyed("D:\\Docs\\Link\\old.txt", "del-u"));
  EXPECT_EQ(Reparse(u"D:\\Docs\\Second"), Reparse(u"E:\\Docs\\Second"));
  EXPECT_TRUE(Keyed("D:\\Docs\\Second", "del-u"));
  ExpectSourceUnchanged();
}

TEST_F(LinksTest, AJunctionWithTheSameTextIsLeftAloneAndAnotherTextReplaced) {
  SourceJunction();
  builder_.Folder(u"E:\\Docs\\Moved");
  builder_.Reparse(u"E:\\Docs\\Moved", os::IO_REPARSE_TAG_MOUNT_POINT, JunctionData(u"E:\\Real"));
  // Same text in another case, and a text that differs.
  builder_.Folder(u"D:\\Docs\\Link");
  builder_.Reparse(u"D:\\Docs\\Link", os::IO_REPARSE_TAG_MOUNT_POINT, JunctionData(u"e:\\REAL"));
  builder_.Folder(u"D:\\Docs\\Moved");
  builder_.Reparse(u"D:\\Docs\\Moved", os::IO_REPARSE_TAG_MOUNT_POINT, JunctionData(u"E:\\Elsewhere"));
  const std::string kept = Reparse(u"D:\\Docs\\Link");
  Start();
  const ino_t same = Inode(u"D:\\Docs\\Link");
  ASSERT_EQ(Run(Incremental()), 0);
  // The kept text alone would not rule out a link that was deleted and made again; the inode
  // speaks to that.
  EXPECT_EQ(Inode(u"D:\\Docs\\Link"), same);
  EXPECT_EQ(Reparse(u"D:\\Docs\\Link"), kept);
  EXPECT_EQ(Reparse(u"D:\\Docs\\Moved"), Reparse(u"E:\\Docs\\Moved"));
}

TEST_F(LinksTest, TheCleanUpNeverLooksThroughATargetJunction) {
  Put(u"E:\\Docs\\keep.txt", "k");
  Put(u"D:\\Docs\\keep.txt", "k");
  // The source has no Docs\Link, so the clean-up wants this junction gone. It points at the
  // source's own Docs folder: a clean-up that went through it would reach E:\Docs\keep.txt.
  builder_.Folder(u"D:\\Docs\\Link");
  builder_.Reparse(u"D:\\Docs\\Link", os::IO_REPARSE_TAG_MOUNT_POINT, JunctionData(u"E:\\Docs"));
  Start();
  os::FaultyPlatform watch(os::Active());
  os::ScopedPlatform use(watch.Platform());
  // A tripwire more than a fault: the rule matches any call on a path below the link, and its
  // count must still be 0 at the end.
  const int inside = watch.Plan().AddRule({"*", u"D:\\Docs\\Link\\*", 1, true, os::ERROR_ACCESS_DENIED});
  // A link that will not go must not be emptied instead.
  watch.Plan().AddRule({"RemoveDirectory", u"D:\\Docs\\Link", 1, true, os::ERROR_ACCESS_DENIED});
  BeginCopyJob(Incremental());
  CleanTree();
  std::u16string link = ApiForm(u"D:\\Docs\\Link");
  // With RemoveDirectory refused, DeleteTree reports 1 and stops there. Falling back to deleting
  // the contents would empty the source folder behind the link.
  EXPECT_EQ(DeleteTree(link, 4), 1);
  EndCopyJob();
  EXPECT_EQ(watch.Plan().InjectedBy(inside), 0u);
  // rfind from position 0 tests for a prefix: the string still starts with the mount point tag, so
  // the junction is in place.
  EXPECT_EQ(Reparse(u"D:\\Docs\\Link").rfind(std::to_string(os::IO_REPARSE_TAG_MOUNT_POINT), 0), 0u);
}

TEST_F(LinksTest, AJunctionLoopIsRecreatedAndNeverFollowed) {
  Put(u"E:\\A\\file.txt", "a");
  builder_.Folder(u"E:\\A\\Loop");
  // Loop points at its own parent, so a walk through it has no end; Up leads to the volume root
  // and from there back to A.
  builder_.Reparse(u"E:\\A\\Loop", os::IO_REPARSE_TAG_MOUNT_POINT, JunctionData(u"E:\\A"));
  builder_.Folder(u"E:\\A\\Up");
  builder_.Reparse(u"E:\\A\\Up", os::IO_REPARSE_TAG_SYMLINK, JunctionData(u"E:\\"));
  Start();
  // Any look inside either link would be seen here.
  os::FaultyPlatform watch(os::Active());
  os::ScopedPlatform use(watch.Platform());
  const int inside = watch.Plan().AddRule({"*", u"E:\\A\\Loop\\*", 1, true, os::ERROR_ACCESS_DENIED});
  const int up = watch.Plan().AddRule({"*", u"E:\\A\\Up\\*", 1, true, os::ERROR_ACCESS_DENIED});
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_EQ(watch.Plan().InjectedBy(inside), 0u);
  EXPECT_EQ(watch.Plan().InjectedBy(up), 0u);
  EXPECT_EQ(Reparse(u"D:\\A\\Loop"), Reparse(u"E:\\A\\Loop"));
  EXPECT_EQ(Reparse(u"D:\\A\\Up"), Reparse(u"E:\\A\\Up"));
  EXPECT_EQ(Count("\\Loop"), 0u);
  EXPECT_EQ(Statistics().srcFiles, 1u);
  EXPECT_EQ(Read(u"D:\\A\\file.txt"), "a");
}

TEST_F(LinksTest, AFolderWithAnotherTagIsNeitherCopiedNorListed) {
  Put(u"E:\\Dedup\\inner.txt", "stored elsewhere");
  // A tag that is neither a mount point nor a symlink. Setting it on a folder that holds a file
  // shows that the contents are passed over along with the folder.
  builder_.Reparse(u"E:\\Dedup", 0x80000013u, "dedup data");
  Put(u"E:\\plain.txt", "p");
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_FALSE(Exists(u"D:\\Dedup"));
  EXPECT_EQ(Count("Dedup"), 0u);
  EXPECT_EQ(debug_.find("Dedup"), std::string::npos);
  EXPECT_EQ(Statistics().srcFiles, 1u);
  EXPECT_EQ(Statistics().srcFolders, 1u);
}

TEST_F(LinksTest, WinsxsHardLinksArriveAsOneFileWithTheSourcesNames) {
  const std::u16string store = u"E:\\Windows\\winsxs\\x86_a\\lib.dll";
  Put(store, "new library");
  Link(store, u"E:\\Windows\\System32\\lib.dll");
  Link(store, u"E:\\Windows\\System32\\drivers\\lib2.dll");
  // Gives the source a zz folder. Without it the target's zz would be stale as a whole, and the
  // case would not show a single name being removed.
  Put(u"E:\\Windows\\zz\\keep.txt", "k");
  // The old target: four names, the fourth of which the source lacks.
  const std::u16string old = u"D:\\Windows\\winsxs\\x86_a\\lib.dll";
  // Old and new text are both 11 bytes long, so the size does not tell them apart. The sets of
  // names do: four on the target against three on the source.
  Put(old, "old library");
  Link(old, u"D:\\Windows\\System32\\lib.dll");
  Link(old, u"D:\\Windows\\System32\\drivers\\lib2.dll");
  Link(old, u"D:\\Windows\\zz\\stale.dll");
  ASSERT_EQ(Run(Incremental()), 0);

  EXPECT_EQ(Links(u"D:\\Windows\\winsxs\\x86_a\\lib.dll"), 3u);
  EXPECT_EQ(Inode(u"D:\\Windows\\System32\\lib.dll"), Inode(old));
  EXPECT_EQ(Inode(u"D:\\Windows\\System32\\drivers\\lib2.dll"), Inode(old));
  EXPECT_EQ(Read(old), "new library");
  EXPECT_FALSE(Exists(u"D:\\Windows\\zz\\stale.dll"));
  EXPECT_TRUE(Keyed("D:\\Windows\\zz\\stale.dll", "del-u"));
  EXPECT_EQ(Read(u"D:\\Windows\\zz\\keep.txt"), "k");
  ExpectSourceUnchanged();

  // The next run finds the same set of names: nothing to do.
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_TRUE(Keyed("E:\\Windows\\winsxs\\x86_a\\lib.dll", "skp-i"));
  EXPECT_EQ(Statistics().copiedFiles, 0u);
  EXPECT_EQ(Links(old), 3u);
}

// A file of System32 with `names` more names in as many component folders,
// copied into an empty target: the host calls of the folder job over it.
struct LinkSetCalls {
  uint64_t all = 0, deletes = 0, nameSearches = 0;
};

TEST_F(LinksTest, EachFurtherNameOfALinkedFileCostsTheSameFewCalls) {
  const std::vector<int> sizes = {4, 8, 16};
  for (const int names : sizes) {
    const std::u16string root = u"E:\\T" + os::Utf8ToUtf16(std::to_string(names));
    const std::u16string original = root + u"\\System32\\lib.dll";
    Put(original, "library " + std::to_string(names));
    for (int c = 0; c < names; ++c)
      Link(original, root + u"\\winsxs\\c" + os::Utf8ToUtf16(std::to_string(10 + c)) + u"\\lib.dll");
  }
  Start();
  std::map<int, LinkSetCalls> calls;
  for (const int names : sizes) {
    const std::u16string tree = u"T" + os::Utf8ToUtf16(std::to_string(names));
    CopyJob job = Incremental(false);
    job.sourceRoot = u"\\\\?\\E:\\" + tree;
    job.targetRoot = u"\\\\?\\D:\\" + tree;
    os::FaultyPlatform counting(os::Active());
    {
      os::ScopedPlatform use(counting.Platform());
      ASSERT_EQ(Run(job), 0);
    }
    calls[names] = {counting.Plan().Calls("*"), counting.Plan().Calls("DeleteFile"),
                    counting.Plan().Calls("FindFirstFileName")};
    const std::u16string target = u"D:\\" + tree + u"\\System32\\lib.dll";
    EXPECT_EQ(Links(target), static_cast<nlink_t>(names + 1)) << names;
    EXPECT_EQ(Inode(u"D:\\" + tree + u"\\winsxs\\c10\\lib.dll"), Inode(target)) << names;
    EXPECT_EQ(Read(target), "library " + std::to_string(names));
    // Every name is listed as made on the target, none as deleted.
    EXPECT_EQ(Count("cpy-n"), static_cast<size_t>(names + 1)) << log_;
  }
  // The names beyond the first cost what the first few did: the same
  // deletions (the System32 copy making way for a link once) and name
  // searches for every size, and calls growing linearly with the names.
  for (const int names : sizes) {
    EXPECT_EQ(calls[names].deletes, calls[4].deletes) << names;
    EXPECT_EQ(calls[names].nameSearches, calls[4].nameSearches) << names;
  }
  EXPECT_LE(calls[16].all - calls[8].all, 2 * (calls[8].all - calls[4].all));
}

TEST_F(LinksTest, AFurtherNameWhoseLinkFailsIsCopiedTheFullWayAndLosesNoName) {
  const std::u16string original = u"E:\\Windows\\System32\\lib.dll";
  Put(original, "library");
  for (const char16_t* c : {u"c10", u"c11", u"c12"}) Link(original, u"E:\\Windows\\winsxs\\" + std::u16string(c) + u"\\lib.dll");
  Start();
  os::FaultyPlatform faulty(os::Active());
  os::ScopedPlatform use(faulty.Platform());
  // The first try at c11 is c10's (its folder is not there yet); the second
  // is the link to c10's copy when the walk reaches c11.
  const int rule =
      faulty.Plan().AddRule({"CreateHardLink", u"D:\\Windows\\winsxs\\c11\\lib.dll", 2, false, os::ERROR_ACCESS_DENIED});
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_EQ(faulty.Plan().InjectedBy(rule), 1u);
  const std::u16string last = u"D:\\Windows\\winsxs\\c12\\lib.dll";
  EXPECT_EQ(Links(last), 4u);
  for (const char16_t* name : {u"D:\\Windows\\System32\\lib.dll", u"D:\\Windows\\winsxs\\c10\\lib.dll",
                               u"D:\\Windows\\winsxs\\c11\\lib.dll"})
    EXPECT_EQ(Inode(name), Inode(last)) << os::Utf16ToUtf8(name);
  EXPECT_EQ(Read(last), "library");
  EXPECT_EQ(Count("cpy-n"), 4u);
  EXPECT_EQ(Count("Copy Failed"), 0u);
  ExpectSourceUnchanged();
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_EQ(Statistics().copiedFiles, 0u);
}

TEST_F(LinksTest, AStaleNameTheSourceHasAsAFileOfItsOwnIsCopiedBackNotLost) {
  const std::u16string store = u"E:\\Windows\\winsxs\\x86_a\\lib.dll";
  Put(store, "component");
  // Same bytes, times and attributes, but a file of its own on the source.
  Put(u"E:\\Windows\\Other\\lib.dll", "component");
  const std::u16string old = u"D:\\Windows\\winsxs\\x86_a\\lib.dll";
  Put(old, "component");
  // Joins on the target what the source keeps apart: the store file has one name there and two
  // here.
  Link(old, u"D:\\Windows\\Other\\lib.dll");
  ASSERT_EQ(Run(Incremental()), 0);
  // Other is walked first and found intact; winsxs then splits the pair.
  EXPECT_TRUE(Keyed("E:\\Windows\\Other\\lib.dll", "skp-i"));
  EXPECT_TRUE(Keyed("E:\\Windows\\winsxs\\x86_a\\lib.dll", "owr-h"));
  EXPECT_EQ(Read(u"D:\\Windows\\Other\\lib.dll"), "component");
  EXPECT_NE(Inode(u"D:\\Windows\\Other\\lib.dll"), Inode(old));
  EXPECT_EQ(Entry(u"D:\\Windows\\Other\\lib.dll").ftLastWriteTime, kT0);
  // The outcome has to be stable: had the names stayed joined, the link counts would differ again
  // and bring on another copy.
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_EQ(Statistics().copiedFiles, 0u);
  ExpectSourceUnchanged();
}

TEST_F(LinksTest, ALinkCountDifferenceAloneOverwritesWithOwrH) {
  const std::u16string store = u"E:\\Windows\\winsxs\\x86_a\\lib.dll";
  Put(store, "same");
  Link(store, u"E:\\Windows\\System32\\lib.dll");
  // Two separate files with the source's bytes, so only the number of names differs: two on the
  // source, one on the target.
  Put(u"D:\\Windows\\System32\\lib.dll", "same");
  Put(u"D:\\Windows\\winsxs\\x86_a\\lib.dll", "same");
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_TRUE(Keyed("E:\\Windows\\winsxs\\x86_a\\lib.dll", "owr-h"));
  EXPECT_EQ(Links(u"D:\\Windows\\winsxs\\x86_a\\lib.dll"), 2u);
  EXPECT_EQ(Inode(u"D:\\Windows\\System32\\lib.dll"), Inode(u"D:\\Windows\\winsxs\\x86_a\\lib.dll"));
}

TEST_F(LinksTest, AFolderJobKeepsLinksInsideItsTreesOnly) {
  const std::u16string store = u"E:\\Jobs\\src\\winsxs\\a.dll";
  Put(store, "new");
  Link(store, u"E:\\Jobs\\src\\lib\\a.dll");
  Link(store, u"E:\\Outside\\a.dll");
  const std::u16string old = u"D:\\Jobs\\dst\\winsxs\\a.dll";
  // Four bytes against three on the source, so the file is due for a copy by its size alone.
  Put(old, "old!");
  Link(old, u"D:\\Elsewhere\\a.dll");
  CopyJob job = Incremental(false);
  job.sourceRoot = u"\\\\?\\E:\\Jobs\\src";
  job.targetRoot = u"\\\\?\\D:\\Jobs\\dst";
  ASSERT_EQ(Run(job), 0);
  EXPECT_EQ(Inode(u"D:\\Jobs\\dst\\lib\\a.dll"), Inode(old));
  EXPECT_FALSE(Exists(u"D:\\Outside"));
  // The name outside the target folder stays (it shares the data, as on NTFS).
  EXPECT_TRUE(Exists(u"D:\\Elsewhere\\a.dll"));
  // Elsewhere still shares the inode of the file that now reads "new". The copy thus wrote into
  // the existing file and did not put a fresh one in its place.
  EXPECT_EQ(Inode(u"D:\\Elsewhere\\a.dll"), Inode(old));
  EXPECT_EQ(Read(old), "new");
  EXPECT_EQ(refused_, 0u);
}

TEST_F(LinksTest, WithoutTheLinkCallsWinsxsFilesArePlainCopies) {
  const std::u16string store = u"E:\\Windows\\winsxs\\x86_a\\lib.dll";
  Put(store, "lib");
  Link(store, u"E:\\Windows\\System32\\lib.dll");
  builder_.Description().missingFunctions = {"kernel32.dll!FindFirstFileNameW", "kernel32.dll!CreateHardLinkW",
                                             "kernel32.dll!GetFileInformationByHandle"};
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_EQ(Read(u"D:\\Windows\\winsxs\\x86_a\\lib.dll"), "lib");
  EXPECT_EQ(Read(u"D:\\Windows\\System32\\lib.dll"), "lib");
  EXPECT_EQ(Links(u"D:\\Windows\\System32\\lib.dll"), 1u);
  // The file has two names, so 0 here stands for a count that could not be had, not for a real
  // one.
  EXPECT_EQ(LinkCount(u"\\\\?\\E:\\Windows\\System32\\lib.dll"), 0u);
}

TEST_F(LinksTest, LinksThatCannotBeWrittenLeaveThePassGoingWithPlainEntries) {
  SourceJunction();
  const std::u16string store = u"E:\\Windows\\winsxs\\x86_a\\lib.dll";
  Put(store, "lib");
  Link(store, u"E:\\Windows\\System32\\lib.dll");
  Start();
  // Wraps the platform that is active after Start. The wrapper is declared first and so outlives
  // the scope object that puts it in use.
  os::FaultyPlatform faulty(os::Active());
  os::ScopedPlatform use(faulty.Platform());
  // The folder itself can still be created; only setting its reparse data fails, so what remains
  // is a plain folder.
  faulty.Plan().AddRule({"DeviceIoControl", u"D:\\Docs\\Link", 1, true, os::ERROR_ACCESS_DENIED});
  faulty.Plan().AddRule({"CreateHardLink", u"D:\\*", 1, true, os::ERROR_ACCESS_DENIED});
  ASSERT_EQ(Run(Incremental()), 0);
  // The folder stays plain and unlogged; the file is in place under each
  // name (the name a link could not take was copied again, not lost).
  EXPECT_EQ(Reparse(u"D:\\Docs\\Link"), "<none>");
  EXPECT_EQ(Line("D:\\Docs\\Link"), "");
  EXPECT_EQ(Read(u"D:\\Windows\\winsxs\\x86_a\\lib.dll"), "lib");
  EXPECT_EQ(Read(u"D:\\Windows\\System32\\lib.dll"), "lib");
  EXPECT_EQ(Count("Copy Failed"), 0u);
  ExpectSourceUnchanged();
}

TEST_F(LinksTest, AFailedCopyGivesUpNoOtherName) {
  const std::u16string store = u"E:\\Windows\\winsxs\\x86_a\\lib.dll";
  Put(store, "lib");
  Link(store, u"E:\\Windows\\System32\\lib.dll");
  Start();
  os::FaultyPlatform faulty(os::Active());
  os::ScopedPlatform use(faulty.Platform());
  // Only the copy to the store path fails. The System32 name is not covered by the rule and must
  // come through with its content, not be given up for a link to a file that never arrived.
  faulty.Plan().AddRule({"CopyFileEx", u"D:\\Windows\\winsxs\\*", 1, true, os::ERROR_ACCESS_DENIED});
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_TRUE(Keyed("E:\\Windows\\winsxs\\x86_a\\lib.dll", "Copy Failed"));
  EXPECT_EQ(Read(u"D:\\Windows\\System32\\lib.dll"), "lib");
}

// ---- Copy if different. ----------------------------------------------------------

class CopyIfDifferentTest : public LinksTest {
 protected:
  void SetUp() override {
    LinksTest::SetUp();
    Put(u"E:\\boot\\bootmgr", "manager bytes");
  }
  // Runs op with the debug file open; returns its debug text.
  template <typename Op>
  std::string Debug(Op op) {
    // Resets the log state and opens the outputs anew for each op, then closes them before
    // reading, so that the text is complete and holds only what this op wrote.
    if (!machine_) Start();
    ResetJobLog();
    Parse(u"/log:15 /debug");
    OpenJobOutputs();
    op();
    CloseJobOutputs();
    return Text(kDebugPath);
  }
  // "CopyFileChk %-30s to %-30s\n" of the two paths of these cases.
  const std::string kCheckLine = "CopyFileChk E:\\boot\\bootmgr" + std::string(15, ' ') + " to D:\\bootmgr" +
                                 std::string(20, ' ') + "\n";
};

TEST_F(CopyIfDifferentTest, AnIdenticalTargetOnlyWritesTheCheckLine) {
  Put(u"D:\\bootmgr", "manager bytes", os::FILE_ATTRIBUTE_READONLY);
  Start();
  const ino_t before = Inode(u"D:\\bootmgr");
  int r = -1;
  const std::string debug = Debug([&] { r = CopyIfDifferent(u"D:\\bootmgr", u"E:\\boot\\bootmgr", true, true); });
  EXPECT_EQ(r, 0);
  // The line pads each path to 30 characters: 15 plus 15 spaces for the source, 10 plus 20 for the
  // target.
  EXPECT_NE(debug.find(kCheckLine), std::string::npos) << debug;
  EXPECT_EQ(debug.find("Failed"), std::string::npos);
  EXPECT_EQ(Inode(u"D:\\bootmgr"), before);
  EXPECT_TRUE(Entry(u"D:\\bootmgr").dwFileAttributes & os::FILE_ATTRIBUTE_READONLY);
}

TEST_F(CopyIfDifferentTest, OverwriteDecidesWhetherADifferentTargetIsReplaced) {
  Put(u"D:\\bootmgr", "other bytes!!");  // same size, other bytes
  Start();
  int r = -1;
  // The target comes first and the source second. The third argument turns the check line on, the
  // fourth lets a different target be replaced. Declining to overwrite still returns 0, as nothing
  // has failed.
  std::string debug = Debug([&] { r = CopyIfDifferent(u"D:\\bootmgr", u"E:\\boot\\bootmgr", true, false); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Read(u"D:\\bootmgr"), "other bytes!!");
  EXPECT_NE(debug.find(kCheckLine), std::string::npos);
  debug = Debug([&] { r = CopyIfDifferent(u"D:\\bootmgr", u"E:\\boot\\bootmgr", true, true); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Read(u"D:\\bootmgr"), "manager bytes");
  // A missing target comes with its folders; the same path is never copied.
  EXPECT_EQ(CopyIfDifferent(u"\\\\?\\D:\\new\\deep\\bootmgr", u"\\\\?\\E:\\boot\\bootmgr", false, false), 0);
  EXPECT_EQ(Read(u"D:\\new\\deep\\bootmgr"), "manager bytes");
  // The paths differ only in case and name one file. That is no failure, so 0 comes back; copying
  // a file onto itself could destroy it.
  EXPECT_EQ(CopyIfDifferent(u"e:\\BOOT\\bootmgr", u"E:\\boot\\bootmgr", true, true), 0);
}

TEST_F(CopyIfDifferentTest, AFailedCopyIsOneAndReportedOnlyWhenAsked) {
  builder_.Folder(u"D:\\bootmgr\\sub");  // a folder in the file's place
  Start();
  int r = 0;
  std::string debug = Debug([&] { r = CopyIfDifferent(u"D:\\bootmgr", u"E:\\boot\\bootmgr", true, false); });
  // A folder does not count as an existing target to be left alone: the copy is tried and fails
  // even with overwriting off.
  EXPECT_EQ(r, 1);
  EXPECT_NE(debug.find(kCheckLine), std::string::npos);
  EXPECT_NE(debug.find("        ### Failed  CopyFileChk E:\\boot\\bootmgr to D:\\bootmgr\n"), std::string::npos);
  debug = Debug([&] { r = CopyIfDifferent(u"D:\\bootmgr", u"E:\\boot\\bootmgr", false, true); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(debug.find("CopyFileChk"), std::string::npos);
}

TEST_F(CopyIfDifferentTest, ATreeGetsOnlyItsMissingFilesAndFolderTimes) {
  Put(u"E:\\boot\\fonts\\a.ttf", "font a");
  Put(u"E:\\boot\\fonts\\b.ttf", "font b");
  builder_.Times(u"E:\\boot\\fonts", kT0 - 50, kT0 + 50, kT0 + 500);
  Put(u"D:\\Boot\\fonts\\a.ttf", "kept, although different");
  builder_.Folder(u"E:\\boot\\Loop");
  builder_.Reparse(u"E:\\boot\\Loop", os::IO_REPARSE_TAG_MOUNT_POINT, JunctionData(u"E:\\boot"));
  Start();
  // Takes the source first and the target second, the reverse of CopyIfDifferent; both are plain
  // paths, so a swap would compile.
  EXPECT_EQ(CopyTreeIfDifferent(u"\\\\?\\E:\\boot", u"\\\\?\\D:\\Boot"), 0);
  EXPECT_EQ(Read(u"D:\\Boot\\fonts\\a.ttf"), "kept, although different");
  EXPECT_EQ(Read(u"D:\\Boot\\fonts\\b.ttf"), "font b");
  EXPECT_EQ(Read(u"D:\\Boot\\bootmgr"), "manager bytes");
  // Unlike the copy pass, the tree copy leaves links out and does not re-create them.
  EXPECT_FALSE(Exists(u"D:\\Boot\\Loop"));
  const os::FindData fonts = Entry(u"D:\\Boot\\fonts");
  // The folder was already there and still gets the source's times. They must be set after b.ttf
  // is written, since a new entry changes the folder's last write time.
  EXPECT_EQ(fonts.ftCreationTime, kT0 - 50);
  EXPECT_EQ(fonts.ftLastWriteTime, kT0 + 500);
  // The source folder keeps its last access although it was listed.
  EXPECT_EQ(Entry(u"E:\\boot\\fonts").ftLastAccessTime, kT0 + 50);
}

TEST_F(CopyIfDifferentTest, AStoppedTreeCopyIsMinusOneWithTheAbortCode) {
  Put(u"E:\\boot\\fonts\\a.ttf", "font a");
  Start();
  core::StoreFlag(core::Process().stop, 1);
  // -1 sets a stop apart from 1, a failed copy. The flag is up before the call, so a.ttf is never
  // reached.
  EXPECT_EQ(CopyTreeIfDifferent(u"E:\\boot", u"D:\\Boot"), -1);
  EXPECT_EQ(core::Process().exitCode, 33u);
  EXPECT_FALSE(Exists(u"D:\\Boot\\fonts\\a.ttf"));
}

}  // namespace
}  // namespace tw::clone::testing

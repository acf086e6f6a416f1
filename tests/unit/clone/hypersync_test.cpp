// HyperSync's mark (size code, clean bit, same-millisecond store) and the
// skip of an unchanged leaf folder on the real file system of the world the
// tests run in: the simulated machine on the host, the Wine prefix (or
// Windows) in the windows build.
#include "clone/hypersync.h"

#include <gtest/gtest.h>

#include <string>

#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/metadata.h"
#include "world_fixture.h"
#include "core/process_state.h"
#include "platform/platform.h"

namespace tw::clone {
namespace {

struct SizeCase {
  uint64_t space;
  uint32_t code;
  uint64_t stored;  // what the code stands for
};

TEST(FolderSizeCode, EncodesAndDecodesAtTheExponentBoundaries) {
  const SizeCase cases[] = {
      {0, 0, 0},
      {1, 1, 1},
      {511, 511, 511},              // the last exact space
      {512, 576, 512},              // e = 3: 64 << 3
      {515, 576, 512},              // below half a step: down
      {516, 577, 520},              // half a step: up
      {1016, 639, 1016},            // the largest e = 3 value
      {1019, 639, 1016},
      {1020, 640, 1024},            // rounds to 2^10: the exponent grows
      {1023, 640, 1024},
      {1024, 640, 1024},            // e = 4
      {1032, 641, 1040},
      {32768, 960, 32768},          // one space unit: e = 9
      {65536, 1024, 65536},
      {98304, 1056, 98304},         // three units, exact
      {1'000'000, 1274, 999'424},   // e = 13, 122 << 13
      {(uint64_t{1} << 40) - 1, 2560, uint64_t{1} << 40},
      {uint64_t{1} << 63, 4032, uint64_t{1} << 63},
      {~uint64_t{0}, 4095, uint64_t{127} << 57},  // saturates: no code reaches 4,096
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.space);
    uint64_t space = c.space;
    EXPECT_EQ(EncodeFolderSize(space), c.code);
    EXPECT_EQ(space, c.stored);
    EXPECT_EQ(DecodeFolderSize(c.code), c.stored);
  }
}

TEST(FolderSizeCode, KeepsSevenSignificantBitsAndNeverUsesTheGapCodes) {
  // Every space up to 2^18, then a spread up to 2^50.
  auto check = [](uint64_t original) {
    uint64_t space = original;
    const uint32_t code = EncodeFolderSize(space);
    ASSERT_LT(code, 4096u) << original;
    ASSERT_FALSE(code >= 512 && code < 576) << original;
    ASSERT_EQ(DecodeFolderSize(code), space) << original;
    const uint64_t error = space > original ? space - original : original - space;
    ASSERT_LE(error * 128, original) << original;  // within half a step of 2^e, 2^e <= space / 64
    uint64_t again = space;
    ASSERT_EQ(EncodeFolderSize(again), code) << original;  // a stored space encodes to itself
  };
  for (uint64_t s = 0; s < (uint64_t{1} << 18); ++s) check(s);
  for (uint64_t s = uint64_t{1} << 18; s < (uint64_t{1} << 50); s += s / 97 + 1) check(s);
}

TEST(FolderSizeCode, DecodingIgnoresTheCleanBitAndTheTimeAbove) {
  for (const uint32_t code : {0u, 511u, 576u, 1274u, 4095u}) {
    EXPECT_EQ(DecodeFolderSize(code | kCleanBit), DecodeFolderSize(code));
    EXPECT_EQ(DecodeFolderSize(code | kCleanBit | 0xE000), DecodeFolderSize(code));
  }
}

TEST(StoreMarker, EveryValueLandsInTheSameMillisecondAtBothEndsOfIt) {
  const os::FileTime base = 133'500'000'000'000'000ull;  // a whole millisecond
  static_assert(base % 10'000 == 0);
  for (const os::FileTime t : {base, base + 9'999, base + 1, base + 8'191, base + 8'192, base + 5'000}) {
    for (uint32_t v = 0; v <= kMarkerMask; ++v) {
      const os::FileTime marked = MarkedTime(t, v);
      ASSERT_EQ(marked & kMarkerMask, v) << t << " " << v;
      ASSERT_EQ(marked / 10'000, t / 10'000) << t << " " << v;
    }
  }
}

TEST(StoreMarker, ReplacesOnlyTheEntrysLastAccessTime) {
  os::FindData entry;
  entry.ftCreationTime = 1;
  entry.ftLastWriteTime = 2;
  entry.ftLastAccessTime = 133'500'000'000'009'999ull;
  StoreMarker(entry, kCleanBit | 1274);
  EXPECT_EQ(entry.ftLastAccessTime & kMarkerMask, kCleanBit | 1274u);
  EXPECT_EQ(entry.ftLastAccessTime / 10'000, 133'500'000'000'009'999ull / 10'000);
  EXPECT_EQ(entry.ftCreationTime, 1u);
  EXPECT_EQ(entry.ftLastWriteTime, 2u);
}

TEST(HyperSyncPossible, OnlyNtfsWithNtfsOrFatKindsWithEachOther) {
  struct Pair {
    uint16_t source, target;
    bool possible;
  };
  // 0 unformatted, 2 FAT16, 3 FAT32, 4 NTFS, 5 other.
  const Pair pairs[] = {{4, 4, true},  {3, 3, true},  {0, 2, true},  {2, 3, true},  {0, 0, true},
                        {4, 3, false}, {3, 4, false}, {4, 0, false}, {5, 5, false}, {4, 5, false},
                        {5, 3, false}, {1, 1, false}};
  for (const Pair& p : pairs)
    EXPECT_EQ(HyperSyncPossible(p.source, p.target), p.possible) << p.source << "/" << p.target;
}

// ---- The skip on the world's own file system. ---------------------------------

class HyperSyncWorld : public world::CloneWorldTest {
 protected:
  void SetUp() override {
    CloneWorldTest::SetUp();
    for (const char16_t* f : {u"src", u"dst", u"src\\leaf"}) Folder(f);
    Write(u"src\\leaf\\a.txt", "alpha", 0, std::nullopt);
    Write(u"src\\leaf\\b.txt", "beta", 0, std::nullopt);
  }

  // Whether a folder keeps a last-access time to 100 ns: without that no
  // mark survives to the next job.
  bool KeepsMarkedAccessTimes() {
    const std::u16string folder = root_ + u"\\probe";
    os::files().CreateDirectory(folder.c_str());
    const std::u16string file = folder + u"\\x";
    os::Handle h = 0;
    os::files().CreateFile(file.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, 0, h);
    os::system().CloseHandle(h);
    os::FindData entry;
    FindEntry(folder, entry);
    const os::FileTime marked = MarkedTime(entry.ftLastAccessTime - 10'000'000, kCleanBit | 1234);
    SetEntryTimes(folder, entry.dwFileAttributes, std::nullopt, marked, std::nullopt);
    FindEntry(folder, entry);
    return entry.ftLastAccessTime == marked;
  }

  int Run(bool hyper) {
    ResetStatistics();
    CopyJob job = FolderJob();
    job.hyperSync = hyper;
    return RunJob(job);
  }
};

TEST_F(HyperSyncWorld, AnUnchangedLeafFolderIsSkippedByTheNextHyperJob) {
  const bool kept = KeepsMarkedAccessTimes();
  if (!kept && test::RunningUnderWine())
    GTEST_SKIP() << "Wine: a folder's last-access time is not kept to 100 ns, so no mark holds";
  ASSERT_TRUE(kept);
  EXPECT_EQ(Run(false), 0);
  EXPECT_EQ(Statistics().copiedFiles, 2u);
  EXPECT_EQ(Run(true), 0);
  EXPECT_EQ(Statistics().hyperFolders, 1u);
  EXPECT_EQ(Statistics().listedFolders, 1u);  // the top folder only
  EXPECT_EQ(Statistics().srcFiles, 0u);
  EXPECT_EQ(Statistics().hyperSpace, 3 * kSpaceUnit);
}

}  // namespace
}  // namespace tw::clone

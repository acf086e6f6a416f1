// The boot files on simulated machines: the NT loader donor search and its
// copy passes, the boot manager donors in their order, the failure mask, the
// built-in files by Windows version and their keystream. The assembled
// programs (TW_BOOT_IMAGE_DIR) are the oracle of the built-in files'
// bytes; the keystream is pinned by values computed outside the program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "boot/boot_files.h"
#include "core/runtime.h"
#include "host_clone_fixture.h"
#include "volumes/volume_table.h"

namespace tw::boot {
namespace {

namespace fs = std::filesystem;
using clone::testing::kDebugPath;
using volumes::VolumeEntry;

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text short enough for a failure message: the start and the size.
std::string Head(const std::string& bytes) {
  return bytes.substr(0, 24) + " (" + std::to_string(bytes.size()) + " bytes)";
}

// The assembled program a built-in file must carry, as nasm made it.
std::string Assembled(const char* name) {
  return ReadHost(fs::path(TW_BOOT_IMAGE_DIR) / (std::string(name) + ".bin"));
}

// ---- The keystream. ---------------------------------------------------------------

TEST(ScrambleBufferTest, ZerosGiveThePinnedKeystreamAndEveryCallRestartsIt) {
  // The first 16 keystream bytes, computed by a separate implementation of
  // the register (seed 0x54574E44, feedback 0x80200003).
  const uint8_t kKeystream[16] = {0x4D, 0x54, 0xBF, 0x84, 0xEA, 0x3F, 0x32, 0xBE,
                                  0xCD, 0x90, 0xB2, 0x5B, 0xA1, 0x49, 0x15, 0x0B};
  unsigned char bytes[16] = {};
  ScrambleBuffer(bytes, sizeof bytes);
  EXPECT_EQ(std::memcmp(bytes, kKeystream, sizeof bytes), 0);
  unsigned char again[16] = {};
  ScrambleBuffer(again, 8);
  ScrambleBuffer(again + 8, 8);
  EXPECT_EQ(std::memcmp(again, kKeystream, 8), 0);
  EXPECT_EQ(std::memcmp(again + 8, kKeystream, 8), 0);
}

TEST(ScrambleBufferTest, TwoCallsGiveTheBytesBack) {
  std::mt19937 random(18);
  std::vector<unsigned char> plain(100'003);
  for (unsigned char& b : plain) b = static_cast<unsigned char>(random());
  std::vector<unsigned char> bytes = plain;
  ScrambleBuffer(bytes.data(), bytes.size());
  EXPECT_NE(bytes, plain);
  ScrambleBuffer(bytes.data(), bytes.size());
  EXPECT_EQ(bytes, plain);
}

// ---- The built-in files. ------------------------------------------------------------

struct VersionCase {
  int version;
  std::vector<std::pair<std::u16string, std::string>> files;  // name, assembled image
};

TEST(BuiltInBootFilesTest, StoredImagesHaveTheSizesAndAreTheProgramsScrambled) {
  const struct {
    int version;
    const char16_t* name;
    size_t size;
    const char* image;
  } kCases[] = {{51, u"NTLDR", kNtldrSize, "ntldr"},
                {51, u"NTDETECT.COM", kNtdetectSize, "ntdetect"},
                {61, u"bootmgr", kBootmgr60Size, "bootmgr_60"},
                {62, u"bootmgr", kBootmgr62Size, "bootmgr_62"}};
  EXPECT_EQ(kBootmgr60Size, 383786u);
  EXPECT_EQ(kBootmgr62Size, 398156u);
  EXPECT_EQ(kNtldrSize, 250048u);
  EXPECT_EQ(kNtdetectSize, 47564u);
  for (const auto& c : kCases) {
    int count = 0;
    const BuiltInBootFile* files = BuiltInBootFilesFor(c.version, count);
    const BuiltInBootFile* file = nullptr;
    for (int i = 0; i < count; ++i)
      if (std::u16string(files[i].name) == c.name) file = &files[i];
    ASSERT_NE(file, nullptr) << c.image;
    EXPECT_EQ(file->size, c.size) << c.image;
    const std::string plain = Assembled(c.image);
    ASSERT_EQ(plain.size(), c.size) << c.image;
    std::string stored(reinterpret_cast<const char*>(file->stored), file->size);
    EXPECT_NE(stored.substr(0, 512), plain.substr(0, 512)) << c.image << " is stored plain";
    ScrambleBuffer(reinterpret_cast<unsigned char*>(stored.data()), stored.size());
    EXPECT_EQ(stored, plain) << c.image;
  }
}

class BootFilesTest : public clone::testing::CloneTest {
 protected:
  void SetUp() override {
    CloneTest::SetUp();
    builder_.AddVolume('D', u"Target", 64 << 20);
  }
  void TearDown() override {
    ResetBootFiles();
    volumes::ResetVolumeInventory();
    CloneTest::TearDown();
  }
  void Start() {
    CloneTest::Start();
    ResetBootFiles();
    volumes::ResetVolumeInventory();
    BootFiles().targetRoot = u"D:";
  }
  // A scripted Ui (answers as TWYNDOR_ANSWERS spells them) in place of the
  // fixture's, which answers every question with No.
  void Answer(const std::string& answers) {
    platform_.reset();
    ui_ = std::make_unique<os::host::HostUi>(answers, "");
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), ui_.get()});
  }

  // A row of the volume table in the letter's slot (queried, on disk 0
  // unless told), as a scan leaves it.
  VolumeEntry& Row(char letter, int product = 0, int disk = 0, uint32_t flags = volumes::kVolQueried) {
    volumes::VolumeTable& t = volumes::Volumes();
    const int slot = letter - 'A';
    VolumeEntry& row = t.rows[slot];
    row = VolumeEntry{};
    row.flags = flags;
    row.driveLetter = letter;
    row.windowsVersionCode = static_cast<uint16_t>(product);
    row.diskNumber = static_cast<uint8_t>(disk);
    t.slots[slot] = &row;
    return row;
  }
  // bootmgr and the \Boot folder of a volume, each file's text naming the volume.
  void BootManagerOn(char letter, bool bootmgr = true, bool bootFolder = true) {
    const std::u16string root = std::u16string(1, letter) + u":";
    const std::string from(1, letter);
    if (bootmgr) builder_.File(root + u"\\bootmgr", "bootmgr of " + from);
    if (bootFolder) {
      builder_.File(root + u"\\Boot\\en-US\\bootmgr.exe.mui", "mui of " + from);
      builder_.File(root + u"\\Boot\\Fonts\\wgl4_boot.ttf", "font of " + from);
      builder_.File(root + u"\\Boot\\BCD", "store of " + from);
      builder_.File(root + u"\\Boot\\bcd.LOG", "store log of " + from);
      builder_.File(root + u"\\Boot\\Fonts\\BCD", "not a store of " + from);
    }
  }
  // Runs op with the job's debug file open; returns the debug text.
  template <typename Op>
  std::string Debug(Op op) {
    clone::ResetJobLog();
    Parse(u"/log:15 /debug");
    clone::OpenJobOutputs();
    op();
    clone::CloseJobOutputs();
    return Text(kDebugPath);
  }
  std::vector<std::u16string> BoxTexts() const {
    std::vector<std::u16string> texts;
    for (const auto& box : ui_->Boxes()) texts.push_back(box.text);
    return texts;
  }
};

TEST_F(BootFilesTest, EachWindowsVersionGetsItsFilesWithTheProgramsBytes) {
  const VersionCase kCases[] = {
      {0, {{u"NTLDR", "ntldr"}, {u"NTDETECT.COM", "ntdetect"}}},
      {51, {{u"NTLDR", "ntldr"}, {u"NTDETECT.COM", "ntdetect"}}},
      {52, {{u"NTLDR", "ntldr"}, {u"NTDETECT.COM", "ntdetect"}}},
      {60, {{u"bootmgr", "bootmgr_60"}}},
      {61, {{u"bootmgr", "bootmgr_60"}}},
      {62, {{u"bootmgr", "bootmgr_62"}}},
      {63, {{u"bootmgr", "bootmgr_62"}}},
      {100, {{u"bootmgr", "bootmgr_62"}}},
  };
  Start();
  const fs::path root = builder_.HostPath(u"D:\\");
  for (const VersionCase& c : kCases) {
    BootFiles().targetWindowsVersion = c.version;
    // Twice: the stored images are the same after the first write.
    for (int round = 0; round < 2; ++round) {
      for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
      EXPECT_EQ(WriteBuiltInBootFiles(), 0) << c.version;
      size_t present = 0;
      for (const auto& entry : fs::directory_iterator(root)) {
        (void)entry;
        ++present;
      }
      EXPECT_EQ(present, c.files.size()) << c.version;
      for (const auto& [name, image] : c.files) {
        const std::string written = Read(u"D:\\" + name);
        EXPECT_EQ(written.size(), Assembled(image.c_str()).size()) << c.version;
        EXPECT_TRUE(written == Assembled(image.c_str())) << c.version << " round " << round;
      }
    }
  }
}

TEST_F(BootFilesTest, AStandInNeverReplacesAFileThatIsThere) {
  // A target that still boots Windows XP through its own loader: the
  // stand-ins would leave it unable to boot.
  builder_.File(u"D:\\ntldr", "the vendor's ntldr");
  builder_.File(u"D:\\bootmgr", "the vendor's bootmgr");
  Start();
  BootFiles().targetWindowsVersion = 51;
  EXPECT_EQ(WriteBuiltInBootFiles(), 0);
  EXPECT_EQ(Head(Read(u"D:\\ntldr")), Head("the vendor's ntldr"));
  EXPECT_TRUE(Read(u"D:\\NTDETECT.COM") == Assembled("ntdetect"));
  BootFiles().targetWindowsVersion = 100;
  EXPECT_EQ(WriteBuiltInBootFiles(), 0);
  EXPECT_EQ(Head(Read(u"D:\\bootmgr")), Head("the vendor's bootmgr"));
}

TEST_F(BootFilesTest, AFileThatCannotBeCreatedIsOne) {
  Start();
  BootFiles().targetRoot = u"D:\\no such folder";
  BootFiles().targetWindowsVersion = 100;
  EXPECT_EQ(WriteBuiltInBootFiles(), 1);
  BootFiles().targetWindowsVersion = 51;
  EXPECT_EQ(WriteBuiltInBootFiles(), 1);
}

// ---- Boot manager donors. -----------------------------------------------------------

TEST_F(BootFilesTest, WithoutASystemVolumeNothingIsCopied) {
  builder_.AddVolume('E', u"Donor", 16 << 20);
  BootManagerOn('E');
  Start();
  Row('C');
  Row('D');
  Row('E');
  EXPECT_EQ(CopyBootManagerFiles(), 0);
  EXPECT_FALSE(Exists(u"D:\\bootmgr"));
  EXPECT_FALSE(Exists(u"D:\\Boot"));
}

TEST_F(BootFilesTest, ACompleteSystemVolumeGivesBothAndNeverItsStore) {
  BootManagerOn('C');
  Start();
  volumes::Volumes().systemVolume = &Row('C');
  Row('D');
  EXPECT_EQ(CopyBootManagerFiles(), kCopiedBootmgr | kCopiedBootFolder);
  EXPECT_EQ(Read(u"D:\\bootmgr"), "bootmgr of C");
  EXPECT_EQ(Read(u"D:\\Boot\\en-US\\bootmgr.exe.mui"), "mui of C");
  EXPECT_EQ(Read(u"D:\\Boot\\Fonts\\wgl4_boot.ttf"), "font of C");
  // Only the top folder's store and log stay behind.
  EXPECT_FALSE(Exists(u"D:\\Boot\\BCD"));
  EXPECT_FALSE(Exists(u"D:\\Boot\\bcd.LOG"));
  EXPECT_EQ(Read(u"D:\\Boot\\Fonts\\BCD"), "not a store of C");
}

TEST_F(BootFilesTest, ASystemVolumeWithoutTheBootFolderGivesBootmgrAndAnotherVolumeTheFolder) {
  builder_.AddVolume('E', u"Other", 16 << 20);
  builder_.AddVolume('F', u"Complete", 16 << 20);
  BootManagerOn('C', true, false);
  BootManagerOn('E', false, true);
  BootManagerOn('F');
  Start();
  volumes::Volumes().systemVolume = &Row('C');
  Row('D');
  Row('E', 0, 1);
  Row('F', 0, 2);
  EXPECT_EQ(CopyBootManagerFiles(), kCopiedBootmgr | kCopiedBootFolder);
  EXPECT_EQ(Read(u"D:\\bootmgr"), "bootmgr of C");
  // E is the first volume of the table with the folder, F has no say.
  EXPECT_EQ(Read(u"D:\\Boot\\en-US\\bootmgr.exe.mui"), "mui of E");
}

TEST_F(BootFilesTest, DonorsComeInTheirOrder) {
  // The System Volume C: has nothing. On its disk 0: F (not active) and G
  // (active); E on disk 1 comes first in the table; all three complete.
  struct Case {
    const char* name;
    bool withG, withF;
    std::string expected;
  } kCases[] = {
      {"the active volume of the System Volume's disk first", true, true, "bootmgr of G"},
      {"then another volume of that disk", false, true, "bootmgr of F"},
      {"then any volume of the table", false, false, "bootmgr of E"},
  };
  builder_.AddVolume('E', u"E", 16 << 20);
  builder_.AddVolume('F', u"F", 16 << 20);
  builder_.AddVolume('G', u"G", 16 << 20);
  BootManagerOn('E');
  BootManagerOn('F');
  BootManagerOn('G');
  Start();
  for (const Case& c : kCases) {
    fs::remove_all(builder_.HostPath(u"D:\\Boot"));
    fs::remove(builder_.HostPath(u"D:\\bootmgr"));
    volumes::ResetVolumeInventory();
    volumes::Volumes().systemVolume = &Row('C');
    Row('D', 0, 3);
    Row('E', 0, 1);
    if (c.withF) Row('F', 0, 0);
    if (c.withG) Row('G', 0, 0, volumes::kVolQueried | volumes::kVolActive);
    EXPECT_EQ(CopyBootManagerFiles(), kCopiedBootmgr | kCopiedBootFolder) << c.name;
    EXPECT_EQ(Read(u"D:\\bootmgr"), c.expected) << c.name;
    EXPECT_EQ(Read(u"D:\\Boot\\en-US\\bootmgr.exe.mui"), "mui of " + c.expected.substr(11)) << c.name;
  }
}

TEST_F(BootFilesTest, TheTableIsSearchedForACompleteDonorBeforeTakingParts) {
  builder_.AddVolume('E', u"Part", 16 << 20);
  builder_.AddVolume('F', u"Complete", 16 << 20);
  BootManagerOn('E', true, false);
  BootManagerOn('F');
  Start();
  volumes::Volumes().systemVolume = &Row('C', 0, 5);
  Row('D', 0, 3);
  Row('E', 0, 1);
  Row('F', 0, 2);
  EXPECT_EQ(CopyBootManagerFiles(), kCopiedBootmgr | kCopiedBootFolder);
  EXPECT_EQ(Read(u"D:\\bootmgr"), "bootmgr of F");
  EXPECT_EQ(Read(u"D:\\Boot\\en-US\\bootmgr.exe.mui"), "mui of F");
}

TEST_F(BootFilesTest, ADonorMustBeQueriedAndHaveARoot) {
  builder_.AddVolume('E', u"Donor", 16 << 20);
  BootManagerOn('E');
  Start();
  VolumeEntry row = Row('E', 0, 1, 0);
  EXPECT_EQ(CopyBootManagerFilesFrom(row, kCopiedBootmgr | kCopiedBootFolder, true), 0);
  row.flags = volumes::kVolQueried;
  row.driveLetter = '#';
  EXPECT_EQ(CopyBootManagerFilesFrom(row, kCopiedBootmgr | kCopiedBootFolder, true), 0);
  EXPECT_FALSE(Exists(u"D:\\bootmgr"));
  row.driveLetter = 'E';
  // A complete donor only for what is wanted.
  EXPECT_EQ(CopyBootManagerFilesFrom(row, kCopiedBootmgr, false), kCopiedBootmgr);
  EXPECT_FALSE(Exists(u"D:\\Boot"));

  VolumeEntry unlettered;
  unlettered.driveLetter = '@';
  volumes::ParseGuid("0123abcd-0000-1111-2222-333344445555", unlettered.guid);
  EXPECT_EQ(DonorRoot(unlettered), u"\\\\?\\Volume{0123abcd-0000-1111-2222-333344445555}");
  unlettered.driveLetter = '7';
  EXPECT_EQ(DonorRoot(unlettered), u"\\\\?\\Volume{0123abcd-0000-1111-2222-333344445555}");
  unlettered.driveLetter = '0';
  EXPECT_EQ(DonorRoot(unlettered), u"");
}

TEST_F(BootFilesTest, PrepareReportsWhatIsMissingAndAnUnbuiltStore) {
  builder_.AddVolume('E', u"Part", 16 << 20);
  BootManagerOn('E', true, false);
  Start();
  volumes::Volumes().systemVolume = &Row('C');
  Row('E');
  // No store builder linked in: the store counts as not built.
  EXPECT_EQ(PrepareBootManagerFiles(), kBootFolderNotCopied | kBcdNotBuilt);
  EXPECT_EQ(BootFiles().targetBootmgr, u"D:\\bootmgr");
  EXPECT_EQ(BootFiles().targetBootFolder, u"D:\\Boot");
  EXPECT_EQ(BootFiles().targetBcd, u"D:\\Boot\\BCD");
  EXPECT_EQ(BootFiles().targetBootMui, u"D:\\Boot\\en-US\\bootmgr.exe.mui");

  static int builds = 0;
  SetBcdStoreBuilder([] { return ++builds > 1; });
  EXPECT_EQ(PrepareBootManagerFiles(), kBootFolderNotCopied | kBcdNotBuilt);
  EXPECT_EQ(PrepareBootManagerFiles(), kBootFolderNotCopied);
  BootManagerOn('E');  // the builder writes the files at once
  EXPECT_EQ(PrepareBootManagerFiles(), 0);
  volumes::Volumes().systemVolume = nullptr;
  EXPECT_EQ(PrepareBootManagerFiles(), kBootmgrNotCopied | kBootFolderNotCopied);
}

// ---- The NT loader. -----------------------------------------------------------------

constexpr int kXp = core::kProductWindowsXp;
constexpr int kWin7 = 19;

TEST_F(BootFilesTest, TheNtLoaderDonorIsFoundInItsOrder) {
  builder_.AddVolume('E', u"E", 16 << 20);
  builder_.AddVolume('F', u"F", 16 << 20);
  builder_.AddVolume('G', u"G", 16 << 20);
  Start();
  const auto put = [&](const char16_t* path) {
    fs::create_directories(builder_.HostPath(path).parent_path());
    std::ofstream(builder_.HostPath(path)) << "ntldr";
  };
  const auto clear = [&] {
    for (char16_t v : {u'C', u'D', u'E', u'F', u'G'}) {
      std::error_code e;
      fs::remove_all(builder_.HostPath(std::u16string(1, v) + u":\\ntldr"), e);
    }
  };
  const auto table = [&](int e, int f, int g) {
    volumes::ResetVolumeInventory();
    volumes::Volumes().bootVolume = &Row('C', kWin7);
    Row('D');
    Row('E', e);
    Row('F', f);
    Row('G', g);
  };
  const auto letter = [](const std::optional<VolumeEntry>& v) { return v ? v->driveLetter : '-'; };

  // The given volume's own ntldr, whatever its Windows.
  clear();
  table(kXp, kXp, 0);
  put(u"D:\\ntldr");
  put(u"F:\\ntldr");
  EXPECT_EQ(letter(FindNtLoaderDonor('d')), 'D');
  // Else the first XP volume with one; an XP volume without one is passed by.
  EXPECT_EQ(letter(FindNtLoaderDonor('E')), 'F');
  // A folder named ntldr is none.
  clear();
  fs::create_directories(builder_.HostPath(u"E:\\ntldr"));
  put(u"G:\\ntldr");
  EXPECT_EQ(letter(FindNtLoaderDonor('D')), 'G');
  // No XP on any volume: the Boot Volume, ntldr or not.
  clear();
  table(kWin7, 0, 0);
  put(u"G:\\ntldr");
  EXPECT_EQ(letter(FindNtLoaderDonor('D')), 'C');
  EXPECT_TRUE(ui_->Boxes().empty());
}

TEST_F(BootFilesTest, WithoutAnyNtldrTheUserDecides) {
  builder_.AddVolume('E', u"XP", 16 << 20);
  Start();
  const auto table = [&] {
    volumes::ResetVolumeInventory();
    volumes::Volumes().bootVolume = &Row('C', kWin7);
    Row('D');
    Row('E', kXp);
  };
  table();
  EXPECT_FALSE(FindNtLoaderDonor('D').has_value());
  ASSERT_EQ(ui_->Boxes().size(), 1u);
  EXPECT_EQ(ui_->Boxes()[0].caption, u"TWYNDOR:  Warning");
  EXPECT_EQ(ui_->Boxes()[0].text,
            u"In order to create an XP Boot Flash Drive, there\nmust be a Windows XP volume from which some\n"
            u"key files (e.g., ntldr) are copied.\n\nSince TWYNDOR could not locate such files in any      \n"
            u"of the disks on this computer, this operation will\nlikely result in failure.\n\n"
            u"Do you still wish to continue ?\n");
  EXPECT_EQ(ui_->Boxes()[0].style & os::MB_YESNO, os::MB_YESNO);
  Answer("yes");
  table();
  const std::optional<VolumeEntry> donor = FindNtLoaderDonor('D');
  ASSERT_TRUE(donor.has_value());
  EXPECT_EQ(donor->driveLetter, 'C');
}

class NtLoaderCopyTest : public BootFilesTest {
 protected:
  void SetUp() override {
    BootFilesTest::SetUp();
    builder_.AddVolume('E', u"XP", 16 << 20);
    builder_.File(u"E:\\ntldr", "ntldr of E");
    builder_.File(u"E:\\ntdetect.com", "ntdetect of E");
    builder_.File(u"E:\\bootsect.dos", "dos sector of E");
  }
  void Start() {
    BootFilesTest::Start();
    volumes::Volumes().bootVolume = &Row('C', kWin7);
    Row('D');
    Row('E', kXp);
    BootFiles().sourceSystem = true;
    BootFiles().sourceLetter = 'C';
  }
  int Failed(const std::string& debug) const {
    int n = 0;
    for (size_t at = debug.find("### Failed"); at != std::string::npos; at = debug.find("### Failed", at + 1)) ++n;
    return n;
  }
};

TEST_F(NtLoaderCopyTest, TheNtLoaderGetsTheFilesAndReportsTheMissingCompanions) {
  Start();
  BootFiles().loaderKind = kLoaderNt;
  const std::string debug = Debug([] { CopyNtLoaderFiles(); });
  EXPECT_EQ(Read(u"D:\\ntldr"), "ntldr of E");
  EXPECT_EQ(Read(u"D:\\ntdetect.com"), "ntdetect of E");
  EXPECT_EQ(Read(u"D:\\bootsect.dos"), "dos sector of E");
  EXPECT_EQ(BootFiles().ntLoaderDonor->driveLetter, 'E');
  EXPECT_EQ(BootFiles().targetLoaderFile, u"D:\\ntldr");
  EXPECT_EQ(BootFiles().targetMenuFile, u"D:\\BOOT.INI");
  EXPECT_EQ(BootFiles().targetBootIni, u"D:\\boot.ini");
  EXPECT_EQ(BootFiles().targetBootSectDat, u"D:\\cmdcons\\bootsect.dat");
  EXPECT_EQ(BootFiles().donorNtLoaderFiles[7], u"E:\\bootsect.dos");
  // The five companions E lacks, one failure line each.
  EXPECT_EQ(Failed(debug), 5) << debug;
  EXPECT_NE(debug.find("        ### Failed  CopyFileChk E:\\io.sys to D:\\io.sys\n"), std::string::npos);
  EXPECT_TRUE(ui_->Boxes().empty());
}

TEST_F(NtLoaderCopyTest, TheBootManagersPassIsSilentAndAnExistingNtldrIsKept) {
  builder_.File(u"D:\\ntldr", "the target's own ntldr");
  Start();
  BootFiles().loaderKind = kLoaderBootManager;
  const std::string debug = Debug([] { CopyNtLoaderFiles(); });
  EXPECT_EQ(Read(u"D:\\ntldr"), "the target's own ntldr");
  EXPECT_EQ(Read(u"D:\\ntdetect.com"), "ntdetect of E");
  EXPECT_EQ(Failed(debug), 0) << debug;
  EXPECT_NE(debug.find("CopyFileChk E:\\ntldr"), std::string::npos) << debug;
  EXPECT_EQ(BootFiles().targetLoaderFile, u"D:\\bootmgr");
  EXPECT_EQ(BootFiles().targetMenuFile, u"D:\\Boot\\BCD");
}

TEST_F(NtLoaderCopyTest, ADonorWithoutTheLoaderIsReportedAndTheCopyGoesOn) {
  Start();
  std::error_code e;
  fs::remove(builder_.HostPath(u"E:\\ntdetect.com"), e);
  BootFiles().loaderKind = kLoaderNt | kLoaderBootManager;
  CopyNtLoaderFiles();
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"The NTDETECT.COM file not found in the source volume."});
  EXPECT_EQ(Read(u"D:\\ntldr"), "ntldr of E");
}

TEST_F(NtLoaderCopyTest, NothingIsCopiedOntoTheDonorItselfNorWithoutASourceSystem) {
  Start();
  BootFiles().loaderKind = kLoaderNt;
  BootFiles().sourceSystem = false;
  CopyNtLoaderFiles();
  EXPECT_FALSE(Exists(u"D:\\ntldr"));
  EXPECT_FALSE(BootFiles().ntLoaderDonor.has_value());

  BootFiles().sourceSystem = true;
  BootFiles().targetRoot = u"E:";
  const auto before = fs::last_write_time(builder_.HostPath(u"E:\\ntldr"));
  const std::string debug = Debug([] { CopyNtLoaderFiles(); });
  EXPECT_EQ(fs::last_write_time(builder_.HostPath(u"E:\\ntldr")), before);
  EXPECT_EQ(debug.find("CopyFileChk"), std::string::npos) << debug;
  EXPECT_EQ(Failed(debug), 0);
}

TEST_F(NtLoaderCopyTest, ADeclinedWarningLeavesNoDonorAndCopiesNothing) {
  Start();
  std::error_code e;
  fs::remove(builder_.HostPath(u"E:\\ntldr"), e);
  BootFiles().loaderKind = kLoaderNt;
  CopyNtLoaderFiles();
  EXPECT_EQ(ui_->Boxes().size(), 1u);
  EXPECT_FALSE(BootFiles().ntLoaderDonor.has_value());
  EXPECT_FALSE(Exists(u"D:\\ntdetect.com"));
  EXPECT_TRUE(BootFiles().donorNtLoaderFiles[0].empty());
}

}  // namespace
}  // namespace tw::boot

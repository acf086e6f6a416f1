// The MBR and boot-record writers on simulated machines whose disks are
// images made by sfdisk, mkfs.fat and mkntfs; sfdisk and fsck.fat judge the
// results.
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "../volumes/volume_machine.h"
#include "boot/boot_images.h"
#include "boot/boot_ini.h"
#include "boot/boot_sectors.h"
#include "boot/sector_restore.h"
#include "clone/job_log.h"
#include "core/process_state.h"

namespace tw::boot::testing {
namespace {

namespace fs = std::filesystem;
using volumes::testing::kMiB;
using volumes::VolumeEntry;

// Runs a command and returns what it prints. The commands here mostly add 2>&1, so a failing
// tool's messages end up in the exception. A nonzero exit status throws, which ends the test
// unless the caller catches it.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // The output has been read to its end by now, so the command cannot block on a full pipe while
  // pclose waits for it.
  const int status = ::pclose(p);
  if (status != 0) throw std::runtime_error(command + " failed:\n" + out);
  return out;
}

// The result has exactly the size asked for: whatever lies past the end of the file stays zero, so
// offsets into it hold even for a short file.
std::string Bytes(const fs::path& file, uint64_t offset, size_t size) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

// Opening for both reading and writing keeps the existing contents; with out alone the disk image
// would be emptied first.
void PutBytes(const fs::path& file, uint64_t offset, const std::string& bytes) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copied by length, because the images hold zero bytes that would end a C string early.
std::string Image(BootImageKind kind) {
  const BootImageBytes b = BuiltInBootImage(kind);
  return std::string(reinterpret_cast<const char*>(b.bytes), b.length);
}

// The partition lines of sfdisk's dump, blanks removed:
// "start=2048,size=32768,type=6,bootable".
std::vector<std::string> Table(const fs::path& disk) {
  const std::string dump = Shell("sfdisk -d '" + disk.string() + "' 2>&1");
  std::vector<std::string> entries;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    // A partition line reads "<device> : start= 2048, size= ...". Header lines such as "label:
    // dos" have no blank before the colon and are skipped.
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos || line.find("start=") == std::string::npos) continue;
    std::string entry;
    // Starts behind the three characters " : ".
    for (char c : line.substr(colon + 3)) {
      if (c != ' ') entry += c;
    }
    entries.push_back(entry);
  }
  return entries;
}

// Boot indicators of the entries as sfdisk reads them.
std::vector<bool> Bootable(const fs::path& disk) {
  // One flag for each line of the dump, in its order, so logical partitions are counted too, after
  // the primary ones.
  std::vector<bool> flags;
  for (const std::string& e : Table(disk)) flags.push_back(e.find("bootable") != std::string::npos);
  return flags;
}

// One partition of a test disk: sfdisk's fields and how it is formatted.
struct Part {
  // Counted from the start of the disk in sectors of 512 bytes; PutVolume turns start and length
  // into bytes.
  uint64_t start;     // sectors
  uint64_t sectors;
  // Hexadecimal, as in the table itself: 5 is an extended partition, 42 a dynamic disk.
  const char* type;   // sfdisk type
  bool bootable;
  const char* format; // "fat16", "fat32", "fat32r8" (8 reserved sectors), "ntfs", "" none
};

// A test describes its machine with MakeDisk, Format and PutVolume, then calls StartAndScan, then
// Choose. The order matters: the scan builds the volume rows from the description, and Choose
// takes its source and target from those rows.
class BootSectorTest : public volumes::testing::VolumeMachineTest {
 protected:
  void SetUp() override {
    clone::ResetJobLog();
    ResetBootSectorJob();
    ResetBootIni();
    g_debug.clear();
    // The sink is a plain function, so the lambda cannot capture the fixture; that is why g_debug
    // is static and has to be cleared for each test.
    clone::SetDiagnosticSink([](std::string_view text) { g_debug += text; });
  }
  void TearDown() override {
    // Taken away first, so that nothing logged during the rest of the teardown lands in g_debug.
    clone::SetDiagnosticSink(nullptr);
    VolumeMachineTest::TearDown();
  }

  // A disk image of size bytes with an MBR of the given signature; extra
  // sfdisk lines may follow the partitions.
  fs::path MakeDisk(int number, uint64_t size, uint32_t signature, const std::vector<Part>& parts,
                    const std::string& extra = "") {
    os::host::DiskFacts& d = builder_.AddDisk(size);
    // Disks are numbered in the order they are added. The check catches a caller whose number,
    // used later in PutVolume, would mean another disk.
    EXPECT_EQ(d.number, number);
    const fs::path image = d.image;
    char label[32];
    std::snprintf(label, sizeof label, "0x%08x", signature);
    std::string table = std::string("label: dos\nlabel-id: ") + label + "\nunit: sectors\n";
    for (const Part& p : parts) {
      table += "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.sectors) + ", type=" + p.type +
               (p.bootable ? ", bootable" : "") + "\n";
    }
    // Logical partitions go here, since their lines have to follow that of the extended partition
    // around them.
    table += extra;
    Shell("printf '" + table + "' | sfdisk -q '" + image.string() + "' 2>&1");
    return image;
  }

  // Makes the file system in its place on the disk image. The start sector is also written into
  // the boot record as its hidden sectors, so that the record agrees with the partition table. An
  // empty format leaves the partition as it is.
  void Format(const fs::path& image, const Part& p) {
    const std::string at = std::to_string(p.start);
    // mkfs.fat takes the size in blocks of 1 KiB: 81920 sectors are 40960 blocks.
    const std::string kib = std::to_string(p.sectors / 2);
    const std::string f = p.format;
    if (f == "fat16") Shell("mkfs.fat -F 16 -n TW -h " + at + " --offset " + at + " '" + image.string() + "' " + kib + " 2>&1");
    if (f == "fat32") Shell("mkfs.fat -F 32 -n TW -h " + at + " --offset " + at + " '" + image.string() + "' " + kib + " 2>&1");
    if (f == "fat32r8")
      Shell("mkfs.fat -F 32 -R 8 -b 6 -n TW -h " + at + " --offset " + at + " '" + image.string() + "' " + kib + " 2>&1");
    if (f == "ntfs") {
      // The NTFS volume is made in a file of its own and then copied into the disk at its start
      // sector.
      const fs::path part = builder_.Dir() / "part.ntfs";
      { std::ofstream(part, std::ios::binary).close(); }
      fs::resize_file(part, p.sectors * 512);
      Shell("mkntfs -q -F -Q -s 512 -p " + at + " -H 255 -S 63 '" + part.string() + "' 2>&1");
      // notrunc keeps the disk behind the partition, and sparse passes over blocks of zeros, so
      // the copy counts on the partition being blank before.
      Shell("dd if='" + part.string() + "' of='" + image.string() + "' bs=512 seek=" + at +
          " conv=notrunc,sparse status=none 2>&1");
      fs::remove(part);
    }
  }

  // The file system named here is what the simulated machine reports and is independent of what
  // Format made. Sector 40960 becomes byte offset 20971520.
  os::host::VolumeFacts& PutVolume(char letter, int disk, const Part& p, std::u16string fileSystem) {
    return Volume(letter, u"Vol", std::move(fileSystem), disk, p.start * 512, p.sectors * 512);
  }

  // The system C: and the archive folder; the machine is scanned.
  void StartAndScan() {
    builder_.Folder(u"C:\\Windows\\twyndor.arc");
    // Tests that build several machines in a loop clear only the disks and volumes, so the hive is
    // still there from the second round on and must not be added twice.
    if (builder_.Description().hives.empty())
      builder_.Description().hives.push_back({u"HKLM\\SYSTEM", builder_.Dir() / "SYSTEM"});
    Start();
    core::Process().windowsFolder = u"C:\\Windows";
    ASSERT_EQ(volumes::ScanVolumes(1), 0);
  }

  // BootJob() gets rows of its own, so a test can change the GUID or the letter of the target
  // without touching the volume table. The loader is NTLDR until a test sets another.
  void Choose(char source, char target) {
    BootJob().source = Row(source);
    BootJob().target = Row(target);
    BootJob().targetRoot = std::u16string(1, static_cast<char16_t>(target)) + u":";
    BootJob().loaderKind = kLoaderNt;
  }

  fs::path ArchiveDir() const { return builder_.HostPath(u"C:\\Windows\\twyndor.arc"); }

  // A set, because the directory is read in no fixed order.
  std::set<std::string> ArchiveFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(ArchiveDir())) names.insert(e.path().filename().string());
    return names;
  }

  fs::path Disk(int n) const { return machine_->Description().disks[n].image; }

  static std::string g_debug;
};

std::string BootSectorTest::g_debug;

// ---- The MBR. -------------------------------------------------------------------

TEST_F(BootSectorTest, MbrTakesOurBootCodeAndKeepsTheDisksTableAndSignature) {
  const Part src{2048, 32768, "6", true, "fat16"};
  // This entry is active and the target's is not, so the active mark has to move from the first
  // entry to the second.
  const Part a{2048, 32768, "83", true, ""};
  const Part tgt{40960, 81920, "c", false, "fat32"};
  Format(MakeDisk(0, 40 * kMiB, 0x11112222, {src}), src);
  const fs::path other = MakeDisk(1, 64 * kMiB, 0x5eed0001, {a, tgt});
  Format(other, tgt);
  PutVolume('C', 0, src, u"FAT");
  PutVolume('E', 1, tgt, u"FAT32");
  StartAndScan();
  Choose('C', 'E');
  const std::string before = Bytes(other, 0, 512);

  EXPECT_EQ(WriteTargetMbr(), 0);
  const std::string after = Bytes(other, 0, 512);
  // The boot code ends at byte 440. Behind it come the disk signature and two more bytes, then at
  // 446 the partition table.
  EXPECT_EQ(after.substr(0, 440), Image(BootImageKind::Mbr).substr(0, 440));
  EXPECT_EQ(after.substr(440, 6), before.substr(440, 6));
  EXPECT_EQ(Bootable(other), (std::vector<bool>{false, true}));  // the target's entry, not the other one
  // An entry has 16 bytes, the first being its boot indicator. The other 15, with type, start and
  // size, must stay: for the second entry these are bytes 463 to 477.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(after.substr(446 + 16 * i + 1, 15), before.substr(446 + 16 * i + 1, 15));
  // The old sector and the new one are both archived.
  EXPECT_EQ(ArchiveFiles(), (std::set<std::string>{"mbr.5eed0001.bin", "mbr.5eed0001.001.bin", "mbr.5eed0001.002.bin"}));
  EXPECT_EQ(Bytes(ArchiveDir() / "mbr.5eed0001.001.bin", 0, 512), before);
  EXPECT_EQ(Bytes(ArchiveDir() / "mbr.5eed0001.002.bin", 0, 512), after);

  // A second pass finds the MBR as it would make it: no write, no new copy.
  const auto written = fs::last_write_time(other);
  EXPECT_EQ(WriteTargetMbr(), 0);
  EXPECT_EQ(Bytes(other, 0, 512), after);
  // Still the three files of the first pass.
  EXPECT_EQ(ArchiveFiles().size(), 3u);
  EXPECT_EQ(g_debug.find("WARNING"), std::string::npos);
  (void)written;
}

TEST_F(BootSectorTest, SourceAndTargetOnOneDiskKeepTheSourceActive) {
  const Part src{2048, 32768, "6", true, "fat16"};
  const Part tgt{40960, 81920, "c", false, "fat32"};
  const fs::path disk = MakeDisk(0, 64 * kMiB, 0x11112222, {src, tgt});
  Format(disk, src);
  Format(disk, tgt);
  // Byte 446 is the boot indicator of the first entry, which sfdisk set because src is marked
  // bootable.
  PutBytes(disk, 446, std::string(1, '\0'));  // neither active before
  PutVolume('C', 0, src, u"FAT");
  PutVolume('D', 0, tgt, u"FAT32");
  StartAndScan();
  Choose('C', 'D');
  // Slots count from 0, so the target is the second entry.
  ASSERT_EQ(BootJob().target.partitionTableSlot, 1);
  EXPECT_EQ(WriteTargetMbr(), 0);
  // On a shared disk the source gets the mark, although the target is the volume being made
  // bootable.
  EXPECT_EQ(Bootable(disk), (std::vector<bool>{true, false}));
}

TEST_F(BootSectorTest, DynamicDiskAndLogicalTargetKeepEveryBootIndicator) {
  // In slot, -1 stands for a target without an entry of its own in the MBR's table, which is the
  // case for a logical partition.
  struct Case {
    const char* what;
    std::vector<Part> parts;
    std::string extra;
    Part target;
    int slot;
  };
  const Part dyn{2048, 81920, "42", false, "fat32"};
  // An active entry beside the target, so that moving the mark would show.
  const Part other{86016, 4096, "83", true, ""};
  const Part ext{2048, 86016, "5", false, ""};
  const Part logical{4096, 81920, "c", false, "fat32"};
  const Case cases[] = {
      {"dynamic disk", {dyn, other}, "", dyn, 0},
      {"logical partition", {ext, {90112, 4096, "83", true, ""}}, "start=4096, size=81920, type=c\n", logical, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round builds a new machine with the same builder. The lists are cleared so that the
    // disks are numbered from 0 again, as MakeDisk checks.
    builder_.Description().disks.clear();
    builder_.Description().volumes.clear();
    const Part src{2048, 32768, "6", true, "fat16"};
    Format(MakeDisk(0, 40 * kMiB, 0x11112222, {src}), src);
    const fs::path disk = MakeDisk(1, 64 * kMiB, 0x5eed0002, c.parts, c.extra);
    Format(disk, c.target);
    PutVolume('C', 0, src, u"FAT");
    PutVolume('E', 1, c.target, u"FAT32");
    StartAndScan();
    Choose('C', 'E');
    ASSERT_EQ(BootJob().target.partitionTableSlot, c.slot);
    const std::vector<bool> flags = Bootable(disk);
    // From the signature to the end of the sector: 440 + 72 = 512.
    const std::string before = Bytes(disk, 440, 72);
    EXPECT_EQ(WriteTargetMbr(), 0);
    EXPECT_EQ(Bytes(disk, 0, 440), Image(BootImageKind::Mbr).substr(0, 440));
    EXPECT_EQ(Bytes(disk, 440, 72), before);
    EXPECT_EQ(Bootable(disk), flags);
    // The archive and the platform of this round go, so that the next starts with neither.
    fs::remove_all(ArchiveDir());
    platform_.reset();
  }
}

TEST_F(BootSectorTest, NoActiveEntryIsWarnedInTheLogAndABox) {
  const Part src{2048, 32768, "6", true, "fat16"};
  // Nothing is active and the target is a logical partition, so there is no entry in the MBR's
  // table that could take the mark.
  const Part ext{2048, 86016, "5", false, ""};
  const Part logical{4096, 81920, "c", false, "fat32"};
  Format(MakeDisk(0, 40 * kMiB, 0x11112222, {src}), src);
  const fs::path disk = MakeDisk(1, 64 * kMiB, 0x5eed0003, {ext}, "start=4096, size=81920, type=c\n");
  Format(disk, logical);
  PutVolume('C', 0, src, u"FAT");
  PutVolume('E', 1, logical, u"FAT32");
  StartAndScan();
  Choose('C', 'E');
  // The missing active entry is a warning only: the MBR is written and the call succeeds.
  EXPECT_EQ(WriteTargetMbr(), 0);
  EXPECT_NE(g_debug.find(kNoActiveWarning), std::string::npos);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, u"TWYNDOR Error");
  EXPECT_NE(ui_.boxes[0].text.find(u"No active partition found in the target disk."), std::u16string::npos);
}

// ---- The volume boot record. -----------------------------------------------------

class BootRecordTest : public BootSectorTest {
 protected:
  // C: on disk 0, the target E: on disk 1 (its only partition).
  fs::path Machine(const Part& target, std::u16string fileSystem) {
    const Part src{2048, 32768, "6", true, "fat16"};
    Format(MakeDisk(0, 40 * kMiB, 0x11112222, {src}), src);
    // The disk ends 1 MiB behind the partition: a target of 81920 sectors at 40960 ends at 60 MiB,
    // so the disk has 61 MiB.
    const fs::path disk = MakeDisk(1, (target.start + target.sectors) * 512 + kMiB, 0x5eed0010, {target});
    Format(disk, target);
    PutVolume('C', 0, src, u"FAT");
    PutVolume('E', 1, target, std::move(fileSystem));
    StartAndScan();
    Choose('C', 'E');
    return disk;
  }

  // fsck.fat on the volume cut out of the disk.
  void ExpectFsckAccepts(const fs::path& disk, const Part& p) {
    // fsck.fat is given a file that starts with the volume, so the partition's sectors are cut out
    // first.
    const fs::path vol = builder_.Dir() / "vol.img";
    Shell("dd if='" + disk.string() + "' of='" + vol.string() + "' bs=512 skip=" + std::to_string(p.start) +
        " count=" + std::to_string(p.sectors) + " status=none 2>&1");
    // With -n it only reports and repairs nothing. An error gives a nonzero exit status, which
    // Shell turns into an exception.
    EXPECT_NO_THROW(Shell("fsck.fat -n '" + vol.string() + "' 2>&1"));
    fs::remove(vol);
  }

  // memcpy because the offset need not be aligned. The bytes are taken in the host's order, so
  // this reads the little-endian field correctly on a little-endian host.
  static uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
  }
};

TEST_F(BootRecordTest, Fat32GetsOurRecordItsBackupAndContinuationWithItsOwnBpb) {
  const Part tgt{40960, 81920, "c", true, "fat32"};
  const fs::path disk = Machine(tgt, u"FAT32");
  const uint64_t at = tgt.start * 512;
  // Thirteen sectors cover all that is written: the record in 0 to 2, its backup in 6 to 8 and the
  // continuation in 12.
  const std::string before = Bytes(disk, at, 13 * 512);
  // The low byte of the count of reserved sectors, which decides whether the backup is written.
  ASSERT_GE(static_cast<uint8_t>(before[0x0E]), 12);

  EXPECT_EQ(WriteVolumeBootRecord(), 0);
  const std::string image = Image(BootImageKind::Fat32NtLoader);
  const std::string after = Bytes(disk, at, 13 * 512);
  // The jump and the OEM name come from our image, bytes 11 to 89 stay the volume's, and
  // everything from 90 on is the image's again.
  EXPECT_EQ(after.substr(0, 11), image.substr(0, 11));
  EXPECT_EQ(after.substr(11, 79), before.substr(11, 79));  // the volume's BPB
  EXPECT_EQ(after.substr(90, 1536 - 90), image.substr(90));
  EXPECT_EQ(after.substr(6 * 512, 1536), after.substr(0, 1536));
  EXPECT_EQ(after.substr(12 * 512, 512), Image(BootImageKind::Fat32Continuation));
  // The FAT32 record holds the loader's name at 0x170, the FAT16 record at 0x1A1.
  EXPECT_EQ(after.substr(0x170, 8), "NTLDR   ");
  // The hidden sectors agree with the table as sfdisk reads it.
  ASSERT_EQ(Table(disk).size(), 1u);
  EXPECT_EQ(Table(disk)[0].substr(0, 12), "start=" + std::to_string(tgt.start) + ",");
  // Offset 0x1C holds the hidden sectors, here 40960. The record finds its own volume on the disk
  // by them.
  EXPECT_EQ(Le32(after, 0x1C), tgt.start);
  ExpectFsckAccepts(disk, tgt);
  // The name holds the disk signature and the first sector in hex, 40960 being 0xa000. Number 001
  // is the sectors as found and 002 as written, three sectors each.
  EXPECT_EQ(Bytes(ArchiveDir() / "bootsect.5eed0010.0000a000.001.bin", 0, 1536), before.substr(0, 1536));
  EXPECT_EQ(Bytes(ArchiveDir() / "bootsect.5eed0010.0000a000.002.bin", 0, 1536), after.substr(0, 1536));

  // Now that it names the loader it is left alone and not archived again.
  fs::remove_all(ArchiveDir());
  // An empty folder shows whether the next call archives anything; it is made again because the
  // copies need it.
  fs::create_directory(ArchiveDir());
  EXPECT_EQ(WriteVolumeBootRecord(), 0);
  EXPECT_TRUE(ArchiveFiles().empty());
  EXPECT_EQ(Bytes(disk, at, 13 * 512), after);
  // Unless the user forces the item.
  BootJob().bootControl = kBootItemSector;
  EXPECT_EQ(WriteVolumeBootRecord(), 0);
  // The forced call writes again and archives the old and the new record.
  EXPECT_EQ(ArchiveFiles().size(), 2u);
  // Only the menu is allowed now, and that outweighs the forced sector item, which is still set.
  BootJob().allowedItems = kBootItemMenu;
  fs::remove_all(ArchiveDir());
  fs::create_directory(ArchiveDir());
  EXPECT_EQ(WriteVolumeBootRecord(), 0);
  EXPECT_TRUE(ArchiveFiles().empty());
}

TEST_F(BootRecordTest, Fat32BackupIsTheRecordOfTheGeneration) {
  const Part tgt{40960, 81920, "c", true, "fat32"};
  const fs::path disk = Machine(tgt, u"FAT32");
  // Choose selected NTLDR; this changes the generation before anything is written.
  BootJob().loaderKind = kLoaderBootManager;
  EXPECT_EQ(WriteVolumeBootRecord(), 0);
  const std::string after = Bytes(disk, tgt.start * 512, 13 * 512);
  EXPECT_EQ(after.substr(0x170, 11), "BOOTMGR    ");
  EXPECT_EQ(after.substr(6 * 512, 1536), after.substr(0, 1536));
  ExpectFsckAccepts(disk, tgt);
}

TEST_F(BootRecordTest, Fat32WithFewerThanTwelveReservedSectorsGetsNoBackup) {
  const Part tgt{40960, 81920, "c", true, "fat32r8"};
  const fs::path disk = Machine(tgt, u"FAT32");
  const uint64_t at = tgt.start * 512;
  const std::string before = Bytes(disk, at, 13 * 512);
  // Sectors 0 to 7 are reserved here. A backup in 6 to 8 would run into the first FAT at sector 8,
  // and the continuation in 12 would lie inside it.
  ASSERT_EQ(static_cast<uint8_t>(before[0x0E]), 8);
  EXPECT_EQ(WriteVolumeBootRecord(), 0);
  const std::string after = Bytes(disk, at, 13 * 512);
  EXPECT_EQ(after.substr(0x170, 8), "NTLDR   ");
  // mkfs.fat put a backup of its own at 6, so the comparison is with the earlier bytes and not
  // with zeros.
  EXPECT_EQ(after.substr(6 * 512), before.substr(6 * 512));  // sectors 6 to 12 as they were
}

TEST_F(BootRecordTest, TheGenerationChoosesTheLoader) {
  struct Case {
    // NTLDR is named when the kind is the NT loader and the generation is 51 or 0. Generation 60,
    // or a kind that includes the boot manager, gives BOOTMGR. The XP flash mode outweighs both:
    // even the boot manager with generation 100 gives NTLDR.
    int32_t loaderKind;
    int32_t generation;
    bool xpFlash;
    const char* name;
  };
  const Case cases[] = {
      {kLoaderNt, 51, false, "NTLDR      "},      {kLoaderNt, 0, false, "NTLDR      "},
      {kLoaderNt, 60, false, "BOOTMGR    "},      {kLoaderBootManager, 51, false, "BOOTMGR    "},
      {kLoaderBoth, 0, false, "BOOTMGR    "},      {kLoaderBootManager, 100, true, "NTLDR      "},
  };
  const Part tgt{2048, 32768, "6", true, "fat16"};
  const fs::path disk = Machine(tgt, u"FAT");
  // The cases share one disk, so each starts from the record the one before left. Where the name
  // stays the same, the record may be left alone and the checks still hold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::to_string(c.loaderKind) + "/" + std::to_string(c.generation));
    BootJob().loaderKind = c.loaderKind;
    BootJob().targetGeneration = c.generation;
    BootJob().xpFlashMode = c.xpFlash;
    EXPECT_EQ(WriteVolumeBootRecord(), 0);
    const std::string after = Bytes(disk, tgt.start * 512, 512);
    EXPECT_EQ(after.substr(0x1A1, 11), c.name);
    // Offset 0x36 lies within bytes 11 to 61, the volume's parameter block, which survives every
    // change of loader.
    EXPECT_EQ(after.substr(0x36, 8), "FAT16   ");
  }
  ExpectFsckAccepts(disk, tgt);
}

// The running dialog's bar moves while the record is written; its own timer
// takes it to the end (which tells the dialog the work is done), never a step.
TEST_F(BootRecordTest, TheDialogsBarAdvancesButNeverToItsEnd) {
  const Part tgt{40960, 81920, "c", true, "fat32"};
  Machine(tgt, u"FAT32");
  std::atomic<int>& progress = core::Tool().progress;
  progress = 100;
  BootJob().advancesToolProgress = true;
  ASSERT_EQ(WriteVolumeBootRecord(), 0);
  // At least two steps were taken, whatever the size of a step.
  EXPECT_GE(progress.load(), 100 + 2 * kBootRecordProgressStep);
  // Started 5 short of the end, the bar has to stop at one less than the end.
  progress = core::kToolProgressEnd - 5;
  // The first call left a record that names the loader, so without force the second would have
  // nothing to write.
  BootJob().bootControl = kBootItemSector;
  ASSERT_EQ(WriteVolumeBootRecord(), 0);
  EXPECT_EQ(progress.load(), core::kToolProgressEnd - 1);
}

// A row whose GUID path opens nothing, or a device without sectors (as the
// GUIDs Wine makes up for its drives do), is written through its drive
// letter; without a letter, not at all.
TEST_F(BootRecordTest, AVolumeWhoseGuidPathGivesNoSectorsIsWrittenByItsLetter) {
  // Q: lies past the end of its disk's image: it opens, but gives no sectors.
  Volume('Q', u"NoSectors", u"FAT", 1, 256 * kMiB, 16 * kMiB);
  const Part tgt{2048, 32768, "6", true, "fat16"};
  const fs::path disk = Machine(tgt, u"FAT");
  // Taken from the scan, so this GUID does open a device, unlike the made-up one below.
  const std::array<uint8_t, 16> noSectors = Row('Q').guid;
  ASSERT_NE(noSectors, (std::array<uint8_t, 16>{}));
  const std::array<uint8_t, 16> unknown{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x45};
  for (const auto& guid : {unknown, noSectors}) {
    const std::string before = Bytes(disk, tgt.start * 512, 512);
    BootJob().target.guid = guid;
    // A digit is no drive letter, so there is nothing to fall back on: the call fails and the
    // sector stays as it was.
    BootJob().target.driveLetter = '3';
    EXPECT_EQ(WriteVolumeBootRecord(), 1);
    EXPECT_EQ(Bytes(disk, tgt.start * 512, 512), before);
    // With the real letter back, the same bad GUID no longer matters.
    BootJob().target.driveLetter = 'E';
    BootJob().bootControl = kBootItemSector;
    EXPECT_EQ(WriteVolumeBootRecord(), 0);
    const std::string after = Bytes(disk, tgt.start * 512, 512);
    EXPECT_EQ(after.substr(0x1A1, 11), "NTLDR      ");
    // The FAT16 parameter block, bytes 11 to 61.
    EXPECT_EQ(after.substr(11, 51), before.substr(11, 51));
    // Puts the old sector back, so that the second GUID starts from the same disk as the first.
    PutBytes(disk, tgt.start * 512, before);
  }
  ExpectFsckAccepts(disk, tgt);
}

TEST_F(BootRecordTest, AFileSystemWithoutOurRecordIsNeverWritten) {
  struct Case {
    const char* what;
    // No format in either case: the partition stays blank, and only the reported file system name
    // differs.
    Part part;
    std::u16string fileSystem;
    const char* logged;
  };
  const Case cases[] = {
      {"exFAT", {2048, 32768, "7", true, ""}, u"exFAT", "(exFAT)"},
      {"unformatted", {2048, 32768, "7", true, ""}, u"", "()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    builder_.Description().disks.clear();
    builder_.Description().volumes.clear();
    g_debug.clear();
    const fs::path disk = Machine(c.part, c.fileSystem);
    // What an earlier volume left in the boot area goes with this call.
    ASSERT_EQ(WriteVolumeBootRecord(), 0);
    // A FAT volume is written in between so that the boot area is filled; 510 is the first byte of
    // the sector's end mark.
    BootJob().target = Row('C');
    ASSERT_EQ(WriteVolumeBootRecord(), 0);
    ASSERT_NE(LastBootArea()[510], 0);
    fs::remove_all(ArchiveDir());
    fs::create_directory(ArchiveDir());
    BootJob().target = Row('E');
    if (std::string(c.part.format).empty()) PutBytes(disk, c.part.start * 512 + 3, "EXFAT   ");
    // Sixteen sectors, enough to cover the places where a record, a backup or a continuation would
    // go.
    const std::string before = Bytes(disk, c.part.start * 512, 8192);
    BootJob().bootControl = kBootItemSector;  // even when forced
    // Having no record for a file system is not a failure: the result is 0, and the log tells what
    // happened.
    EXPECT_EQ(WriteVolumeBootRecord(), 0);
    EXPECT_EQ(Bytes(disk, c.part.start * 512, 8192), before);
    EXPECT_NE(g_debug.find(std::string("### No boot record for the file system of E: ") + c.logged), std::string::npos)
        << g_debug;
    EXPECT_TRUE(ArchiveFiles().empty());
    // The area is all zeros, so the record of C: from above cannot be taken for that of E:.
    EXPECT_EQ(LastBootArea(), (std::array<uint8_t, volumes::kBootAreaBytes>{}));
    fs::remove_all(ArchiveDir());
    platform_.reset();
  }
}

// A device that answers every write as done and keeps nothing.
class ForgetfulFiles : public os::host::HostFiles {
 public:
  using HostFiles::HostFiles;
  // Claims the full size and success, so that only reading the sectors back can show that nothing
  // arrived.
  uint32_t WriteFile(os::Handle file, const void* buffer, uint32_t size, uint32_t& written) override {
    if (!forget) return HostFiles::WriteFile(file, buffer, size, written);
    written = size;
    return os::ERROR_SUCCESS;
  }
  // While false, writes go through to the simulated machine.
  bool forget = false;
};

TEST_F(BootRecordTest, AWriteThatDoesNotReadBackIsAFailure) {
  const Part tgt{40960, 81920, "c", true, "fat32"};
  const fs::path disk = Machine(tgt, u"FAT32");
  auto forgetful = std::make_unique<ForgetfulFiles>(*machine_);
  forgetful->forget = true;
  ForgetfulFiles* files = forgetful.get();
  // The fixture's platform goes before the new one takes its place; registry, system and boxes are
  // used again, only the files are replaced.
  platform_.reset();
  platform_.emplace(os::Platform{files, registry_.get(), system_.get(), &ui_});
  const std::string before = Bytes(disk, 0, 512);
  // The FAT32 record is written as three sectors, so the log names 1536 bytes; the MBR below is a
  // single one.
  EXPECT_EQ(WriteVolumeBootRecord(), 1);
  EXPECT_NE(g_debug.find("### Failed  Write Boot Record, sector 0 (1536 bytes): the sectors read back differ"),
            std::string::npos)
      << g_debug;
  EXPECT_EQ(WriteTargetMbr(), 1);
  EXPECT_NE(g_debug.find("### Failed  Write MBR, sector 0 (512 bytes): the sectors read back differ"),
            std::string::npos);
  EXPECT_EQ(Bytes(disk, 0, 512), before);
  // forgetful is a local and is gone before TearDown runs, so the platform that points at it has
  // to end here.
  platform_.reset();
}

// ---- Signatures and the flash drive. -----------------------------------------------

TEST_F(BootSectorTest, NewDiskSignatureIsNeverZero) {
  builder_.AddVolume('C', u"System");
  StartAndScan();
  // Zero is what a disk without a signature has. The values differ from call to call, so many are
  // drawn.
  for (int i = 0; i < 2000; ++i) ASSERT_NE(NewDiskSignature(), 0u);
}

TEST_F(BootSectorTest, AssignDiskSignatureChangesOnlyTheSignature) {
  const Part src{2048, 32768, "6", true, "fat16"};
  const Part tgt{2048, 81920, "c", true, "fat32"};
  Format(MakeDisk(0, 40 * kMiB, 0x11112222, {src}), src);
  const fs::path disk = MakeDisk(1, 48 * kMiB, 0x5eed0020, {tgt});
  Format(disk, tgt);
  PutVolume('C', 0, src, u"FAT");
  PutVolume('E', 1, tgt, u"FAT32");
  StartAndScan();
  Choose('C', 'E');
  // A reference to the table's own row and not a copy, so that the checks below see what the call
  // changes there.
  VolumeEntry& row = *volumes::Volumes().slots['E' - 'A'];

  // Without force a disk that has a signature keeps it.
  EXPECT_EQ(AssignDiskSignature(row, 0), 0);
  EXPECT_EQ(Shell("sfdisk --disk-id '" + disk.string() + "'"), "0x5eed0020\n");

  // The MBR changed after the scan: the new signature goes into the sector
  // the disk holds now, the table written since is kept.
  ASSERT_EQ(WriteTargetMbr(), 0);
  // Differs from the sector the scan kept, as WriteTargetMbr has changed it since.
  const std::string current = Bytes(disk, 0, 512);
  EXPECT_EQ(AssignDiskSignature(row, 1), 0);
  const std::string after = Bytes(disk, 0, 512);
  // Only bytes 440 to 443, the signature, may change.
  EXPECT_EQ(after.substr(0, 440), current.substr(0, 440));
  EXPECT_EQ(after.substr(444), current.substr(444));
  uint32_t signature;
  std::memcpy(&signature, after.data() + 440, 4);
  EXPECT_NE(signature, 0x5eed0020u);
  EXPECT_EQ(row.diskSignature, signature);
  // The job holds its own copy of the row, so it has to be updated along with the table.
  EXPECT_EQ(BootJob().target.diskSignature, signature);
  // The row of a volume on another disk keeps its signature.
  EXPECT_EQ(Row('C').diskSignature, 0x11112222u);
  // The copy of sector 0 kept with the disk follows as well.
  EXPECT_EQ(std::memcmp(volumes::Disk(1).sector0.data(), after.data(), 512), 0);
  char name[32];
  std::snprintf(name, sizeof name, "mbr.%08x.bin", signature);
  // The archived file bears the new signature in its name but holds the sector as it was before
  // the change.
  EXPECT_EQ(Bytes(ArchiveDir() / name, 0, 512), current);
}

TEST(FlashPartitionTest, TheGeometryGivesTheEntry) {
  struct Case {
    uint64_t cylinders;
    uint32_t heads, sectors;
    uint32_t first, count;
    uint8_t type;
  };
  // The entry starts at head 2, sector 3: with 63 sectors a track that is 2 * 63 + 2 = 128, with
  // 32 it is 66. The count is the rest of the drive: 2 * 255 * 63 = 32130 less 128 is 32002. In
  // the last case 300000 cylinders are 4819500000 sectors, more than 32 bits hold, so the total is
  // capped before the gap is taken off.
  const Case cases[] = {
      {8, 255, 63, 128, 8 * 255 * 63 - 128, 7},
      {2, 255, 63, 128, 2 * 255 * 63 - 128, 6},   // 32,002 sectors
      {3, 255, 63, 128, 3 * 255 * 63 - 128, 7},   // 48,067
      {1000, 16, 32, 2 * 32 + 2, 1000 * 16 * 32 - 66, 7},
      {300000, 255, 63, 128, 0xFFFFFFF0u - 128, 7},  // past 2 TiB: capped
  };
  for (const Case& c : cases) {
    FlashPartition p;
    ASSERT_TRUE(ComputeFlashPartition(c.cylinders, c.heads, c.sectors, p));
    EXPECT_EQ(p.firstSector, c.first);
    EXPECT_EQ(p.sectorCount, c.count);
    EXPECT_EQ(p.type, c.type);
    // Byte 0 marks the entry active, bytes 1 and 2 are the starting head and sector, and byte 4 is
    // the type.
    EXPECT_EQ(p.entry[0], 0x80);
    EXPECT_EQ(p.entry[1], 2);
    EXPECT_EQ(p.entry[2], 3);
    EXPECT_EQ(p.entry[4], c.type);
  }
  FlashPartition p;
  // A drive without cylinders has no sectors to share out.
  EXPECT_FALSE(ComputeFlashPartition(0, 255, 63, p));
  EXPECT_FALSE(ComputeFlashPartition(1, 2, 63, p));  // 126 sectors: no room after the gap
}

TEST_F(BootSectorTest, FlashDriveMbrSpansTheDriveAndRefusesAFixedDisk) {
  const Part src{2048, 32768, "6", true, "fat16"};
  Format(MakeDisk(0, 40 * kMiB, 0x11112222, {src}), src);
  PutVolume('C', 0, src, u"FAT");
  // Two cylinders of 255 x 63 sectors.
  const uint64_t size = 2 * 255 * 63 * 512 + 4096;
  // The 4096 bytes past the second cylinder do not fill a third, so the geometry gives two.
  os::host::DiskFacts& stick = builder_.AddDisk(size);
  stick.removable = true;
  const fs::path image = stick.image;
  os::host::VolumeFacts& v = builder_.AddVolume('F', u"", size);
  v.diskNumber = stick.number;
  v.length = size;
  v.fileSystem = u"";
  v.driveType = os::DRIVE_REMOVABLE;
  v.removable = true;
  StartAndScan();
  ASSERT_EQ(volumes::Disk(1).cylinders, 2u);

  // The result is the type of the new partition, here 6; 0 means that nothing was made.
  EXPECT_EQ(BuildFlashDriveMbr(1), 6);
  EXPECT_EQ(Bytes(image, 0, 440), Image(BootImageKind::Mbr).substr(0, 440));
  // 32130 sectors in whole cylinders less the gap of 128; the bytes past the last cylinder are not
  // used.
  EXPECT_EQ(Table(image), (std::vector<std::string>{"start=128,size=32002,type=6,bootable"}));
  // The blank stick had signature zero and gets a new one with its MBR.
  EXPECT_NE(Shell("sfdisk --disk-id '" + image.string() + "'"), "0x00000000\n");
  // The archived copies are named by the zero signature the stick had before.
  EXPECT_EQ(ArchiveFiles(), (std::set<std::string>{"mbr.00000000.bin", "mbr.00000000.001.bin"}));

  // Disk 0 is fixed media: refused before anything is read.
  const std::string disk0 = Bytes(Disk(0), 0, 512);
  EXPECT_EQ(BuildFlashDriveMbr(0), 0);
  // The refusal leaves the disk as it was.
  EXPECT_EQ(Bytes(Disk(0), 0, 512), disk0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find(u"seems to be a regular hard disk"), std::u16string::npos);
}

// ---- Boot-sector files. -------------------------------------------------------------

TEST_F(BootRecordTest, CmdconsGetsTheRecordNamingCmldr) {
  const Part tgt{40960, 81920, "c", true, "fat32"};
  const fs::path disk = Machine(tgt, u"FAT32");
  // The file is compared with the record on the volume, so our record has to be there first.
  ASSERT_EQ(WriteVolumeBootRecord(), 0);
  builder_.Folder(u"E:\\CMDCONS");
  // An older read-only file, which has to be archived and replaced.
  builder_.File(u"E:\\CMDCONS\\BOOTSECT.DAT", std::string(512, 'x'), os::FILE_ATTRIBUTE_READONLY);
  WriteBootSectorFiles();
  const std::string file = Bytes(builder_.HostPath(u"E:\\CMDCONS\\BOOTSECT.DAT"), 0, 1024);
  const std::string sector = Bytes(disk, tgt.start * 512, 512);
  ASSERT_EQ(fs::file_size(builder_.HostPath(u"E:\\CMDCONS\\BOOTSECT.DAT")), 512u);
  // The name NTLDR at 0x170 has given way to CMLDR, and byte 0x41 is 1. The bytes before 0x41 and
  // from 0x178 on are those of the volume's sector.
  EXPECT_EQ(file.substr(0x170, 8), "CMLDR   ");
  EXPECT_EQ(file[0x41], 1);
  EXPECT_EQ(file.substr(0, 0x41), sector.substr(0, 0x41));
  EXPECT_EQ(file.substr(0x178, 512 - 0x178), sector.substr(0x178, 512 - 0x178));
  // As with the sectors, 001 is the old file and 002 the new one.
  EXPECT_EQ(Bytes(ArchiveDir() / "cmdcbsdt.5eed0010.0000a000.001.bin", 0, 512), std::string(512, 'x'));
  EXPECT_EQ(Bytes(ArchiveDir() / "cmdcbsdt.5eed0010.0000a000.002.bin", 0, 512), file.substr(0, 512));

  // The boot manager alone wants no such file.
  fs::remove(builder_.HostPath(u"E:\\CMDCONS\\BOOTSECT.DAT"));
  // The file was removed above, so one that exists after this call could only be newly made.
  BootJob().loaderKind = kLoaderBootManager;
  WriteBootSectorFiles();
  EXPECT_FALSE(fs::exists(builder_.HostPath(u"E:\\CMDCONS\\BOOTSECT.DAT")));
}

// A root holding io.sys (an earlier DOS-based system beside Windows XP):
// sectors 0-2 keep the NT loader's record, the FAT32 backup and BOOTSECT.DOS
// get the DOS record, each with the volume's own parameter block.
struct DosCase {
  // bpb is the number of bytes from offset 11 on that stay the volume's own: 79 for FAT32, up to
  // byte 89, and 51 for FAT16, up to byte 61.
  Part part;
  const char16_t* fileSystem;
  BootImageKind dos;
  uint32_t bpb;
};

class DosRecordTest : public BootRecordTest, public ::testing::WithParamInterface<DosCase> {};

TEST_P(DosRecordTest, IoSysOnTheRootGetsTheDosRecordInTheBackupAndBootsectDos) {
  const DosCase& c = GetParam();
  const fs::path disk = Machine(c.part, c.fileSystem);
  // The contents do not matter, but the file must not be empty, as an empty one counts as absent.
  builder_.File(u"E:\\io.sys", "MZ stand-in");
  BootJob().targetGeneration = 51;
  BootIniTargets().targetRoot = u"E:";
  // Has to run after io.sys and the root are in place and before the record is written, because
  // the FAT32 backup depends on what it finds.
  DetectLegacyBootFiles();
  const uint64_t at = c.part.start * 512;
  const std::string before = Bytes(disk, at, 512);
  ASSERT_EQ(WriteVolumeBootRecord(), 0);
  WriteBootSectorFiles();
  const std::string after = Bytes(disk, at, 13 * 512);
  const std::string dos = Image(c.dos);
  const bool fat32 = c.bpb == 79;
  // The volume itself still starts through NTLDR; the DOS record goes elsewhere.
  EXPECT_EQ(after.substr(fat32 ? 0x170 : 0x1A1, 8), "NTLDR   ");
  const fs::path bootsectDos = builder_.HostPath(u"E:\\BOOTSECT.DOS");
  ASSERT_EQ(fs::file_size(bootsectDos), 512u);
  const std::string file = Bytes(bootsectDos, 0, 512);
  // Jump and OEM name are the DOS image's, then the volume's parameter block, then the DOS image
  // again to the end of the sector.
  EXPECT_EQ(file.substr(0, 11), dos.substr(0, 11));
  EXPECT_EQ(file.substr(3, 8), "MSWIN4.1");
  EXPECT_EQ(file.substr(11, c.bpb), before.substr(11, c.bpb));
  EXPECT_EQ(file.substr(11 + c.bpb), dos.substr(11 + c.bpb, 512 - 11 - c.bpb));
  // The first sector in hex: 40960 is 0xa000 and 2048 is 0x800.
  const std::string first = fat32 ? "0000a000" : "00000800";
  const fs::path archived = ArchiveDir() / ("rootbsds.5eed0010." + first + ".001.bin");
  EXPECT_EQ(fs::file_size(archived), 512u);
  EXPECT_EQ(Bytes(archived, 0, 512), file);
  if (fat32) {
    // Sector 6 equals BOOTSECT.DOS, and 7 and 8 are the second and third sectors of the DOS image.
    EXPECT_EQ(after.substr(6 * 512, 512), file);
    EXPECT_EQ(after.substr(7 * 512, 1024), dos.substr(512, 1024));
  }
  ExpectFsckAccepts(disk, c.part);

  // Without io.sys on the root: no BOOTSECT.DOS, the backup is the record again.
  fs::remove(bootsectDos);
  fs::remove(builder_.HostPath(u"E:\\io.sys"));
  // The flags still say that io.sys is there until the detection runs again.
  DetectLegacyBootFiles();
  // The record already names NTLDR, so without force the backup would keep the DOS record.
  BootJob().bootControl = kBootItemSector;
  ASSERT_EQ(WriteVolumeBootRecord(), 0);
  WriteBootSectorFiles();
  EXPECT_FALSE(fs::exists(bootsectDos));
  if (fat32) {
    EXPECT_EQ(Bytes(disk, at + 6 * 512, 1536), Bytes(disk, at, 1536));
  }
}

// The format serves as the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FileSystems, DosRecordTest,
                         ::testing::Values(DosCase{{40960, 81920, "c", true, "fat32"}, u"FAT32", BootImageKind::Fat32Dos, 79},
                                           DosCase{{2048, 32768, "6", true, "fat16"}, u"FAT", BootImageKind::Fat16Dos, 51}),
                         [](const ::testing::TestParamInfo<DosCase>& info) { return std::string(info.param.part.format); });

// ---- The sector restore tool. --------------------------------------------------------

TEST_F(BootRecordTest, RestoreWritesTheFirst512BytesOnlyAndNothingWhenDeclined) {
  const Part tgt{40960, 81920, "c", true, "fat32"};
  const fs::path disk = Machine(tgt, u"FAT32");
  const uint64_t at = tgt.start * 512;
  // Three sectors, as many as the archived file holds, to tell which of them the restore writes.
  const std::string original = Bytes(disk, at, 1536);
  ASSERT_EQ(WriteVolumeBootRecord(), 0);
  const std::string written = Bytes(disk, at, 1536);
  const std::string archived = "C:\\Windows\\twyndor.arc\\bootsect.5eed0010.0000a000.001.bin";
  ASSERT_EQ(fs::file_size(builder_.HostPath(os::Utf8ToUtf16(archived))), 1536u);

  std::u16string line;
  // The volume's letter is the second character of its line.
  for (const std::u16string& l : SectorRestoreVolumeLines()) {
    if (l[1] == u'E') line = l;
  }
  ASSERT_FALSE(line.empty());
  // The flag false restores the volume's boot record, true the MBR of the disk the volume is on.
  SectorRestoreRequest request{os::Utf8ToUtf16(archived), false, line};

  ui_.answer = os::IDNO;
  // Declining gives -1, a failure 1 and success 0.
  EXPECT_EQ(RestoreSectorImage(0, request), -1);
  EXPECT_EQ(SectorRestoreResultText(-1), std::u16string(kRestoreFailed));
  EXPECT_EQ(Bytes(disk, at, 1536), written);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, kRestoreBootSectorTitle);
  EXPECT_NE(ui_.boxes[0].text.find(u"Volume E: using the sector image"), std::u16string::npos);

  ui_.answer = os::IDYES;
  EXPECT_EQ(RestoreSectorImage(0, request), 0);
  EXPECT_EQ(Bytes(disk, at, 512), original.substr(0, 512));
  // Sectors 1 and 2 keep what WriteVolumeBootRecord put there, although the file has older
  // contents for them too.
  EXPECT_EQ(Bytes(disk, at + 512, 1024), written.substr(512));

  // The MBR of the volume's disk, from the archived MBR.
  ASSERT_EQ(WriteTargetMbr(), 0);
  // Kept to show below that the restore really changes the sector.
  const std::string mbr = Bytes(disk, 0, 512);
  request = {u"C:\\Windows\\twyndor.arc\\mbr.5eed0010.001.bin", true, line};
  EXPECT_EQ(RestoreSectorImage(0, request), 0);
  EXPECT_NE(Bytes(disk, 0, 512), mbr);
  EXPECT_EQ(Bytes(disk, 0, 512), Bytes(ArchiveDir() / "mbr.5eed0010.001.bin", 0, 512));
  EXPECT_NE(ui_.boxes.back().text.find(u"Disk 1 using the sector image"), std::u16string::npos);

  // A file shorter than a sector fails before any question.
  builder_.File(u"C:\\short.bin", std::string(511, 'x'));
  // The count before the call, so that an added question would show.
  const size_t asked = ui_.boxes.size();
  request = {u"C:\\short.bin", true, line};
  EXPECT_EQ(RestoreSectorImage(0, request), 1);
  EXPECT_EQ(ui_.boxes.size(), asked);

  const SectorImageBrowse browse = BrowseSectorImage();
  EXPECT_EQ(browse.initialFolder, u"C:\\Windows\\twyndor.arc");
  EXPECT_EQ(browse.filter, u"*.bin");
  EXPECT_EQ(browse.title, kOpenImageTitle);
  EXPECT_NE(browse.proposedFile.find(u".bin"), std::u16string::npos);
}

}  // namespace
}  // namespace tw::boot::testing

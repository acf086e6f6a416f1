// The diagnostic report's buffer and the lines it builds from the table and
// the mounted-device values.
#include <cstring>
#include <fstream>

#include "core/process_state.h"
#include "volume_machine.h"
#include "volumes/diagnostic_report.h"

namespace tw::volumes::testing {
namespace {

std::vector<uint8_t> MbrData(uint32_t signature, uint64_t offset) {
  std::vector<uint8_t> d(12, 0);
  std::memcpy(d.data(), &signature, 4);
  std::memcpy(d.data() + 4, &offset, 8);
  return d;
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> d;
  for (char16_t c : text) {
    d.push_back(static_cast<uint8_t>(c & 0xFF));
    d.push_back(static_cast<uint8_t>(c >> 8));
  }
  return d;
}

TEST(ReportBuffer, GrowsByDoublingAndKeepsEveryByte) {
  ReportBuffer r(16);
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    const std::string piece = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(r.Append(piece));
    expected += piece;
  }
  EXPECT_EQ(r.Text(), expected);
  EXPECT_EQ(r.Capacity() & (r.Capacity() - 1), 0u) << "16 doubled";
  EXPECT_GE(r.Capacity(), expected.size());
}

TEST(ReportBuffer, WhenItCannotGrowTheTextStaysAsItWas) {
  ReportBuffer r(64);
  r.SetCapacityLimit(128);
  ASSERT_TRUE(r.Append(std::string(100, 'a')));
  EXPECT_FALSE(r.Reserve(ReportBuffer::kDumpRoom));
  EXPECT_FALSE(r.Append(std::string(40, 'b')));
  EXPECT_EQ(r.Text(), std::string(100, 'a'));
  EXPECT_TRUE(r.Append("ok"));
}

TEST(MountedDevices, EachDataShapeHasItsLine) {
  ResetVolumeInventory();
  struct Case {
    const char* what;
    MountedValue value;
    std::string line;
  };
  std::vector<uint8_t> gpt = {'D', 'M', 'I', 'O', ':', 'I', 'D', ':'};
  for (int i = 0; i < 16; ++i) gpt.push_back(static_cast<uint8_t>(i + 1));
  const Case cases[] = {
      {"12 bytes: signature and the starting offset in sectors",
       {u"\\DosDevices\\C:", MbrData(0x1c4fa36b, 1048576), ""},
       std::string(36, ' ') + "\\DosDevices\\C::    (MBR Volume) dsig:0x1c4fa36b  sctr:0x00000800\n"},
      {"a GPT partition GUID with its letter",
       {u"\\DosDevices\\G:", gpt, ""},
       "      Volume{04030201-0605-0807-090a-0b0c0d0e0f10}: G: (GPT Volume) \n"},
      {"a device text of no known volume, the interface GUID by name",
       {u"\\??\\Volume{00000000-0000-0000-0000-00000000abcd}",
        Utf16Bytes(u"\\??\\USBSTOR#Disk&Ven_Acme#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"), ""},
       "  \\??\\Volume{00000000-0000-0000-0000-00000000abcd}:    (xxx Volume) "
       "\\??\\USBSTOR#Disk&Ven_Acme#{GUID_DEVINTERFACE_DISK}\n"},
      {"a _??_ text by its first 16 bytes",
       {u"\\DosDevices\\F:", Utf16Bytes(u"_??_USBSTOR#Disk"), ""},
       std::string(36, ' ') + "\\DosDevices\\F::    (unexpected) 5f003f003f005f005500530042005300 ...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MountedDeviceLine(c.value), c.line);
  }
}

TEST(MountedDevices, ADosDevicesValueGivesItsLetterToItsVolumeLineAndGoes) {
  ResetVolumeInventory();
  const std::vector<std::string> lines = MountedDeviceLines({
      {u"\\DosDevices\\D:", MbrData(2, 1048576), ""},
      {u"\\??\\Volume{00000000-0000-0000-0000-000000000002}", MbrData(2, 1048576), ""},
      {u"\\DosDevices\\C:", MbrData(1, 32256), ""},
  });
  ASSERT_EQ(lines.size(), 2u);
  // Sorted: the blank-padded name column of C: comes first.
  EXPECT_EQ(lines[0], std::string(36, ' ') + "\\DosDevices\\C::    (MBR Volume) dsig:0x00000001  sctr:0x0000003f\n");
  EXPECT_EQ(lines[1],
            "D:  \\??\\Volume{00000000-0000-0000-0000-000000000002}:    (MBR Volume) dsig:0x00000002  "
            "sctr:0x00000800\n");
}

// Twenty disks of two partitions each (their MBRs written here), and forty
// volumes on them: the table takes 35, and the sector dumps alone need many
// times the first 8192 bytes.
class LargeMachineReport : public VolumeMachineTest {
 protected:
  void SetUp() override {
    constexpr uint64_t kPart = 512 * 1024;
    for (int disk = 0; disk < 20; ++disk) {
      os::host::DiskFacts& d = builder_.AddDisk(3 * kPart);
      uint8_t mbr[512] = {};
      const uint32_t signature = 0x51000000u + static_cast<uint32_t>(disk);
      std::memcpy(mbr + 440, &signature, 4);
      for (int p = 0; p < 2; ++p) {
        uint8_t* e = mbr + 446 + 16 * p;
        e[0] = p == 0 ? 0x80 : 0;
        e[4] = 0x07;
        const uint32_t start = static_cast<uint32_t>((kPart + p * kPart) / 512), count = kPart / 512;
        std::memcpy(e + 8, &start, 4);
        std::memcpy(e + 12, &count, 4);
      }
      mbr[510] = 0x55;
      mbr[511] = 0xAA;
      std::fstream(d.image, std::ios::in | std::ios::out | std::ios::binary).write(reinterpret_cast<char*>(mbr), 512);
    }
    for (int i = 0; i < 40; ++i) {
      const char letter = static_cast<char>('C' + (i % 24));
      os::host::VolumeFacts v;
      v.letter = i < 24 ? letter : 0;
      v.root = builder_.Dir() / "volumes" / ("v" + std::to_string(i));
      std::filesystem::create_directories(v.root);
      char guid[48];
      std::snprintf(guid, sizeof guid, "{%08x-0000-0000-0000-%012x}", 0x40000000u + i, i);
      v.guid = guid;
      v.label = u"Vol" + os::Utf8ToUtf16(std::to_string(i));
      v.diskNumber = i / 2;
      v.startingOffset = 512 * 1024 * (1 + i % 2);
      v.length = 512 * 1024;
      v.capacity = v.length;
      builder_.Description().volumes.push_back(v);
    }
    builder_.Description().hives.push_back({u"HKLM\\SYSTEM", builder_.Dir() / "SYSTEM"});
    builder_.Folder(u"C:\\Windows");
    Start();
    ASSERT_EQ(ScanVolumes(1), 0);
  }
};

TEST_F(LargeMachineReport, GrowingTheBufferLosesNothing) {
  ASSERT_EQ(Volumes().volumeCount, 35);
  // The table's volumes lie on the first 18 disks.
  ASSERT_EQ(Volumes().highestDiskNumber, 17);
  ReportBuffer& grown = Report();
  grown.Reset();
  AppendTableSections(grown, true);
  const std::string piecewise(grown.Text());

  grown.Reset(8 << 20);  // room for all of it from the start
  AppendTableSections(grown, true);
  EXPECT_EQ(piecewise, std::string(grown.Text()));
  EXPECT_GT(piecewise.size(), 8u * ReportBuffer::kInitialCapacity);
  // All 18 master boot records and the boot sectors of the 33 volumes with
  // a slot (24 letters, 9 digits), each dump 32 lines long.
  size_t dumps = 0, lines = 0;
  for (size_t at = piecewise.find("Master boot record"); at != std::string::npos;
       at = piecewise.find("Master boot record", at + 1))
    ++dumps;
  for (size_t at = piecewise.find("       1f0: "); at != std::string::npos; at = piecewise.find("       1f0: ", at + 1))
    ++lines;
  EXPECT_EQ(dumps, 18u);
  EXPECT_EQ(lines, 18u + 33u);
}

TEST_F(LargeMachineReport, ABufferThatCannotGrowEndsTheDumpsAndKeepsTheRest) {
  ReportBuffer& r = Report();
  r.Reset();
  r.SetCapacityLimit(32768);
  AppendTableSections(r, true);
  r.SetCapacityLimit(SIZE_MAX);
  const std::string text(r.Text());
  EXPECT_LE(text.size(), 32768u);
  EXPECT_NE(text.find("=========== List of Device Names"), std::string::npos);
  size_t lines = 0;
  for (size_t at = text.find("       1f0: "); at != std::string::npos; at = text.find("       1f0: ", at + 1)) ++lines;
  EXPECT_LT(lines, 18u + 33u) << "the dumps stopped where the buffer was full";
}

TEST_F(LargeMachineReport, DisksListTheirLetteredPartitionsWithTheActiveMark) {
  ReportBuffer& r = Report();
  r.Reset();
  AppendTableSections(r, false);
  const std::string text(r.Text());
  EXPECT_NE(text.find(" Disk  0  (MBR)  0 Byte         dsig:0x51000000    C:+       1 MiB    D:        1 MiB \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    + denotes the active partition of the disk.\n"), std::string::npos);
}

class ReportOnTheStandardMachine : public VolumeMachineTest {
 protected:
  void SetUp() override {
    Describe();
    Start();
    core::Process().diagReportFile = u"C:\\Windows\\twyndor.dat";
    Hooks().writeDiagnosticReport = WriteDiagnosticReportHook;
  }
  std::string ReportFile() {
    std::ifstream in(builder_.HostPath(u"C:\\Windows\\twyndor.dat"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ReportOnTheStandardMachine, AListThatDoesNotMatchTheTableWritesTheReportWithTheErrorHeader) {
  ASSERT_EQ(ScanVolumes(1), 0);
  EXPECT_EQ(SelectVolume(u" 5: no such line", 0), 1);
  const std::string report = ReportFile();
  EXPECT_NE(report.find("  Diagnostic system data (due to  Error #4321)\n\n"), std::string::npos) << report;
  // The diagnostic mode it switched on adds the sector dumps.
  EXPECT_NE(report.find("           (Disk 0   Master boot record (MBR) )"), std::string::npos);
  ASSERT_GE(ui_.boxes.size(), 3u);
  EXPECT_EQ(ui_.boxes.back().caption, u"TWYNDOR:  Diagnostic");
}

TEST_F(ReportOnTheStandardMachine, AReportThatCannotBeWrittenSaysSo) {
  core::Process().diagReportFile = u"Q:\\nowhere\\twyndor.dat";
  EXPECT_EQ(WriteDiagnosticReport(true), 1);
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_EQ(ui_.boxes.back().text, u"Can't open the diagnostic output file  Q:\\nowhere\\twyndor.dat        ");
}

}  // namespace
}  // namespace tw::volumes::testing

// The machine description file, the test builder and the set-up of a
// checked-in machine.
#include "platform/host/machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/host/file_xattrs.h"
#include "platform/host/host_files.h"
#include "platform/host/machine_builder.h"
#include "platform/text.h"

namespace tw::os::host {
namespace {

namespace fs = std::filesystem;

// Writes the text byte for byte, so line ends stay as given, and replaces a file that is already
// there. Missing parent folders are made first. The stream is a temporary, so the file is closed
// and complete when the function returns.
void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(MachineTest, LoadReadsEveryFieldAndResolvesPathsAgainstTheFolder) {
  // Only lends its temporary folder; the description is written by hand and Build is not called.
  MachineBuilder scratch;
  // In the raw string each double backslash is a JSON escape and reaches the description as one.
  // The values are picked to differ from one another and to strain the types: serial is the
  // largest 32-bit number, capacity is 2 to the power of 40 and needs 64 bits, and the time zone
  // bias is negative.
  WriteText(scratch.Dir() / "machine.json", R"({
    "windowsFolder": "D:\\WinNT", "computerName": "BOX", "commandLine": "twyndor /start",
    "moduleFileName": "D:\\Tools\\twyndor.exe",
    "ansiCodePage": 1251, "timeZoneBiasMinutes": -120, "timeScale": 0.01,
    "environment": {"TEMP": "D:\\WinNT\\Temp"},
    "missingFunctions": ["kernel32.dll!SetFileShortNameW"], "missingPrivileges": ["SeBackupPrivilege"],
    "volumes": [{"letter": "d:", "root": "vol/d", "guid": "{g}", "label": "Système", "fileSystem": "FAT32",
                 "serial": 4294967295, "capacity": 1099511627776, "diskNumber": 2, "partitionNumber": 3,
                 "startingOffset": 32256, "length": 1000, "driveType": 2, "busType": 7, "removable": true,
                 "mountFolders": ["C:\\mnt\\d\\"]},
                {"root": "/abs/elsewhere"}],
    "disks": [{"number": 2, "image": "disks/2.img", "vendor": "V", "product": "P"}],
    "hives": [{"key": "HKLM\\SYSTEM", "file": "hives/SYSTEM"}],
    "shares": [{"server": "srv", "share": "pub", "root": "net", "capacity": 5}]
  })");
  std::string error;
  const auto m = Machine::Load(scratch.Dir(), error);
  ASSERT_TRUE(m) << error;
  // A reference into the machine, so m has to stay alive for the checks below.
  const MachineDescription& d = m->Description();
  EXPECT_EQ(d.windowsFolder, u"D:\\WinNT");
  EXPECT_EQ(d.computerName, u"BOX");
  EXPECT_EQ(d.commandLine, u"twyndor /start");
  EXPECT_EQ(d.moduleFileName, u"D:\\Tools\\twyndor.exe");
  EXPECT_EQ(d.ansiCodePage, 1251u);
  EXPECT_EQ(d.timeZoneBiasMinutes, -120);
  EXPECT_DOUBLE_EQ(d.timeScale, 0.01);
  EXPECT_EQ(d.environment.at(u"TEMP"), u"D:\\WinNT\\Temp");
  EXPECT_EQ(d.missingFunctions, std::vector<std::string>{"kernel32.dll!SetFileShortNameW"});
  EXPECT_EQ(d.missingPrivileges, std::vector<std::string>{"SeBackupPrivilege"});
  ASSERT_EQ(d.volumes.size(), 2u);
  const VolumeFacts& v = d.volumes[0];
  // The file says "d:"; the letter is kept as a capital without its colon.
  EXPECT_EQ(v.letter, 'D');
  EXPECT_EQ(v.root, scratch.Dir() / "vol/d");
  EXPECT_EQ(v.guid, "{g}");
  // The label is UTF-8 in the file and UTF-16 in the description.
  EXPECT_EQ(v.label, u"Syst\u00e8me");
  EXPECT_EQ(v.fileSystem, u"FAT32");
  EXPECT_EQ(v.serial, 0xFFFFFFFFu);
  EXPECT_EQ(v.capacity, 1ull << 40);
  EXPECT_EQ(v.diskNumber, 2);
  EXPECT_EQ(v.partitionNumber, 3);
  EXPECT_EQ(v.startingOffset, 32256u);
  EXPECT_EQ(v.length, 1000u);
  EXPECT_EQ(v.driveType, 2u);
  EXPECT_EQ(v.busType, 7u);
  EXPECT_TRUE(v.removable);
  EXPECT_EQ(v.mountFolders, std::vector<std::u16string>{u"C:\\mnt\\d\\"});
  // A volume without a letter is allowed and gets 0.
  EXPECT_EQ(d.volumes[1].letter, 0);
  // An absolute path is left alone, while the relative ones are joined to the machine's folder.
  EXPECT_EQ(d.volumes[1].root, "/abs/elsewhere");
  EXPECT_EQ(d.volumes[1].fileSystem, u"NTFS");  // defaults stay
  ASSERT_EQ(d.disks.size(), 1u);
  EXPECT_EQ(d.disks[0].image, scratch.Dir() / "disks/2.img");
  EXPECT_EQ(d.disks[0].product, "P");
  ASSERT_EQ(d.hives.size(), 1u);
  EXPECT_EQ(d.hives[0].keyPath, u"HKLM\\SYSTEM");
  EXPECT_EQ(d.hives[0].file, scratch.Dir() / "hives/SYSTEM");
  ASSERT_EQ(d.shares.size(), 1u);
  // Server and share are both matched without regard to case.
  EXPECT_EQ(m->ShareByName(u"SRV", u"Pub")->root, scratch.Dir() / "net");
  EXPECT_EQ(m->ShareByName(u"srv", u"other"), nullptr);
  // Compares addresses: the lookup takes a small letter and hands out the entry of the description
  // itself, not a copy.
  EXPECT_EQ(m->VolumeByLetter('d'), &d.volumes[0]);
  EXPECT_EQ(m->VolumeByLetter('C'), nullptr);
  // The second volume has letter 0, yet asking for 0 must not find it.
  EXPECT_EQ(m->VolumeByLetter(0), nullptr);
}

// Build leaves a machine.json in the builder's folder. The test looks at that text first, then
// compares the machine that Build returned, field by field, with the description it was built
// from.
TEST(MachineTest, SaveWritesWhatLoadReadsBackWithRelativePaths) {
  MachineBuilder b;
  // The label is outside ASCII and the mount folder contains backslashes, so both need correct
  // encoding to survive the round trip.
  b.AddVolume('C', u"\u65e5\u672c", 1 << 20).mountFolders.push_back(u"D:\\c\\");
  b.AddDisk(4096);
  b.AddShare(u"host", u"share");
  b.Hive(u"HKLM\\SOFTWARE", u"C:\\Windows\\System32\\config\\SOFTWARE", "regf");
  b.Environment(u"Path", u"C:\\Windows");
  b.Description().missingFunctions = {"advapi32.dll!RegSaveKeyExW"};
  b.Description().moduleFileName = u"C:\\Tools\\twyndor.exe";
  b.Description().version.major = 5;
  b.Description().version.build = 2600;
  b.Description().version.csdVersion = "Service Pack 3";
  const auto m = b.Build();
  // Reads the whole file in a lambda that is called on the spot, so the stream is closed again
  // before the text is searched.
  const std::string json = [&] {
    std::ifstream in(b.Dir() / "machine.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Finding the relative path first gives the next check its weight: an empty file would contain
  // no absolute path either.
  EXPECT_NE(json.find("\"volumes/C\""), std::string::npos) << json;
  EXPECT_EQ(json.find(b.Dir().string()), std::string::npos) << "paths inside the folder are written relative";

  const MachineDescription& d = m->Description();
  const MachineDescription& want = b.Description();
  ASSERT_EQ(d.volumes.size(), 1u);
  EXPECT_EQ(d.volumes[0].label, want.volumes[0].label);
  EXPECT_EQ(d.volumes[0].guid, want.volumes[0].guid);
  EXPECT_EQ(d.volumes[0].serial, want.volumes[0].serial);
  EXPECT_EQ(d.volumes[0].capacity, 1u << 20);
  // Both sides are full paths here, so what was written relative has been joined to the folder
  // again.
  EXPECT_EQ(d.volumes[0].root, want.volumes[0].root);
  EXPECT_EQ(d.volumes[0].mountFolders, want.volumes[0].mountFolders);
  EXPECT_EQ(d.disks[0].image, want.disks[0].image);
  EXPECT_EQ(d.shares[0].root, want.shares[0].root);
  EXPECT_EQ(d.hives[0].file, want.hives[0].file);
  EXPECT_EQ(d.environment, want.environment);
  EXPECT_EQ(d.missingFunctions, want.missingFunctions);
  EXPECT_EQ(d.moduleFileName, want.moduleFileName);
  EXPECT_EQ(d.version.major, 5u);
  EXPECT_EQ(d.version.build, 2600u);
  EXPECT_EQ(d.version.csdVersion, "Service Pack 3");
  // The image is a real file with the size that AddDisk was given.
  EXPECT_EQ(fs::file_size(d.disks[0].image), 4096u);
}

TEST(MachineTest, ABadDescriptionIsRefusedNamingTheField) {
  // Each text has one thing wrong, and the message must name the place, counting list entries from
  // 0. The first does not parse at all, so only the file can be named, and the second is valid
  // JSON but no object. Numbers in quotes are not converted, 1 is not accepted for true, and "C"
  // and "c" are the same letter.
  const struct {
    const char* json;
    const char* mentions;
  } cases[] = {
      {"{", "machine.json"},
      {"[]", "JSON object"},
      {R"({"ansiCodePage": "1252"})", "machine.ansiCodePage"},
      {R"({"ansiCodePage": -1})", "machine.ansiCodePage"},
      {R"({"volumes": [{"letter": "CD", "root": "c"}]})", "volumes[0].letter"},
      {R"({"volumes": [{"letter": "1", "root": "c"}]})", "volumes[0].letter"},
      {R"({"volumes": [{"letter": "C"}]})", "volumes[0].root"},
      {R"({"volumes": [{"letter": "C", "root": "a"}, {"letter": "c", "root": "b"}]})", "used twice"},
      {R"({"volumes": [{"letter": "C", "root": "a", "removable": 1}]})", "volumes[0].removable"},
      {R"({"environment": {"A": 1}})", "environment.A"},
      {R"({"hives": [{"key": "HKLM\\SYSTEM"}]})", "hives[0]"},
      {R"({"shares": [{"server": "s", "root": "r"}]})", "shares[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A new builder for each case, so every description is loaded from a folder of its own.
    MachineBuilder scratch;
    WriteText(scratch.Dir() / "machine.json", c.json);
    std::string error;
    // Refusal means a null machine with the reason in error.
    EXPECT_EQ(Machine::Load(scratch.Dir(), error), nullptr);
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
  std::string error;
  // A folder that does not exist is told apart from a file with bad contents.
  EXPECT_EQ(Machine::Load("/nonexistent/machine", error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(MachineTest, MetadataListPutsAttributesShortNamesAndTimesOnTheFiles) {
  MachineBuilder b;
  b.AddVolume('C');
  b.Folder(u"C:\\Program Files");
  b.File(u"C:\\boot.ini", "[boot loader]");
  const auto m = b.Build();
  // An entry is a kind, its values and then the path, which comes last because it may contain
  // blanks, as in "Program Files". The text also covers a comment line, an indented entry and both
  // kinds of line end.
  WriteText(b.Dir() / "list.txt",
            "# comment\r\n"
            "attributes 0x27 C:\\boot.ini\r\n"
            "  shortname PROGRA~1 C:\\Program Files\n"
            "times 1 2 3 C:\\boot.ini\n");
  std::string error;
  // Paths in the list are the machine's own, so the call needs the built machine to find the files
  // behind them.
  ASSERT_TRUE(ApplyMetadataList(*m, b.Dir() / "list.txt", error)) << error;
  // Reads from the host file directly, not through HostFiles, to show that the values were stored
  // with the file.
  EXPECT_EQ(ReadAttributes(b.HostPath(u"C:\\boot.ini")), 0x27u);
  EXPECT_EQ(ReadShortName(b.HostPath(u"C:\\Program Files")), u"PROGRA~1");
  const auto t = ReadTimes(b.HostPath(u"C:\\boot.ini"));
  ASSERT_TRUE(t);
  // The three numbers differ so that a mix-up of the order, creation, last access, last write,
  // would show.
  EXPECT_EQ(t->creation, 1u);
  EXPECT_EQ(t->lastAccess, 2u);
  EXPECT_EQ(t->lastWrite, 3u);

  const struct {
    const char* line;
    const char* mentions;
  } bad[] = {
      {"attributes 0xZZ C:\\boot.ini", "list.txt:1"},
      {"attributes 0x1 C:\\missing.txt", "no such entry"},
      {"attributes 0x1 Q:\\boot.ini", "not a path on a volume"},
      {"colour red C:\\boot.ini", "unknown entry kind"},
      {"times 1 x 3 C:\\boot.ini", "cannot apply"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.line);
    WriteText(b.Dir() / "list.txt", c.line);
    // error is carried from one round to the next, but each round looks for a different text, so
    // an old message cannot pass for a new one.
    EXPECT_FALSE(ApplyMetadataList(*m, b.Dir() / "list.txt", error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

TEST(MachineTest, TheExampleMachineSetsUpAndShowsItsHiddenFiles) {
  MachineBuilder scratch;
  // Works on a copy, because the set-up changes the folder it is given and the checked-in example
  // has to stay as it is.
  const fs::path copy = scratch.Dir() / "example";
  fs::copy(TW_EXAMPLES_DIR "/machine", copy, fs::copy_options::recursive);
  std::string error;
  ASSERT_TRUE(SetUpMachineFolder(copy, error)) << error;
  // Setting up a folder that is already set up has to succeed as well.
  ASSERT_TRUE(SetUpMachineFolder(copy, error)) << "a second run changes nothing: " << error;
  const auto m = Machine::Load(copy, error);
  ASSERT_TRUE(m) << error;
  // Stops here if the target volume is missing, since the last checks all use D:.
  ASSERT_NE(m->VolumeByLetter('D'), nullptr);

  HostFiles files(*m);
  uint32_t a = 0;
  ASSERT_EQ(files.GetFileAttributes(u"C:\\pagefile.sys", a), ERROR_SUCCESS);
  // The whole value is compared, so one flag too many fails the test just as a missing one does.
  EXPECT_EQ(a, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_EQ(files.GetFileAttributes(u"C:\\System Volume Information", a), ERROR_SUCCESS);
  EXPECT_EQ(a, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_EQ(files.GetFileAttributes(u"C:\\Windows\\System32\\drivers\\etc\\hosts", a), ERROR_SUCCESS);
  // An ordinary file for contrast: neither hidden nor system.
  EXPECT_EQ(a, FILE_ATTRIBUTE_ARCHIVE);
  // Only the existence of the hive file counts here; its attributes are not checked.
  ASSERT_EQ(files.GetFileAttributes(u"C:\\Windows\\System32\\config\\SYSTEM", a), ERROR_SUCCESS);
  for (const HiveMount& h : m->Description().hives) EXPECT_TRUE(fs::exists(h.file)) << h.file;

  // The target volume is empty.
  Handle find = INVALID_HANDLE_VALUE;
  FindData data;
  // The root of a volume has no "." and ".." entries, so an empty one yields nothing at all, not
  // even for "*".
  EXPECT_EQ(files.FindFirstFile(u"D:\\*", find, data), ERROR_FILE_NOT_FOUND);
  uint64_t free = 0, total = 0;
  ASSERT_EQ(files.GetDiskFreeSpaceEx(u"D:\\", &free, &total, nullptr), ERROR_SUCCESS);
  // With no files on it, all of the volume's space is free.
  EXPECT_EQ(free, total);
}

}  // namespace
}  // namespace tw::os::host

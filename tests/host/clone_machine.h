// Machines and checks for the end-to-end clone tests: a copy of the example
// machine (Windows 7 SP1, system volume C:, empty target volume D:) with a
// richer system volume and a folder-job pair added, every entry given fixed
// Windows times; the host program run on it; the whole-tree comparison of
// tests/support/treecmp.py; log texts with their times masked.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_program.h"
#include "platform/host/file_xattrs.h"
#include "platform/host/machine.h"
#include "platform/host/machine_builder.h"
#include "platform/text.h"

namespace tw::test {

namespace fs = std::filesystem;

// 2024-01-02 03:04:05.6789012 UTC and steps from it; the entries get times
// of their own so that a time taken from the wrong entry shows.
inline constexpr os::FileTime kCloneT0 = 133'487'510'456'789'012ull;

// What treecmp.py found: status 0 equal, 1 different, 2 could not compare;
// one difference a line.
struct TreeDifferences {
  int status = -1;
  std::string lines;
};

inline TreeDifferences CompareTrees(const fs::path& source, const fs::path& target,
                                    const std::vector<std::string>& options = {}) {
  std::string command = "python3 '" TW_TREECMP "'";
  for (const std::string& o : options) command += " '" + o + "'";
  command += " '" + source.string() + "' '" + target.string() + "' 2>&1";
  TreeDifferences result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.lines.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The exclusions of a comparison after a volume job of the running system:
// what the job never copies (--volume-job), and what the program itself
// changes on the source while or after it copies: its archive folder (log,
// debug and statistics files), its INI, and the running registry's hive
// files, which the host writes back at exit (the registry transfer carries
// them into the target).
inline std::vector<std::string> SystemVolumeComparison() {
  return {"--volume-job",
          "--exclude=Windows\\twyndor.arc",
          "--exclude=Windows\\twyndor.ini",
          "--exclude=Windows\\System32\\config",
          "--exclude=Users\\Default\\NTUSER.DAT",
          // The component store's hard links are made after the folders of
          // their other names were walked: those folders' times move again.
          "--skip-times=Windows\\System32", "--skip-times=Windows\\winsxs\\amd64_comp_1.0",
          // The boot stage writes the target's store into its copied \Boot.
          "--skip-times=Boot"};
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Log and statistics texts without what changes from run to run: dates and
// times, the date in restore point folder names, elapsed seconds and
// durations, the start time of the step, the byte-order mark and carriage
// returns.
inline std::string MaskRunTimes(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  out = std::regex_replace(out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "YYYY-MM-DD hh:mm:ss");
  out = std::regex_replace(out, std::regex(R"(\b\d{8}((\.\d{3})?\.xc[dwmy])\b)"), "YYYYMMDD$1");
  out = std::regex_replace(out, std::regex(R"(Elapsed time: +[\d,]+ sec \([^)]*\))"),
                           "Elapsed time:    N sec (D)");
  out = std::regex_replace(out, std::regex(R"(Start: \d\d:\d\d:\d\d)"), "Start: hh:mm:ss");
  // The statistics file's closing line of elapsed and estimated times.
  out = std::regex_replace(out, std::regex(R"(### Elapsed :.*)"), "### Elapsed : (times)");
  return out;
}

// The example machine copied into a fresh temporary folder and made usable
// (twmachine-setup's step); tests add entries through Builder() and call
// Build(), which writes machine.json back and fixes every entry's times.
class CloneMachine {
 public:
  CloneMachine() {
    char pattern[] = "/tmp/tw-clone.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    fs::copy(TW_EXAMPLE_MACHINE, dir_, fs::copy_options::recursive);
    std::string error;
    if (!os::host::SetUpMachineFolder(dir_, error)) throw std::runtime_error(error);
    const auto machine = os::host::Machine::Load(dir_, error);
    if (!machine) throw std::runtime_error(error);
    builder_ = std::make_unique<os::host::MachineBuilder>(dir_);
    builder_->Description() = machine->Description();
  }
  ~CloneMachine() {
    builder_.reset();
    if (!keep_) {
      std::error_code ec;
      // Read-only files keep no folder from going.
      fs::remove_all(dir_, ec);
    }
  }
  CloneMachine(const CloneMachine&) = delete;
  CloneMachine& operator=(const CloneMachine&) = delete;

  os::host::MachineBuilder& Builder() { return *builder_; }
  const fs::path& Dir() const { return dir_; }
  fs::path Host(std::u16string_view windowsPath) const { return builder_->HostPath(windowsPath); }
  void Keep() { keep_ = true; }

  // A file with the given attributes; its times are set by Build().
  CloneMachine& File(std::u16string_view path, std::string_view content, uint32_t attributes = 0) {
    builder_->File(path, content, attributes);
    return *this;
  }
  CloneMachine& Folder(std::u16string_view path, uint32_t attributes = 0) {
    builder_->Folder(path, attributes);
    return *this;
  }

  // The system volume of the volume job: the example's tree plus what the
  // job must exclude at the top (hibernation file, boot manager, recycle
  // bin, boot store), the same names one level down (copied), a leaf
  // folder HyperSync can skip, a deep path, an empty folder, a bigger file,
  // a name outside ASCII and one of mixed case.
  void AddSystemVolumeEntries() {
    File(u"C:\\hiberfil.sys", std::string(3000, 'h'), 0x26);
    File(u"C:\\bootmgr", "boot manager", 0x27);
    File(u"C:\\$Recycle.Bin\\S-1-5-21-1000\\$RQ1W2E3.txt", "deleted once", 0x20);
    builder_->Folder(u"C:\\$Recycle.Bin", 0x16);
    File(u"C:\\Boot\\BCD", std::string(8192, 'b'), 0x26);
    File(u"C:\\Boot\\bootstat.dat", std::string(2048, 's'), 0x20);
    File(u"C:\\Windows\\Logs\\pagefile.sys", "not the page file", 0x20);
    File(u"C:\\Windows\\Logs\\CBS\\CBS.log", "servicing\r\n", 0x20);
    File(u"C:\\Program Files\\Tools\\tool.exe", Pseudorandom(70000, 7), 0x20);
    File(u"C:\\Program Files\\Tools\\Data\\a.dat", Pseudorandom(100, 1), 0x20);
    File(u"C:\\Program Files\\Tools\\Data\\b.dat", Pseudorandom(33000, 2), 0x21);
    File(u"C:\\Program Files\\Tools\\Data\\ReadMe.TXT", "Mixed Case\r\n", 0x22);
    File(u"C:\\Users\\Public\\Documents\\Reports\\2026\\Q1\\summary.txt", "q1", 0x20);
    File(u"C:\\Users\\Public\\Documents\\Gr\u00FC\u00DFe \u2013 \u00E9t\u00E9.txt", "utf-8 name", 0x20);
    Folder(u"C:\\Users\\Public\\Music");
    // The installer leaves an INI in the Windows folder; the job rewrites it.
    File(u"C:\\Windows\\twyndor.ini", "", 0x20);
    // Junctions as Windows 7 has them, and one that points at its own
    // parent: each is re-created, never followed.
    Junction(u"C:\\Documents and Settings", u"C:\\Users", 0x6);
    Junction(u"C:\\Users\\Public\\Loop", u"C:\\Users\\Public", 0);
    // A component store file with three names, two of them in winsxs.
    File(u"C:\\Windows\\winsxs\\amd64_comp_1.0\\comp.dll", Pseudorandom(5000, 9), 0x20);
    HardLink(u"C:\\Windows\\winsxs\\amd64_comp_1.0\\comp.dll", u"C:\\Windows\\winsxs\\Backup\\comp.dll");
    HardLink(u"C:\\Windows\\winsxs\\amd64_comp_1.0\\comp.dll", u"C:\\Windows\\System32\\comp.dll");
  }

  // A junction (mount point) to target, an empty folder holding the
  // reparse data NTFS would: the substitute name "\\??\\" + target and
  // the print name, each followed by its terminator.
  void Junction(std::u16string_view path, std::u16string_view target, uint32_t attributes) {
    const auto utf16 = [](std::u16string_view text) {
      std::string bytes;
      for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
      }
      return bytes + std::string(2, '\0');
    };
    const std::string substitute = utf16(u"\\??\\" + std::u16string(target));
    const std::string print = utf16(target);
    std::string header(8, '\0');
    const auto put = [&header](size_t at, size_t value) {
      header[at] = static_cast<char>(value & 0xFF);
      header[at + 1] = static_cast<char>(value >> 8);
    };
    put(0, 0);                         // substitute name offset
    put(2, substitute.size() - 2);     // and length without the terminator
    put(4, substitute.size());         // print name offset
    put(6, print.size() - 2);          // and length
    builder_->Folder(path, attributes);
    builder_->Reparse(path, os::IO_REPARSE_TAG_MOUNT_POINT, header + substitute + print);
  }

  // Another name for an existing file.
  void HardLink(std::u16string_view existing, std::u16string_view name) {
    fs::create_directories(Host(name).parent_path());
    fs::create_hard_link(Host(existing), Host(name));
  }

  // The folder job: C:\Data\Projects onto the existing empty folder
  // D:\Backups\Projects. Names that only the top of a volume job excludes
  // are copied here.
  void AddFolderPair() {
    File(u"C:\\Data\\Projects\\pagefile.sys", "an ordinary file here", 0x20);
    File(u"C:\\Data\\Projects\\plan.txt", "plan\r\n", 0x20);
    File(u"C:\\Data\\Projects\\alpha\\main.cpp", "int main() {}\n", 0x20);
    File(u"C:\\Data\\Projects\\alpha\\notes.md", Pseudorandom(40000, 3), 0x21);
    File(u"C:\\Data\\Projects\\alpha\\build\\out.bin", Pseudorandom(65536, 4), 0x20);
    File(u"C:\\Data\\Projects\\beta\\hidden.cfg", "x=1", 0x22);
    Folder(u"C:\\Data\\Projects\\empty");
    File(u"C:\\Data\\unrelated.txt", "outside the job", 0x20);
    Folder(u"D:\\Backups\\Projects");
  }

  // The folder pair with more to walk: four sets of six files, each set
  // with a subfolder of two; 50 entries in all below C:\Data\Projects.
  void AddLargerFolderPair() {
    AddFolderPair();
    for (int set = 1; set <= 4; ++set) {
      const std::u16string folder = u"C:\\Data\\Projects\\set" + std::u16string(1, char16_t(u'0' + set));
      for (int file = 1; file <= 6; ++file)
        File(folder + u"\\file" + std::u16string(1, char16_t(u'0' + file)) + u".dat",
             Pseudorandom(1000 * file + set, set * 10 + file), file == 3 ? 0x21 : 0x20);
      File(folder + u"\\sub\\x.txt", "x", 0x20);
      File(folder + u"\\sub\\y.txt", "yy", 0x22);
    }
  }

  // Writes machine.json, then gives every entry of the two volumes its own
  // creation, last-access and last-write times (children before their
  // folders, so that creating them does not move a folder's time again).
  void Build() {
    builder_->Build();
    os::FileTime t = kCloneT0;
    for (const char letter : {'C', 'D'}) {
      const fs::path root = builder_->HostPath(std::u16string(1, char16_t(letter)) + u":\\");
      std::vector<fs::path> entries;
      for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        entries.push_back(it->path());
      for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        t += 10'000'000ull * 3600 + 1234567;  // an hour and a bit apart
        if (!os::host::WriteTimes(*e, {t - 7'777'777'777ull, t + 4'321, t}))
          throw std::runtime_error("cannot set the times of " + e->string());
      }
    }
  }

  static std::string Pseudorandom(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return bytes;
  }

 private:
  fs::path dir_;
  std::unique_ptr<os::host::MachineBuilder> builder_;
  bool keep_ = false;
};

// One run of the host program on a machine folder.
struct ProgramRun {
  int exitCode = -1;
  std::string errors;  // standard error (the boxes as the host prints them)
  std::string uiLog;   // TWYNDOR_UI_LOG, one JSON line per box
};

inline ProgramRun RunProgram(const fs::path& machineDir, const std::vector<std::string>& arguments,
                      const std::string& answers = "") {
  ProgramRun run;
  const fs::path uiLog = machineDir / "ui.log", errors = machineDir / "stderr.txt";
  fs::remove(uiLog);
  const pid_t pid = SpawnHostProgram(machineDir, arguments, answers, uiLog, errors);
  if (pid < 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.errors = ReadText(errors);
  run.uiLog = ReadText(uiLog);
  return run;
}

}  // namespace tw::test

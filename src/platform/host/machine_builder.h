// Builds a simulated machine in a fresh temporary folder from a few lines of
// C++, for tests:
//
//   MachineBuilder b;
//   b.AddVolume('C', u"System", 64 << 20);
//   b.AddVolume('D', u"Target", 8 << 20);
//   b.File(u"C:\\Windows\\win.ini", "[fonts]\r\n", FILE_ATTRIBUTE_ARCHIVE);
//   b.Hive(u"HKLM\\SYSTEM", u"C:\\Windows\\System32\\config\\SYSTEM", hiveBytes);
//   std::unique_ptr<Machine> m = b.Build();
//
// Windows paths name a volume by letter; the files land in that volume's host
// folder (<dir>/volumes/<letter>). The folder is removed when the builder goes
// away, unless Keep() was called (a failing test may keep its scratch folder).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/machine.h"
#include "platform/types.h"

namespace tw::os::host {

class MachineBuilder {
 public:
  // A new folder under the system temporary folder.
  MachineBuilder();
  // An existing or new folder chosen by the caller; it is not removed.
  explicit MachineBuilder(std::filesystem::path dir);
  ~MachineBuilder();
  MachineBuilder(const MachineBuilder&) = delete;
  MachineBuilder& operator=(const MachineBuilder&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  MachineDescription& Description() { return description_; }
  void Keep() { keep_ = true; }

  // A volume whose files live in <dir>/volumes/<letter>; the remaining facts
  // get plausible values (GUID and serial from the letter) and can be changed
  // through the returned record until Build().
  VolumeFacts& AddVolume(char letter, std::u16string label = u"", uint64_t capacity = 0);
  VolumeFacts& Volume(char letter);
  // A disk image of the given size (zeros), numbered in order of creation.
  DiskFacts& AddDisk(uint64_t size);
  // A share "\\\\server\\share" backed by <dir>/shares/<server>/<share>.
  ShareFacts& AddShare(std::u16string server, std::u16string share);

  // Creates the folder and its parents; attributes 0 leaves them unset.
  MachineBuilder& Folder(std::u16string_view windowsPath, uint32_t attributes = 0);
  // Creates or replaces a file (parents are created).
  MachineBuilder& File(std::u16string_view windowsPath, std::string_view content,
                       uint32_t attributes = 0);
  // Zero times are left as the file system has them.
  MachineBuilder& Times(std::u16string_view windowsPath, FileTime creation, FileTime lastAccess,
                        FileTime lastWrite);
  MachineBuilder& ShortName(std::u16string_view windowsPath, std::u16string_view shortName);
  MachineBuilder& Reparse(std::u16string_view windowsPath, uint32_t tag, std::string_view data);
  // Writes the hive file and mounts it at keyPath ("HKLM\\SYSTEM").
  MachineBuilder& Hive(std::u16string keyPath, std::u16string_view windowsPath, std::string_view bytes);
  MachineBuilder& Environment(std::u16string name, std::u16string value);

  // The host path of a Windows path on one of the builder's volumes
  // (empty for a path on no volume).
  std::filesystem::path HostPath(std::u16string_view windowsPath) const;

  // Writes machine.json and loads the machine back from it, as the program
  // would. Aborts the test (throws std::runtime_error) if that fails.
  std::unique_ptr<Machine> Build();

 private:
  std::filesystem::path dir_;
  MachineDescription description_;
  bool keep_ = false;
};

// Applies a list of attributes, times and short names to a machine folder's
// volumes: git cannot carry extended attributes, so a checked-in machine
// keeps them in a text file and this step puts them on the files. One entry
// a line, '#' starts a comment:
//   attributes 0x6 C:\Windows\System32\config
//   shortname PROGRA~1 C:\Program Files
//   times <creation> <lastAccess> <lastWrite> C:\boot.ini   (FILETIME decimals, 0 = keep)
// Returns false with a message naming the line on the first bad entry.
bool ApplyMetadataList(const Machine& machine, const std::filesystem::path& listFile,
                       std::string& error);

// Formats the region of a disk image with NTFS (mkntfs on the region apart,
// copied in), FAT or FAT32 (mkfs.fat at the region's offset), the label and
// the serial. False with a message when the tool fails.
bool FormatImageRegion(const std::filesystem::path& image, uint64_t offset, uint64_t length,
                       const std::u16string& fileSystem, const std::u16string& label, uint32_t serial,
                       std::string& error);

// Makes a checked-in machine folder usable: creates the volume and share
// folders that git could not keep because they are empty, and applies
// <dir>/metadata.txt when there is one.
bool SetUpMachineFolder(const std::filesystem::path& dir, std::string& error);

}  // namespace tw::os::host

// The simulated Windows machine of the host build: a folder with a
// description file "machine.json" (volumes, disks, registry hives, Windows
// folder, environment, version facts) and the host directories and images it
// names. The host implementations of Files, Registry, System and Ui all work
// on one Machine.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/handles.h"
#include "platform/types.h"

namespace tw::os::host {

struct VolumeFacts {
  char letter = 0;                 // 'A'..'Z', or 0 for a volume without a drive letter
  std::filesystem::path root;      // host directory holding the volume's files
  std::string guid;                // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  std::u16string label;
  std::u16string fileSystem = u"NTFS";
  uint32_t serial = 0;
  uint64_t capacity = 0;           // bytes; 0 = unlimited
  int diskNumber = -1;
  int partitionNumber = 0;
  uint64_t startingOffset = 0;
  uint64_t length = 0;
  uint32_t driveType = 3;          // DRIVE_FIXED
  uint32_t busType = 0;
  bool removable = false;
  std::vector<std::u16string> mountFolders;  // extra mount points ("C:\\mnt\\data\\")
  // "\\Device\\HarddiskVolume3", "\\Device\\CdRom0", ...; empty: HarddiskVolume and
  // the volume's position in the list, from 1.
  std::u16string deviceName;
  // A spanned or striped volume lists its pieces here; empty: one extent
  // (diskNumber, startingOffset, length). Such a volume has no device number.
  struct Extent {
    int diskNumber = 0;
    uint64_t startingOffset = 0;
    uint64_t length = 0;
  };
  std::vector<Extent> extents;
};

struct DiskFacts {
  int number = 0;
  std::filesystem::path image;     // raw image file
  std::string vendor;
  std::string product;
  bool removable = false;          // reports removable media (media type 11)
  // STORAGE_BUS_TYPE of the disk (7 USB); a volume that names none reports
  // its disk's. A flash drive is a removable disk on the USB bus.
  uint32_t busType = 0;
  // Set-up makes a missing image of this size (bytes; 0: never) with an MBR
  // of this signature, from the volumes the description puts on the disk.
  uint64_t size = 0;
  uint32_t signature = 0;
};

// A network share reachable as "\\\\server\\share\\..." (or through "\\\\?\\UNC\\").
struct ShareFacts {
  std::u16string server;           // compared without regard to ASCII case
  std::u16string share;
  std::filesystem::path root;      // host directory holding the share's files
  uint64_t capacity = 0;           // bytes; 0 = unlimited
};

// A drive letter mapped to a share (net use N: \\server\share): paths on
// it have a UNC form (WNetGetUniversalName). The letter is no volume.
struct NetworkDriveFacts {
  char letter = 0;                 // 'A'..'Z'
  std::u16string remote;           // "\\\\server\\share"
};

struct HiveMount {
  std::u16string keyPath;          // "HKLM\\SYSTEM", "HKU\\.DEFAULT", ...
  std::filesystem::path file;      // regf file of the machine
};

// What GetVersionEx and GetSystemDefaultLocaleName report; the registry's
// CurrentVersion values come from the machine's SOFTWARE hive.
struct VersionFacts {
  uint32_t major = 10;
  uint32_t minor = 0;
  uint32_t build = 19045;
  uint32_t platformId = 2;         // VER_PLATFORM_WIN32_NT
  std::string csdVersion;          // "Service Pack 3", empty for none
  uint16_t servicePackMajor = 0;
  uint16_t servicePackMinor = 0;
  uint16_t suiteMask = 0;
  uint8_t productType = 1;         // VER_NT_WORKSTATION
  std::u16string localeName = u"en-US";
};

struct MachineDescription {
  std::u16string windowsFolder = u"C:\\Windows";
  std::u16string computerName = u"TWHOST";
  std::u16string commandLine;     // default command line when the process gives none
  std::u16string moduleFileName = u"C:\\Program Files\\TWYNDOR\\twyndor.exe";  // GetModuleFileName
  std::u16string profilesFolder = u"C:\\Users";  // GetProfilesDirectory
  uint32_t ansiCodePage = 1252;
  int32_t timeZoneBiasMinutes = 0;  // local = UTC - bias, as TIME_ZONE_INFORMATION
  double timeScale = 1.0;          // < 1 makes waits (choice, countdowns) shorter in tests
  std::map<std::u16string, std::u16string> environment;
  std::vector<std::string> missingFunctions;  // "kernel32.dll!SetFileShortNameW"
  std::vector<std::string> missingPrivileges; // privileges LookupPrivilegeValue refuses
  std::vector<VolumeFacts> volumes;
  std::vector<DiskFacts> disks;
  std::vector<HiveMount> hives;
  std::vector<ShareFacts> shares;
  std::vector<NetworkDriveFacts> networkDrives;
  VersionFacts version;
};

class Machine {
 public:
  // Reads dir/machine.json. Relative paths inside are relative to dir.
  static std::unique_ptr<Machine> Load(const std::filesystem::path& dir, std::string& error);
  // Writes the description back as dir/machine.json (the test builder uses it).
  static bool Save(const std::filesystem::path& dir, const MachineDescription& description,
                   std::string& error);

  Machine(std::filesystem::path dir, MachineDescription description);

  const std::filesystem::path& Dir() const { return dir_; }
  const MachineDescription& Description() const { return description_; }
  MachineDescription& MutableDescription() { return description_; }
  HandleTable& Handles() { return handles_; }

  // Either case of the letter; null when no volume has it.
  const VolumeFacts* VolumeByLetter(char letter) const;
  // What another process on the machine (the diskpart stand-in) wrote into
  // machine.json since this one last looked: drive letters, taken over by
  // the volumes this process knows (by GUID); and a volume made anew where
  // a known one was removed (clean, create partition) takes that one's
  // place. Any other new volume stays unknown until the next start.
  void TakeOutsideChanges();
  const ShareFacts* ShareByName(std::u16string_view server, std::u16string_view share) const;

 private:
  std::filesystem::path dir_;
  MachineDescription description_;
  HandleTable handles_;
  std::mutex lettersMutex_;
  std::filesystem::file_time_type descriptionSeen_{};
};

}  // namespace tw::os::host

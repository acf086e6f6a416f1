// The volume test machine: disks made by tools/diskimage/make_images.sh
// (sfdisk, mkntfs, mkfs.fat), volumes whose offsets follow those tables,
// plus a floppy, a volume without mount point, one mounted on a folder
// only and a spanned volume known from the description alone.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/windows_version.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace tw::volumes::testing {

inline constexpr uint64_t kMiB = 1 << 20;

class ScriptedUi : public os::Ui {
 public:
  struct Box {
    std::u16string text;
    std::u16string caption;
    uint32_t timeoutMs = 0;  // 0 for a box that waits
  };
  int MessageBox(os::Hwnd, const char16_t* text, const char16_t* caption, uint32_t) override {
    boxes.push_back({text ? text : u"", caption ? caption : u""});
    return answer;
  }
  int TimedMessageBox(os::Hwnd owner, const char16_t* text, const char16_t* caption, uint32_t type,
                      uint32_t timeoutMs) override {
    const int button = MessageBox(owner, text, caption, type);
    boxes.back().timeoutMs = timeoutMs;
    return button;
  }
  int ShowWindow(os::Hwnd, int) override { return 0; }
  // Overrides the beep where the interface has one.
  uint32_t MessageBeep(uint32_t) { return os::ERROR_SUCCESS; }
  int answer = os::IDYES;
  std::vector<Box> boxes;
};

// The images are made once per process, only read by the machines and
// removed when the process ends.
struct ImageFolder {
  std::filesystem::path dir;
  ~ImageFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

inline const std::filesystem::path& ImageDir() {
  static const ImageFolder folder{std::filesystem::temp_directory_path() /
                                  ("tw-volume-images-" + std::to_string(::getpid()))};
  static const bool made = [] {
    const std::string command = std::string("sh '") + TW_DISKIMAGE_SCRIPT + "' '" + folder.dir.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_images.sh failed");
    return true;
  }();
  (void)made;
  return folder.dir;
}

class VolumeMachineTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {}

  os::host::VolumeFacts& Volume(char letter, std::u16string label, std::u16string fs, int disk, uint64_t offset,
                                uint64_t length) {
    os::host::VolumeFacts& v = builder_.AddVolume(letter, std::move(label));
    v.fileSystem = std::move(fs);
    v.diskNumber = disk;
    v.startingOffset = offset;
    v.length = length;
    v.partitionNumber = 0;  // the image's table gives it
    v.capacity = length;
    return v;
  }

  // The standard machine; tests may change the description before Start().
  void Describe() {
    for (int i = 0; i < 5; ++i) {
      os::host::DiskFacts& d = builder_.AddDisk(0);
      d.image = ImageDir() / ("disk" + std::to_string(i) + ".img");
    }
    builder_.Description().disks[3].removable = true;
    Volume('A', u"", u"", -1, 0, 0).deviceName = u"\\Device\\Floppy0";
    builder_.Volume('A').driveType = os::DRIVE_REMOVABLE;
    Volume('C', u"System", u"NTFS", 0, 1 * kMiB, 12 * kMiB);
    Volume('D', u"Data", u"NTFS", 0, 13 * kMiB, 12 * kMiB);
    Volume('E', u"BACKUP", u"FAT32", 1, 1 * kMiB, 40 * kMiB);
    Volume('G', u"GPTDATA", u"FAT", 2, 1 * kMiB, 16 * kMiB);
    os::host::VolumeFacts& stick = Volume('F', u"", u"FAT", 3, 0, 16 * kMiB);
    stick.driveType = os::DRIVE_REMOVABLE;
    stick.busType = 7;
    stick.removable = true;
    os::host::VolumeFacts& hidden = Volume('X', u"Hidden", u"NTFS", 4, 1 * kMiB, 8 * kMiB);
    hidden.letter = 0;
    os::host::VolumeFacts& mounted = Volume('Y', u"Mounted", u"NTFS", 4, 9 * kMiB, 8 * kMiB);
    mounted.letter = 0;
    mounted.mountFolders = {u"D:\\mnt\\deep\\"};
    os::host::VolumeFacts& spanned = Volume('H', u"Spanned", u"NTFS", -1, 0, 0);
    spanned.extents = {{0, 25 * kMiB, 512 * 1024}, {1, 41 * kMiB, 1 * kMiB}};
    // An empty SYSTEM hive, for the MountedDevices values tests add.
    builder_.Description().hives.push_back({u"HKLM\\SYSTEM", builder_.Dir() / "SYSTEM"});
    builder_.Folder(u"C:\\Windows");
    builder_.Folder(u"D:\\mnt\\deep");
  }

  void Start() {
    machine_ = builder_.Build();
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    std::string error;
    registry_ = os::host::HostRegistry::Create(*machine_, error);
    ASSERT_TRUE(registry_) << error;
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), &ui_});
    core::ResetProcessState();
    core::ResetOptions();
    core::ResetSelection();
    core::ResetWindows();
    core::ResolveOptionalFunctions();
    ResetVolumeInventory();
    ResetJobSides();
    Hooks() = JobVolumeHooks{};
  }

  // A MountedDevices value of the running system, as the USB stack writes it.
  void MountedDevice(char letter, std::u16string text) {
    const std::string& guid = machine_->VolumeByLetter(letter)->guid;
    os::HKey key = 0;
    ASSERT_EQ(os::registry().RegCreateKeyEx(os::HKEY_LOCAL_MACHINE, u"SYSTEM\\MountedDevices", 0, os::KEY_ALL_ACCESS,
                                            key, nullptr),
              os::ERROR_SUCCESS);
    const std::u16string name = u"\\??\\Volume" + os::Utf8ToUtf16(guid);
    ASSERT_EQ(os::registry().RegSetValueEx(key, name.c_str(), os::REG_BINARY,
                                           reinterpret_cast<const uint8_t*>(text.data()),
                                           static_cast<uint32_t>(text.size() * 2)),
              os::ERROR_SUCCESS);
    os::registry().RegCloseKey(key);
  }

  void TearDown() override {
    platform_.reset();
    if (HasFailure()) builder_.Keep();
  }

  // The scanned row of a drive letter.
  static const VolumeEntry& Row(char letter) { return *Volumes().slots[letter - 'A']; }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostSystem> system_;
  std::unique_ptr<os::host::HostRegistry> registry_;
  ScriptedUi ui_;
  std::optional<os::ScopedPlatform> platform_;
};

}  // namespace tw::volumes::testing

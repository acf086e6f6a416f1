// The program started on a simulated machine, as the drivers that run one
// operation whole for a virtual-machine boot (flash_make, bootable_make)
// and the host tests need it: the running Windows 10 on C:, the editions
// other volumes' SOFTWARE hives name, and the start-up of twyndor.exe on
// the machine once set-up has made its disk images.
#pragma once
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/bcd_store.h"
#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/startup.h"
#include "core/windows_version.h"
#include "flow/job_flow.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/host_ui.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "registry/hive_model.h"

namespace tw::testing {

inline constexpr uint64_t kMiB = 1 << 20;

// A SOFTWARE hive that names the edition of a volume's Windows.
inline std::string SoftwareHive(std::u16string_view productName) {
  std::vector<uint8_t> name((productName.size() + 1) * 2, 0);
  std::memcpy(name.data(), productName.data(), productName.size() * 2);
  const auto key = [](std::u16string keyName, std::vector<hive::HiveValue> values,
                      std::vector<hive::HiveKey> subkeys) {
    return hive::HiveKey{std::move(keyName), 0, std::move(values), std::move(subkeys), {}};
  };
  const hive::HiveKey root =
      key(u"ROOT", {},
          {key(u"Microsoft", {},
               {key(u"Windows NT", {}, {key(u"CurrentVersion", {{u"ProductName", os::REG_SZ, name}}, {})})})});
  const std::vector<uint8_t> image = hive::BuildHive(root);
  return std::string(image.begin(), image.end());
}

// The running system's volume C: on a disk of its own (32 MiB from 1 MiB):
// the loader's partition=C: must name a partition.
inline void AddRunningSystem(os::host::MachineBuilder& builder, int diskNumber, uint32_t signature) {
  os::host::VolumeFacts& c = builder.AddVolume('C', u"System", 32 * kMiB);
  c.diskNumber = diskNumber;
  c.startingOffset = kMiB;
  c.length = 32 * kMiB;
  c.partitionNumber = 1;
  builder.Folder(u"C:\\Windows\\System32");
  builder.Folder(u"C:\\Windows\\twyndor.arc");
  builder.File(u"C:\\Windows\\System32\\cmd.exe", "");
  os::host::DiskFacts& disk = builder.AddDisk(0);
  std::filesystem::remove(disk.image);
  disk.size = 34 * kMiB;
  disk.signature = signature;
}

// The program on the machine: the host's platform with the given answers,
// its folders, the scripts without pauses, the running Windows 10.
struct SimulatedRun {
  std::unique_ptr<os::host::Machine> machine;
  std::unique_ptr<os::host::HostFiles> files;
  std::unique_ptr<os::host::HostSystem> system;
  std::unique_ptr<os::host::HostRegistry> registry;
  std::unique_ptr<os::host::HostUi> ui;
  std::optional<os::ScopedPlatform> platform;  // last: it goes first
};

inline void PrintDiagnostics(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Null, with the reason on stderr under the tool's name, when a step fails.
inline std::unique_ptr<SimulatedRun> StartSimulatedRun(const std::filesystem::path& dir, const std::string& answers,
                                                       const char* tool) {
  std::string error;
  auto run = std::make_unique<SimulatedRun>();
  if (!os::host::SetUpMachineFolder(dir, error) || !(run->machine = os::host::Machine::Load(dir, error))) {
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return nullptr;
  }
  run->files = std::make_unique<os::host::HostFiles>(*run->machine);
  run->system = std::make_unique<os::host::HostSystem>(*run->machine);
  run->registry = os::host::HostRegistry::Create(*run->machine, error);
  if (!run->registry) {
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return nullptr;
  }
  run->registry->SetFiles(run->files.get());
  run->ui = std::make_unique<os::host::HostUi>(answers, "");
  run->platform.emplace(os::Platform{run->files.get(), run->registry.get(), run->system.get(), run->ui.get()});
  core::ResolveOptionalFunctions();
  core::InstallJobFlow();
  if (core::SetUpFolders() != 0 || core::EnsureFolder(core::Process().archiveFolder, true) != 0) {
    std::fprintf(stderr, "%s: no archive folder\n", tool);
    return nullptr;
  }
  run->files->SetCurrentDirectory(core::Process().archiveFolder.c_str());
  core::Options().developerValue = boot::kDeveloperNoPauses;
  core::Windows().productIndex = core::kProductWindows10;
  core::Windows().versionWord = core::VersionWord(10, 0, 19045);
  core::Windows().localeNameA = "en-US";
  clone::SetDiagnosticSink(PrintDiagnostics);
  return run;
}

// The message boxes the run showed, one a line.
inline void PrintBoxes(const os::host::HostUi& ui) {
  for (const auto& box : ui.Boxes())
    std::printf("box: %s: %s\n", os::Utf16ToUtf8(box.caption).c_str(), os::Utf16ToUtf8(box.text).c_str());
}

// The last line the scripts read: the host folder of the volume as the
// machine now holds it. False when the volume is gone.
inline bool PrintRoot(const std::filesystem::path& dir, char letter) {
  std::string error;
  const std::unique_ptr<os::host::Machine> now = os::host::Machine::Load(dir, error);
  const os::host::VolumeFacts* v = now ? now->VolumeByLetter(letter) : nullptr;
  if (v == nullptr) {
    std::fprintf(stderr, "%c: is gone\n", letter);
    return false;
  }
  std::printf("root=%s\n", v->root.c_str());
  return true;
}

}  // namespace tw::testing

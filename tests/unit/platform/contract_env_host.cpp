// Contract environment on the host: one simulated machine for the process,
// with a C: volume, installed as the active platform.
#include <memory>
#include <string>

#include "contract_env.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace tw::test {

namespace {

struct HostWorld {
  os::host::MachineBuilder builder;
  std::unique_ptr<os::host::Machine> machine;
  std::unique_ptr<os::host::HostFiles> files;
  std::unique_ptr<os::host::HostSystem> system;
  std::unique_ptr<os::ScopedPlatform> scope;
  int next = 0;

  HostWorld() {
    builder.AddVolume('C', u"System");
    builder.Folder(u"C:\\Windows");
    builder.Folder(u"C:\\Scratch");
    machine = builder.Build();
    files = std::make_unique<os::host::HostFiles>(*machine);
    system = std::make_unique<os::host::HostSystem>(*machine);
  }
};

HostWorld& World() {
  static HostWorld world;
  return world;
}

}  // namespace

std::u16string ScratchFolder() {
  HostWorld& w = World();
  // Another suite of this executable may have installed its own platform.
  if (os::Active().files != w.files.get() || !w.scope) {
    w.scope.reset();
    w.scope = std::make_unique<os::ScopedPlatform>(os::Platform{w.files.get(), nullptr, w.system.get(), nullptr});
  }
  const std::u16string folder = u"C:\\Scratch\\contract-" + os::Utf8ToUtf16(std::to_string(++w.next));
  os::files().CreateDirectory(folder.c_str());
  return folder;
}

bool RunningUnderWine() { return false; }

}  // namespace tw::test

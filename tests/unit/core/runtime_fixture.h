// A simulated machine with a C: volume and the archive folder, a Ui that
// records every box and window call, and the process records reset.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"

namespace tw::core::testing {

// Notes each call in order and returns at once, so code that would wait for a user runs through. A
// test picks the button by setting answer before the call.
class RecordingUi : public os::Ui {
 public:
  struct Box {
    os::Hwnd owner;
    std::u16string text;
    std::u16string caption;
    uint32_t style;
  };
  struct Show {
    os::Hwnd window;
    int command;
  };

  int MessageBox(os::Hwnd owner, const char16_t* text, const char16_t* caption,
                 uint32_t type) override {
    // A null text or caption is stored as empty, since a string cannot be built from a null
    // pointer. The texts are copied, so the caller's buffers may go away.
    boxes.push_back({owner, text ? text : u"", caption ? caption : u"", type});
    return answer;
  }
  int ShowWindow(os::Hwnd window, int command) override {
    shows.push_back({window, command});
    return 0;
  }
  uint32_t MessageBeep(uint32_t type) override {
    beeps.push_back(type);
    return os::ERROR_SUCCESS;
  }

  int answer = os::IDOK;
  std::vector<Box> boxes;
  std::vector<Show> shows;
  std::vector<uint32_t> beeps;
};

inline constexpr os::Hwnd kMainWindow = 0x10010;
inline constexpr char16_t kArchiveFolder[] = u"C:\\Windows\\twyndor.arc";

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddVolume('C', u"System");
    builder_.Folder(kArchiveFolder);
    machine_ = builder_.Build();
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    // The registry slot is null: code run under this fixture has no registry to work with.
    platform_.emplace(os::Platform{files_.get(), nullptr, system_.get(), &ui_});
    ResetProcessState();
    ResetOptions();
    ResetSelection();
    // These fields live in the records just reset, so they have to be set after the resets.
    Process().mainWindow = kMainWindow;
    Process().archiveFolder = kArchiveFolder;
    Process().programTitle = "TWYNDOR 64  1.0.0";
  }
  void TearDown() override {
    // The platform refers to the objects below by plain pointers and is taken down before them.
    platform_.reset();
    if (HasFailure()) builder_.Keep();
  }

  // Members are destroyed in reverse order, so files_ and system_ go before the machine they work
  // on, and the machine before its builder.
  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostSystem> system_;
  RecordingUi ui_;
  std::optional<os::ScopedPlatform> platform_;
};

}  // namespace tw::core::testing

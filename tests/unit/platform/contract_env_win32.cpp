// Contract environment of the windows build: the real Win32 implementation
// over the file system of Windows (or of the Wine prefix), with one folder
// per process under %TEMP%. The folder goes at exit when every test passed
// and is kept for a look otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "contract_env.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/win32_platform.h"

namespace tw::test {

namespace {

void RemoveTree(os::Files& files, const std::u16string& folder) {
  os::Handle find = os::INVALID_HANDLE_VALUE;
  os::FindData data;
  const std::u16string pattern = folder + u"\\*";
  if (files.FindFirstFile(pattern.c_str(), find, data) == os::ERROR_SUCCESS) {
    do {
      if (data.cFileName == u"." || data.cFileName == u"..") continue;
      const std::u16string path = folder + u"\\" + data.cFileName;
      files.SetFileAttributes(path.c_str(), os::FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(files, path);
      } else {
        files.DeleteFile(path.c_str());
      }
    } while (files.FindNextFile(find, data) == os::ERROR_SUCCESS);
    files.FindClose(find);
  }
  files.RemoveDirectory(folder.c_str());
}

struct Win32World {
  os::win32::Win32Files files;
  os::win32::Win32Registry registry;
  os::win32::Win32System system;
  os::win32::Win32Ui ui;
  std::unique_ptr<os::ScopedPlatform> scope;
  std::u16string root;
  int next = 0;

  ~Win32World() {
    if (root.empty()) return;
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    if (unit != nullptr && unit->Passed()) {
      RemoveTree(files, root);
    } else {
      std::fprintf(stderr, "contract scratch folder kept: %s\n", os::Utf16ToUtf8(root).c_str());
    }
    scope.reset();
  }

  void Use() {
    const os::Platform& active = os::Active();
    if (active.files == &files && active.system == &system && scope) return;
    scope.reset();
    scope = std::make_unique<os::ScopedPlatform>(os::Platform{&files, &registry, &system, &ui});
  }

  void MakeRoot() {
    std::u16string temp;
    if (system.GetEnvironmentVariable(u"TEMP", temp) != os::ERROR_SUCCESS || temp.empty()) {
      system.GetWindowsDirectory(temp);
      temp += u"\\Temp";
    }
    while (!temp.empty() && temp.back() == u'\\') temp.pop_back();
    // Time and thread id: two test processes started together get two folders.
    const std::string stamp = std::to_string(system.GetSystemTimeAsFileTime() / 10'000) + "-" +
                              std::to_string(system.GetCurrentThreadId());
    root = temp + u"\\twyndor-contract-" + os::Utf8ToUtf16(stamp);
    files.CreateDirectory(root.c_str());
  }
};

Win32World& World() {
  static Win32World world;
  return world;
}

}  // namespace

std::u16string ScratchFolder() {
  Win32World& w = World();
  w.Use();
  if (w.root.empty()) w.MakeRoot();
  const std::u16string folder = w.root + u"\\contract-" + os::Utf8ToUtf16(std::to_string(++w.next));
  os::files().CreateDirectory(folder.c_str());
  return folder;
}

bool RunningUnderWine() { return os::win32::RunningUnderWine(); }

}  // namespace tw::test

// version_probe.exe: prints what the version detection finds on the system
// it runs on, for the Wine case version_detect.sh:
//   version_probe running        the RunningWindows fields, one per line
//   version_probe file PATH      ReadFileVersion of PATH
//   version_probe volume ROOT    DetectWindowsOnVolume of ROOT ("C:")
#include <cstdio>
#include <cwchar>
#include <string>

#include "core/windows_version.h"
#include "platform/platform.h"

namespace {

std::string Narrow(const std::u16string& text) { return tw::os::Utf16ToUtf8(text); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace tw::core;
  if (tw::os::InstallDefault() != tw::os::ERROR_SUCCESS) return 2;
  ResolveOptionalFunctions();
  DetectRunningWindows();
  const RunningWindows& w = Windows();
  if (argc >= 2 && std::wcscmp(argv[1], L"running") == 0) {
    std::printf("versionWord=%08x\nversionText=%s\nservicePack=%s,%d\nproduct=%d [%s]\n",
                w.versionWord, Narrow(w.versionText).c_str(), w.servicePackText.c_str(),
                w.servicePackNumber, w.productIndex, w.productName.c_str());
    std::printf("familyNT=%d\natLeast523791=%d\nisWin7=%d\nafter62=%d\nlocale=%s\n", w.familyNT,
                w.atLeast523791, w.isWin7, w.after62, w.localeNameA.c_str());
    std::printf("localeFunction=%d\n", Optional().getSystemDefaultLocaleName ? 1 : 0);
    return 0;
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"file") == 0) {
    std::string text;
    const std::u16string path(reinterpret_cast<const char16_t*>(argv[2]));
    const int result = ReadFileVersion(path.c_str(), text);
    std::printf("%d %s\n", result, text.c_str());
    return 0;
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"volume") == 0) {
    const std::u16string root(reinterpret_cast<const char16_t*>(argv[2]));
    std::printf("%d\n", DetectWindowsOnVolume(root));
    return 0;
  }
  std::fprintf(stderr, "usage: version_probe running | file PATH | volume ROOT\n");
  return 2;
}

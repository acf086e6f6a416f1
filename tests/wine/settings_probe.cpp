// settings_probe.exe: drives the persistent settings against the real
// registry, for the Wine case settings_registry.sh. One action a run:
//   settings_probe save X Y STATUS   SaveWindowState with the window at X,Y
//   settings_probe load              LoadSettings, then prints what it read
//   settings_probe savesettings      SaveSettings with HyperSync switched on
//   settings_probe ini               WriteIni (running copy), then ReadIni
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "core/ini_file.h"
#include "core/job_options.h"
#include "core/settings_state.h"
#include "platform/platform.h"

namespace {

int32_t g_left = 0;
int32_t g_top = 0;

bool ProbeWindowOrigin(int32_t& left, int32_t& top) {
  left = g_left;
  top = g_top;
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace tw::core;
  if (tw::os::InstallDefault() != tw::os::ERROR_SUCCESS) return 2;
  if (argc >= 5 && std::wcscmp(argv[1], L"save") == 0) {
    g_left = static_cast<int32_t>(std::wcstol(argv[2], nullptr, 10));
    g_top = static_cast<int32_t>(std::wcstol(argv[3], nullptr, 10));
    Settings().status = static_cast<uint32_t>(std::wcstoul(argv[4], nullptr, 10));
    SetWindowOriginReader(ProbeWindowOrigin);
    MarkRunStart();
    SaveWindowState();
    return 0;
  }
  if (argc >= 2 && std::wcscmp(argv[1], L"load") == 0) {
    Settings().positionX = 333;
    Settings().positionY = 333;
    LoadSettings();
    const RetentionCounts& r = Settings().retention;
    std::printf("position=%d,%d status=%u log=%d retention=%d,%d,%d,%d\n", Settings().positionX,
                Settings().positionY, Settings().status, Options().logLevel, r.days, r.weeks,
                r.months, r.years);
    return 0;
  }
  if (argc >= 2 && std::wcscmp(argv[1], L"savesettings") == 0) {
    Options().hyperSync = 1;
    SaveSettings();
    return 0;
  }
  if (argc >= 2 && std::wcscmp(argv[1], L"ini") == 0) {
    g_left = 120;
    g_top = 80;
    SetWindowOriginReader(ProbeWindowOrigin);
    Ini().execDir = "C:\\windows\\system32";
    Ini().progDir = "C:\\Program Files\\TWYNDOR";
    Ini().userDir = "C:\\Menu";
    Ini().source.driveLetter = 'C';
    WriteIni(5);
    ResetIni();
    const int result = ReadIni(true);
    std::printf("read=%d status=%x step=%d source=%c prog=%s\n", result, Ini().status,
                Ini().step, Ini().source.driveLetter ? Ini().source.driveLetter : '-',
                Ini().progDir.c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: settings_probe save X Y STATUS | load | savesettings | ini\n");
  return 2;
}

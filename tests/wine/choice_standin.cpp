// Test helper for the Wine cases: Wine 8 has no choice.exe, which the
// self-uninstall's delayed-deletion script waits with. The uninstall case
// puts this one in the prefix's system32 under that name, to show the rest of
// the script at work.
//
//   choice.exe [/n] [/c CHOICES] [/t SECONDS] [/d CHOICE]
//
// Waits the /t seconds (or TW_CHOICE_WAIT_MS milliseconds when that variable
// is set, so a case need not wait two minutes) and exits with the 1-based
// position of the /d choice in CHOICES (YN unless given), as choice.exe does
// when the time runs out. Exits 255 on bad arguments.
#include <windows.h>

#include <cwchar>
#include <cwctype>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* choices = L"YN";
  unsigned long seconds = 0;
  wchar_t fallback = 0;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (_wcsicmp(a, L"/n") == 0) continue;
    if (_wcsicmp(a, L"/c") == 0 && hasValue) {
      choices = argv[++i];
    } else if (_wcsicmp(a, L"/t") == 0 && hasValue) {
      seconds = std::wcstoul(argv[++i], nullptr, 10);
    } else if (_wcsicmp(a, L"/d") == 0 && hasValue) {
      fallback = argv[++i][0];
    } else {
      return 255;
    }
  }
  const wchar_t* found = fallback != 0 ? std::wcschr(choices, std::towupper(fallback)) : nullptr;
  if (found == nullptr && fallback != 0) found = std::wcschr(choices, std::towlower(fallback));
  if (found == nullptr) return 255;

  DWORD wait = seconds * 1000;
  wchar_t scaled[32];
  if (GetEnvironmentVariableW(L"TW_CHOICE_WAIT_MS", scaled, 32) > 0) {
    wait = std::wcstoul(scaled, nullptr, 10);
  }
  Sleep(wait);
  return static_cast<int>(found - choices) + 1;
}

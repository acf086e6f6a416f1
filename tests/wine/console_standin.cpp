// Test helper for the Wine cases: Wine 8 has no MMC.EXE. A case puts this
// one in the prefix's system32 under that name to see which console the
// program asks for: it appends its own command line (UTF-8, one line) to
// the file named by TW_CONSOLE_LOG and exits 0.
#include <windows.h>

#include <cstdio>

int wmain() {
  wchar_t log[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"TW_CONSOLE_LOG", log, MAX_PATH) == 0) return 1;
  FILE* out = _wfopen(log, L"ab");
  if (out == nullptr) return 1;
  const wchar_t* line = GetCommandLineW();
  char text[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text, sizeof text, nullptr, nullptr);
  std::fprintf(out, "%s\n", text);
  std::fclose(out);
  return 0;
}

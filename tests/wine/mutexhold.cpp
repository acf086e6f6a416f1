// Test helper for the Wine cases: another process that holds a named mutex,
// as the installer holds its own while it runs.
//
//   mutexhold.exe <name> <seconds>
//
// Creates the mutex (initial owner), prints "held" once it has it, keeps it
// for the given time and exits 0; exits 1 when the mutex cannot be created or
// already existed, 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: mutexhold <name> <seconds>\n");
    return 2;
  }
  HANDLE mutex = CreateMutexW(nullptr, TRUE, argv[1]);
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    std::printf("not held (error %lu)\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(std::wcstoul(argv[2], nullptr, 10) * 1000);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}

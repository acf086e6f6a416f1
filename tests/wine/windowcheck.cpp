// Test helper for the Wine cases: finds a top-level window by class and
// title and reports or changes its state.
//
//   windowcheck.exe <class> <title> <command> [timeout-ms]
//   (the class "*" takes a window of any class with that title)
//
// Commands:
//   state     print "visible=V iconic=I" (IsWindowVisible, IsIconic)
//   visible   wait until the window is visible and not minimised, then print
//             its state
//   minimize  minimise it (SW_MINIMIZE), wait until it is iconic, print
//   close     post WM_CLOSE to it
//
// Exit code 0 when the window was found and the command done, 1 when the
// window was not found (or did not reach the state) within the timeout
// (10 s by default), 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

void PrintState(HWND window) {
  std::printf("visible=%d iconic=%d\n", IsWindowVisible(window) ? 1 : 0, IsIconic(window) ? 1 : 0);
  std::fflush(stdout);
}

// Polls until done(window) holds or the time is up.
template <typename Done>
bool WaitFor(HWND window, DWORD start, DWORD timeout, Done done) {
  while (!done(window)) {
    if (GetTickCount() - start > timeout) return false;
    Sleep(50);
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fwprintf(stderr, L"usage: windowcheck <class> <title> state|visible|minimize|close "
                          L"[timeout-ms]\n");
    return 2;
  }
  const wchar_t* className = std::wcscmp(argv[1], L"*") == 0 ? nullptr : argv[1];
  const wchar_t* title = argv[2];
  const wchar_t* command = argv[3];
  const DWORD timeout = argc > 4 ? std::wcstoul(argv[4], nullptr, 10) : 10000;

  const DWORD start = GetTickCount();
  HWND window = nullptr;
  while ((window = FindWindowW(className, title)) == nullptr) {
    if (GetTickCount() - start > timeout) {
      std::printf("no window\n");
      return 1;
    }
    Sleep(50);
  }

  if (std::wcscmp(command, L"state") == 0) {
    PrintState(window);
    return 0;
  }
  if (std::wcscmp(command, L"visible") == 0) {
    const bool shown = WaitFor(window, start, timeout,
                               [](HWND w) { return IsWindowVisible(w) && !IsIconic(w); });
    PrintState(window);
    return shown ? 0 : 1;
  }
  if (std::wcscmp(command, L"minimize") == 0) {
    ShowWindow(window, SW_MINIMIZE);
    const bool iconic = WaitFor(window, start, timeout, [](HWND w) { return IsIconic(w) != 0; });
    PrintState(window);
    return iconic ? 0 : 1;
  }
  if (std::wcscmp(command, L"close") == 0) {
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  std::fwprintf(stderr, L"windowcheck: unknown command %ls\n", command);
  return 2;
}

// Test helper for the Wine cases: waits for a message box by its title,
// writes its text (UTF-8) to a file and presses one of its buttons.
//
//   boxwatch.exe <title> <text-file> [timeout-ms] [button-id]
//
// A text file of "-" prints the text to standard output instead.
//
// Exit code 0 when the box was found and answered, 1 after the timeout,
// 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The message text of a standard message box lives in its static control
// with the id 0xFFFF.
constexpr int kMessageTextId = 0xFFFF;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: boxwatch <title> <text-file> [timeout-ms] [button-id]\n");
    return 2;
  }
  const wchar_t* title = argv[1];
  const wchar_t* textFile = argv[2];
  const DWORD timeout = argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 30000;
  const WPARAM button = argc > 4 ? std::wcstoul(argv[4], nullptr, 10) : IDOK;

  const DWORD start = GetTickCount();
  HWND box = nullptr;
  while ((box = FindWindowW(L"#32770", title)) == nullptr) {
    if (GetTickCount() - start > timeout) return 1;
    Sleep(50);
  }
  // Give the box a moment to fill in its controls.
  Sleep(200);
  std::wstring text;
  if (HWND label = GetDlgItem(box, kMessageTextId)) {
    const int length = GetWindowTextLengthW(label);
    text.resize(static_cast<size_t>(length) + 1);
    GetWindowTextW(label, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
  }
  const std::string bytes = Utf8(text);
  if (std::wcscmp(textFile, L"-") == 0) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  } else if (FILE* out = _wfopen(textFile, L"wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  PostMessageW(box, WM_COMMAND, button, 0);
  return 0;
}

// Test helper for the Wine cases: Wine 8's cmd.exe takes "choice.exe" in a
// batch file for its own built-in CHOICE (a choice.exe on the path is never
// run), which does not know "/t SECONDS" and waits for a key on the script's
// console for ever. This helper plays the user who lets each pause run out:
//
//   choice_answer.exe PROGRAM MILLISECONDS
//
// For MILLISECONDS it attaches, every 200 ms, to the console of each running
// PROGRAM (cmd.exe, say) and types the default answer "y" into it, so that
// every CHOICE of the script ends with Y as the real one does after its
// time. Exits 0 after the time, 1 on bad arguments.
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <vector>

namespace {

std::vector<DWORD> ProcessesNamed(const wchar_t* name) {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

INPUT_RECORD Key(wchar_t c, BOOL down) {
  INPUT_RECORD r = {};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = static_cast<WORD>(VkKeyScanW(c) & 0xFF);
  r.Event.KeyEvent.uChar.UnicodeChar = c;
  return r;
}

// Types "y" into the console of the process; false when it has none.
bool TypeAnswer(DWORD process) {
  FreeConsole();
  if (!AttachConsole(process)) return false;
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  bool typed = false;
  if (input != INVALID_HANDLE_VALUE) {
    // Only when the buffer is empty: a CHOICE waits, nothing is piling up.
    DWORD waiting = 0;
    if (GetNumberOfConsoleInputEvents(input, &waiting) && waiting == 0) {
      const INPUT_RECORD keys[2] = {Key(L'y', TRUE), Key(L'y', FALSE)};
      DWORD written = 0;
      typed = WriteConsoleInputW(input, keys, 2, &written) && written == 2;
    }
    CloseHandle(input);
  }
  FreeConsole();
  return typed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 1;
  const DWORD total = std::wcstoul(argv[2], nullptr, 10);
  for (DWORD slept = 0; slept < total; slept += 200) {
    for (DWORD process : ProcessesNamed(argv[1])) TypeAnswer(process);
    Sleep(200);
  }
  return 0;
}

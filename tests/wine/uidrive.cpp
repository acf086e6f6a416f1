// Test helper for the Wine cases: drives the main window of twyndor.exe by
// its class and control ids, as a user's clicks would, and saves pictures.
//
//   uidrive.exe <class> <command> [arguments] ...
//   uidrive.exe title=<title> <command> [arguments] ...   (a window by its title)
//
// Commands (several may follow one another on one line):
//   wait                      until the window is visible (30 s)
//   text <id>                 print the visible control's text
//   expect <id> <text>        fail unless the visible control reads <text>
//   enabled <id>              print 1 or 0
//   checked <id>              print 1 or 0 (a check box or radio button)
//   height                    print the window's client height in pixels
//   tab <n>                   click tab n
//   rows <id>                 print the number of rows of a list (combo box, list box or list view)
//   select <id> <row>         choose a row of a list, with its notification
//   click <id>                press a button (BM_CLICK)
//   settext <id> <text>       type a text into an edit, with its notification
//   command <id>              post WM_COMMAND <id> to the window itself (a
//                             button among same-id controls, as in the
//                             common dialogs' IDOK)
//   shot <file.bmp>           save the window as it is drawn (24-bit BMP)
//   sleep <ms>
//   waitfor <title>           until a window of that title (a box) is open (60 s)
//   gone <title>              until no window of that title is left (60 s)
//
// A control id names the visible control of that id first (pages share
// ids, such as Start on the main and the progress page). Exit code 0 when
// every command succeeded, 1 at the first that failed, 2 on bad arguments.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

HWND g_window = nullptr;

struct Search {
  int id;
  HWND visible;
  HWND any;
};

BOOL CALLBACK FindChild(HWND child, LPARAM data) {
  Search* search = reinterpret_cast<Search*>(data);
  if (GetDlgCtrlID(child) != search->id) return TRUE;
  if (search->any == nullptr) search->any = child;
  if (search->visible == nullptr && IsWindowVisible(child)) search->visible = child;
  return TRUE;
}

HWND ControlOf(int id) {
  Search search{id, nullptr, nullptr};
  EnumChildWindows(g_window, FindChild, reinterpret_cast<LPARAM>(&search));
  return search.visible != nullptr ? search.visible : search.any;
}

std::wstring TextOf(HWND control) {
  wchar_t text[1024] = {};
  SendMessageW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

bool Fail(const wchar_t* what, const wchar_t* detail) {
  std::fwprintf(stderr, L"uidrive: %ls %ls\n", what, detail);
  return false;
}

bool WaitVisible() {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 30000) {
    if (g_window != nullptr && IsWindowVisible(g_window)) return true;
    Sleep(100);
  }
  return false;
}

bool SaveShot(const wchar_t* path) {
  // The window brought to the front and drawn first; its own device
  // context then gives its pixels, caption and frame included, wherever
  // the window lies on the screen.
  SetForegroundWindow(g_window);
  RedrawWindow(g_window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  Sleep(300);
  RECT rect{};
  GetWindowRect(g_window, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC source = GetWindowDC(g_window);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  bool ok = false;
  if (FILE* out = _wfopen(path, L"wb")) {
    ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
         fwrite(bits, 1, size, out) == size;
    fclose(out);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(g_window, source);
  return ok;
}

// A click on the tab's item: the tab control then notifies its page in the
// program's own process (a WM_NOTIFY sent from here would carry a pointer
// into this process). Items are of one width, 180 pixels or a quarter of a
// narrower control; the first starts at the control's left edge.
bool SelectTabItem(int index) {
  HWND tabs = ControlOf(3322);
  if (tabs == nullptr) return Fail(L"no tab control", L"");
  RECT bounds{};
  GetClientRect(tabs, &bounds);
  int width = (bounds.right - bounds.left - 8) / 4;
  if (width > 180) width = 180;
  const LPARAM at = MAKELPARAM(width * index + width / 2, 10);
  SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(tabs, WM_LBUTTONUP, 0, at);
  if (SendMessageW(tabs, TCM_GETCURSEL, 0, 0) != index) return Fail(L"tab not selected", L"");
  return true;
}

bool SelectRow(int id, int row) {
  HWND list = ControlOf(id);
  if (list == nullptr) return Fail(L"no list", std::to_wstring(id).c_str());
  if (SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(row), 0) == CB_ERR) {
    return Fail(L"no such row in list", std::to_wstring(id).c_str());
  }
  SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: uidrive <class> <command> [arguments] ...\n");
    return 2;
  }
  const DWORD start = GetTickCount();
  const bool byTitle = std::wcsncmp(argv[1], L"title=", 6) == 0;
  const wchar_t* className = byTitle ? nullptr : argv[1];
  const wchar_t* title = byTitle ? argv[1] + 6 : nullptr;
  while ((g_window = FindWindowW(className, title)) == nullptr && GetTickCount() - start < 30000) Sleep(100);
  if (g_window == nullptr) return Fail(L"no window of class", argv[1]), 1;
  for (int i = 2; i < argc; ++i) {
    const std::wstring command = argv[i];
    auto argument = [&](void) -> const wchar_t* { return i + 1 < argc ? argv[++i] : nullptr; };
    bool ok = true;
    if (command == L"wait") {
      ok = WaitVisible() || Fail(L"window not shown", argv[1]);
    } else if (command == L"text" || command == L"enabled" || command == L"expect" || command == L"click" ||
               command == L"checked") {
      const wchar_t* id = argument();
      if (id == nullptr) return 2;
      HWND control = ControlOf(static_cast<int>(std::wcstol(id, nullptr, 10)));
      if (control == nullptr) return Fail(L"no control", id), 1;
      if (command == L"text") {
        std::wprintf(L"%ls\n", TextOf(control).c_str());
      } else if (command == L"enabled") {
        std::wprintf(L"%d\n", IsWindowEnabled(control) ? 1 : 0);
      } else if (command == L"checked") {
        std::wprintf(L"%d\n", SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
      } else if (command == L"click") {
        PostMessageW(control, BM_CLICK, 0, 0);
      } else {
        const wchar_t* want = argument();
        if (want == nullptr) return 2;
        const std::wstring have = TextOf(control);
        if (have != want) {
          std::fwprintf(stderr, L"uidrive: control %ls reads \"%ls\", not \"%ls\"\n", id, have.c_str(), want);
          ok = false;
        }
      }
    } else if (command == L"height") {
      RECT client{};
      GetClientRect(g_window, &client);
      std::wprintf(L"%ld\n", client.bottom - client.top);
    } else if (command == L"settext") {
      const wchar_t* id = argument();
      const wchar_t* text = argument();
      if (id == nullptr || text == nullptr) return 2;
      const int number = static_cast<int>(std::wcstol(id, nullptr, 10));
      HWND control = ControlOf(number);
      if (control == nullptr) return Fail(L"no control", id), 1;
      SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
      SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(number, EN_CHANGE), reinterpret_cast<LPARAM>(control));
      ok = TextOf(control) == text || Fail(L"text not taken by", id);
    } else if (command == L"command") {
      const wchar_t* id = argument();
      if (id == nullptr) return 2;
      PostMessageW(g_window, WM_COMMAND, MAKEWPARAM(std::wcstol(id, nullptr, 10), BN_CLICKED), 0);
    } else if (command == L"rows") {
      const wchar_t* id = argument();
      if (id == nullptr) return 2;
      HWND list = ControlOf(static_cast<int>(std::wcstol(id, nullptr, 10)));
      if (list == nullptr) return Fail(L"no list", id), 1;
      wchar_t kind[64] = {};
      GetClassNameW(list, kind, 64);
      const UINT count = std::wcscmp(kind, WC_LISTVIEWW) == 0 ? LVM_GETITEMCOUNT
                         : _wcsicmp(kind, L"ListBox") == 0    ? LB_GETCOUNT
                                                              : CB_GETCOUNT;
      std::wprintf(L"%d\n", static_cast<int>(SendMessageW(list, count, 0, 0)));
    } else if (command == L"tab") {
      const wchar_t* n = argument();
      if (n == nullptr) return 2;
      ok = SelectTabItem(static_cast<int>(std::wcstol(n, nullptr, 10)));
    } else if (command == L"select") {
      const wchar_t* id = argument();
      const wchar_t* row = argument();
      if (id == nullptr || row == nullptr) return 2;
      ok = SelectRow(static_cast<int>(std::wcstol(id, nullptr, 10)), static_cast<int>(std::wcstol(row, nullptr, 10)));
    } else if (command == L"shot") {
      const wchar_t* path = argument();
      if (path == nullptr) return 2;
      ok = SaveShot(path) || Fail(L"cannot save", path);
    } else if (command == L"waitfor") {
      const wchar_t* title = argument();
      if (title == nullptr) return 2;
      const DWORD since = GetTickCount();
      while (FindWindowW(nullptr, title) == nullptr && GetTickCount() - since < 60000) Sleep(100);
      ok = FindWindowW(nullptr, title) != nullptr || Fail(L"no window titled", title);
    } else if (command == L"gone") {
      const wchar_t* title = argument();
      if (title == nullptr) return 2;
      const DWORD since = GetTickCount();
      while (FindWindowW(nullptr, title) != nullptr && GetTickCount() - since < 60000) Sleep(50);
      ok = FindWindowW(nullptr, title) == nullptr || Fail(L"still open:", title);
    } else if (command == L"sleep") {
      const wchar_t* ms = argument();
      if (ms == nullptr) return 2;
      Sleep(static_cast<DWORD>(std::wcstoul(ms, nullptr, 10)));
    } else {
      return Fail(L"unknown command", command.c_str()), 2;
    }
    std::fflush(stdout);
    if (!ok) return 1;
  }
  return 0;
}

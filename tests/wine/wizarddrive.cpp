// Test helper for the Wine cases: drives twyninst.exe's wizard through its
// five pages by window class and control ids, and saves a PNG of the
// window at every page.
//
//   wizarddrive.exe <shot-folder> <install-folder> everyone|me launch|nolaunch [timeout-ms]
//
// Exit code 0 when the done page was reached and Finish pressed, 1 when a
// page did not come within the timeout (60 s by default), 2 on bad arguments.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"TWYNINST_WinClass_Main";

// In milliseconds. The search for the window and each page wait start their own count, so a run
// has six waits and may take about six times this long.
DWORD g_timeout = 60000;

// ---- PNG without a compressor: deflate's stored blocks. -------------------

uint32_t Crc(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// High byte first, as PNG and the zlib checksum need: 258 becomes 00 00 01 02.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone, while the CRC covers type and data; hence the joined body.
// type must have at least four characters.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Put32(png, Crc(body.data(), body.size()) ^ 0xFFFFFFFFu);
}

// bgra must hold width * height * 4 bytes, top row first and without padding between rows.
bool WritePng(const wchar_t* path, int width, int height, const std::vector<uint8_t>& bgra) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      raw.push_back(p[2]);
      raw.push_back(p[1]);
      raw.push_back(p[0]);
    }
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  // A stored block holds at most 65535 bytes: 70000 bytes of raw become blocks of 65535 and 4465,
  // the second flagged as last. The at == 0 test lets empty input still give one final block, and
  // the break then ends the loop.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    // The block length goes low byte first, followed by its complement, which decoders check.
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
    if (n == 0) break;
  }
  // Adler-32 over the unpacked bytes, not over the block headers. Reducing at every step keeps
  // both sums within 16 bits, so they fit together in one word.
  uint32_t a = 1, b = 0;
  for (const uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, b << 16 | a);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  std::fclose(file);
  return ok;
}

// The window as it is on the screen (frame included).
bool Shot(HWND window, const std::wstring& path) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(300);
  RECT r{};
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  // The negative height makes the rows run top down, as WritePng reads them; 32 bits a pixel
  // leaves no row padding.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // Copied out now because the bits belong to the bitmap and go with DeleteObject.
  std::vector<uint8_t> pixels(static_cast<const uint8_t*>(bits),
                              static_cast<const uint8_t*>(bits) + static_cast<size_t>(width) * height * 4);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  const bool ok = WritePng(path.c_str(), width, height, pixels);
  std::printf("shot %ls %s\n", path.c_str(), ok ? "written" : "FAILED");
  return ok;
}

// ---- The wizard. ------------------------------------------------------------

struct Found {
  int control;
  HWND page;
};

BOOL CALLBACK FindPage(HWND child, LPARAM parameter) {
  auto* found = reinterpret_cast<Found*>(parameter);
  // EnumChildWindows also visits deeper descendants; only a direct child of the top-level window
  // counts as a page. The first match ends the search.
  if (GetParent(child) == GetAncestor(child, GA_ROOT) && IsWindowVisible(child) &&
      GetDlgItem(child, found->control) != nullptr) {
    found->page = child;
    return FALSE;
  }
  return TRUE;
}

// The visible page that holds control, waited for.
HWND WaitForPage(HWND window, int control, const char* name) {
  const DWORD start = GetTickCount();
  for (;;) {
    Found found{control, nullptr};
    EnumChildWindows(window, FindPage, reinterpret_cast<LPARAM>(&found));
    if (found.page != nullptr && IsWindowEnabled(GetDlgItem(found.page, control))) {
      std::printf("page %s\n", name);
      return found.page;
    }
    if (GetTickCount() - start > g_timeout) {
      std::printf("page %s did not come\n", name);
      return nullptr;
    }
    Sleep(100);
  }
}

// Posted, so this program does not block while the wizard handles the click. The message goes to
// the page, as a button would notify its parent.
void Click(HWND page, int control) {
  PostMessageW(page, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(page, control)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    std::fwprintf(stderr, L"usage: wizarddrive <shot-folder> <install-folder> everyone|me launch|nolaunch "
                          L"[timeout-ms]\n");
    return 2;
  }
  const bool launch = std::wcscmp(argv[4], L"launch") == 0;
  const std::wstring shots = argv[1];
  const bool onlyForMe = std::wcscmp(argv[3], L"me") == 0;
  if (argc > 5) g_timeout = std::wcstoul(argv[5], nullptr, 10);

  const DWORD start = GetTickCount();
  HWND window = nullptr;
  while ((window = FindWindowW(kWindowClass, nullptr)) == nullptr) {
    if (GetTickCount() - start > g_timeout) {
      std::printf("no installer window\n");
      return 1;
    }
    Sleep(100);
  }
  SetForegroundWindow(window);

  HWND page = WaitForPage(window, 2027, "welcome");
  if (page == nullptr) return 1;
  Shot(window, shots + L"\\1_welcome.png");
  Click(page, 2027);

  if ((page = WaitForPage(window, 2028, "agreement")) == nullptr) return 1;
  Shot(window, shots + L"\\2_agreement.png");
  Click(page, 2028);

  if ((page = WaitForPage(window, 2315, "options")) == nullptr) return 1;
  SendMessageW(GetDlgItem(page, 2315), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]));
  if (onlyForMe) {
    // BM_SETCHECK changes only the button it is sent to, so both are set. For everyone, the page's
    // own choice stands.
    SendMessageW(GetDlgItem(page, 2810), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(GetDlgItem(page, 2811), BM_SETCHECK, BST_CHECKED, 0);
  }
  Shot(window, shots + L"\\3_options.png");
  Click(page, 6021);

  // Nothing is clicked here; the wizard must move on by itself, within the timeout of the next
  // wait.
  if ((page = WaitForPage(window, 2704, "progress")) == nullptr) return 1;
  Shot(window, shots + L"\\4_progress.png");

  if ((page = WaitForPage(window, 2032, "done")) == nullptr) return 1;
  Shot(window, shots + L"\\5_done.png");
  // Must come before Finish is pressed. With launch, the box stays as the page set it.
  if (!launch) SendMessageW(GetDlgItem(page, 6018), BM_SETCHECK, BST_UNCHECKED, 0);
  Click(page, 2032);
  std::printf("finished\n");
  return 0;
}

// mkshortcut.exe LINK TARGET: writes a shell link to TARGET through the
// system's own shell link object, so the program under test reads a link it
// did not write itself. Exit 0 when saved.
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
  int result = 4;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->SetPath(argv[2])) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      result = SUCCEEDED(file->Save(argv[1], TRUE)) ? 0 : 5;
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return result;
}

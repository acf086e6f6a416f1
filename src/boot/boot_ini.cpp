// BOOT.INI of the NT loader.
#include "boot/boot_ini.h"

#include <cstdio>
#include <cstdlib>

#include "core/ini_file.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "registry/restore_points.h"

namespace tw::boot {

namespace {

struct BootIniState {
  LegacyBootFiles legacy;
  BootIniInputs inputs;
  std::string options = "/fastdetect";
};

BootIniState& State() {
  static BootIniState state;
  return state;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool NonEmptyFile(const std::u16string& path) {
  os::Handle find = os::INVALID_HANDLE_VALUE;
  os::FindData data;
  if (os::files().FindFirstFile(path.c_str(), find, data) != os::ERROR_SUCCESS) return false;
  os::files().FindClose(find);
  return !(data.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) && data.nFileSize > 0;
}

std::u16string Wide(const std::string& text) {
  std::u16string wide;
  os::system().MultiByteToWideChar(os::CP_ACP, text, wide);
  return wide;
}

// The archive name "boot.%08x.%08x" of a volume.
std::u16string ArchiveName(uint32_t signature, uint64_t firstSector) {
  return Wide(Format("boot.%08x.%08x", signature, static_cast<uint32_t>(firstSector)));
}

bool ReadWhole(const std::u16string& path, std::string& text) {
  text.clear();
  os::Handle file = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING, 0, file) !=
      os::ERROR_SUCCESS)
    return false;
  char buffer[4096];
  uint32_t got = 0;
  while (text.size() < core::kIniFileLimit &&
         os::files().ReadFile(file, buffer, sizeof buffer, got) == os::ERROR_SUCCESS && got > 0)
    text.append(buffer, got);
  os::system().CloseHandle(file);
  return true;
}

bool WriteWhole(const std::u16string& path, const std::string& text) {
  os::Handle file = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL,
                             file) != os::ERROR_SUCCESS)
    return false;
  uint32_t written = 0;
  const bool ok = os::files().WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), written) ==
                      os::ERROR_SUCCESS &&
                  written == text.size();
  os::system().CloseHandle(file);
  return ok;
}

std::string ArcPath(int disk, int partition, const std::string& folder) {
  return Format("multi(0)disk(0)rdisk(%d)partition(%d)%s", disk, partition, folder.c_str());
}

// An ARC line's five fields; the path runs up to the "=" of its key or the
// first blank.
struct ArcLine {
  int multi = -1, disk = -1, rdisk = -1, partition = -1;
  std::string path;
};

bool ReadArcLine(const std::string& line, ArcLine& arc) {
  char path[1024] = {};
  return std::sscanf(Lower(line).c_str(), " multi (%d) disk (%d) rdisk (%d) partition (%d)%1023[^= \t\r\n]",
                     &arc.multi, &arc.disk, &arc.rdisk, &arc.partition, path) == 5 &&
         (arc.path = path, true);
}

bool IsTargetEntry(const std::string& line) {
  const BootIniInputs& in = State().inputs;
  ArcLine arc;
  return ReadArcLine(line, arc) && arc.multi == 0 && arc.disk == 0 && arc.rdisk == in.targetDisk &&
         arc.partition == in.targetPartition && arc.path == Lower(in.windowsFolder);
}

}  // namespace

LegacyBootFiles& LegacyFiles() {
  return State().legacy;
}

BootIniInputs& BootIniTargets() {
  return State().inputs;
}

void ResetBootIni() {
  State() = BootIniState{};
}

const std::string& LoaderOptions() {
  return State().options;
}

void DetectLegacyBootFiles() {
  TW_TRACE(183);
  const std::u16string& root = State().inputs.targetRoot;
  LegacyBootFiles& l = State().legacy;
  l.ntldr = NonEmptyFile(root + u"\\ntldr");
  l.ioSys = NonEmptyFile(root + u"\\io.sys");
  l.cmdcons = NonEmptyFile(root + u"\\cmdcons\\bootsect.dat");
  l.recoveryConsoleLine =
      l.cmdcons ? "C:\\CMDCONS\\BOOTSECT.DAT=\"Microsoft Windows Recovery Console\" /cmdcons\n" : "";
  l.windows9xLine = l.ioSys ? "C:\\=\"Microsoft Windows 9X\"\n" : "";
}

int BootIniOptions() {
  TW_TRACE(184);
  const core::RunningWindows& w = core::Windows();
  const std::string csd = Lower(w.csdVersion);
  const int servicePack = csd.starts_with("service pack ") ? std::atoi(csd.c_str() + 13) : 0;
  const bool noExecute = (w.xpRange != 0 && servicePack >= 2) || (w.xpSp2To2003 != 0 && servicePack >= 1) ||
                         w.isVista != 0;
  State().options = noExecute ? "/fastdetect /NoExecute=OptIn" : "/fastdetect";
  return 0;
}

std::string DefaultBootIniText(int p) {
  std::string text = Format(
      "[Boot Loader]\nTimeout=10\nDefault=multi(0)disk(0)rdisk(0)partition(%d)\\Windows\n\n[Operating Systems]\n", p);
  const auto line = [&](int d, int part) {
    text += Format("multi(0)disk(0)rdisk(%d)partition(%d)\\Windows=\"Windows XP (or alike)   [d:%d,p:%d]\" /fastdetect\n",
                   d, part, d, part);
  };
  for (int d = 0; d < 2; ++d) {
    for (int part = 1; part <= 4; ++part) line(d, part);
  }
  line(p < 5 ? 2 : 0, p);
  line(p < 5 ? 3 : 1, p);
  return text;
}

int WriteDefaultBootIni() {
  TW_TRACE(185);
  const BootIniInputs& in = State().inputs;
  const std::string text = DefaultBootIniText(in.targetPartition);
  registry::SaveDataToArchive(ArchiveName(in.archiveSignature, in.archiveFirstSector), u"ini", text.data(),
                              text.size());
  const std::u16string path = in.targetRoot + u"\\boot.ini";
  os::files().SetFileAttributes(path.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  return WriteWhole(path, text) ? 0 : 1;
}

std::string BootIniWithTestEntry(const std::string& oldText) {
  const BootIniInputs& in = State().inputs;
  const LegacyBootFiles& l = State().legacy;
  const std::string& options = State().options;
  const std::string target = ArcPath(in.targetDisk, in.targetPartition, in.windowsFolder);
  const std::string bootVolumeLine =
      in.targetDisk == 0 && in.targetPartition == 1
          ? ""
          : Format("multi(0)disk(0)rdisk(0)partition(1)%s=\"TWYNDOR: (Boot Volume)   [d:0,p:1] %s\" %s\n",
                   in.windowsFolder.c_str(), in.windowsFolder.c_str(), options.c_str());
  const std::string targetLine = Format("%s=\"%s\" %s\n", target.c_str(), in.menuText.c_str(), options.c_str());
  const std::string tail = bootVolumeLine + targetLine + l.recoveryConsoleLine + l.windows9xLine;

  std::string out;
  int state = 0, arcs = 0;
  bool timeoutSeen = false, defaultSeen = false, written = false;
  const auto missingKeys = [&] {
    if (!timeoutSeen) out += "Timeout=10\n";
    if (!defaultSeen) out += "Default=" + target + "\n";
  };
  core::LoadIniBytes(false, oldText);
  std::string raw, name, value;
  for (int kind; (kind = core::NextIniItem(false, &raw, name, value)) != 0;) {
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    const std::string line = raw + "\n";
    const std::string key = Lower(name);
    if (state == 0) {
      if (kind == 1 && key == "boot loader") {
        out += line;
        state = 1;
      }
    } else if (state == 1) {
      if (kind == 1 && key == "operating systems") {
        missingKeys();
        out += "\n" + line;
        state = 2;
        continue;
      }
      if (kind != 1 && key == "timeout") timeoutSeen = true;
      if (kind != 1 && key == "default") defaultSeen = true;
      out += line;
    } else if (state == 2) {
      ArcLine arc;
      if (kind == 1 || !ReadArcLine(line, arc)) {
        if (!written) out += targetLine;
        written = true;
        state = 3;
        out += line;
        continue;
      }
      ++arcs;
      const bool match = IsTargetEntry(line);
      if (match && !written) {
        out += targetLine;
        written = true;
      } else if (arcs >= 10 && !written) {
        out += targetLine;
        written = true;
        state = 3;
        if (!match) out += line;
      } else if (!match) {
        out += line;
      }
    } else if (!IsTargetEntry(line)) {
      out += line;
    }
  }
  if (state == 0) {
    out = "[Boot Loader]\nTimeout=10\nDefault=" + target + "\n\n[Operating Systems]\n" + tail;
  } else if (state == 1) {
    missingKeys();
    out += "\n[Operating Systems]\n" + tail;
  } else if (state == 2 && !written) {
    out += targetLine;
  }
  return out;
}

int AddTestEntryToBootIni() {
  TW_TRACE(186);
  const BootIniInputs& in = State().inputs;
  const std::u16string path = std::u16string(1, static_cast<char16_t>(in.sourceLetter)) + u":\\BOOT.INI";
  const std::u16string archiveName = ArchiveName(in.sourceSignature, in.sourceFirstSector);
  os::files().SetFileAttributes(path.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  std::string old;
  ReadWhole(path, old);
  if (!old.empty()) registry::SaveDataToArchive(archiveName, u"ini", old.data(), old.size());
  const std::string text = BootIniWithTestEntry(old);
  const bool ok = WriteWhole(path, text);
  if (ok) registry::SaveDataToArchive(archiveName, u"ini", text.data(), text.size());
  for (int i = 0; in.completion != nullptr && i < 30000 && in.completion->load() == 0; ++i)
    os::system().Sleep(10);
  if (!ok) {
    core::ShowErrorText("The operation to update the BOOT.INI file      \nin the source volume has failed.\n");
    return 1;
  }
  core::ShowMessageFmt("TWYNDOR", os::MB_ICONINFORMATION, "%s",
                       "The BOOT.INI file in the source volume      \nwas successfully updated witn an option\nto boot "
                       "into the target volume.\n");
  return 0;
}

}  // namespace tw::boot

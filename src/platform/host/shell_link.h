// The shell link (.lnk) binary format, as far as the simulated machine needs
// it: a link to a local file or folder, written with its LinkInfo (volume
// and local base path) and a working folder, arguments a name and an icon, and read back
// to the target path.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tw::os::host {

struct ShellLinkFacts {
  std::u16string target;           // "C:\\Program Files\\TWYNDOR\\twyndor.exe"
  std::u16string workingFolder;    // empty: none
  std::u16string arguments;        // empty: none
  std::u16string description;      // empty: none
  std::u16string iconLocation;     // empty: none
  int32_t iconIndex = 0;
  uint32_t showCommand = 1;        // SW_SHOWNORMAL
  uint32_t targetAttributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
  uint32_t driveType = 3;          // DRIVE_FIXED
  uint32_t driveSerial = 0;
};

// target must be "X:\\..." with 8-bit characters of code page 1252 in its
// base path; false when it is not.
bool BuildShellLink(const ShellLinkFacts& facts, std::vector<uint8_t>& bytes);
// The target's path: the LinkInfo's local base path and common suffix (the
// Unicode forms when present). False when the bytes are no shell link or it
// names no local target.
bool ReadShellLinkTarget(const std::vector<uint8_t>& bytes, std::u16string& target);

}  // namespace tw::os::host

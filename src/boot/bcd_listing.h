// Reading the boot menu back from the listing bcdedit prints (/enum, /enum
// all, with or without /v): the boot manager's device, default, display
// order and timeout, and each displayed entry's device letter and
// description. Fields are found by the listing's layout (sections under a
// rule of dashes, names in 24 columns, elements in their type order), not by
// their English names, so that a localized listing reads as well.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tw::boot {

inline constexpr size_t kListingBytes = 128000;
inline constexpr size_t kListingLines = 2048;
inline constexpr size_t kMenuRecords = 50;

// One record of a boot menu: read back from a listing, or prepared for a
// new store's loader.
struct MenuEntry {
  std::string guid;          // 36 characters, no braces (a listing's name such as "default" too)
  char letter = ' ';         // the device's drive letter, '@' when it has none
  std::string description;   // at most 255 characters
};

struct BcdMenu {
  std::vector<MenuEntry> entries;
  int defaultIndex = 0;
  std::string defaultGuid;   // no braces
  int timeout = -1;          // -1 when the listing has none
  char systemLetter = '@';   // the boot manager's device letter
  std::string systemDevice;  // its device text when that is no partition
};

// At most 128000 bytes cut into at most 2048 lines at CR, LF or CR LF.
std::vector<std::string> SplitListingLines(std::string_view listing);
// Fills menu; the number of entries.
int ReadBcdListing(std::string_view listing, BcdMenu& menu);
// The letter of a device text after "partition=": "X:" gives X, a volume's
// device path gives that volume's letter, anything else '@'.
char DeviceLetter(std::string_view device);
// "Boot menu summary" and one line per entry with a letter, for the
// diagnostic report.
std::string AppendBootMenuSummary(const BcdMenu& menu);
// Both of them over one listing (the diagnostic report's seam).
std::string SummarizeBcdListing(const std::string& listing);

}  // namespace tw::boot

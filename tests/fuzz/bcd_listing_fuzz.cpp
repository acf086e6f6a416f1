// Any bytes as a bcdedit listing: the reader keeps to its limits (2048
// lines, 50 entries of at most 255 characters, letters A..Z, 1..9 or '@')
// and the summary is built from what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "boot/bcd_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string listing(reinterpret_cast<const char*>(data), size);
  if (tw::boot::SplitListingLines(listing).size() > tw::boot::kListingLines) std::abort();
  tw::boot::BcdMenu menu;
  const int count = tw::boot::ReadBcdListing(listing, menu);
  if (count < 0 || static_cast<size_t>(count) != menu.entries.size() || menu.entries.size() > tw::boot::kMenuRecords)
    std::abort();
  if (menu.defaultIndex < 0 || (count > 0 && menu.defaultIndex >= count) || (count == 0 && menu.defaultIndex != 0))
    std::abort();
  for (const tw::boot::MenuEntry& e : menu.entries) {
    const char c = e.letter;
    if (e.description.size() > 255 || !((c >= 'A' && c <= 'Z') || c == '@')) std::abort();
  }
  const char s = menu.systemLetter;
  if (!((s >= 'A' && s <= 'Z') || s == '@')) std::abort();
  (void)tw::boot::AppendBootMenuSummary(menu);
  return 0;
}

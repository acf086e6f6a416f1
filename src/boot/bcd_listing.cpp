// The bcdedit listing read back into the boot menu. A listing is a series
// of sections, each a title over a rule of dashes, then one element a line:
// the name in the first 24 columns, the value after it, further list items
// on lines of 24 blanks. bcdedit prints the elements of an object in the
// order of their types (identifier, device, path, description, ...,
// default, resumeobject, displayorder, toolsdisplayorder, timeout), and the
// values (devices, paths, identifiers, numbers) are never translated: where
// a name is not the English one, the element is found by its place and
// the shape of its value.
#include "boot/bcd_listing.h"

#include <algorithm>
#include <cstdio>

#include "core/trace.h"
#include "platform/text.h"
#include "volumes/volume_table.h"

namespace tw::boot {

namespace {

constexpr size_t kNameColumns = 24;
constexpr size_t kDescriptionChars = 255;
constexpr std::string_view kBootMgrGuid = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";

struct Element {
  std::string name;
  std::vector<std::string> values;
};

struct Section {
  std::vector<Element> elements;  // the first is the identifier
  const std::string& Id() const { return elements.front().values.front(); }
};

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsIdentifier(std::string_view value) {
  return value.size() >= 3 && value.front() == '{' && value.back() == '}' &&
         value.find_first_of(" \t") == std::string_view::npos;
}

bool IsDevice(std::string_view value) {
  for (std::string_view form : {"partition=", "ramdisk=", "vhd=", "locate=", "file=", "\\Device\\"})
    if (StartsNoCase(value, form)) return true;
  return EqualsNoCase(value, "boot") || EqualsNoCase(value, "unknown") || EqualsNoCase(value, "locate");
}

bool IsNumber(std::string_view value) {
  return !value.empty() && value.size() < 10 && value.find_first_not_of("0123456789") == std::string_view::npos;
}

// The element named so in an English listing.
const Element* Named(const Section& s, std::string_view name) {
  for (const Element& e : s.elements)
    if (EqualsNoCase(e.name, name)) return &e;
  return nullptr;
}

int IndexOf(const Section& s, const Element* e) {
  return e == nullptr ? -1 : static_cast<int>(e - s.elements.data());
}

const Element* DeviceOf(const Section& s) {
  if (const Element* e = Named(s, "device")) return e;
  for (size_t i = 1; i < s.elements.size(); ++i)
    if (s.elements[i].values.size() == 1 && IsDevice(s.elements[i].values[0])) return &s.elements[i];
  return nullptr;
}

// The description follows the device, after the path when there is one.
const Element* DescriptionOf(const Section& s) {
  if (const Element* e = Named(s, "description")) return e;
  const int device = IndexOf(s, DeviceOf(s));
  size_t at = device < 0 ? 1 : static_cast<size_t>(device) + 1;
  if (at < s.elements.size() && !s.elements[at].values.empty() && s.elements[at].values[0].starts_with("\\")) ++at;
  return at < s.elements.size() ? &s.elements[at] : nullptr;
}

std::vector<Section> ReadSections(const std::vector<std::string>& lines) {
  std::vector<Section> sections;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("----------")) {
      sections.emplace_back();
      inSection = true;
      continue;
    }
    if (!inSection) continue;
    if (Trim(line).empty()) {
      inSection = false;
      continue;
    }
    Section& s = sections.back();
    if (line.size() > kNameColumns && line.find_first_not_of(' ') >= kNameColumns) {
      if (!s.elements.empty()) s.elements.back().values.push_back(Trim(line));
      continue;
    }
    // The name ends at column 24, or at the first two blanks of a longer one.
    size_t cut = kNameColumns;
    if (line.size() <= kNameColumns || line[kNameColumns - 1] != ' ') {
      cut = line.find("  ");
      if (cut == std::string::npos) cut = line.size();
    }
    Element e{Trim(std::string_view(line).substr(0, cut)), {}};
    const std::string value = cut < line.size() ? Trim(std::string_view(line).substr(cut)) : std::string();
    if (!value.empty()) e.values.push_back(value);
    // A section's first line is its identifier.
    if (s.elements.empty() && !IsIdentifier(value)) {
      sections.pop_back();
      inSection = false;
      continue;
    }
    s.elements.push_back(std::move(e));
  }
  // A rule with no identifier under it opens nothing.
  std::erase_if(sections, [](const Section& s) { return s.elements.empty() || s.elements[0].values.empty(); });
  return sections;
}

const Section* SectionOf(const std::vector<Section>& sections, std::string_view id) {
  for (const Section& s : sections)
    if (EqualsNoCase(s.Id(), id)) return &s;
  return nullptr;
}

// The settings and tool objects of the platform's well-known identifiers,
// by name and by GUID: never entries of the menu.
bool IsSettingsObject(std::string_view id) {
  static constexpr std::string_view kObjects[] = {
      "{memdiag}", "{b2721d73-1db4-4c62-bf78-c548a880142d}",
      "{globalsettings}", "{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}",
      "{dbgsettings}", "{4636856e-540f-4170-a130-a84776f4c654}",
      "{emssettings}", "{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}",
      "{badmemory}", "{5189b25c-5558-4bf2-bca4-289b11bd29e2}",
      "{bootloadersettings}", "{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}",
      "{hypervisorsettings}", "{7ff607e0-4395-11db-b0de-0800200c9a66}",
      "{resumeloadersettings}", "{1afa9c49-16ab-4a5c-901b-212802da9460}",
      "{ramdiskoptions}", "{ae5534e0-a924-466c-b836-758539a3ee3a}",
      "{bootmgr}", kBootMgrGuid};
  for (std::string_view known : kObjects)
    if (EqualsNoCase(id, known)) return true;
  return false;
}

// An identifier the boot menu shows: a loader (of the boot manager or the
// NT loader), or one the listing has no section for; not a settings
// object, a resume object or the memory tester.
bool IsMenuTarget(const std::vector<Section>& sections, std::string_view id) {
  if (IsSettingsObject(id)) return false;
  const Section* s = SectionOf(sections, id);
  if (s == nullptr) return true;
  for (const Element& e : s->elements) {
    for (const std::string& v : e.values) {
      if (!v.starts_with("\\")) continue;
      std::string lower;
      for (char c : v) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.find("winresume") != std::string::npos || lower.find("memtest") != std::string::npos) return false;
    }
  }
  return true;
}

// The boot manager's default and display order: by name, else among the
// identifier elements that name menu entries the longest list (the later
// one of equals: the display order's type follows the default's), and the
// default a single identifier before it that the list holds.
void FindOrder(const Section& bootMgr, const std::vector<Section>& sections, const Element*& defaultElement,
               const Element*& order) {
  defaultElement = Named(bootMgr, "default");
  order = Named(bootMgr, "displayorder");
  if (order != nullptr) return;
  std::vector<const Element*> candidates;
  for (size_t i = 1; i < bootMgr.elements.size(); ++i) {
    const Element& e = bootMgr.elements[i];
    if (e.values.empty() || !std::all_of(e.values.begin(), e.values.end(), [](const std::string& v) {
          return IsIdentifier(v);
        }))
      continue;
    if (IsMenuTarget(sections, e.values.front())) candidates.push_back(&e);
  }
  for (const Element* e : candidates)
    if (order == nullptr || e->values.size() >= order->values.size()) order = e;
  if (order == nullptr || defaultElement != nullptr) return;
  for (const Element* e : candidates) {
    if (e == order) break;
    if (e->values.size() == 1 &&
        std::any_of(order->values.begin(), order->values.end(),
                    [e](const std::string& id) { return EqualsNoCase(id, e->values[0]); })) {
      defaultElement = e;
      break;
    }
  }
}

std::string Unbraced(const std::string& id) {
  return IsIdentifier(id) ? id.substr(1, id.size() - 2) : id;
}

const Element* TimeoutOf(const Section& bootMgr) {
  if (const Element* e = Named(bootMgr, "timeout")) return e;
  const Element* last = nullptr;
  for (size_t i = 1; i < bootMgr.elements.size(); ++i)
    if (bootMgr.elements[i].values.size() == 1 && IsNumber(bootMgr.elements[i].values[0])) last = &bootMgr.elements[i];
  return last;
}

}  // namespace

std::vector<std::string> SplitListingLines(std::string_view listing) {
  TW_TRACE(157);
  listing = listing.substr(0, std::min(listing.size(), kListingBytes));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < listing.size() && lines.size() < kListingLines) {
    const size_t end = listing.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(listing.substr(start));
      break;
    }
    lines.emplace_back(listing.substr(start, end - start));
    start = end + (listing[end] == '\r' && end + 1 < listing.size() && listing[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

char DeviceLetter(std::string_view device) {
  TW_TRACE(158);
  if (device.size() == 2 && device[1] == ':' && std::isalpha(static_cast<unsigned char>(device[0])))
    return static_cast<char>(std::toupper(static_cast<unsigned char>(device[0])));
  const volumes::VolumeTable& t = volumes::Volumes();
  for (int i = 0; i < t.slotCount; ++i) {
    const volumes::VolumeEntry* row = t.slots[i];
    if (row != nullptr && row->flags != 0 && !row->deviceName.empty() && EqualsNoCase(row->deviceName, device))
      return row->driveLetter != 0 ? row->driveLetter : '@';
  }
  return '@';
}

int ReadBcdListing(std::string_view listing, BcdMenu& menu) {
  TW_TRACE(159);
  menu = BcdMenu{};
  const std::vector<Section> sections = ReadSections(SplitListingLines(listing));
  const Section* bootMgr = SectionOf(sections, "{bootmgr}");
  if (bootMgr == nullptr) bootMgr = SectionOf(sections, kBootMgrGuid);
  if (bootMgr == nullptr) return 0;

  if (const Element* device = DeviceOf(*bootMgr); device != nullptr && !device->values.empty()) {
    const std::string& text = device->values[0];
    if (StartsNoCase(text, "partition="))
      menu.systemLetter = DeviceLetter(std::string_view(text).substr(10));
    else
      menu.systemDevice = text;
  }
  if (const Element* timeout = TimeoutOf(*bootMgr); timeout != nullptr && !timeout->values.empty() &&
                                                    IsNumber(timeout->values[0]))
    menu.timeout = std::stoi(timeout->values[0]);
  const Element* defaultElement = nullptr;
  const Element* order = nullptr;
  FindOrder(*bootMgr, sections, defaultElement, order);
  if (defaultElement != nullptr && !defaultElement->values.empty()) menu.defaultGuid = Unbraced(defaultElement->values[0]);
  if (order == nullptr) return 0;

  for (const std::string& id : order->values) {
    if (menu.entries.size() >= kMenuRecords) break;
    if (!IsIdentifier(id)) continue;
    MenuEntry entry;
    entry.guid = Unbraced(id);
    entry.letter = '@';
    if (const Section* s = SectionOf(sections, id)) {
      const Element* device = DeviceOf(*s);
      const std::string text = device && !device->values.empty() ? device->values[0] : std::string();
      entry.letter = StartsNoCase(text, "partition=") ? DeviceLetter(std::string_view(text).substr(10)) : '@';
      if (const Element* description = DescriptionOf(*s); description != nullptr && !description->values.empty())
        entry.description = description->values[0].substr(0, kDescriptionChars);
    }
    menu.entries.push_back(std::move(entry));
  }
  for (size_t i = 0; i < menu.entries.size(); ++i)
    if (!menu.defaultGuid.empty() && EqualsNoCase(menu.entries[i].guid, menu.defaultGuid))
      menu.defaultIndex = static_cast<int>(i);
  return static_cast<int>(menu.entries.size());
}

std::string AppendBootMenuSummary(const BcdMenu& menu) {
  TW_TRACE(160);
  std::string text = "Boot menu summary\n\n";
  bool any = false;
  for (const MenuEntry& e : menu.entries) {
    if (e.letter == '@' || e.letter == ' ') continue;
    any = true;
    char line[400];
    const bool isDefault = !menu.defaultGuid.empty() && EqualsNoCase(e.guid, menu.defaultGuid);
    std::snprintf(line, sizeof line, "   %s [%c:]  %s\n", isDefault ? "Default ->" : "          ", e.letter,
                  e.description.c_str());
    text += line;
  }
  text += any ? "\n" : "   The BCD data seems corrupted.\n\n";
  return text;
}

std::string SummarizeBcdListing(const std::string& listing) {
  BcdMenu menu;
  ReadBcdListing(listing, menu);
  return AppendBootMenuSummary(menu);
}

}  // namespace tw::boot

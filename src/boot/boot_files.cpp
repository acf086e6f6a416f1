#include "boot/boot_files.h"

#include <vector>

#include "boot/boot_file_scramble.h"
#include "clone/links.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace tw::boot {

namespace images {
// Made by the build (boot_file_pack), scrambled.
extern const unsigned char kBootFile_bootmgr_60[];
extern const size_t kBootFile_bootmgr_60Size;
extern const unsigned char kBootFile_bootmgr_62[];
extern const size_t kBootFile_bootmgr_62Size;
extern const unsigned char kBootFile_ntldr[];
extern const size_t kBootFile_ntldrSize;
extern const unsigned char kBootFile_ntdetect[];
extern const size_t kBootFile_ntdetectSize;
}  // namespace images

namespace {

using volumes::VolumeEntry;

constexpr char16_t kWarningTitle[] = u"TWYNDOR:  Warning";
constexpr char16_t kNoXpDonorText[] =
    u"In order to create an XP Boot Flash Drive, there\nmust be a Windows XP volume from which some\n"
    u"key files (e.g., ntldr) are copied.\n\nSince TWYNDOR could not locate such files in any      \n"
    u"of the disks on this computer, this operation will\nlikely result in failure.\n\n"
    u"Do you still wish to continue ?\n";
constexpr char16_t kNoNtldrText[] = u"The NTLDR file not found in the source volume.";
constexpr char16_t kNoNtdetectText[] = u"The NTDETECT.COM file not found in the source volume.";

// Product indexes of the 5.x editions: Windows 2000 up to XP x64.
constexpr int kFirstNt5Product = 5;
constexpr int kLastNt5Product = core::kProductWindowsXpX64;

// The \Boot entries a donor never gives: the target gets a store of its own.
constexpr std::u16string_view kStoreEntries[] = {u"BCD", u"bcd.log"};

struct Records {
  BootFilesState state;
  BcdStoreBuilder bcdBuilder = nullptr;
};

Records& State() {
  static Records records;
  return records;
}

bool Exists(const std::u16string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS;
}

bool IsFile(const std::u16string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsNt5(const VolumeEntry& row) {
  return row.windowsVersionCode >= kFirstNt5Product && row.windowsVersionCode <= kLastNt5Product;
}

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Visits the rows of all slots in table order until visit returns true.
template <typename Visit>
void ForEachRow(Visit visit) {
  const volumes::VolumeTable& t = volumes::Volumes();
  for (int i = 0; i < volumes::kSlotCount; ++i)
    if (t.slots[i] != nullptr && visit(*t.slots[i])) return;
}

// A row the NT loader donor search looks at: queried, with a root text.
bool Usable(const VolumeEntry& row) {
  return (row.flags & volumes::kVolQueried) && !DonorRoot(row).empty();
}

std::optional<VolumeEntry> BootVolume() {
  const VolumeEntry* boot = volumes::Volumes().bootVolume;
  if (boot == nullptr) return std::nullopt;
  return *boot;
}

void SetNtLoaderPaths(const std::u16string& donorRoot) {
  BootFilesState& s = State().state;
  for (int i = 0; i < kNtLoaderFileCount; ++i) {
    s.donorNtLoaderFiles[i] = donorRoot.empty() ? std::u16string() : donorRoot + u"\\" + kNtLoaderFiles[i];
    s.targetNtLoaderFiles[i] = s.targetRoot + u"\\" + kNtLoaderFiles[i];
  }
  s.targetBootIni = s.targetRoot + u"\\boot.ini";
  s.targetBootSectDat = s.targetRoot + u"\\cmdcons\\bootsect.dat";
}

void SetBootManagerPaths() {
  BootFilesState& s = State().state;
  s.targetBootmgr = s.targetRoot + u"\\bootmgr";
  s.targetBootFolder = s.targetRoot + u"\\Boot";
  s.targetBcd = s.targetRoot + u"\\Boot\\BCD";
  s.targetBootMui = s.targetRoot + u"\\Boot\\en-US\\bootmgr.exe.mui";
  s.targetLoaderFile = s.targetBootmgr;
  s.targetMenuFile = s.targetBcd;
}

// One pass over the eight files; an existing target file is kept. Only the
// second pass reports its failures.
void CopyNtLoaderPass(bool reportFailures) {
  const BootFilesState& s = State().state;
  for (int i = 0; i < kNtLoaderFileCount; ++i)
    clone::CopyIfDifferent(s.targetNtLoaderFiles[i], s.donorNtLoaderFiles[i], reportFailures, false);
}

}  // namespace

BootFilesState& BootFiles() { return State().state; }

void ResetBootFiles() { State() = Records{}; }

void SetBcdStoreBuilder(BcdStoreBuilder builder) { State().bcdBuilder = builder; }

const BuiltInBootFile* BuiltInBootFilesFor(int windowsVersion, int& count) {
  // The sizes are the ones the build stored, so a write never reads past an image.
  static const BuiltInBootFile kBootmgr60[] = {
      {u"bootmgr", images::kBootFile_bootmgr_60, images::kBootFile_bootmgr_60Size}};
  static const BuiltInBootFile kBootmgr62[] = {
      {u"bootmgr", images::kBootFile_bootmgr_62, images::kBootFile_bootmgr_62Size}};
  static const BuiltInBootFile kNtLoader[] = {
      {u"NTLDR", images::kBootFile_ntldr, images::kBootFile_ntldrSize},
      {u"NTDETECT.COM", images::kBootFile_ntdetect, images::kBootFile_ntdetectSize}};
  if (windowsVersion < 60) {
    count = 2;
    return kNtLoader;
  }
  count = 1;
  return windowsVersion <= 61 ? kBootmgr60 : kBootmgr62;
}

std::u16string DonorRoot(const VolumeEntry& volume) {
  const char letter = volume.driveLetter;
  if (letter >= 'A' && letter <= 'Z') return std::u16string(1, static_cast<char16_t>(letter)) + u":";
  if (letter == '@' || (letter >= '1' && letter <= '9'))
    return u"\\\\?\\Volume{" + os::Utf8ToUtf16(volumes::GuidText(volume.guid)) + u"}";
  return {};
}

std::optional<VolumeEntry> FindNtLoaderDonor(char letter) {
  TW_TRACE(175);
  letter = UpperLetter(letter);
  volumes::VolumeTable& t = volumes::Volumes();
  if (letter >= 'A' && letter <= 'Z') {
    const VolumeEntry* own = t.slots[letter - 'A'];
    if (own != nullptr && IsFile(std::u16string(1, static_cast<char16_t>(letter)) + u":\\ntldr")) return *own;
  }
  const auto other = [&](const VolumeEntry& row) { return UpperLetter(row.driveLetter) != letter; };
  const auto holdsNtldr = [](const VolumeEntry& row) { return IsFile(DonorRoot(row) + u"\\ntldr"); };

  bool anyNt5 = false;
  std::optional<VolumeEntry> found;
  ForEachRow([&](const VolumeEntry& row) {
    if (!Usable(row) || !IsNt5(row)) return false;
    anyNt5 = true;
    if (other(row) && holdsNtldr(row)) found = row;
    return found.has_value();
  });
  if (found) return found;
  if (!anyNt5) return BootVolume();
  ForEachRow([&](const VolumeEntry& row) {
    if (Usable(row) && other(row) && holdsNtldr(row)) found = row;
    return found.has_value();
  });
  if (found) return found;

  if (core::AskYesNo(core::Process().mainWindow, kNoXpDonorText, kWarningTitle, os::MB_ICONWARNING) == os::IDYES)
    return BootVolume();
  return std::nullopt;
}

void CopyNtLoaderFiles() {
  TW_TRACE(176);
  BootFilesState& s = State().state;
  if (!s.xpFlashMode && !s.sourceSystem) return;
  if (!s.ntLoaderDonor) s.ntLoaderDonor = FindNtLoaderDonor(s.sourceLetter);
  const std::u16string donorRoot = s.ntLoaderDonor ? DonorRoot(*s.ntLoaderDonor) : std::u16string();
  SetNtLoaderPaths(donorRoot);
  const bool haveDonor = !donorRoot.empty();

  if (s.loaderKind & kLoaderBootManager) {
    SetBootManagerPaths();
    // The store's {ntldr} entry finds them here.
    if (haveDonor) CopyNtLoaderPass(false);
  }
  if (s.loaderKind & kLoaderNt) {
    s.targetLoaderFile = s.targetNtLoaderFiles[0];
    s.targetMenuFile = s.targetRoot + u"\\BOOT.INI";
    if (!haveDonor) return;
    if (!IsFile(s.donorNtLoaderFiles[0])) core::ShowErrorText(kNoNtldrText);
    if (!IsFile(s.donorNtLoaderFiles[1])) core::ShowErrorText(kNoNtdetectText);
    CopyNtLoaderPass(true);
  }
}

int CopyBootManagerFilesFrom(const VolumeEntry& volume, int wanted, bool copyAnyway) {
  TW_TRACE(177);
  if (!(volume.flags & (volumes::kVolQueried | volumes::kVolNumericSlot))) return 0;
  const std::u16string root = DonorRoot(volume);
  if (root.empty()) return 0;
  const std::u16string bootmgr = root + u"\\bootmgr";
  const std::u16string bootFolder = root + u"\\Boot";
  const bool hasBootmgr = Exists(bootmgr);
  const bool hasBootFolder = Exists(root + u"\\Boot\\en-US\\bootmgr.exe.mui");
  if (!copyAnyway) {
    const int have = ((hasBootmgr ? kCopiedBootmgr : 0) | (hasBootFolder ? kCopiedBootFolder : 0)) & wanted;
    if (have != wanted) return 0;
  }
  const BootFilesState& s = State().state;
  int copied = 0;
  if ((wanted & kCopiedBootmgr) && hasBootmgr &&
      clone::CopyIfDifferent(s.targetRoot + u"\\bootmgr", bootmgr, true, true) == 0)
    copied |= kCopiedBootmgr;
  if ((wanted & kCopiedBootFolder) && hasBootFolder &&
      clone::CopyTreeIfDifferent(bootFolder, s.targetRoot + u"\\Boot", kStoreEntries) == 0)
    copied |= kCopiedBootFolder;
  return copied;
}

int CopyBootManagerFiles() {
  TW_TRACE(178);
  const VolumeEntry* system = volumes::Volumes().systemVolume;
  if (system == nullptr) return 0;
  int copied = 0;
  const auto take = [&](const VolumeEntry& row, bool copyAnyway) {
    const int missing = (kCopiedBootmgr | kCopiedBootFolder) & ~copied;
    if (missing != 0) copied |= CopyBootManagerFilesFrom(row, missing, copyAnyway);
  };
  const auto bothTries = [&](const VolumeEntry& row) {
    take(row, false);
    take(row, true);
  };
  const auto onSystemDisk = [&](const VolumeEntry& row) { return row.diskNumber == system->diskNumber; };
  const auto isActive = [](const VolumeEntry& row) { return (row.flags & volumes::kVolActive) != 0; };
  const auto done = [&] { return copied == (kCopiedBootmgr | kCopiedBootFolder); };

  bothTries(*system);
  const VolumeEntry* active = nullptr;
  ForEachRow([&](const VolumeEntry& row) {
    if (onSystemDisk(row) && isActive(row)) active = &row;
    return active != nullptr;
  });
  if (active != nullptr) bothTries(*active);
  ForEachRow([&](const VolumeEntry& row) {
    if (onSystemDisk(row) && !isActive(row)) bothTries(row);
    return done();
  });
  ForEachRow([&](const VolumeEntry& row) {
    take(row, false);
    return done();
  });
  ForEachRow([&](const VolumeEntry& row) {
    take(row, true);
    return done();
  });
  return copied;
}

int PrepareBootManagerFiles() {
  TW_TRACE(179);
  SetBootManagerPaths();
  const int copied = CopyBootManagerFiles();
  const BcdStoreBuilder build = State().bcdBuilder;
  const bool built = build != nullptr && build();
  return ((kBootmgrNotCopied | kBootFolderNotCopied) & ~copied) | (built ? 0 : kBcdNotBuilt);
}

int WriteBuiltInBootFiles() {
  TW_TRACE(180);
  int count = 0;
  const BuiltInBootFile* files = BuiltInBootFilesFor(State().state.targetWindowsVersion, count);
  int result = 0;
  for (int i = 0; i < count; ++i) result |= WriteBuiltInBootFile(files[i].name, files[i].stored, files[i].size);
  return result;
}

int WriteBuiltInBootFile(const char16_t* name, const unsigned char* stored, size_t size) {
  TW_TRACE(181);
  const std::u16string path = State().state.targetRoot + u"\\" + name;
  // Ours are stand-ins that boot nothing: a loader that is there, the
  // vendor's own above all, stays.
  if (IsFile(path)) return 0;
  // The plain bytes in a copy: the stored image is never changed, so no
  // failure half-way can leave it in the wrong form for the next write.
  std::vector<unsigned char> plain(stored, stored + size);
  ScrambleBuffer(plain.data(), plain.size());
  os::Handle file = 0;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL,
                             file) != os::ERROR_SUCCESS)
    return 1;
  uint32_t written = 0;
  os::files().WriteFile(file, plain.data(), static_cast<uint32_t>(plain.size()), written);
  os::system().CloseHandle(file);
  return 0;
}

void ScrambleBuffer(unsigned char* bytes, size_t length) {
  TW_TRACE(182);
  ScrambleBytes(bytes, length);
}

}  // namespace tw::boot

// The boot loader files in a target's root: the NT loader files (ntldr,
// ntdetect.com and their companions) from a donor volume that has them,
// bootmgr and the \Boot folder from the System Volume or another volume, and
// the built-in stand-ins where no donor has them. The boot-menu code sets the
// target facts of the record below and calls in; the paths the record gets
// here are what the boot sector and boot menu code check afterwards.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "boot/boot_sectors.h"  // the LoaderKind bits
#include "volumes/volume_table.h"

namespace tw::boot {

// Bits of what CopyBootManagerFiles copied (and of what is wanted).
inline constexpr int kCopiedBootmgr = 1;
inline constexpr int kCopiedBootFolder = 2;
// Failure bits of PrepareBootManagerFiles.
inline constexpr int kBootmgrNotCopied = 1;
inline constexpr int kBootFolderNotCopied = 2;
inline constexpr int kBcdNotBuilt = 4;

// The NT loader files in copy order.
inline constexpr int kNtLoaderFileCount = 8;
inline constexpr const char16_t* kNtLoaderFiles[kNtLoaderFileCount] = {
    u"ntldr", u"ntdetect.com", u"ntbootdd.sys", u"io.sys",
    u"msdos.sys", u"config.sys", u"autoexec.bat", u"bootsect.dos"};

// The built-in boot files: name in the target root and size.
struct BuiltInBootFile {
  const char16_t* name;
  const unsigned char* stored;  // scrambled
  size_t size;
};
inline constexpr size_t kBootmgr60Size = 383786;  // Windows 6.0 and 6.1
inline constexpr size_t kBootmgr62Size = 398156;  // Windows 6.2 and later
inline constexpr size_t kNtldrSize = 250048;      // before Windows 6.0, with the next
inline constexpr size_t kNtdetectSize = 47564;
// The files WriteBuiltInBootFiles writes for a Windows version (major x 10 +
// minor): one or two; count gets their number.
const BuiltInBootFile* BuiltInBootFilesFor(int windowsVersion, int& count);

struct BootFilesState {
  // Set by the caller.
  std::u16string targetRoot;      // "D:" or "\\\\?\\Volume{guid}", no closing backslash
  int targetWindowsVersion = 0;   // major x 10 + minor
  int loaderKind = 0;             // kLoaderNt | kLoaderBootManager
  bool xpFlashMode = false;
  // The job's source-system flag: a system clone, or a source that holds
  // a Windows installation.
  bool sourceSystem = false;
  char sourceLetter = 0;

  // The NT loader donor, found once and kept.
  std::optional<volumes::VolumeEntry> ntLoaderDonor;

  // Paths set here ("D:\\ntldr", ...); the donor ones stay empty without a donor.
  std::array<std::u16string, kNtLoaderFileCount> donorNtLoaderFiles;
  std::array<std::u16string, kNtLoaderFileCount> targetNtLoaderFiles;
  std::u16string targetBootIni;
  std::u16string targetBootSectDat;  // cmdcons\bootsect.dat
  std::u16string targetBootmgr;
  std::u16string targetBootFolder;
  std::u16string targetBcd;
  std::u16string targetBootMui;      // Boot\en-US\bootmgr.exe.mui
  // What the target boots through and its menu file: bootmgr and \Boot\BCD,
  // or ntldr and BOOT.INI once the NT loader is asked for.
  std::u16string targetLoaderFile;
  std::u16string targetMenuFile;
};

BootFilesState& BootFiles();
void ResetBootFiles();

// The new \Boot\BCD store of the target; until the store builder is linked
// in, nothing is built and PrepareBootManagerFiles reports kBcdNotBuilt.
using BcdStoreBuilder = bool (*)();
void SetBcdStoreBuilder(BcdStoreBuilder builder);

// The root text of a table row: "%c:" for a drive letter A-Z, the volume
// GUID path for "@" and the digits 1-9 (volumes without a letter); empty
// for any other letter.
std::u16string DonorRoot(const volumes::VolumeEntry& volume);

// A volume whose root holds ntldr: letter's own volume first, then another
// volume with Windows 5.x, else (after asking) the Boot Volume.
std::optional<volumes::VolumeEntry> FindNtLoaderDonor(char letter);
// Copies the NT loader files from the donor to the target root as
// loaderKind asks; runs in the XP flash mode or for a source system only.
void CopyNtLoaderFiles();
// Copies bootmgr and \Boot into the target from the System Volume and then
// the other volumes; returns the kCopied* bits.
int CopyBootManagerFiles();
// wanted: kCopied* bits. Without copyAnyway the volume must have all of
// them; returns the bits copied.
int CopyBootManagerFilesFrom(const volumes::VolumeEntry& volume, int wanted, bool copyAnyway);
// Sets the target's boot manager paths, copies the files and builds the
// store; returns the failure bits.
int PrepareBootManagerFiles();
// Writes the built-in file(s) for the target's Windows version into its
// root; the OR of WriteBuiltInBootFile's results.
int WriteBuiltInBootFiles();
// 0 written or a file of that name is there already (kept), 1 the file
// could not be created.
int WriteBuiltInBootFile(const char16_t* name, const unsigned char* stored, size_t size);
// The stored form to the plain one and back (the same call both ways).
void ScrambleBuffer(unsigned char* bytes, size_t length);

}  // namespace tw::boot

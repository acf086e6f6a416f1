// The copy pass: makes a target folder tree equal to a source tree, file by
// file. Three pieces are kept apart:
//   - the walk (CopyFolder here, CleanFolder/CleanTree in clean_pass.h),
//   - the per-entry decision (DecideFile: entries and job facts in, an action
//     out; no file is touched),
//   - the executor: every call that changes an entry passes the write gate of
//     metadata.h, so the source is only ever read (its times aside).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clone/links.h"
#include "platform/types.h"

namespace tw::clone {

// Controls of the progress area the walk writes to.
inline constexpr int kCurrentFolderControl = 2521;
inline constexpr int kCurrentFileControl = 2522;
inline constexpr int kDeleteFileControl = 2523;
inline constexpr int kStepTitleControl = 2501;

// ---- Directory entries. ---------------------------------------------------------
// The time a missing entry reads as (1980-01-01 00:00 UTC).
inline constexpr os::FileTime kDefaultEntryTime = 119'600'064'000'000'000ull;
// The entry at exactly path (no wildcards): 0 found, 1 not. A missing entry
// reads as the defaults: attributes 0, size 0, empty names, kDefaultEntryTime.
int FindEntry(std::u16string_view path, os::FindData& entry);
// INVALID_FILE_ATTRIBUTES when absent.
uint32_t EntryAttributes(std::u16string_view path);

// ---- Protection of a folder's entries. -----------------------------------------
enum class ProtectMode : int {
  None = 0,
  SystemTop = 1,    // top folder of a /backup2 clone of the running system volume
  CmdCons = 2,      // CMDCONS directly below it
  RecycleBin = 4,   // clean-up only: every file goes
  ImageBackup = 5,
  Reserve = 6,
};

// PAGEFILE.SYS, HIBERFIL.SYS, ..., "TWYNDOR.*", "TWBTS0*", "TWMBR0*".
bool IsNeverCopiedRootName(std::u16string_view name);
bool IsRecycleFolderName(std::u16string_view name);  // $RECYCLE.BIN, RECYCLED, RECYCLER
// A target file the mode keeps whatever the source has (BOOT.INI and
// BOOTSECT.DOS in mode 1, BOOTSECT.DAT in mode 2).
bool IsProtectedTargetName(ProtectMode mode, std::u16string_view name);

// ---- The job facts the walk needs. ----------------------------------------------
struct CopyJob {
  std::u16string sourceRoot;  // API form, no trailing backslash ("\\\\?\\C:")
  std::u16string targetRoot;
  bool fullBackup = false;     // /backup1
  bool incremental = false;    // /backup2..4: clean-up before copying
  bool backup2 = false;        // /backup2
  bool volumeJob = false;      // a whole volume, not a folder
  bool systemClone = false;    // the source is the running system volume
  bool vistaOrLater = false;   // the running system boots through \Boot\BCD
  bool hyperSync = false;      // /hyper
  bool hyperTest = false;      // /hytst
  bool skipReserve = false;    // /reserve
  bool copyExclusion = false;  // /kx
  bool cleanupSwitch = false;  // /xr
  int32_t compression = 0;     // /co
  uint32_t copyFlags = 0;      // CopyFileEx flags
  std::u16string windowsFolderName = u"Windows";
  std::u16string profilesFolderName = u"Users";
  // The attributes of the folder holding the target top folder.
  uint32_t targetParentAttributes = os::INVALID_FILE_ATTRIBUTES;
  // File-system codes of the two volumes (volume_table.h); HyperSync needs
  // a matching pair. NTFS unless the driver says otherwise.
  uint16_t sourceFileSystem = 4;
  uint16_t targetFileSystem = 4;
};

// ---- The decision. ---------------------------------------------------------------
enum class FileAction {
  CopyAlways,           // "cpy-u"
  CopyNew,              // "cpy-n"
  OverwriteSize,        // "owr-z"
  OverwriteAttributes,  // "owr-a"
  OverwriteTime,        // "owr-t"
  OverwriteLinks,       // "owr-h"
  Intact,               // "skp-i"
};
const char* ActionKey(FileAction action);

// Attributes that do not make a file differ.
inline constexpr uint32_t kIgnoredAttributes = os::FILE_ATTRIBUTE_NORMAL | os::FILE_ATTRIBUTE_COMPRESSED;
// Last-write times this close (100 ns units) are equal.
inline constexpr uint64_t kTimeTolerance = 20'000'000;
// Creation times this close are equal on a target that keeps them only to
// 10 ms (FAT, or a file system the volume table does not name); NTFS keeps
// the very time it was given.
inline constexpr uint64_t kCreationTolerance = 100'000;

struct DecisionFacts {
  bool fullBackup = false;
  // Inside winsxs on 6.0 or later: the hard-link counts take part.
  bool compareLinks = false;
  uint32_t sourceLinks = 1;
  uint32_t targetLinks = 1;
};
// target null: no target entry.
FileAction DecideFile(const os::FindData& source, const os::FindData* target, const DecisionFacts& facts);
// An intact target whose creation time is not its source's: a copy whose
// times were never set (its job was cut short, or the write of its facts
// failed). Size, attributes and last-write time came with the data, so
// nothing else would ever tell.
// targetFileSystem: the target volume's code (volume_table.h).
bool IntactTimesUnset(const os::FindData& source, const os::FindData& target, uint16_t targetFileSystem);

// Files excluded by name before any look-up.
struct ExclusionFacts {
  bool volumeJob = false;
  int depth = 0;
  ProtectMode mode = ProtectMode::None;
  bool inTopBootFolder = false;  // the Boot folder below the top (6.0 or later)
};
bool ExcludedFile(std::u16string_view name, const ExclusionFacts& facts);

enum class TopClass { Other, Windows, Boot, Profiles };
struct FolderExclusionFacts {
  bool volumeJob = false;
  int depth = 0;
  bool skipReserve = false;
  bool copyExclusion = false;
  TopClass parentClass = TopClass::Other;  // at depth 1: the class of the top-level folder above
};
bool ExcludedFolder(std::u16string_view name, const FolderExclusionFacts& facts);

// ---- Seams of the next engine issue (inert for now). ----------------------------
// (The HyperSync intact test, FolderIntact, is in hypersync.h.)
// The number of names of a file (links.cpp): 0 when it cannot be opened or
// the system cannot tell.
uint32_t LinkCount(std::u16string_view path);
// Live registry hive files the registry transfer copies itself; none until
// that transfer lands.
bool IsLiveHive(std::u16string_view sourcePath);
void SetLiveHiveQuery(bool (*query)(std::u16string_view sourcePath));

// ---- The walk. -------------------------------------------------------------------
// The walk state of one job (path buffers, depth, flags), shared with the
// clean-up pass.
struct WalkState {
  CopyJob job;
  std::u16string source;  // API form of the entry being handled
  std::u16string target;
  size_t targetRootLength = 0;
  int depth = 0;
  ProtectMode protect = ProtectMode::None;
  bool inWinsxs = false;
  bool wouldSkip = false;
  bool cleanPending = false;  // clean-up before copying still to run
  TopClass topClass = TopClass::Other;  // of the top-level folder being walked
  bool jobFailed = false;     // a fatal error the user did not choose to pass
  uint64_t bigFileStart = 0;
  LinkedCopies linkedCopies;  // inside winsxs, see LinkAwareCopy
};
WalkState& Walk();

// Sets the job up for a run: the path buffers hold the two roots, and the
// write gate allows the target tree only.
void BeginCopyJob(const CopyJob& job);
void EndCopyJob();

// Copies the folder held in the path buffers. -1 stopped (abort or fatal
// error), 1 the clean-up removed something in the subtree, 0 otherwise.
// subtreeSpace receives the rounded space of the subtree. sourceEntry: the
// folder's entry from the parent's listing (read here without it); the
// target folder's entry is always read here.
int CopyFolder(uint64_t& subtreeSpace, uint32_t parentTargetAttributes, const os::FindData* sourceEntry = nullptr);

// Creates path and its missing parents; the first start characters are
// never cut. 1 created, 0 already there, -1 failed.
int MakeFolderPath(std::u16string& path, bool create, size_t start);

// Position of the first character after the long-path prefix of an API path.
size_t DisplayOffset(std::u16string_view apiPath);
// The API form of a drive or UNC path ("C:\\x" -> "\\\\?\\C:\\x").
std::u16string ApiForm(std::u16string_view path);

}  // namespace tw::clone

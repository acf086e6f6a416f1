// Entries a plain file copy cannot carry: junctions and folder symbolic links
// (re-created as links, never followed), files with several hard links in
// winsxs (one file with the source's set of names), and the copies of the
// boot preparation that leave identical files alone.
#pragma once
#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace tw::clone {

// The buffer FSCTL_GET_REPARSE_POINT reads into.
inline constexpr uint32_t kReparseBufferSize = 65536;
// Link texts are compared from this byte of the reparse data on.
inline constexpr size_t kLinkTextOffset = 26;

// The reparse data of the entry at path (opened without following it);
// empty when it cannot be read.
std::vector<uint8_t> ReadReparseData(std::u16string_view path);
// Whether two reparse data buffers hold the same link text (wide text from
// kLinkTextOffset on, ASCII case ignored).
bool SameLinkText(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The walk's current source folder (a reparse point) arrives at the current
// target path as the same junction or folder symbolic link; a folder with
// another tag is left alone. The copy pass does not descend either way.
void CopyLink(const os::FindData& sourceEntry);

// A file as its volume knows it: the volume's serial and the file index.
struct FileIdentity {
  uint32_t volume = 0;
  uint64_t index = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
// The copy a job made of a source file with several names: where it is, the
// file it is there, and how many of the source's names it still lacks.
struct LinkedCopy {
  std::u16string target;
  FileIdentity file;
  uint32_t namesLeft = 0;
};
// Keyed by the source file's identity; lives for one job.
using LinkedCopies = std::map<FileIdentity, LinkedCopy>;

// The copy pass's copy of one file (the walk's current paths): a Win32 error.
using FileCopier = uint32_t (*)(const std::u16string& source, const std::u16string& target);
// Copies the walk's current source file with copy and gives the copy the
// other names the source file has below the job's source root; stale names
// of the old target below the target root go. Names outside the job's trees
// are never touched. A source file whose copy this job made already gets the
// current name as a link to that copy instead, so that each further name
// costs a few calls however many names the file has. Returns the copy's
// error (ERROR_SUCCESS when copied or linked).
uint32_t LinkAwareCopy(FileCopier copy);

// The volume part of a path, without trailing backslash: "\\\\?\\C:", "C:",
// "\\\\?\\UNC\\server\\share", "\\\\server\\share".
std::u16string_view VolumeRoot(std::u16string_view path);
// Whether path is root or lies below it (ASCII case ignored).
bool PathBelow(std::u16string_view path, std::u16string_view root);

// Copies source to target unless the two are the same path, or overwrite is
// false and the target exists as a file, or the target already has the
// same bytes. 0 no copy needed or allowed, or copied; 1 the copy failed.
int CopyIfDifferent(std::u16string_view target, std::u16string_view source, bool reportFailure, bool overwrite);
// Copies the files of the source tree that the target tree lacks, with the
// folders' attributes and times; entries of the top folder named in
// leftOutAtTop (ASCII case ignored) are left out. 0 or 1 (some copy failed),
// -1 stopped.
int CopyTreeIfDifferent(std::u16string_view sourceFolder, std::u16string_view targetFolder,
                        std::span<const std::u16string_view> leftOutAtTop = {});

}  // namespace tw::clone

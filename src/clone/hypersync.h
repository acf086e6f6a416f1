// HyperSync: an incremental job skips, without listing it, every source
// folder whose contents cannot have changed since the last job. No database
// is kept: each source folder carries its own mark in the low 13 bits of its
// last-access time (a size code and a clean bit), and the matching target
// folder's last-access time is that mark plus two milliseconds.
//
// The rule cannot see a file modified in place (its folder's last-write time
// stays), so jobs without /hyper count the changes a skip would have missed.
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace tw::clone {

// The mark in a source folder's last-access time (100 ns units).
inline constexpr uint32_t kMarkerMask = 0x1FFF;
inline constexpr uint32_t kSizeCodeMask = 0x0FFF;
// The last walk of the folder left the target in step with the source.
inline constexpr uint32_t kCleanBit = 0x1000;
// The target folder's last access is the source's mark plus 2 ms.
inline constexpr os::FileTime kTargetAccessOffset = 20'000;

// Packs a subtree space into 12 bits: below 512 as itself, above with seven
// significant bits. space becomes the value the code stands for.
uint32_t EncodeFolderSize(uint64_t& space);
// The space of a code; takes the low 16 bits of a last-access time (the
// clean bit and the time above the code are ignored).
uint64_t DecodeFolderSize(uint32_t lowBits);

// t with value (13 bits) in its low 13 bits, moved by 8,192 when needed so
// that the result lies in the same millisecond as t.
os::FileTime MarkedTime(os::FileTime t, uint32_t value);
// The same on a source folder entry's last-access time, in memory.
void StoreMarker(os::FindData& sourceFolder, uint32_t value);

// Both volumes NTFS, or both of the FAT kinds or unformatted: only then can
// a folder be intact.
bool HyperSyncPossible(uint16_t sourceFileSystem, uint16_t targetFileSystem);

// The intact test of a source folder and its target folder for the running
// job (Walk().job): possible for the job's file systems, the clean bit set,
// equal last-write times and the target's last access at mark + 2 ms. The
// caller has already ruled out a volume root and the job's top folder.
bool FolderIntact(const os::FindData& source, const os::FindData& target);

}  // namespace tw::clone

#include "clone/hypersync.h"

#include "clone/copy_pass.h"
#include "core/trace.h"
#include "volumes/volume_table.h"

namespace tw::clone {

namespace {

constexpr uint64_t kExactLimit = 512;
constexpr int kSignificantBits = 7;
constexpr int kFirstExponent = 3;
// The highest exponent whose code ((e + 6) x 64 + 63) stays below 4,096.
constexpr int kLastExponent = 57;
constexpr uint64_t kMillisecond = 10'000;
constexpr uint64_t kMarkerStep = 8'192;

bool FatKind(uint16_t code) {
  return code == volumes::kFsNone || code == volumes::kFsFat16 || code == volumes::kFsFat32;
}

}  // namespace

uint32_t EncodeFolderSize(uint64_t& space) {
  TW_TRACE(88);
  if (space < kExactLimit) return static_cast<uint32_t>(space);
  int e = kFirstExponent;
  while (e < kLastExponent && (space >> (e + kSignificantBits)) != 0) ++e;
  // Half up, without overflowing near 2^64.
  uint64_t mantissa = (space >> e) + ((space >> (e - 1)) & 1);
  if (mantissa == (uint64_t{1} << kSignificantBits)) {
    if (e < kLastExponent) {
      ++e;
      mantissa >>= 1;
    } else {
      mantissa = (uint64_t{1} << kSignificantBits) - 1;  // the largest code there is
    }
  }
  space = mantissa << e;
  return static_cast<uint32_t>((e + 6) * 64) + static_cast<uint32_t>(mantissa & 63);
}

uint64_t DecodeFolderSize(uint32_t lowBits) {
  TW_TRACE(89);
  const uint32_t code = lowBits & kSizeCodeMask;
  if (code < kExactLimit) return code;
  return (uint64_t{64} + (code & 63)) << ((code >> 6) - 6);
}

os::FileTime MarkedTime(os::FileTime t, uint32_t value) {
  value &= kMarkerMask;
  os::FileTime marked = (t & ~os::FileTime{kMarkerMask}) + value;
  // The part of the new time below its millisecond.
  const int64_t below = static_cast<int64_t>(t % kMillisecond) - static_cast<int64_t>(t & kMarkerMask) + value;
  if (below < 0) marked += kMarkerStep;
  else if (below >= static_cast<int64_t>(kMillisecond)) marked -= kMarkerStep;
  return marked;
}

void StoreMarker(os::FindData& sourceFolder, uint32_t value) {
  TW_TRACE(90);
  sourceFolder.ftLastAccessTime = MarkedTime(sourceFolder.ftLastAccessTime, value);
}

bool HyperSyncPossible(uint16_t sourceFileSystem, uint16_t targetFileSystem) {
  if (sourceFileSystem == volumes::kFsNtfs) return targetFileSystem == volumes::kFsNtfs;
  return FatKind(sourceFileSystem) && FatKind(targetFileSystem);
}

bool FolderIntact(const os::FindData& source, const os::FindData& target) {
  const CopyJob& job = Walk().job;
  if (!HyperSyncPossible(job.sourceFileSystem, job.targetFileSystem)) return false;
  if (target.dwFileAttributes == os::INVALID_FILE_ATTRIBUTES) return false;
  if ((source.ftLastAccessTime & kCleanBit) == 0) return false;
  if (source.ftLastWriteTime != target.ftLastWriteTime) return false;
  return target.ftLastAccessTime == source.ftLastAccessTime + kTargetAccessOffset;
}

}  // namespace tw::clone

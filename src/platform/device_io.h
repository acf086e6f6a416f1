// The records that the disk and volume device controls exchange, laid out
// byte for byte as 64-bit Windows lays them out, so that DeviceIoControl
// buffers mean the same thing in both worlds.
#pragma once
#include <cstdint>

namespace tw::os {

inline constexpr uint32_t PARTITION_STYLE_MBR = 0;
inline constexpr uint32_t PARTITION_STYLE_GPT = 1;
inline constexpr uint32_t PARTITION_STYLE_RAW = 2;

inline constexpr uint32_t FILE_DEVICE_DISK = 7;
inline constexpr uint32_t FILE_DEVICE_CD_ROM = 2;

inline constexpr uint32_t MEDIA_TYPE_REMOVABLE = 11;  // RemovableMedia
inline constexpr uint32_t MEDIA_TYPE_FIXED = 12;      // FixedMedia

inline constexpr uint32_t BUS_TYPE_USB = 7;

inline constexpr uint32_t STORAGE_DEVICE_PROPERTY = 0;   // StorageDeviceProperty
inline constexpr uint32_t PROPERTY_STANDARD_QUERY = 0;   // PropertyStandardQuery

// DISK_GEOMETRY.
struct DiskGeometry {
  int64_t cylinders;
  uint32_t mediaType;
  uint32_t tracksPerCylinder;
  uint32_t sectorsPerTrack;
  uint32_t bytesPerSector;
};
static_assert(sizeof(DiskGeometry) == 24);

// PARTITION_INFORMATION_EX: the MBR or GPT half follows the fixed head.
struct PartitionInformationEx {
  uint32_t partitionStyle;
  uint32_t reserved0;
  int64_t startingOffset;
  int64_t partitionLength;
  uint32_t partitionNumber;
  uint8_t rewritePartition;
  uint8_t isServicePartition;
  uint8_t reserved1[2];
  union {
    struct {
      uint8_t partitionType;
      uint8_t bootIndicator;
      uint8_t recognizedPartition;
      uint8_t reserved;
      uint32_t hiddenSectors;
      uint8_t partitionId[16];
    } mbr;
    struct {
      uint8_t partitionType[16];
      uint8_t partitionId[16];
      uint64_t attributes;
      char16_t name[36];
    } gpt;
  };
};
static_assert(sizeof(PartitionInformationEx) == 144);

// STORAGE_DEVICE_NUMBER.
struct StorageDeviceNumber {
  uint32_t deviceType;
  uint32_t deviceNumber;
  uint32_t partitionNumber;
};
static_assert(sizeof(StorageDeviceNumber) == 12);

// STORAGE_PROPERTY_QUERY.
struct StoragePropertyQuery {
  uint32_t propertyId;
  uint32_t queryType;
  uint8_t additionalParameters[4];
};
static_assert(sizeof(StoragePropertyQuery) == 12);

// The fixed head of STORAGE_DEVICE_DESCRIPTOR.
struct StorageDeviceDescriptor {
  uint32_t version;
  uint32_t size;
  uint8_t deviceType;
  uint8_t deviceTypeModifier;
  uint8_t removableMedia;
  uint8_t commandQueueing;
  uint32_t vendorIdOffset;
  uint32_t productIdOffset;
  uint32_t productRevisionOffset;
  uint32_t serialNumberOffset;
  uint32_t busType;
  uint32_t rawPropertiesLength;
  uint8_t rawDeviceProperties[4];
};
static_assert(sizeof(StorageDeviceDescriptor) == 40);

// DISK_EXTENT and the head of VOLUME_DISK_EXTENTS.
struct DiskExtent {
  uint32_t diskNumber;
  uint32_t reserved;
  int64_t startingOffset;
  int64_t extentLength;
};
static_assert(sizeof(DiskExtent) == 24);

struct VolumeDiskExtents {
  uint32_t numberOfDiskExtents;
  uint32_t reserved;
  DiskExtent extents[1];
};
static_assert(sizeof(VolumeDiskExtents) == 32);

}  // namespace tw::os

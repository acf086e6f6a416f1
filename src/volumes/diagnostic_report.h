// The diagnostic report: what the program sees of the machine (versions,
// settings, volumes, disks, mounted devices, boot stores and boot files, the
// partitioning as diskpart lists it), collected in a growing buffer and
// written to the diagnostic file (twyndor.dat, or the /diag: path).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::volumes {

// A text buffer with a write position that doubles its capacity when asked
// for more free room than it has. When the larger buffer cannot be had the
// text stays as it was and the caller leaves out what did not fit.
class ReportBuffer {
 public:
  static constexpr size_t kInitialCapacity = 8192;
  static constexpr size_t kDumpRoom = 1024;

  explicit ReportBuffer(size_t initialCapacity = kInitialCapacity);
  void Reset(size_t initialCapacity = kInitialCapacity);
  // At least room free bytes; false when the buffer could not grow.
  bool Reserve(size_t room);
  // Appends the whole text, or nothing when it does not fit.
  bool Append(std::string_view text);
  bool Appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::string_view Text() const { return {data_.get(), position_}; }
  size_t Capacity() const { return capacity_; }
  // The most the buffer may grow to (tests stand in a failed allocation).
  void SetCapacityLimit(size_t limit) { limit_ = limit; }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t position_ = 0;
  size_t limit_ = SIZE_MAX;
};

// The report being built.
ReportBuffer& Report();

// Rescans the table, builds every section, runs bcdedit and diskpart and
// writes the diagnostic file. With showResult (and no /start) a beep and a
// box say where it went. 0 when the file was written.
int WriteDiagnosticReport(bool showResult);
// The start-up seams: the report of /diag, of an unknown Windows and of a
// list that does not match the table (a box only in the diagnostic mode).
int WriteDiagnosticReportStage();
void WriteDiagnosticReportHook();

// The title and the values of HKEY_LOCAL_MACHINE\key, or "No entries".
void DumpRegistryKey(const char* title, const char16_t* key);
// A titled hex dump of 512 bytes: the title line, the note under it, 32
// lines of 16 bytes. Stops where the buffer cannot grow.
void DumpSector(const uint8_t* sector, const std::string& title, const std::string& note);

// The parts of the report the scan has the facts for, in their order
// (header to sector dumps); the report file appends the boot sections.
void AppendTableSections(ReportBuffer& report, bool withSectorDumps);

// One value of SYSTEM\MountedDevices.
struct MountedValue {
  std::u16string name;
  std::vector<uint8_t> data;
  // The letter a "\\DosDevices\\" value of the same volume gave it ("C:").
  std::string letterText;
};
// The line of one binary value (its formats by the shape of the data).
std::string MountedDeviceLine(const MountedValue& value);
// The lines of all binary values: "\\DosDevices\\" values of a volume that
// also has a "\\??\\Volume{" value give that line their letter and go;
// sorted.
std::vector<std::string> MountedDeviceLines(std::vector<MountedValue> values);

// The boot-menu summary of a bcdedit listing; the boot code registers it.
using BootMenuSummarizer = std::string (*)(const std::string& listing);
void SetBootMenuSummarizer(BootMenuSummarizer summarizer);

}  // namespace tw::volumes

// standin_diskpart: the disk partitioner as the program's scripts use it,
// working on the simulated machine's disk images and its description
// (machine.json): select, clean, create partition primary, active, format,
// assign and list, from a script (/s FILE) or from standard input. The
// Windows build (diskpart.exe for a Wine prefix) has no machine to work on:
// it lists no disks and refuses every change. docs/machine.md lists what it
// covers; anything else prints a message and ends with 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

#ifndef _WIN32
#include "boot/boot_images.h"
#include "platform/host/machine.h"
#include "platform/host/machine_builder.h"
#endif

namespace {

namespace fs = std::filesystem;

// Runs partitioning commands one line at a time: Run gathers the whole text, DiskPart splits each
// line into words and carries out the verb, and Machine changes the disk image and the
// description. DiskPart holds only the current selection (disk, volume, partition), while Machine
// owns the disk and volume lists. Machine must be loaded before the first command, and a disk or
// volume must be selected before a command works on it; creating a partition selects it for the
// commands that follow. An error travels as a thrown Failure up to Run, which prints its text and
// ends the run with 1.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Words of a command line; "key=value" stays one word, quotes group.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // any records that a word has begun even if it has no characters yet, so "" yields an empty word
  // while a run of blanks yields none.
  bool quoted = false, any = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// "256 MB", right-aligned in seven columns: the largest unit that keeps
// four digits or fewer.
std::string SizeText(uint64_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (unit < 4 && bytes >= 10240) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%4llu %s", static_cast<unsigned long long>(bytes), units[unit]);
  std::string padded = text;
  // Values in bytes have a one-letter unit and come out six characters wide; the extra blank keeps
  // the columns of the lists in line.
  if (padded.size() < 7) padded.insert(0, 7 - padded.size(), ' ');
  return padded;
}

// Thrown by commands that cannot be carried out. The text is what the user reads, so it may hold
// its own line breaks.
struct Failure {
  std::string text;
};

// One used slot of the MBR partition table. The number is the slot's place plus one, not a running
// count, and offset and length are in bytes although the table stores sectors.
struct PartitionEntry {
  int number = 0;  // 1..4
  uint8_t type = 0;
  bool active = false;
  uint64_t offset = 0;
  uint64_t length = 0;
};

#ifndef _WIN32
using tw::os::host::DiskFacts;
using tw::os::host::MachineDescription;
using tw::os::host::VolumeFacts;

// MBR fields are little-endian. The top byte is widened to unsigned before the shift, because
// shifting it as an int could reach the sign bit.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Succeeds only if all 512 bytes were read, so an image that is missing or ends too early gives
// false. The offset is in bytes.
bool ReadSector(const fs::path& image, uint64_t offset, uint8_t* sector) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(sector), 512));
}

bool WriteBytes(const fs::path& image, uint64_t offset, const uint8_t* bytes, size_t size) {
  // Opening for both reading and writing keeps the rest of the image; an output-only stream would
  // truncate it to nothing. It also means that the image must exist already.
  std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  return static_cast<bool>(out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size)));
}

// Builds a random (version 4) GUID in braces from two 64-bit numbers. The 4 in the third group is
// fixed, and the fourth group's top two bits are forced to binary 10, which gives 8, 9, a or b as
// its first digit.
std::string NewGuid(std::mt19937_64& random) {
  char text[48];
  const uint64_t a = random(), b = random();
  std::snprintf(text, sizeof text, "{%08x-%04x-4%03x-%04x-%012llx}", static_cast<uint32_t>(a),
                static_cast<uint32_t>(a >> 32) & 0xFFFF, static_cast<uint32_t>(a >> 48) & 0xFFF,
                (static_cast<uint32_t>(b) & 0x3FFF) | 0x8000,
                static_cast<unsigned long long>(b >> 16) & 0xFFFFFFFFFFFFull);
  return text;
}

// The machine's disks and volumes, changed in place and written back after
// each command that changes them.
class Machine {
 public:
  // Fills dir_ and d_, which the other methods rely on. The loaded object is used only for its
  // description; later changes go to d_ and reach the disk through Save.
  bool Load(std::string& error) {
    const char* dir = std::getenv("TWYNDOR_MACHINE");
    if (dir == nullptr || *dir == 0) {
      error = "TWYNDOR_MACHINE is not set";
      return false;
    }
    dir_ = dir;
    auto machine = tw::os::host::Machine::Load(dir_, error);
    if (!machine) return false;
    d_ = machine->Description();
    return true;
  }
  // Turns a failed write into a Failure, so callers need no check of their own. It comes last in
  // each method that calls it, after d_ has its new values.
  void Save() {
    std::string error;
    if (!tw::os::host::Machine::Save(dir_, d_, error)) throw Failure{"The machine description cannot be written: " + error};
  }

  std::vector<DiskFacts>& Disks() { return d_.disks; }
  std::vector<VolumeFacts>& Volumes() { return d_.volumes; }
  // Disks without an image file are treated as absent, so they can be listed but not selected. The
  // pointer goes into d_.disks, a list that no command lengthens or shortens.
  DiskFacts* Disk(int number) {
    for (DiskFacts& k : d_.disks)
      if (k.number == number && !k.image.empty()) return &k;
    return nullptr;
  }
  uint64_t DiskSize(const DiskFacts& k) {
    std::error_code ec;
    const uint64_t size = fs::file_size(k.image, ec);
    // A trailing part of a sector is not counted: a file of 1000 bytes has a size of 512. An
    // unreadable image counts as size 0, which leaves no room for a partition.
    return ec ? 0 : size / 512 * 512;
  }
  bool HasTable(const DiskFacts& k) {
    uint8_t s[512];
    return ReadSector(k.image, 0, s) && s[510] == 0x55 && s[511] == 0xAA;
  }
  // Reads the table afresh from the image on each call, so it reflects the last write. Without the
  // 55 AA signature the disk counts as having no partitions.
  std::vector<PartitionEntry> Partitions(const DiskFacts& k) {
    std::vector<PartitionEntry> list;
    uint8_t s[512];
    if (!ReadSector(k.image, 0, s) || s[510] != 0x55 || s[511] != 0xAA) return list;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* e = s + 446 + 16 * i;
      // Unused slots are skipped but keep their number: with slots 1 and 3 in use the list holds
      // partitions 1 and 3.
      if (e[4] == 0 || Le32(e + 12) == 0) continue;
      // The sector values are widened to 64 bits before the multiplication; sector 8388608 is
      // already at 4 GiB, which 32 bits cannot hold.
      list.push_back({i + 1, e[4], e[0] == 0x80, uint64_t{Le32(e + 8)} * 512, uint64_t{Le32(e + 12)} * 512});
    }
    return list;
  }
  // Counts only the space behind the last partition, not gaps between partitions. The first MiB is
  // kept out of it, and a rest of 1 MiB or less is reported as 0. A 100 MiB disk whose one
  // partition ends at 65 MiB has 35 MiB free.
  uint64_t FreeBytes(const DiskFacts& k) {
    uint64_t used = 0;
    for (const PartitionEntry& p : Partitions(k)) used = std::max(used, p.offset + p.length);
    const uint64_t size = DiskSize(k);
    const uint64_t start = std::max<uint64_t>(used, 1 << 20);
    return size > start + (1 << 20) ? size - start : 0;
  }

  // The volume the description puts at a partition's place.
  VolumeFacts* VolumeAt(int disk, uint64_t offset) {
    for (VolumeFacts& v : d_.volumes)
      if (v.extents.empty() && v.diskNumber == disk && v.startingOffset == offset) return &v;
    return nullptr;
  }

  void Clean(DiskFacts& k) {
    const uint64_t size = DiskSize(k);
    const std::vector<uint8_t> zeros(1 << 20, 0);
    // The first and the last MiB: the table and what a GPT keeps at the end.
    if (!WriteBytes(k.image, 0, zeros.data(), std::min<uint64_t>(zeros.size(), size)) ||
        (size > zeros.size() && !WriteBytes(k.image, size - zeros.size(), zeros.data(), zeros.size())))
      throw Failure{"DiskPart has encountered an error writing the disk."};
    // The letters have to be noted before the volumes are erased below. CreatePrimary looks them
    // up when a partition is made at the same place again; they are kept in memory for this run
    // only.
    for (const VolumeFacts& v : d_.volumes)
      if (v.extents.empty() && v.diskNumber == k.number && v.letter != 0)
        cleanedLetters_.push_back({k.number, v.startingOffset, v.letter});
    std::erase_if(d_.volumes, [&](const VolumeFacts& v) { return v.extents.empty() && v.diskNumber == k.number; });
    Save();
  }

  // Places the new partition behind the last one and records a volume for it. sizeMb is in MiB; 0
  // means all the space that is left, and a size larger than that is cut down to it.
  PartitionEntry CreatePrimary(DiskFacts& k, uint64_t sizeMb) {
    uint8_t s[512] = {};
    if (!ReadSector(k.image, 0, s)) throw Failure{"DiskPart has encountered an error reading the disk."};
    if (s[510] != 0x55 || s[511] != 0xAA) {
      // A new table comes with boot code, as Windows writes its own: here
      // the program's MBR code stands for it.
      std::memset(s, 0, sizeof s);
      const BootImageBytes mbr = BuiltInBootImage(BootImageKind::Mbr);
      // At most 440 bytes are copied, so the boot code stays clear of the disk signature at 440
      // and the partition table at 446.
      std::memcpy(s, mbr.bytes, std::min<size_t>(mbr.length, 440));
      s[510] = 0x55;
      s[511] = 0xAA;
    }
    int slot = -1;
    uint64_t end = 0;
    // Finds the first unused slot and the highest end of the used ones. The new partition goes
    // behind that end even if an earlier slot is the free one, so it cannot overlap a partition in
    // the table.
    for (int i = 0; i < 4; ++i) {
      const uint8_t* e = s + 446 + 16 * i;
      if (e[4] == 0) {
        if (slot < 0) slot = i;
      } else {
        end = std::max<uint64_t>(end, (uint64_t{Le32(e + 8)} + Le32(e + 12)) * 512);
      }
    }
    const uint64_t mib = 1 << 20;
    // Rounds up to a whole MiB and leaves at least the first one to the table. An empty disk gives
    // 1 MiB (sector 2048); a partition that ends 512 bytes past 65 MiB gives 66 MiB.
    const uint64_t start = std::max<uint64_t>((end + mib - 1) / mib * mib, mib);
    const uint64_t size = DiskSize(k);
    if (slot < 0 || start >= size) throw Failure{"There is not enough usable free space on specified disk(s) to create the volume."};
    uint64_t length = (size - start) / 512 * 512;
    if (sizeMb != 0) length = std::min(length, sizeMb * mib);
    uint8_t* e = s + 446 + 16 * slot;
    // Clearing the entry also leaves its first byte at 0, so a new partition is not active until
    // SetActive marks it.
    std::memset(e, 0, 16);
    e[4] = 0x07;
    // CHS fields are left at their "beyond 8 GB" values.
    e[1] = e[5] = 0xFE;
    e[2] = e[3] = e[6] = e[7] = 0xFF;
    // The table counts in sectors of 512 bytes: with size=64 on an empty disk the entry says start
    // 2048 and length 131072.
    Put32(e + 8, static_cast<uint32_t>(start / 512));
    Put32(e + 12, static_cast<uint32_t>(length / 512));
    if (!WriteBytes(k.image, 0, s, sizeof s)) throw Failure{"DiskPart has encountered an error writing the disk."};

    std::random_device device;
    std::mt19937_64 random(device() ^ (static_cast<uint64_t>(device()) << 32));
    VolumeFacts v;
    v.guid = NewGuid(random);
    // The folder name takes the eight hex digits after the GUID's opening brace, so partitions
    // made one after another on a disk get folders of their own.
    v.root = dir_ / "volumes" / ("disk" + std::to_string(k.number) + "-" + v.guid.substr(1, 8));
    fs::create_directories(v.root);
    // No file system yet: the volume list shows it as RAW until Format fills this in.
    v.fileSystem.clear();
    v.diskNumber = k.number;
    v.partitionNumber = slot + 1;
    v.startingOffset = start;
    v.length = length;
    v.capacity = length;
    v.removable = k.removable;
    v.driveType = k.removable ? 2 : 3;
    // Windows mounts a new volume of removable media at once: with the
    // letter a volume cleaned away at the same place had, else the first
    // free one.
    if (k.removable) {
      // The new volume is not in the list yet, so it cannot block its own letter. If E: was
      // cleaned away at 1 MiB and the new partition starts there too, it gets E: back. Volumes on
      // fixed disks skip this and stay without a letter until Assign.
      for (const CleanedLetter& c : cleanedLetters_)
        if (c.disk == k.number && c.offset == start && LetterFree(c.letter)) v.letter = c.letter;
      for (char c = 'C'; c <= 'Z' && v.letter == 0; ++c)
        if (LetterFree(c)) v.letter = c;
    }
    d_.volumes.push_back(v);
    Save();
    return {slot + 1, 0x07, false, start, length};
  }

  void SetActive(DiskFacts& k, int number) {
    uint8_t s[512];
    if (!ReadSector(k.image, 0, s) || s[510] != 0x55) throw Failure{"The selected disk is not a fixed MBR disk."};
    // Writes the flag of all four slots, so marking one partition takes the mark from the others.
    // The flag lives only in the image, so there is no description to save.
    for (int i = 0; i < 4; ++i) s[446 + 16 * i] = i + 1 == number ? 0x80 : 0;
    if (!WriteBytes(k.image, 0, s, sizeof s)) throw Failure{"DiskPart has encountered an error writing the disk."};
  }

  // Works on the image first and changes the description only once that has succeeded, so a failed
  // format leaves the old file system name and label in place.
  void Format(VolumeFacts& v, const std::u16string& fileSystem, const std::u16string& label) {
    DiskFacts* k = Disk(v.diskNumber);
    if (k == nullptr || v.length == 0) throw Failure{"The volume has no place on a disk image to format."};
    std::random_device device;
    const uint32_t serial = device();
    std::string error;
    if (!tw::os::host::FormatImageRegion(k->image, v.startingOffset, v.length, fileSystem, label, serial, error))
      throw Failure{"DiskPart has encountered an error: " + error};
    // The partition's type follows its file system.
    uint8_t s[512];
    // The number is checked because it picks the table entry to change; a volume without a slot
    // from 1 to 4 leaves the table alone.
    if (ReadSector(k->image, 0, s) && s[510] == 0x55 && v.partitionNumber >= 1 && v.partitionNumber <= 4) {
      s[446 + 16 * (v.partitionNumber - 1) + 4] = fileSystem == u"NTFS" ? 0x07 : fileSystem == u"FAT" ? 0x06 : 0x0C;
      WriteBytes(k->image, 0, s, sizeof s);
    }
    // A fresh file system holds no files.
    std::error_code ec;
    fs::create_directories(v.root, ec);
    // The volume's files are kept in its root folder, apart from the image, so the folder's
    // contents must go as well. The folder itself stays.
    for (const auto& entry : fs::directory_iterator(v.root, ec)) fs::remove_all(entry.path(), ec);
    v.fileSystem = fileSystem;
    v.label = label;
    v.serial = serial;
    Save();
  }

  // Expects an upper-case letter. A and B are never free here, and the letters of network drives
  // count as taken just like those of volumes.
  bool LetterFree(char letter) {
    if (letter < 'C' || letter > 'Z') return false;
    for (const VolumeFacts& v : d_.volumes)
      if (v.letter == letter) return false;
    for (const auto& n : d_.networkDrives)
      if (n.letter == letter) return false;
    return true;
  }
  // A letter of 0 asks for the first free one from C on. A volume that has a letter keeps it in
  // that case, and nothing is written.
  void Assign(VolumeFacts& v, char letter) {
    if (letter == 0 && v.letter != 0) return;  // it has one already
    if (letter == 0) {
      for (char c = 'C'; c <= 'Z' && letter == 0; ++c)
        if (LetterFree(c)) letter = c;
      if (letter == 0) throw Failure{"There are no more drive letters available."};
    } else if (!LetterFree(letter)) {
      throw Failure{"The specified drive letter is not free to be assigned."};
    }
    v.letter = letter;
    Save();
  }

  // The drive letter is the first character of the Windows folder's path; 0 means that no such
  // folder is described.
  char BootLetter() const { return d_.windowsFolder.empty() ? 0 : static_cast<char>(d_.windowsFolder[0]); }

 private:
  struct CleanedLetter {
    int disk;
    uint64_t offset;
    char letter;
  };
  fs::path dir_;
  MachineDescription d_;
  std::vector<CleanedLetter> cleanedLetters_;
};

#else

// Under Wine there are no images to work on.
struct VolumeFacts {
  char letter = 0;
  std::u16string label, fileSystem;
  int diskNumber = -1, partitionNumber = 0;
  uint64_t startingOffset = 0, length = 0;
  bool removable = false;
};
struct DiskFacts {
  int number = 0;
  bool removable = false;
};
// Offers the same methods as the class above. Both lists stay empty and Disk finds nothing, so
// most commands already stop at the missing selection.
class Machine {
 public:
  bool Load(std::string&) { return true; }
  std::vector<DiskFacts>& Disks() { return disks_; }
  std::vector<VolumeFacts>& Volumes() { return volumes_; }
  DiskFacts* Disk(int) { return nullptr; }
  uint64_t DiskSize(const DiskFacts&) { return 0; }
  bool HasTable(const DiskFacts&) { return false; }
  std::vector<PartitionEntry> Partitions(const DiskFacts&) { return {}; }
  uint64_t FreeBytes(const DiskFacts&) { return 0; }
  VolumeFacts* VolumeAt(int, uint64_t) { return nullptr; }
  // Being marked as never returning lets CreatePrimary call it without returning a value.
  [[noreturn]] void Refuse() { throw Failure{"This machine has no disk that DiskPart can change."}; }
  void Clean(DiskFacts&) { Refuse(); }
  PartitionEntry CreatePrimary(DiskFacts&, uint64_t) { Refuse(); }
  void SetActive(DiskFacts&, int) { Refuse(); }
  void Format(VolumeFacts&, const std::u16string&, const std::u16string&) { Refuse(); }
  void Assign(VolumeFacts&, char) { Refuse(); }
  char BootLetter() const { return 0; }

 private:
  std::vector<DiskFacts> disks_;
  std::vector<VolumeFacts> volumes_;
};

#endif

// Translates command lines into calls on Machine and keeps the selection between them. The volume
// is remembered as an index into Machine's list, which is also the number the user sees in the
// volume list.
class DiskPart {
 public:
  explicit DiskPart(Machine& machine) : m_(machine) {}

  // false after exit.
  bool Command(const std::string& line) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) return true;
    const std::string verb = Lower(words[0]);
    if (verb == "rem") return true;
    if (verb == "exit") return false;
    // The comma runs the handler, which returns nothing, and then gives true so that the next line
    // is read.
    if (verb == "select" && words.size() >= 2) return Select(words), true;
    if (verb == "list" && words.size() >= 2) return List(Lower(words[1])), true;
    if (verb == "clean") return Clean(), true;
    if (verb == "create" && words.size() >= 3 && Lower(words[1]) == "partition" && Lower(words[2]) == "primary")
      return Create(words), true;
    if (verb == "active") return Active(), true;
    if (verb == "format") return Format(words), true;
    if (verb == "assign") return Assign(words), true;
    throw Failure{"The command \"" + line + "\" is not one that DiskPart knows."};
  }

 private:
  static void Say(const std::string& text) { std::cout << text << "\r\n"; }

  // The value of a "key=value" word (or of "key value").
  static std::optional<std::string> Value(const std::vector<std::string>& words, size_t from, const std::string& key) {
    for (size_t i = from; i < words.size(); ++i) {
      const std::string lower = Lower(words[i]);
      if (lower.starts_with(key + "=")) return words[i].substr(key.size() + 1);
      if (lower == key && i + 1 < words.size()) return words[i + 1];
    }
    return std::nullopt;
  }

  DiskFacts& SelectedDisk() {
    // Looked up again for each command. Selecting a volume can leave the number of a disk without
    // an image here, and that is reported as no selection too.
    DiskFacts* k = disk_ >= 0 ? m_.Disk(disk_) : nullptr;
    if (k == nullptr) throw Failure{"There is no disk selected.\r\nPlease select a disk and try again."};
    return *k;
  }
  VolumeFacts& SelectedVolume() {
    if (volume_ < 0 || volume_ >= static_cast<int>(m_.Volumes().size()))
      throw Failure{"There is no volume selected.\r\nPlease select a volume and try again."};
    return m_.Volumes()[volume_];
  }
  // Finds the index by comparing addresses, so the pointer must come from the current list. Null
  // gives -1, which means no volume selected.
  int VolumeIndex(const VolumeFacts* v) {
    for (size_t i = 0; v && i < m_.Volumes().size(); ++i)
      if (&m_.Volumes()[i] == v) return static_cast<int>(i);
    return -1;
  }

  void Select(const std::vector<std::string>& words) {
    // Accepts both "disk=1" and "disk 1". Without an equals sign the whole word is the kind and
    // the value is the next word.
    const std::string what = Lower(words[1].substr(0, words[1].find('=')));
    std::string value = words[1].find('=') != std::string::npos ? words[1].substr(words[1].find('=') + 1)
                        : words.size() >= 3                     ? words[2]
                                                                : "";
    if (value.empty()) throw Failure{"The arguments specified for this command are not valid."};
    if (what == "disk") {
      const int number = std::atoi(value.c_str());
      // The digits are checked because atoi turns a word such as "abc" into 0, which would select
      // disk 0.
      if (value.find_first_not_of("0123456789") != std::string::npos || m_.Disk(number) == nullptr)
        throw Failure{"The disk you specified is not valid.\r\n\r\nThere is no disk selected."};
      disk_ = number;
      partition_ = 0;
      Say("Disk " + std::to_string(number) + " is now the selected disk.");
    } else if (what == "volume") {
      int index = -1;
      // A single letter is looked up as a drive letter, digits as a list index. Other text matches
      // neither branch and leaves the index at -1.
      if (value.size() == 1 && std::isalpha(static_cast<unsigned char>(value[0]))) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        for (size_t i = 0; i < m_.Volumes().size(); ++i)
          if (m_.Volumes()[i].letter == letter) index = static_cast<int>(i);
      } else if (value.find_first_not_of("0123456789") == std::string::npos) {
        index = std::atoi(value.c_str());
        if (index >= static_cast<int>(m_.Volumes().size())) index = -1;
      }
      if (index < 0) throw Failure{"The volume you specified is not valid.\r\n\r\nThere is no volume selected."};
      volume_ = index;
      const VolumeFacts& v = m_.Volumes()[index];
      // The volume brings its disk and partition along, so active can follow without another
      // select.
      disk_ = v.diskNumber;
      partition_ = v.partitionNumber;
      Say("Volume " + std::to_string(index) + " is the selected volume.");
    } else if (what == "partition") {
      const DiskFacts& k = SelectedDisk();
      const int number = std::atoi(value.c_str());
      for (const PartitionEntry& p : m_.Partitions(k)) {
        if (p.number != number) continue;
        partition_ = number;
        // A partition with no volume in the description leaves -1 here, and format or assign will
        // then report that no volume is selected.
        volume_ = VolumeIndex(m_.VolumeAt(k.number, p.offset));
        Say("Partition " + std::to_string(number) + " is now the selected partition.");
        return;
      }
      throw Failure{"The partition you specified is not valid.\r\nPlease select a valid partition."};
    } else {
      throw Failure{"The arguments specified for this command are not valid."};
    }
  }

  void Clean() {
    DiskFacts& k = SelectedDisk();
    m_.Clean(k);
    // Cleaning removes volumes from the list and so shifts the indexes of later ones; an index
    // kept from before could point at a different volume.
    volume_ = -1;
    partition_ = 0;
    Say("DiskPart succeeded in cleaning the disk.");
  }

  void Create(const std::vector<std::string>& words) {
    DiskFacts& k = SelectedDisk();
    const std::optional<std::string> size = Value(words, 3, "size");
    // The search for size starts after the three words of the command. With no size given, 0 asks
    // for the rest of the disk.
    const PartitionEntry p = m_.CreatePrimary(k, size ? std::strtoull(size->c_str(), nullptr, 10) : 0);
    // The new partition and its volume become the selection, so a script can go on with active,
    // format and assign directly.
    partition_ = p.number;
    volume_ = VolumeIndex(m_.VolumeAt(k.number, p.offset));
    Say("DiskPart succeeded in creating the specified partition.");
  }

  void Active() {
    DiskFacts& k = SelectedDisk();
    if (partition_ == 0) throw Failure{"There is no partition selected.\r\nPlease select a partition and try again."};
    m_.SetActive(k, partition_);
    Say("DiskPart marked the current partition as active.");
  }

  void Format(const std::vector<std::string>& words) {
    VolumeFacts& v = SelectedVolume();
    // NTFS is the default. This local name hides the fs alias of std::filesystem inside the
    // method.
    const std::string fs = Lower(Value(words, 1, "fs").value_or("ntfs"));
    const std::u16string fileSystem = fs == "ntfs" ? u"NTFS" : fs == "fat32" ? u"FAT32" : fs == "fat" ? u"FAT" : u"";
    if (fileSystem.empty()) throw Failure{"The file system \"" + fs + "\" is not one that DiskPart can format."};
    const std::u16string label = tw::os::Utf8ToUtf16(Value(words, 1, "label").value_or(""));
    // The limits are counted in UTF-16 units, 32 for NTFS and 11 for the FAT kinds. The check
    // comes before any writing, so a label that is too long leaves the volume as it was.
    if (label.size() > (fileSystem == u"NTFS" ? 32u : 11u))
      throw Failure{"The volume label is not valid for this file system."};
    m_.Format(v, fileSystem, label);
    Say("  100 percent completed");
    Say("");
    Say("DiskPart successfully formatted the volume.");
  }

  void Assign(const std::vector<std::string>& words) {
    VolumeFacts& v = SelectedVolume();
    const std::optional<std::string> letter = Value(words, 1, "letter");
    // Both "E" and "E:" are accepted, in either case, and the first character is the one used. A
    // digit or an empty value is refused.
    if (letter && (letter->size() > 2 || letter->empty() || !std::isalpha(static_cast<unsigned char>((*letter)[0]))))
      throw Failure{"The arguments specified for this command are not valid."};
    m_.Assign(v, letter ? static_cast<char>(std::toupper(static_cast<unsigned char>((*letter)[0]))) : 0);
    Say("DiskPart successfully assigned the drive letter or mount point.");
  }

  void List(const std::string& what) {
    char line[256];
    Say("");
    if (what == "disk") {
      Say("  Disk ###  Status         Size     Free     Dyn  Gpt");
      Say("  --------  -------------  -------  -------  ---  ---");
      // Disks without an image are listed too, with a size of 0 B, although they cannot be
      // selected.
      for (DiskFacts& k : m_.Disks()) {
        std::snprintf(line, sizeof line, "%c Disk %-3d  %-13s  %s  %s", k.number == disk_ ? '*' : ' ', k.number,
                      "Online", SizeText(m_.DiskSize(k)).c_str(), SizeText(m_.FreeBytes(k)).c_str());
        Say(line);
      }
    } else if (what == "volume") {
      Say("  Volume ###  Ltr  Label        Fs     Type        Size     Status     Info");
      Say("  ----------  ---  -----------  -----  ----------  -------  ---------  --------");
      for (size_t i = 0; i < m_.Volumes().size(); ++i) {
        const VolumeFacts& v = m_.Volumes()[i];
        const std::string label = tw::os::Utf16ToUtf8(v.label).substr(0, 11);
        const std::string fsName = v.fileSystem.empty() ? "RAW" : tw::os::Utf16ToUtf8(v.fileSystem).substr(0, 5);
        std::snprintf(line, sizeof line, "%c Volume %-3d   %c   %-11s  %-5s  %-10s  %s  %-9s  %s",
                      static_cast<int>(i) == volume_ ? '*' : ' ', static_cast<int>(i), v.letter ? v.letter : ' ',
                      label.c_str(), fsName.c_str(), v.removable ? "Removable" : "Partition",
                      SizeText(v.length).c_str(), "Healthy", v.letter != 0 && v.letter == m_.BootLetter() ? "Boot" : "");
        // The last column is empty for volumes other than the boot one, which would leave blanks
        // at the end of the line.
        std::string text = line;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        Say(text);
      }
    } else if (what == "partition") {
      const DiskFacts& k = SelectedDisk();
      const std::vector<PartitionEntry> parts = m_.Partitions(k);
      if (parts.empty()) {
        Say("There are no partitions on this disk to show.");
      } else {
        Say("  Partition ###  Type              Size     Offset");
        Say("  -------------  ----------------  -------  -------");
        for (const PartitionEntry& p : parts) {
          std::snprintf(line, sizeof line, "%c Partition %-3d  %-16s  %s  %s", p.number == partition_ ? '*' : ' ',
                        p.number, "Primary", SizeText(p.length).c_str(), SizeText(p.offset).c_str());
          Say(line);
        }
      }
    } else {
      throw Failure{"The arguments specified for this command are not valid."};
    }
    Say("");
  }

  Machine& m_;
  int disk_ = -1;
  int volume_ = -1;
  int partition_ = 0;
};

// The script file through the platform, so that a Windows path of the
// machine reads.
bool ReadScript(const std::string& path, std::string& text) {
  tw::os::Handle file = tw::os::INVALID_HANDLE_VALUE;
  const std::u16string wide = tw::os::Utf8ToUtf16(path);
  if (tw::os::files().CreateFile(wide.c_str(), tw::os::GENERIC_READ, tw::os::FILE_SHARE_READ, tw::os::OPEN_EXISTING,
                                 tw::os::FILE_ATTRIBUTE_NORMAL, file) != tw::os::ERROR_SUCCESS)
    return false;
  char buffer[4096];
  for (uint32_t done = 0;
       tw::os::files().ReadFile(file, buffer, sizeof buffer, done) == tw::os::ERROR_SUCCESS && done > 0;)
    text.append(buffer, done);
  tw::os::system().CloseHandle(file);
  return true;
}

int Run(int argc, char** argv) {
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string a = Lower(argv[i]);
    // The path must follow as its own argument; a /s at the very end is reported as not valid.
    if ((a == "/s" || a == "-s") && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::cout << "DiskPart: the argument \"" << argv[i] << "\" is not valid.\r\n";
      return 1;
    }
  }
  // The platform has to be installed before ReadScript opens the file through it.
  if (tw::os::InstallDefault() != tw::os::ERROR_SUCCESS) {
    std::cout << "DiskPart: no machine to run on.\r\n";
    return 1;
  }
  std::cout << "\r\nDiskPart stand-in of the simulated machine\r\n\r\n";
  Machine machine;
  std::string error;
  if (!machine.Load(error)) {
    std::cout << "DiskPart: " << error << "\r\n";
    return 1;
  }
  std::string text;
  if (!script.empty()) {
    if (!ReadScript(script, text)) {
      std::cout << "DiskPart cannot open the script file " << script << ".\r\n";
      return 1;
    }
  } else {
    // Standard input is read to its end before the first command runs.
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  DiskPart diskpart(machine);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a line break; start then moves past the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a script's lines are echoed, so that its output shows which command each message
    // belongs to.
    if (!script.empty()) std::cout << "DISKPART> " << line << "\r\n\r\n";
    try {
      if (!diskpart.Command(line)) break;
    } catch (const Failure& f) {
      // A script stops at its first error, as diskpart's does.
      std::cout << "\r\n" << f.text << "\r\n";
      std::cout.flush();
      // Commands before the failing one have already written their changes, and these stay.
      return 1;
    }
    std::cout << "\r\n";
  }
  // Reached after exit as well as at the end of the text; both count as success.
  std::cout << "Leaving DiskPart...\r\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return Run(argc, argv);
}

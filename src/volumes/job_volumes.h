// The job's source and target as volumes or folders: the choice made in the
// lists or on the command line, the facts the validation copies from the
// chosen rows, the Boot and System Volume checks and the questions that
// guard a job before it starts. Included by volume_table.h.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tw::volumes {

struct VolumeEntry;

// What the validation copies from a chosen row.
struct JobVolumeFacts {
  uint8_t diskNumber = 0;
  uint8_t partitionNumber = 0;
  uint32_t diskSignature = 0;
  uint64_t startingOffset = 0;
  uint16_t fileSystemCode = 0;
  uint8_t partitionType = 0;
  uint16_t windowsVersionCode = 0;
  std::array<uint8_t, 16> guid{};
  char driveLetter = 0;
  // The running system's profiles folder under the side's root
  // ("D:\\Users" for D: when the profiles are C:\\Users).
  std::u16string profilesFolder;
};

struct JobSides {
  VolumeEntry* sourceRow = nullptr;  // a table row or sourceFolder
  VolumeEntry* targetRow = nullptr;
  std::u16string sourceRoot;         // "C:", "Volume{guid}", a folder path
  std::u16string targetRoot;
  JobVolumeFacts source;
  JobVolumeFacts target;
  char exchangeLetter = 0;           // the source's letter for the letter exchange
  char targetJobLetter = 0;
  // SystemRoot of the source's marker key, when a non-system clone read it.
  std::u16string markerSystemRoot;
  bool notRunningSystem = false;
  bool startable = false;
  // False on the two pages whose operations copy nothing from source to target.
  bool pageCopies = true;
  bool unusualUserProfile = false;   // set by the start-up checks
  VolumeEntry* referenceRow = nullptr;  // the row the main window designates
  VolumeEntry* nt5SystemVolume = nullptr;
  char nt5SystemLetter = 0;
  uint32_t diagErrorMarker = 0;      // 4321 after a list/table mismatch
};

// Each side's folder entry (flags 0x11, plus 0x20 on a network share).
struct FolderSide {
  VolumeEntry* entry = nullptr;
  std::u16string listText;           // " [FOLDER] <path>"
};

JobSides& Sides();
VolumeEntry& FolderEntry(int side);
void ResetJobSides();

// Returns an empty text, or the refusal.
std::u16string ValidateSource();
std::u16string ValidateTarget();
// forStart 0 while the settings are only saved as defaults. True when the
// job may start.
bool ValidateJob(int forStart);
bool EnsureSystemVolume();
void FindNt5SystemVolume();
bool IsNt5SystemVolume(const VolumeEntry& row);

struct DefaultChoice;

// Hooks that window code and later subsystems fill; each may stay null.
struct JobVolumeHooks {
  void (*readDialogSettings)() = nullptr;   // the main window's controls into the options
  void (*readSelections)() = nullptr;       // the lists' chosen items through SelectVolume
  void (*writeDiagnosticReport)() = nullptr;
  // side, folder mode on (true) or off: the main page's wording and pictures.
  void (*showFolderWording)(int side, bool folder) = nullptr;
  // The list widgets: a folder entry's text added to its side's list and
  // selected there, or removed from both lists.
  void (*addListText)(int side, const std::u16string& text) = nullptr;
  void (*removeListText)(const std::u16string& text) = nullptr;
  // Both lists filled with the start-up choice and its two rows selected.
  void (*showDefaultChoice)(const DefaultChoice& choice) = nullptr;
  // The timed notice dialog; without it a box that closes itself.
  int (*timedNotice)(const char16_t* text) = nullptr;
};
JobVolumeHooks& Hooks();

// The source and target at start-up: every selectable row not in a numeric
// slot goes into both lists (texts returned in order); the Boot Volume is
// the source and the first other selectable row the target.
struct DefaultChoice {
  std::vector<std::u16string> listTexts;
  std::u16string sourceText;
  std::u16string targetText;
};
DefaultChoice ChooseDefaultVolumes();
// 0 accepted (or a volume root), 1 rejected.
int ApplyFolderSpec(int side, const std::u16string& path);
// 32 when the path lay on a mapped network drive and is now in UNC form.
int ToUniversalName(std::u16string& path, VolumeEntry* entry, int side);

}  // namespace tw::volumes

// The volume stages of the start-up checks: the scan, then the source and
// target from the defaults, the command-line folders and letters, with the
// refusals, notices and warnings that go with them.
#include "volumes/startup_selection.h"

#include <array>
#include <string>

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/startup.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace tw::volumes {

namespace {

// What the start-up checks keep of one side while they work.
struct SideCheck {
  int side = 0;
  char given = 0;                 // the command line's letter, '@' for UNC
  std::u16string prepared;        // the text of a side that did not match
  bool labelMismatch = false;
  VolumeEntry* defaultRow = nullptr;
  std::u16string defaultRoot;
};

// How long the timed notice waits for its OK.
constexpr uint32_t kNoticeMs = 60000;

bool IsFolderSpec(const std::u16string& spec) {
  // "D:" and "D:\\" name a volume; anything longer, or a UNC path, a folder.
  return spec.size() > 3 || spec.starts_with(u"\\\\");
}

int& FolderKind(int side) {
  core::JobSelection& s = core::Selection();
  return side == 0 ? s.sourceFolderKind : s.targetFolderKind;
}

VolumeEntry*& SideRow(int side) {
  return side == 0 ? Sides().sourceRow : Sides().targetRow;
}

std::u16string& SideRoot(int side) {
  return side == 0 ? Sides().sourceRoot : Sides().targetRoot;
}

// A command-line side that is ignored: back to the default volume, as if
// the side had not been given.
void DropSide(SideCheck& c) {
  core::JobOptions& o = core::Options();
  core::JobSelection& s = core::Selection();
  if (FolderKind(c.side) != 0) {
    VolumeEntry& entry = FolderEntry(c.side);
    if (!entry.listLine.empty() && Hooks().removeListText) Hooks().removeListText(entry.listLine);
    if (Hooks().showFolderWording) Hooks().showFolderWording(c.side, false);
    entry = VolumeEntry{};
    FolderKind(c.side) = 0;
  }
  (c.side == 0 ? s.sourceFolderPath : s.targetFolderPath).clear();
  (c.side == 0 ? s.sourceLetter : s.targetLetter) = 0;
  (c.side == 0 ? o.sourceGivenLetter : o.targetGivenLetter) = 0;
  (c.side == 0 ? o.sourceSpec : o.targetSpec).clear();
  SideRow(c.side) = c.defaultRow;
  SideRoot(c.side) = c.defaultRoot;
  c.given = 0;
}

// The letter and label check of one given side (step 7). A matching volume
// side selects the row; a folder side only needs its volume to be there.
void MatchSide(SideCheck& c) {
  if (c.given < 'A' || c.given > 'Z') return;
  const core::JobOptions& o = core::Options();
  const std::u16string& label = c.side == 0 ? o.sourceLabel : o.targetLabel;
  VolumeEntry& row = *Volumes().slots[c.given - 'A'];
  if (c.given < 'C' || !(row.flags & kVolQueried)) {
    c.prepared = c.side == 0 ? u"The source volume as specified in          \nthe command line does not exist.\n"
                             : u"The target volume as specified in          \nthe command line does not exist.\n";
    return;
  }
  if (!label.empty() && !os::EqualsIgnoringAsciiCase(label, row.label)) {
    c.prepared = (c.side == 0 ? u"The source volume (" : u"The target volume (") + std::u16string(1, c.given) +
                 u":) does not have          \nthe volume label (" + label +
                 u") specified          \nin the command line.\n";
    c.labelMismatch = true;
    return;
  }
  if (FolderKind(c.side) != 0) return;
  // Choosing the source presets the target as well (the list's rule); the
  // target chosen so far stays until its own match.
  VolumeEntry* const targetRow = Sides().targetRow;
  const std::u16string targetRoot = Sides().targetRoot;
  const std::u16string item = row.listLine.empty() ? u" " + std::u16string(1, c.given) + u":" : row.listLine;
  SelectVolume(item, c.side);
  if (c.side == 0) {
    Sides().targetRow = targetRow;
    Sides().targetRoot = targetRoot;
  }
}

// A network path as command-line source or target: the given letter is the
// at sign (or below A), or the folder became a UNC path on a mapped drive.
bool IsNotLocal(const SideCheck& c) {
  if (c.given != 0 && c.given < 'A') return true;
  return FolderKind(c.side) == 3 || (FolderKind(c.side) != 0 && (FolderEntry(c.side).flags & kVolNetworkFolder));
}

// The timed notice is a dialog of the window code; until it exists it is a
// box that closes itself after the notice's 60 seconds, so an unattended run
// still ends.
void ShowTimedNotice(const std::u16string& text) {
  if (Hooks().timedNotice != nullptr) {
    Hooks().timedNotice(text.c_str());
    return;
  }
  const os::Hwnd owner = core::Process().mainWindow;
  if (core::Options().showCommand != os::SW_SHOWNORMAL && owner != 0) os::ui().ShowWindow(owner, os::SW_SHOWNORMAL);
  os::ui().TimedMessageBox(owner, text.c_str(), u"TWYNDOR",
                           os::MB_OK | os::MB_ICONINFORMATION | os::MB_SETFOREGROUND | os::MB_TOPMOST, kNoticeMs);
}

// The notice and the report of a side that did not match under /start.
void EndUnmatched(const SideCheck& c) {
  std::u16string notice;
  std::u16string reported;
  if (c.labelMismatch) {
    // The volume is there with another label: say so rather than that it
    // does not exist.
    notice = c.prepared + u"\nThis program will terminate shortly.";
    reported = c.side == 0 ? u"The Source Volume Label is not as specified."
                           : u"The Target Volume Label is not as specified.";
  } else {
    notice = c.side == 0 ? u"The source volume as specified in\nthe command line does not exist.\n\n"
                           u"This program will terminate shortly."
                         : u"The target volume as specified in\nthe command line does not exist.\n\n"
                           u"This program will terminate shortly.";
    reported = u"The volume specified in the command line does not exist.";
  }
  ShowTimedNotice(notice);
  core::ReportError(true, c.side == 0 ? 41 : 42, reported.c_str());
}

// The working letter of a side from what is selected (step 10).
char WorkingLetter(int side) {
  const core::JobSelection& s = core::Selection();
  const int kind = FolderKind(side);
  const std::u16string& path = side == 0 ? s.sourceFolderPath : s.targetFolderPath;
  if (kind == 3) return '@';
  if (kind == 1 && !path.empty() && path[0] < 0x80) return static_cast<char>(os::AsciiLower(path[0]) - 32);
  const VolumeEntry* row = SideRow(side);
  const VolumeTable& t = Volumes();
  for (int i = 0; row != nullptr && i < t.slotCount; ++i)
    if (t.slots[i] == row) return ShownLetter(i);
  return side == 0 ? s.sourceLetter : s.targetLetter;
}

// The first selectable fixed volume without a label, or -1.
int UnlabelledSlot() {
  const VolumeTable& t = Volumes();
  for (int i = 0; i < t.slotCount; ++i) {
    const VolumeEntry& row = *t.slots[i];
    if ((row.flags & kVolSelectable) && row.driveType == os::DRIVE_FIXED && row.label.empty())
      return i;
  }
  return -1;
}

}  // namespace

int StartupScanVolumes() {
  // Start-up always builds the table anew.
  SetTableCurrent(false);
  ShowScanAndScan(1);
  return Volumes().volumeCount;
}

uint32_t StartupSelectVolumes() {
  core::JobOptions& o = core::Options();
  JobSides& sides = Sides();
  sides.unusualUserProfile = core::Process().profileVolumeWarning != 0;

  // Step 5: the defaults, then the command-line folders.
  ChooseDefaultVolumes();
  std::array<SideCheck, 2> checks;
  for (int side = 0; side < 2; ++side) {
    SideCheck& c = checks[side];
    c.side = side;
    c.given = side == 0 ? o.sourceGivenLetter : o.targetGivenLetter;
    c.defaultRow = SideRow(side);
    c.defaultRoot = SideRoot(side);
    const std::u16string spec = side == 0 ? o.sourceSpec : o.targetSpec;
    const bool unattended = o.startNow != 0;
    if (c.given != 0 && IsFolderSpec(spec) && ApplyFolderSpec(side, spec) != 0) {
      DropSide(c);
      // Without /start the job waits for its user; an unattended run has
      // nobody to wait for and ends with the side's refusal.
      if (unattended) {
        core::ReportError(false, side == 0 ? 41 : 42,
                          side == 0 ? u"The source folder specified in the command line is invalid."
                                    : u"The target folder specified in the command line is invalid.");
        return 1;
      }
    }
    // ToUniversalName may have turned a mapped source into the at sign.
    if (side == 0 && c.given != 0) c.given = o.sourceGivenLetter;
  }

  // Steps 7 and 8.
  for (SideCheck& c : checks) MatchSide(c);
  for (const SideCheck& c : checks) {
    if (!IsNotLocal(c)) continue;
    const char16_t* text = c.side == 0 ? u"The Source must be a local volume (a root folder).          "
                                       : u"The Target must be a local volume (a root folder).          ";
    core::ReportError(false, 1, text);
    core::ShowErrorText(text);
    return 1;
  }

  // Step 9.
  if (core::MainWindow().showStartPage != nullptr) core::MainWindow().showStartPage();
  for (SideCheck& c : checks) {
    if (c.prepared.empty()) continue;
    if (o.startNow != 0) {
      EndUnmatched(c);
      return 1;
    }
    core::ShowMessageFmt(u"TWYNDOR Warning", os::MB_ICONWARNING, u"%s\nTherefore, it will be ignored.\n",
                         c.prepared.c_str());
    if (FolderKind(c.side) != 0) DropSide(c);
  }

  // Step 10.
  core::JobSelection& s = core::Selection();
  s.sourceLetter = WorkingLetter(0);
  s.targetLetter = WorkingLetter(1);

  // Step 11.
  if (o.startNow == 0) {
    if (const int slot = UnlabelledSlot(); slot >= 0) {
      os::system().Sleep(500);
      const std::u16string letter(1, static_cast<char16_t>(ShownLetter(slot)));
      const std::u16string text =
          u"One of the volumes (" + letter +
          u":) has no Volume Label assigned.\n\nIt is crucial for TWYNDOR users to positively identify\n"
          u"disk volumes by a unique name other than the drive letter\n(i.g., C:, D:, etc.) because there will be "
          u"occasions when\ndrive letters are assigned differently.\n\nIt is also true that the drive that you now "
          u"call Disk 1\n(check it in the Diskmgmt Tool) may become Disk 2 later.\n\nSo, the Volume Label is an "
          u"important way to distinguish\none volume from another.  We urge you to give a unique\nname to every "
          u"volume in your computer.\n\nIt's easy to name the volume.  Open the Properties sheet for\nLocal Disk " +
          letter + u": and fill in the empty box on the General tab.          \n\nDo you want to continue ?";
      if (core::AskYesNo(core::Process().mainWindow, text.c_str(), u"TWYNDOR:  Just An Advice ...",
                         os::MB_ICONINFORMATION | os::MB_DEFBUTTON2) != os::IDYES)
        return 1;
    }
  }
  return 0;
}

}  // namespace tw::volumes

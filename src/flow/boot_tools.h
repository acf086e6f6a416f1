// The two tools that change the boot menu of a system that exists already:
// the test entry that boots the target from the menu the computer uses now
// (the source's \Boot\BCD or BOOT.INI), and the boot-menu editor, a wizard
// that fills an edit box with menu lines (a standard menu of the Windows
// volumes found, or the menu read back from a volume's \Boot\BCD), lets the
// user change them and saves them as a new \Boot\BCD on that volume. The
// dialogs read their controls into these records and call in; nothing here
// takes a window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "boot/bcd_listing.h"
#include "boot/boot_sectors.h"

namespace tw::boot {

// ---- Add Test Boot. ----

inline constexpr size_t kTestMenuTextChars = 501;

// What the dialog shows: the file that gets the entry, the proposed menu
// text, and which of the two templates (BOOT.INI or \Boot\BCD form).
struct TestBootView {
  bool bcdForm = false;
  std::u16string file;   // "C:\\Boot\\BCD" or "C:\\BOOT.INI"
  std::string menuText;
};
// The job's chosen source and target (Sides()); 0 to open the dialog,
// non-zero after the error box or a No to the inactive-partition question.
int InitTestBootDialog(TestBootView& view);
// Start: the menu text the user left (at most 501 characters kept).
void StartTestBoot(const std::string& menuText);
// The worker branch; 0 when the entry was written.
int TestBootWorker();
// TestBootWorker on a guarded thread of its own, tool (the dialog's
// template) the running-tool marker; false when none was made.
bool StartTestBootThread(int tool);

// ---- The boot-menu editor. ----

inline constexpr char kEarlierWindowsText[] = "Windows XP      (or alike)";
inline constexpr char kNoBootVolumeLine[] = " There is no volume that can become the \"Boot Volume.\"";

enum class FillMethod { Standard, LoadStore, Keep };

struct MenuEditor {
  int page = 0;                    // 0 about, 1 volume and fill method, 2 edit box, 3 saving
  FillMethod method = FillMethod::Standard;
  std::u16string chosenLine;       // the line chosen in page 1's list
  char letter = 0;                 // of the chosen volume
  std::u16string root;             // "C:" or the volume GUID path
  std::string storePath;           // root + "\\Boot\\BCD"
  std::vector<std::string> lines;  // the edit box
  bool saveable = false;           // the box holds menu lines, not an explanation
  int selected = -1;
  bool changed = false;
  std::string timeoutText;
  int loadedTimeout = -1;
  BcdMenu menu;                    // the records of the last load
};
MenuEditor& Editor();
void ResetEditor();

// Page 1's list: every volume that may become the System Volume, or the
// one line saying there is none.
std::vector<std::u16string> WizardVolumeLines();
// +1 Next, -1 Back. Returns the page shown afterwards. From page 2 Next
// goes to page 3 and the dialog then starts SaveEditedMenu on the worker.
int WizardStep(int direction);
// Both fill the edit box; the number of menu lines (0: the explanation
// lines are shown instead and nothing can be saved).
int BuildStandardMenu();
int LoadBcdIntoEditBox();
// The edit operations on the selected line; each marks the box changed.
void RemoveMenuLine();
void SetDefaultMenuLine();
void MoveMenuLine(int direction);   // -1 up, +1 down
// The line's text as the small dialog returned it; false when the line
// cannot be edited (8 characters or fewer).
bool EditMenuLineText(const std::string& text);
// What the small dialog starts with: the selected line's description.
std::string SelectedLineDescription();
inline constexpr char kEditLineTips[] =
    "1.  The volume label is a good distinuishing item for a boot menu line.\n2.  A reference to the drive letter is "
    "discouraged since it may not stay the same.\n3.  The line should not be longer than 64 characters.";
// The worker branch of page 3; 0 when the new store was written.
int SaveEditedMenu();
bool StartSaveMenuThread(int tool);

// A line the save takes: longer than 8 characters, a drive letter or
// digit marker as its third character.
bool IsUsableMenuLine(const std::string& line);

}  // namespace tw::boot

// The current job as a command line again: the batch file of "Make Batch
// File" (with its desktop shortcut) and the texts of the scheduled-task
// dialog. The windows of both dialogs call in here with plain records.
#pragma once
#include <cstdint>
#include <string>

namespace tw::core {

inline constexpr char16_t kBatchHelpTopic[] = u"::/twynhh45.htm";
inline constexpr size_t kBatchPathChars = 260;

// The labels of the source and target rows selected now (empty: the row has
// none). They pin the script to the very volumes chosen.
struct SelectedLabels {
  std::u16string source;
  std::u16string target;
};

// The first label or folder path of the job that no command line can carry
// (a double quote would end its quoting early, a control character the
// line), or null when all can.
const std::u16string* PieceThatBreaksTheLine(const SelectedLabels& labels);

// mode 0: program path, two blanks, the switches, " /start" with startNow;
// mode 1: the same with " /start" always; mode 2: the switches and " /start".
std::string BuildCommandLine(int mode, const SelectedLabels& labels);

// What the batch dialog holds when "Save" is pressed.
struct BatchFileRequest {
  std::u16string path;        // control 2311, at most 260 characters
  bool addPause = false;      // 3303
  bool createShortcut = false;  // 3280
};

// The path box's first text: Run_Twyndor.BAT in the system folder.
std::u16string DefaultBatchPath();

// Writes the batch file, tells the user, and makes the desktop shortcut
// when asked. The options must already hold the dialog's controls. 0 when
// the file was written, 1 when not (the user was told why).
int CreateBatchFile(const BatchFileRequest& request, const SelectedLabels& labels);

// A shell link folder\name to target (the batch file) with the program's
// icon; the folder is made when missing. 0 on success.
int CreateShortcut(const std::u16string& folder, const std::u16string& name,
                   const std::u16string& target, const std::u16string& iconFile);

// The two read-only boxes of the scheduled-task dialog: the program file
// (6015) and the arguments (2312).
struct ScheduledTaskTexts {
  std::string programFile;
  std::string arguments;
};
ScheduledTaskTexts ScheduledTaskDialogTexts(const SelectedLabels& labels);

}  // namespace tw::core

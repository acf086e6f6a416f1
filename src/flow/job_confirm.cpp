// The questions before a job: nothing is written on the target until every
// one of them was answered the way that lets the job start.
#include <cstdio>

#include "clone/job_log.h"
#include "flow/job_flow.h"
#include "core/job_options.h"
#include "core/job_outputs_hook.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings_state.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace tw::core {

namespace {

constexpr int kGenerations[kWindowsProductCount] = {
    61, 0,  0,  0,  40, 50, 50, 51, 52, 52, 52, 52, 52, 60, 60, 60, 60, 60, 60, 61, 61,
    61, 61, 61, 61, 61, 61, 61, 61, 62, 62, 62, 62, 62, 62, 63, 63, 63, 63, 63, 100, 100};

constexpr const char16_t* kProgressTitles[6] = {
    u"Progress in copying files   ( System Registry Only --- /BACKUP0 )",
    u"Progress in copying files   ( Full Volume Backup --- /BACKUP1 )",
    u"Progress in copying files   ( Incremental Backup --- /BACKUP2 )",
    u"Progress in copying files   ( Win Essential Files --- /BACKUP3 )",
    u"Progress in copying files   ( Windows Dir Backup --- /BACKUP4 )",
    u"Progress in copying files   ( Repair without Cloning --- /REPAIR )",
};

constexpr char16_t kBewareText[] =
    u"Some people have lost their valuable data using TWYNDOR\n"
    u"because they misunderstood what TWYNDOR would do on\n"
    u"the Target Volume.  We are hoping you never make the\n"
    u"same mistake with a wrong idea.\n\n"
    u"Please take note that with a volume-cloning operation,\n"
    u"any file or folder in the target volume that is not part\n"
    u"of cloned volume will be DELETED without reliable means\n"
    u"of retrieval.\n\n"
    u"In short, your own data in the target volume that were\n"
    u"not saved by TWYNDOR will be PERMANENTLY WIPED OUT\n"
    u"by a clone operation.\n\n"
    u"Now, do you know that misplaced data on the target volume\n"
    u"will be deleted?\n\n"
    u"Click [ YES ] to eliminate this warning message in the future.\n"
    u"Click [ NO ]  to terminate this program immediately.\n"
    u"Click [ CANCEL ] to dismiss this warning which will appear again.        \n";

constexpr char16_t kMissingFolderFormat[] =
    u"The target folder you specified is not present.           \n"
    u"Do you wish to create the following folder?\n\n  %s\\\n\n";

constexpr char16_t kDynamicDiskText[] =
    u"The target volume you selected is in a Dynamic disk           \n"
    u"that cannot be made bootable.\n\n"
    u"The target volume will be useful as a backup copy\n"
    u"of the source except for its lack of bootability.\n\n"
    u"Do you still wish to carry out the clone operation\n"
    u"to the target volume in a Dynamic disk?\n";

constexpr char16_t kVersionFormat[] =
    u"The Windows version of the source volume does not\n"
    u"seem to match that of the target volume.\n\n"
    u"     Source:  %s\n"
    u"     Target:  %s\n\n"
    u"Are you sure that you want to start the volume clone        \n"
    u"operation as specified ?\n\n";

constexpr char16_t kLastChanceFormat[] =
    u"TWYNDOR is about to start the %s.      \n\n"
    u"Source volume =\n\n    %s       \n\n\n"
    u"Target  volume =\n\n    %s       \n\n\n"
    u"Please make sure that the proper target volume is selected.     \n\n"
    u"%sDo you want to continue ?";

std::u16string Wide(const char* text) {
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string ProductNameOf(int index) {
  return index > 0 && index < kWindowsProductCount ? Wide(kWindowsProducts[index].name)
                                                   : Wide("               ");
}

std::u16string Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = FormatWideText(4096, format, args);
  va_end(args);
  return text;
}

// The product indexes the validation copied from the chosen rows.
void NoteProducts() {
  JobFlowState& f = Flow();
  const volumes::JobSides& sides = volumes::Sides();
  f.sourceProduct = sides.source.windowsVersionCode;
  f.targetProduct = sides.target.windowsVersionCode;
  f.sourceGeneration = ProductGeneration(f.sourceProduct);
  f.targetGeneration = ProductGeneration(f.targetProduct);
}

// The folder path of a folder target without its closing backslash.
std::u16string TargetFolderPath() {
  std::u16string path = Selection().targetFolderPath;
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  return path;
}

bool TargetFolderMissing() {
  if (Selection().targetFolderKind == 0 || Selection().targetFolderPath.empty()) return false;
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(TargetFolderPath().c_str(), attributes) != os::ERROR_SUCCESS ||
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Undoes the depth increase on every way out.
struct DepthGuard {
  ~DepthGuard() { --Flow().confirmationDepth; }
};

}  // namespace

int ProductGeneration(int productIndex) {
  return productIndex >= 0 && productIndex < kWindowsProductCount ? kGenerations[productIndex] : 0;
}

const char16_t* ProgressTitle(int operationIndex) {
  return operationIndex >= 0 && operationIndex < 6 ? kProgressTitles[operationIndex]
                                                   : kProgressTitles[5];
}

std::u16string SideListText(int side) {
  const volumes::JobSides& sides = volumes::Sides();
  const volumes::VolumeEntry* row = side == 0 ? sides.sourceRow : sides.targetRow;
  return row != nullptr ? row->listLine : std::u16string();
}

bool SideIsFolder(int side) {
  const volumes::JobSides& sides = volumes::Sides();
  const volumes::VolumeEntry* row = side == 0 ? sides.sourceRow : sides.targetRow;
  return row != nullptr && (row->flags & volumes::kVolFolder) != 0;
}

std::u16string ModeNote() {
  switch (Options().operationMode) {
    case OperationMode::FullVolume:
      return u"\nAll existing data in the target will be deleted first.\n\n";
    case OperationMode::IncrementalVolume:
      return SideIsFolder(1)
                 ? u"\nAny file or folder in the target folder whose counterpart     \n"
                   u"does not exist in the source folder will be deleted.\n\n"
                 : u"\nAny file or folder in the target volume whose counterpart     \n"
                   u"does not exist in the source volume will be deleted.\n\n";
    case OperationMode::KeyFolders:
      return std::u16string(u"\nThis operation will updates the following\n"
                            u"two esssential folders:\n\n"
                            u"     the \"Windows\" system folder\n") +
             (ProductGeneration(Flow().sourceProduct) < 60
                  ? u"     the Documents and Settings folder\n\n"
                  : u"     the Users folder\n\n");
    case OperationMode::WindowsFolder:
      return u"\nThis operation will updates only\nthe \"Windows\" system folder\n\n";
    case OperationMode::RegistryOnly:
      return u"\nThe system registry files will be copied to the target.\n\n";
    default:
      return std::u16string();
  }
}

bool ConfirmJob() {
  TW_TRACE(214);
  JobFlowState& f = Flow();
  ProcessState& p = Process();
  JobOptions& o = Options();
  if (f.confirmationDepth++ >= 1) {
    --f.confirmationDepth;
    return false;
  }
  DepthGuard depth;

  if (!volumes::ValidateJob(1)) return false;
  NoteProducts();
  if (o.operationMode == OperationMode::RegistryOnly && FlowSeams().registryPreCheck != nullptr &&
      !FlowSeams().registryPreCheck()) {
    return false;
  }

  f.modeNote = ModeNote();
  const std::u16string sourceText = SideListText(0);
  const std::u16string targetText = SideListText(1);
  if (FlowSeams().showVolumeCaptions != nullptr) FlowSeams().showVolumeCaptions(sourceText, targetText);

  if (o.startNow == 0 && (Settings().status & kStatusBewareAccepted) == 0) {
    const int answer = os::ui().MessageBox(
        p.mainWindow, kBewareText, kBewareTitle,
        os::MB_YESNOCANCEL | os::MB_ICONINFORMATION | os::MB_DEFBUTTON2 | os::MB_SETFOREGROUND);
    if (answer == os::IDYES) {
      Settings().status |= kStatusBewareAccepted;
    } else if (answer != os::IDCANCEL) {
      // No (or a box that could not be shown) ends the program.
      PostCloseMainWindow();
      return false;
    }
  }

  // Unattended, nobody can answer: the folder named on the command line is
  // made and a dynamic target is taken, as a Yes would.
  f.createTargetFolder = 0;
  if (TargetFolderMissing()) {
    f.createTargetFolder = 1;
    const std::u16string text = Format(kMissingFolderFormat, TargetFolderPath().c_str());
    if (o.startNow == 0 &&
        AskYesNo(p.mainWindow, text.c_str(), kMissingFolderTitle, os::MB_ICONQUESTION) != os::IDYES) {
      f.createTargetFolder = 0;
      return false;
    }
  }

  const volumes::VolumeEntry* targetRow = volumes::Sides().targetRow;
  if (targetRow != nullptr && (targetRow->flags & volumes::kVolDynamic) != 0) {
    if (o.startNow == 0 &&
        AskYesNo(p.mainWindow, kDynamicDiskText, kDynamicDiskTitle, os::MB_ICONQUESTION) != os::IDYES) {
      return false;
    }
    f.jobFlags |= kJobFlagDynamicTarget;
  }
  if (o.nonSystemClone != 0) f.jobFlags |= kJobFlagNonSystemClone;

  if (o.startNow == 0 && o.operationMode != OperationMode::FullVolume && o.nonSystemClone == 0 &&
      f.targetProduct != 0 && f.sourceProduct != f.targetProduct) {
    const std::u16string text = Format(kVersionFormat, ProductNameOf(f.sourceProduct).c_str(),
                                       ProductNameOf(f.targetProduct).c_str());
    if (AskYesNo(p.mainWindow, text.c_str(), kVersionTitle, os::MB_ICONQUESTION) != os::IDYES) {
      return false;
    }
  }

  // From here a job that does not reach its completion counts as aborted.
  p.jobResult = kJobAborted;

  if (o.startNow == 0) {
    const std::u16string text =
        Format(kLastChanceFormat,
               o.operationMode == OperationMode::RegistryOnly ? u"registry transfer" : u"cloning operation",
               sourceText.c_str(), targetText.c_str(), f.modeNote.c_str());
    if (AskYesNo(p.mainWindow, text.c_str(), kLastChanceTitle, os::MB_ICONQUESTION) != os::IDYES) {
      return false;
    }
  }

  f.jobStart = LocalNow();
  clone::SetJobStartTime(f.jobStart);
  OpenJobOutputs();
  StoreFlag(p.jobRan, 1);
  return true;
}

}  // namespace tw::core

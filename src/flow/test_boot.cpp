// Add Test Boot: an entry for the target in the boot menu of the source,
// the menu the computer starts with now, so that the clone can be tried
// without changing which disk boots.
#include <cstdio>

#include "boot/bcd_store.h"
#include "boot/boot_files.h"
#include "boot/boot_ini.h"
#include "boot/boot_menu.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/tool_progress.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "flow/boot_tools.h"
#include "flow/job_flow.h"
#include "platform/platform.h"
#include "volumes/raw_access.h"
#include "volumes/volume_table.h"

namespace tw::boot {

namespace {

constexpr char kWarningTitle[] = "TWYNDOR:  Warning";
constexpr uint32_t kWaitSteps = 30000;
constexpr uint32_t kWaitStepMs = 10;

struct TestBootState {
  TestBootView view;
  std::string menuText;
};

TestBootState& State() {
  static TestBootState state;
  return state;
}

bool IsLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

// A scanned volume with a drive letter: a folder or a volume without a
// letter has no boot menu of its own and is booted by none.
bool IsBootableRow(const volumes::VolumeEntry* row) {
  return row != nullptr && (row->flags & volumes::kVolQueried) &&
         !(row->flags & (volumes::kVolFolder | volumes::kVolNetworkFolder)) && IsLetter(row->driveLetter);
}

std::u16string Root(char letter) {
  return std::u16string{static_cast<char16_t>(letter), u':'};
}

// The product of a volume: as the scan found it, else what its files say.
int ProductOf(const volumes::VolumeEntry& row) {
  if (row.windowsVersionCode != 0) return row.windowsVersionCode;
  return core::DetectWindowsOnVolume(Root(row.driveLetter));
}

// Generation of a volume's Windows; an unknown one counts as the newest.
int GenerationOf(const volumes::VolumeEntry& row) {
  const int generation = core::ProductGeneration(ProductOf(row));
  return generation == 0 ? 100 : generation;
}

std::string EditionOf(const volumes::VolumeEntry& row) {
  const int product = ProductOf(row);
  return core::kWindowsProducts[product > 0 && product < core::kWindowsProductCount ? product : 0].name;
}

os::FileTime LastWriteTime(const std::u16string& path) {
  os::FindData data;
  os::Handle find = os::INVALID_HANDLE_VALUE;
  if (os::files().FindFirstFile(path.c_str(), find, data) != os::ERROR_SUCCESS) return 0;
  os::files().FindClose(find);
  return data.ftLastWriteTime;
}

// The dialog's wait for the new entry: 5 seconds, then until the dialog's
// progress completes or the watched file has changed.
void WaitForWatchedFile(const std::u16string& path, os::FileTime before) {
  os::system().Sleep(5000);
  for (uint32_t i = 0; i < kWaitSteps && !core::Tool().completion && LastWriteTime(path) == before; ++i)
    os::system().Sleep(kWaitStepMs);
}

void Finish() {
  core::FinishToolRun();
}

int AddToBootIni(const volumes::VolumeEntry& source, const volumes::VolumeEntry& target) {
  BootIniInputs& ini = BootIniTargets();
  ini.sourceLetter = source.driveLetter;
  ini.sourceSignature = source.diskSignature;
  ini.sourceFirstSector = source.startingOffset / 512;
  ini.targetDisk = target.diskNumber;
  ini.targetPartition = target.partitionNumber;
  ini.menuText = State().menuText;
  // The file is written before the call returns: nothing to wait for.
  ini.completion = nullptr;
  return AddTestEntryToBootIni();
}

void SetBcdInputs(const volumes::VolumeEntry& source, const volumes::VolumeEntry& target) {
  BcdInputs& bcd = BcdTargets();
  bcd = BcdInputs{};
  bcd.bootManagerLetter = source.driveLetter;
  bcd.windowsLetter = target.driveLetter;
  // The entries of an earlier test of the same target are the stale ones.
  bcd.sourceLetter = target.driveLetter;
  bcd.storePathA = "\\\\?\\" + std::string(1, source.driveLetter) + ":\\Boot\\BCD";
  bcd.targetProduct = ProductOf(target);
  bcd.targetGeneration = core::ProductGeneration(bcd.targetProduct);
  bcd.description = State().menuText;
}

uint32_t TestBootThread(void*) {
  TestBootWorker();
  return 1;
}

bool BuildSourceStore() {
  return BuildNewBcdStore() == 0 && CheckScriptResult(kScriptEndWaitMs) == 0;
}

// An NT-loader source for a target of the boot manager generation: the
// boot manager files and a new store on the source, its loader the target.
int NewBootManagerStoreOnSource(const volumes::VolumeEntry& source, const volumes::VolumeEntry& target) {
  SetBcdInputs(source, target);
  ResetBootFiles();
  BootFilesState& files = BootFiles();
  files.targetRoot = Root(source.driveLetter);
  files.targetWindowsVersion = GenerationOf(target);
  files.loaderKind = kLoaderBoth;
  files.sourceSystem = true;
  files.sourceLetter = source.driveLetter;
  SetBcdStoreBuilder(BuildSourceStore);
  const int failures = PrepareBootManagerFiles();
  SetBcdStoreBuilder(nullptr);
  return (failures & kBcdNotBuilt) ? 1 : 0;
}

int AddToSourceStore(const volumes::VolumeEntry& source, const volumes::VolumeEntry& target) {
  SetBcdInputs(source, target);
  // A script that started but failed on a line has not added the entry.
  const int result = AddBcdBootEntry();
  return result != 0 ? result : CheckScriptResult(kScriptEndWaitMs);
}

}  // namespace

int InitTestBootDialog(TestBootView& view) {
  TW_TRACE(225);
  const volumes::JobSides& sides = volumes::Sides();
  const volumes::VolumeEntry* source = sides.sourceRow;
  const volumes::VolumeEntry* target = sides.targetRow;
  if (!IsBootableRow(target)) {
    core::ShowErrorText("Invalid target volume      ");
    return 1;
  }
  if (!IsBootableRow(source) || source == target) {
    core::ShowErrorText("Invalid source volume      ");
    return 1;
  }
  view = TestBootView{};
  view.bcdForm = GenerationOf(*source) >= 60;
  view.file = Root(source->driveLetter) + (view.bcdForm ? u"\\Boot\\BCD" : u"\\BOOT.INI");
  char text[512];
  std::snprintf(text, sizeof text, view.bcdForm ? "%s %-28s %s" : "%s %-25s %s", EditionOf(*target).c_str(),
                ("(" + os::AnsiText(target->label) + ")").c_str(), target->sizeText.c_str());
  view.menuText = text;

  const bool active = (source->flags & volumes::kVolActive) != 0;
  const bool partitionTable = !(source->flags & (volumes::kVolDynamic | volumes::kVolGpt));
  if (!active && partitionTable) {
    char question[640];
    std::snprintf(question, sizeof question,
                  "The disk partition of the source volume is not           \ncurrently active.\n\nUnder normal "
                  "circumstances, the %s file\nin the active partition will be used at a bootup.\nThe changes in the "
                  "%s file will become\neffective only after the partition for the source\nis made Active.\n\nAre "
                  "you sure you want to continue?\n",
                  view.bcdForm ? "\\Boot\\BCD" : "\\BOOT.INI", view.bcdForm ? "\\Boot\\BCD" : "\\BOOT.INI");
    if (core::AskYesNo(core::Process().mainWindow, question, kWarningTitle, os::MB_ICONWARNING) != os::IDYES)
      return 2;
  }
  State().view = view;
  return 0;
}

void StartTestBoot(const std::string& menuText) {
  TW_TRACE(226);
  State().menuText = menuText.substr(0, kTestMenuTextChars);
  core::ResetToolProgress();
}

int TestBootWorker() {
  TW_TRACE(227);
  const volumes::JobSides& sides = volumes::Sides();
  const volumes::VolumeEntry* source = sides.sourceRow;
  const volumes::VolumeEntry* target = sides.targetRow;
  if (!IsBootableRow(source) || !IsBootableRow(target)) {
    Finish();
    return 1;
  }
  std::u16string watched = State().view.file;
  os::FileTime before = LastWriteTime(watched);
  int loaderKind = volumes::ClassifyBootCode(source->bootSector.data());
  const int targetGeneration = GenerationOf(*target);

  if (loaderKind == kLoaderNt && targetGeneration < 60) {
    const int result = AddToBootIni(*source, *target);
    Finish();
    return result;
  }
  int result = 0;
  if (loaderKind == kLoaderNt) {
    loaderKind = kLoaderBoth;
    // The new store is what changes, not the BOOT.INI the dialog named.
    watched = Root(source->driveLetter) + u"\\Boot\\BCD";
    before = LastWriteTime(watched);
    result = NewBootManagerStoreOnSource(*source, *target);
  } else {
    if (targetGeneration < 60) loaderKind = kLoaderBoth;
    result = AddToSourceStore(*source, *target);
  }
  if (result != 0) {
    core::ShowErrorText("The operation to update the \\Boot\\BCD file failed.      \n");
  } else {
    WaitForWatchedFile(watched, before);
  }
  Finish();
  return result;
}

bool StartTestBootThread(int tool) {
  core::Tool().marker = tool;
  os::Handle thread = 0;
  if (os::system().CreateThread(core::GuardedThread<TestBootThread, core::TrapType::Tool>, nullptr, thread, nullptr) !=
      os::ERROR_SUCCESS) {
    core::Tool().marker = 0;
    return false;
  }
  os::system().CloseHandle(thread);
  return true;
}

}  // namespace tw::boot

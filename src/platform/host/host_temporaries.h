// The simulated machine's own temporaries: copies in progress that replace
// a target (".tw-copy-<pid>-<n>" beside it; a new file has no name until
// complete) and hive saves
// (".tw-save-<pid>-<n>" beside their hives). No listing shows them, so no
// program ever copies one. A process notes every folder it makes them in,
// in <machine>/.kernel/temporaries/<pid>, a file it keeps locked for as long
// as it runs: a note that nobody holds belongs to a process that died (a
// kill during a copy or a save), and its temporaries are removed when the
// machine is next used.
#pragma once
#include <filesystem>
#include <string_view>

namespace tw::os::host {

enum class TemporaryKind { Copy, HiveSave };

// True for a name of either form; ASCII case is ignored, as lookups ignore it.

bool IsTemporaryName(std::string_view name);
bool IsTemporaryName(std::u16string_view name);

// A fresh temporary's name in folder, the folder noted before the name is
// handed out. The owner creates the file and renames or removes it; while
// one is alive the process keeps its note at exit.
class TemporaryName {
 public:
  TemporaryName(const std::filesystem::path& machineDir, const std::filesystem::path& folder, TemporaryKind kind);
  ~TemporaryName();
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::filesystem::path path_;
};

// Removes the temporaries of the processes that no longer run, and their notes.
void RemoveDeadTemporaries(const std::filesystem::path& machineDir);

}  // namespace tw::os::host

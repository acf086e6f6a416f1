// Starts the host program as a process on a simulated machine: its boxes go
// to uiLog (TWYNDOR_UI_LOG), its standard error to errors, its answers come
// from answers (TWYNDOR_ANSWERS); other TWYNDOR_ variables of the test's own
// environment are left out so a developer's shell cannot change a run.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// The process id, or -1 when the program cannot be started.
inline pid_t SpawnHostProgram(const std::filesystem::path& machineDir,
                              const std::vector<std::string>& arguments,
                              const std::string& answers, const std::filesystem::path& uiLog,
                              const std::filesystem::path& errors) {
  std::vector<std::string> env = {"TWYNDOR_MACHINE=" + machineDir.string(),
                                  "TWYNDOR_UI_LOG=" + uiLog.string(),
                                  "TWYNDOR_ANSWERS=" + answers};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("TWYNDOR_")) env.push_back(entry);
  }
  std::vector<std::string> argv = {TW_HOST_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvp, envp;
  for (std::string& a : argv) argvp.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argvp.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, TW_HOST_PROGRAM, &actions, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace tw::test

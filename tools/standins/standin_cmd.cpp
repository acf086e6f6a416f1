// standin_cmd "<Windows command line>": the command interpreter of the
// simulated machine, as the host process runner starts it for cmd.exe. It
// works on the machine named by TWYNDOR_MACHINE, in the Windows folder named
// by TWYNDOR_CWD, and knows what the program's own scripts use:
//   /c COMMAND [> OUT]      with COMMAND one of
//   @echo off | echo TEXT | echo.   (@ in front of any command is allowed)
//   SCRIPT.bat              its lines, one after the other
//   choice.exe /n /t N /d y         waits N seconds of machine time
//   ping.exe -n N HOST              N echoes a second apart: waits N-1 seconds
//   (a program named by its path must exist on the machine, as for cmd.exe)
//   attrib [+r|-r|+h|-h|+s|-s|+a|-a]... PATH
//   copy /y FROM TO | del [/f] [/q] PATH...
//   start /b PROGRAM ARGS           runs on without being waited for
//   bcdedit.exe ARGS                the bcdedit stand-in beside this one
//   diskpart.exe /s SCRIPT          the diskpart stand-in beside this one
//   PATH\twyndor.exe ARGS           the host build of the program, when the
//                                   machine holds that file (a clone's first
//                                   boot runs it from RunOnce)
//   cmd.exe /c ... | exit
// Anything else writes a clear message to the output and ends with 1.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace {

using tw::os::Handle;

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

std::u16string Trim(const std::u16string& text) {
  const size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return {};
  const size_t last = text.find_last_not_of(u" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::u16string BaseName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Tokens split at blanks, tabs, ';' and ','; quotes group and go.
std::vector<std::u16string> Split(const std::u16string& text) {
  std::vector<std::u16string> tokens;
  std::u16string token;
  bool quoted = false, any = false;
  for (const char16_t c : text) {
    if (c == u'"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == u' ' || c == u'\t' || c == u';' || c == u',')) {
      if (any) tokens.push_back(token);
      token.clear();
      any = false;
    } else {
      token += c;
      any = true;
    }
  }
  if (any) tokens.push_back(token);
  return tokens;
}

// Where a command's output goes: a file of the machine, or nowhere.
struct Output {
  Handle file = 0;
  void Write(const std::string& text) const {
    if (file == 0) return;
    uint32_t written = 0;
    tw::os::files().WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), written);
  }
};

std::string Narrow(const std::u16string& text) {
  std::string out;
  tw::os::system().WideCharToMultiByte(tw::os::CP_ACP, text, out);
  return out;
}

class Interpreter {
 public:
  // Runs one command line; its exit code. exit ends the script.
  int Run(std::u16string line, const Output& outer) {
    // Unquoted redirections come off the line: "> OUT" or ">nul".
    std::u16string target;
    bool redirected = false;
    {
      std::u16string kept;
      bool quoted = false;
      for (size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        if (c == u'"') quoted = !quoted;
        if (c == u'>' && !quoted) {
          if (!kept.empty() && kept.back() == u'2') kept.pop_back();  // 2> goes too
          size_t j = line.find_first_not_of(u" \t", i + 1);
          if (j == std::u16string::npos) j = line.size();
          size_t end = j;
          if (end < line.size() && line[end] == u'"') {
            end = line.find(u'"', end + 1);
            end = end == std::u16string::npos ? line.size() : end + 1;
          } else {
            while (end < line.size() && line[end] != u' ' && line[end] != u'\t') ++end;
          }
          target = line.substr(j, end - j);
          std::erase(target, u'"');
          redirected = true;
          i = end - 1;
          continue;
        }
        kept += c;
      }
      line = Trim(kept);
    }
    Output output = outer;
    Handle opened = 0;
    if (redirected) {
      output.file = 0;
      if (Upper(target) != u"NUL") {
        if (tw::os::files().CreateFile(target.c_str(), tw::os::GENERIC_WRITE, tw::os::FILE_SHARE_READ,
                                       tw::os::CREATE_ALWAYS, tw::os::FILE_ATTRIBUTE_NORMAL,
                                       opened) != tw::os::ERROR_SUCCESS) {
          return 1;
        }
        output.file = opened;
      }
    }
    const int code = Command(line, output);
    if (opened != 0) tw::os::system().CloseHandle(opened);
    return code;
  }

  bool exited = false;

 private:
  int Command(std::u16string line, const Output& out) {
    while (!line.empty() && line[0] == u'@') line.erase(0, 1);
    line = Trim(line);
    if (line.empty()) return 0;
    const std::vector<std::u16string> words = Split(line);
    const std::u16string verb = Upper(BaseName(words[0]));

    if (verb == u"ECHO" || verb.starts_with(u"ECHO.")) {
      if (verb != u"ECHO") {
        out.Write(Narrow(line.substr(5)) + "\r\n");
        return 0;
      }
      const std::u16string rest = Trim(line.substr(4));
      if (Upper(rest) == u"OFF" || Upper(rest) == u"ON") return 0;
      out.Write(Narrow(rest) + "\r\n");
      return 0;
    }
    if (verb == u"EXIT") {
      exited = true;
      return 0;
    }
    if (words[0].find_first_of(u"\\/") != std::u16string::npos &&
        (verb == u"CHOICE.EXE" || verb == u"PING.EXE")) {
      uint32_t attributes = 0;
      if (tw::os::files().GetFileAttributes(words[0].c_str(), attributes) != tw::os::ERROR_SUCCESS) {
        out.Write("'" + Narrow(words[0]) +
                  "' is not recognized as an internal or external command,\r\n"
                  "operable program or batch file.\r\n");
        return 9009;
      }
    }
    if (verb == u"PING.EXE" || verb == u"PING") {
      uint32_t echoes = 4;
      for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (Upper(words[i]) == u"-N") {
          echoes = static_cast<uint32_t>(std::atoi(Narrow(words[i + 1]).c_str()));
        }
      }
      if (echoes > 1) tw::os::system().Sleep((echoes - 1) * 1000);
      return 0;
    }
    if (verb == u"CHOICE.EXE" || verb == u"CHOICE") {
      uint32_t seconds = 0;
      for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (Upper(words[i]) == u"/T") seconds = static_cast<uint32_t>(std::atoi(Narrow(words[i + 1]).c_str()));
      }
      tw::os::system().Sleep(seconds * 1000);
      return 1;  // the default choice, the first one
    }
    if (verb == u"DEL" || verb == u"ERASE") {
      int code = 0;
      const bool force = [&] {
        for (const auto& w : words) if (Upper(w) == u"/F") return true;
        return false;
      }();
      for (size_t i = 1; i < words.size(); ++i) {
        if (words[i].starts_with(u"/")) continue;
        uint32_t attributes = 0;
        if (tw::os::files().GetFileAttributes(words[i].c_str(), attributes) != tw::os::ERROR_SUCCESS) {
          out.Write("Could Not Find " + Narrow(words[i]) + "\r\n");
          continue;
        }
        if (force) tw::os::files().SetFileAttributes(words[i].c_str(), tw::os::FILE_ATTRIBUTE_NORMAL);
        if (tw::os::files().DeleteFile(words[i].c_str()) != tw::os::ERROR_SUCCESS) {
          out.Write("Access is denied.\r\n");
          code = 1;
        }
      }
      return code;
    }
    if (verb == u"COPY") {
      std::vector<std::u16string> names;
      for (size_t i = 1; i < words.size(); ++i) {
        if (!words[i].starts_with(u"/")) names.push_back(words[i]);
      }
      if (names.size() != 2) {
        out.Write("The syntax of the command is incorrect.\r\n");
        return 1;
      }
      if (tw::os::files().CopyFileEx(names[0].c_str(), names[1].c_str(), nullptr, nullptr, nullptr,
                                     0) != tw::os::ERROR_SUCCESS) {
        out.Write("The system cannot find the file specified.\r\n        0 file(s) copied.\r\n");
        return 1;
      }
      out.Write("        1 file(s) copied.\r\n");
      return 0;
    }
    if (verb == u"ATTRIB") {
      uint32_t set = 0, clear = 0;
      std::u16string path;
      for (size_t i = 1; i < words.size(); ++i) {
        const std::u16string w = Upper(words[i]);
        if ((w.size() == 2) && (w[0] == u'+' || w[0] == u'-')) {
          uint32_t bit = w[1] == u'R' ? 0x1 : w[1] == u'H' ? 0x2 : w[1] == u'S' ? 0x4 : w[1] == u'A' ? 0x20 : 0;
          (w[0] == u'+' ? set : clear) |= bit;
        } else {
          path = words[i];
        }
      }
      uint32_t attributes = 0;
      if (path.empty() ||
          tw::os::files().GetFileAttributes(path.c_str(), attributes) != tw::os::ERROR_SUCCESS) {
        out.Write("File not found - " + Narrow(path) + "\r\n");
        return 1;
      }
      attributes = (attributes | set) & ~clear & 0x27;
      tw::os::files().SetFileAttributes(path.c_str(),
                                        attributes == 0 ? tw::os::FILE_ATTRIBUTE_NORMAL : attributes);
      return 0;
    }
    if (verb == u"START") {
      // "start /b PROGRAM ARGS": the rest runs as a command of its own, not waited for.
      size_t at = line.find_first_of(u" \t");
      std::u16string rest = at == std::u16string::npos ? u"" : Trim(line.substr(at));
      while (rest.starts_with(u"/")) {
        at = rest.find_first_of(u" \t");
        rest = at == std::u16string::npos ? u"" : Trim(rest.substr(at));
      }
      return StartDetached(rest);
    }
    if (verb == u"CMD.EXE" || verb == u"CMD") {
      return RunSlashC(line);
    }
    if (verb == u"TWYNDOR.EXE") {
      uint32_t attributes = 0;
      if (tw::os::files().GetFileAttributes(words[0].c_str(), attributes) != tw::os::ERROR_SUCCESS) {
        out.Write("'" + Narrow(words[0]) +
                  "' is not recognized as an internal or external command,\r\n"
                  "operable program or batch file.\r\n");
        return 9009;
      }
      return RunProgram(words);
    }
    if (verb == u"BCDEDIT.EXE" || verb == u"BCDEDIT") {
      const size_t at = line.find_first_of(u" \t");
      return RunBcdedit(at == std::u16string::npos ? u"" : Trim(line.substr(at)), out);
    }
    if (verb == u"DISKPART.EXE" || verb == u"DISKPART") {
      const size_t at = line.find_first_of(u" \t");
      return RunDiskpart(at == std::u16string::npos ? u"" : Trim(line.substr(at)), out);
    }
    if (verb.ends_with(u".BAT") || verb.ends_with(u".CMD")) {
      return RunScript(words[0], out);
    }
    out.Write("'" + Narrow(words[0]) +
              "' is not a command this stand-in for cmd.exe knows.\r\n");
    return 1;
  }

 public:
  // "PROGRAM /c TEXT": TEXT with cmd's rule for a leading quote (the first
  // and the last quote go).
  int RunSlashC(const std::u16string& commandLine) {
    size_t at = 0;
    if (!commandLine.empty() && commandLine[0] == u'"') {
      at = commandLine.find(u'"', 1);
      at = at == std::u16string::npos ? commandLine.size() : at + 1;
    } else {
      at = commandLine.find_first_of(u" \t");
      if (at == std::u16string::npos) at = commandLine.size();
    }
    std::u16string rest = Trim(commandLine.substr(at));
    if (!Upper(rest).starts_with(u"/C") && !Upper(rest).starts_with(u"/K")) return 0;
    rest = Trim(rest.substr(2));
    if (!rest.empty() && rest[0] == u'"') {
      const size_t last = rest.find_last_of(u'"');
      if (last != 0) rest.erase(last, 1);
      rest.erase(0, 1);
    }
    return Run(rest, Output{});
  }

 private:
  int RunScript(const std::u16string& path, const Output& out) {
    Handle file = 0;
    if (tw::os::files().CreateFile(path.c_str(), tw::os::GENERIC_READ, tw::os::FILE_SHARE_READ | tw::os::FILE_SHARE_DELETE,
                                   tw::os::OPEN_EXISTING, 0, file) != tw::os::ERROR_SUCCESS) {
      out.Write("The system cannot find the path specified.\r\n");
      return 1;
    }
    std::string text;
    char buffer[4096];
    uint32_t read = 0;
    while (tw::os::files().ReadFile(file, buffer, sizeof buffer, read) == tw::os::ERROR_SUCCESS && read > 0) {
      text.append(buffer, read);
    }
    tw::os::system().CloseHandle(file);
    std::u16string wide;
    tw::os::system().MultiByteToWideChar(tw::os::CP_ACP, text, wide);
    int code = 0;
    size_t start = 0;
    while (start < wide.size() && !exited) {
      size_t end = wide.find(u'\n', start);
      if (end == std::u16string::npos) end = wide.size();
      code = Run(wide.substr(start, end - start), out);
      start = end + 1;
    }
    return code;
  }

  // The bcdedit stand-in with the rest of the line as its command line; its
  // output goes where this command's goes.
  int RunBcdedit(const std::u16string& arguments, const Output& out) {
    return RunStandin("bcdedit", {tw::os::Utf16ToUtf8(arguments)}, out);
  }

  // The diskpart stand-in with the words of the rest of the line as its
  // arguments.
  int RunDiskpart(const std::u16string& arguments, const Output& out) {
    std::vector<std::string> words;
    for (const std::u16string& word : Split(arguments)) words.push_back(tw::os::Utf16ToUtf8(word));
    return RunStandin("diskpart", words, out);
  }

  // standin_<name> beside this program, its output captured for out.
  int RunStandin(const std::string& name, std::vector<std::string> arguments, const Output& out) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    std::string program(self);
    program = program.substr(0, program.find_last_of('/') + 1) + "standin_" + name;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
      close(pipeFds[0]);
      out.Write("'" + name + ".exe' could not be started.\r\n");
      return 9009;
    }
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.Write(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }

  // The host build of the program in place of the machine's twyndor.exe,
  // on the same machine, waited for; TWYNDOR_HOST_PROGRAM names another build.
  int RunProgram(const std::vector<std::u16string>& words) {
    const char* named = std::getenv("TWYNDOR_HOST_PROGRAM");
    std::string program = named != nullptr && *named != 0 ? named : TW_HOST_PROGRAM;
    std::vector<std::string> arguments{program};
    for (size_t i = 1; i < words.size(); ++i) arguments.push_back(tw::os::Utf16ToUtf8(words[i]));
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 9009;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }

  int StartDetached(const std::u16string& commandLine) {
    const std::string self = "/proc/self/exe";
    char path[4096];
    const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    if (n <= 0) return 1;
    path[n] = 0;
    std::string argument = tw::os::Utf16ToUtf8(commandLine);
    char* argv[] = {path, argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return 1;
    return 0;  // the child is the machine's to reap (init), as a detached process
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: standin_cmd \"<Windows command line>\"\n");
    return 2;
  }
  if (tw::os::InstallDefault() != tw::os::ERROR_SUCCESS) return 1;
  if (const char* folder = std::getenv("TWYNDOR_CWD"); folder != nullptr && *folder != 0) {
    tw::os::files().SetCurrentDirectory(tw::os::Utf8ToUtf16(folder).c_str());
  }
  Interpreter interpreter;
  const std::u16string line = tw::os::Utf8ToUtf16(argv[1]);
  // A line from "start /b" is a command line of its own: cmd.exe /c ... or a program.
  const std::u16string verb = Upper(BaseName(Split(line).empty() ? u"" : Split(line)[0]));
  if (verb == u"CMD.EXE" || verb == u"CMD") return interpreter.RunSlashC(line);
  return interpreter.Run(line, Output{});
}

#include "tests/tools/ToolRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/Unprivileged.h"

extern char** environ;

namespace tarnwick::test {

const char* TarnwickPath() {
  return TARNWICK_TOOL_PATH;
}
const char* RegisterToolPath() {
  return TARNWICK_REGISTER_TOOL_PATH;
}
const char* ComponentPath() {
  return TARNWICK_HTTP_LIBRARY_PATH;
}
const char* RuntimePath() {
  return TARNWICK_RUNTIME_PATH;
}

namespace {

// The child's environment: the parent's, without TARNWICK_REGISTRY and the names that settings
// sets, then those.
std::vector<std::string> ChildEnvironment(const std::string& registry,
                                          const std::vector<std::string>& settings) {
  std::vector<std::string> names{"TARNWICK_REGISTRY="};
  for (const std::string& setting : settings) names.push_back(setting.substr(0, setting.find('=') + 1));
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& name : names) replaced |= text.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(text);
  }
  if (!registry.empty()) environment.push_back("TARNWICK_REGISTRY=" + registry);
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// Forks, becomes nobody and runs program with its output into the two files; the child's pid, or
// -1.
pid_t SpawnUnprivileged(const std::string& program, char* const* argv, char* const* envp,
                        const std::string& outFile, const std::string& errFile) {
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = out >= 0 && err >= 0 ? ::fork() : -1;
  if (pid == 0) {
    if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || !BecomeUnprivileged()) ::_exit(126);
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  return pid;
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& registry, const std::vector<std::string>& settings,
                bool unprivileged) {
  TempDir capture;
  const std::string outFile = capture.File("stdout"), errFile = capture.File("stderr");
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment = ChildEnvironment(registry, settings);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ToolRun run;
  pid_t pid = -1;
  if (unprivileged && RunningAsRoot()) {
    pid = SpawnUnprivileged(program, argv.data(), envp.data(), outFile, errFile);
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  if (pid < 0) {
    run.Err = "cannot start " + program;
    return run;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  run.Out = ReadFile(outFile);
  run.Err = ReadFile(errFile);
  return run;
}

}  // namespace tarnwick::test

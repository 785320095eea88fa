#include "tests/tools/ToolRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/fixtures/TempDir.h"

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

ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& registry) {
  TempDir capture;
  const std::string outFile = capture.File("stdout"), errFile = capture.File("stderr");
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment{"TARNWICK_REGISTRY=" + registry};
  for (char** entry = environ; *entry; ++entry) {
    if (std::string(*entry).rfind("TARNWICK_REGISTRY=", 0) != 0) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  ToolRun run;
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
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

// Runs the built tools as child processes with a registry of their own, capturing what they
// print.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::test {

struct ToolRun {
  int Status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string Out;
  std::string Err;
};

// Runs program with arguments; TARNWICK_REGISTRY is registry for the child, or unset when
// registry is empty; each "NAME=value" of environment is set too (the parent's environment is
// otherwise inherited). unprivileged: where the tests run as root, the child runs as nobody, so
// that permission bits hold for it. Waits for it to end.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& registry, const std::vector<std::string>& environment = {},
                bool unprivileged = false);

const char* TarnwickPath();
const char* RegisterToolPath();
const char* ComponentPath();
const char* RuntimePath();

}  // namespace tarnwick::test

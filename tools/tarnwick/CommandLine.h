// The command line of tarnwick:
//   tarnwick [--progid ID] [--set PROPERTY=VALUE]... [--out FILE] [--] MEMBER [ARGUMENT]...
//            [--get PROPERTY]...
// Options come before MEMBER; "--" ends them, so that a MEMBER may begin with "-". After MEMBER
// every word is an argument, taken literally, except the "--get PROPERTY" pairs that end the
// line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::tools {

struct HostCommand {
  std::string ProgId = "Tarnwick.HTTP.1";
  std::vector<std::pair<std::string, std::string>> Sets;  // in order, split at the first "="
  std::optional<std::string> OutFile;
  std::string Member;
  std::vector<std::string> Arguments;
  std::vector<std::string> Gets;
  bool Help = false;  // -h or --help: print the usage and do nothing else
};

// The usage text, ending in a newline.
const char* HostUsage();

// Parses the words after the program name into *command. Returns the empty string on success,
// otherwise what is wrong (a usage error). Throws std::bad_alloc only.
std::string ParseHostCommand(const std::vector<std::string>& words, HostCommand* command);

}  // namespace tarnwick::tools

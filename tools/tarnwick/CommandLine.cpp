#include "tools/tarnwick/CommandLine.h"

namespace tarnwick::tools {

const char* HostUsage() {
  return "usage: tarnwick [--progid ID] [--set PROPERTY=VALUE]... [--out FILE] [--] MEMBER "
         "[ARGUMENT]... [--get PROPERTY]...\n";
}

std::string ParseHostCommand(const std::vector<std::string>& words, HostCommand* command) {
  *command = HostCommand{};
  std::size_t at = 0;
  // Options, up to MEMBER or "--".
  for (; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "--") {
      ++at;
      break;
    }
    if (word.empty() || word[0] != '-') break;
    if (word == "-h" || word == "--help") {
      command->Help = true;
      return {};
    }
    const bool takesValue = word == "--progid" || word == "--set" || word == "--out";
    if (!takesValue) return "unknown option '" + word + "'";
    if (at + 1 >= words.size()) return "option " + word + " needs a value";
    const std::string& value = words[++at];
    if (word == "--progid") {
      if (value.empty()) return "--progid needs a ProgID";
      command->ProgId = value;
    } else if (word == "--out") {
      if (value.empty()) return "--out needs a file name";
      command->OutFile = value;
    } else {
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        return "--set needs PROPERTY=VALUE, not '" + value + "'";
      }
      command->Sets.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    }
  }
  if (at >= words.size() || words[at].empty()) return "no member given";
  command->Member = words[at++];

  // The trailing "--get PROPERTY" pairs, peeled from the end so that arguments stay literal.
  std::size_t end = words.size();
  while (end >= at + 2 && words[end - 2] == "--get") end -= 2;
  if (end > at && words[end - 1] == "--get") return "--get needs a property name";
  for (std::size_t n = end; n < words.size(); n += 2) {
    if (words[n + 1].empty()) return "--get needs a property name";
    command->Gets.push_back(words[n + 1]);
  }
  command->Arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(at),
                            words.begin() + static_cast<std::ptrdiff_t>(end));
  return {};
}

}  // namespace tarnwick::tools

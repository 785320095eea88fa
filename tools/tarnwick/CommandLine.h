// The command line of tarnwick:
//   tarnwick [OPTION]... [--] MEMBER [ARGUMENT]... [--get PROPERTY]...
//   tarnwick [--progid ID] --help
//   tarnwick --version
// Options come before MEMBER; "--" ends them, so that a MEMBER may begin with "-". After MEMBER
// every word is an argument, taken literally, except the "--get PROPERTY" pairs that end the
// line. The options are the rows of one table (CommandLine.cpp): a new option is one row there,
// a field here and its use in main.cpp; the usage text is written from the same rows.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::tools {

// tarnwick's exit statuses.
enum HostExit : int {
  kExitCalled = 0,      // the call was made (whatever its result code, unless --fail)
  kExitUsage = 2,       // the command line is wrong
  kExitBinding = 3,     // the object cannot be created
  kExitAutomation = 4,  // a member cannot be found, called, written or read
  kExitOutFile = 5,     // --out FILE cannot be written
  kExitResultCode = 6,  // --fail: the call was made and its result code is not 0, or its
                        // HttpStatus is 400 or more
  // A signal during the call (SIGINT, SIGTERM, SIGHUP) ends tarnwick by that signal once the
  // lines are printed: the shell sees 128 + the signal (130, 143, 129).
};

// What --out names for stdout: the raw result goes there and the lines to stderr.
inline constexpr const char* kOutToStdout = "-";

struct HostCommand {
  std::string ProgId = "Tarnwick.HTTP.1";
  std::vector<std::pair<std::string, std::string>> Sets;  // in order, split at the first "="
  std::optional<std::string> OutFile;
  bool Fail = false;   // --fail: a result code other than 0 exits kExitResultCode
  bool Help = false;   // -h or --help: the usage and the object's members; nothing is called
  bool Version = false;  // --version: the program's name and version; nothing is created
  // The progress meter on stderr during the call: --progress asks for it (it is the default
  // when stderr is a terminal), --quiet turns it off and wins.
  bool Progress = false;
  bool Quiet = false;
  std::string Member;  // empty with Help
  std::vector<std::string> Arguments;
  std::vector<std::string> Gets;
};

// Whether the call shows the progress meter: not with --quiet, otherwise with --progress or when
// stderrIsTerminal.
bool ShowsProgress(const HostCommand& command, bool stderrIsTerminal);

// The one-line usage (for usage errors), ending in a newline.
const char* HostUsage();

// The usage, every option, what --fail counts as a failure and the exit statuses, ending in a
// newline; --help prints it before the object's members. Throws std::bad_alloc only.
std::string HostHelp();

// "tarnwick (TarnwickHTTP) VERSION", ending in a newline.
std::string HostVersion();

// Parses the words after the program name into *command. Returns the empty string on success,
// otherwise what is wrong (a usage error). With -h or --help the options are still read (so that
// --progid counts wherever it stands) but no MEMBER may follow; so with --version. Throws std::bad_alloc only.
std::string ParseHostCommand(const std::vector<std::string>& words, HostCommand* command);

}  // namespace tarnwick::tools

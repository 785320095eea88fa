/*
 * Turns the words of the command line into a HostCommand and writes the usage, help and version
 * texts. The options are rows of kOptions: ParseHostCommand looks a leading word up there and lets
 * the row's Apply store the value or return a complaint, and HostHelp prints the same rows.
 * Parsing runs in two directions, options from the front up to MEMBER, then --get pairs from the
 * back, and what lies between becomes the arguments. Errors travel as returned strings, where
 * empty means success.
 */
#include "tools/tarnwick/CommandLine.h"

#include <cstddef>

namespace tarnwick::tools {
namespace {

// One option before MEMBER. Apply records it (value is empty for an option without one) and
// returns the empty string or what is wrong.
struct HostOption {
  const char* Name;       // "--progid"
  const char* Alias;      // "-h", or null
  // Also steers the parsing: when it is set, ParseHostCommand takes the next word as the value,
  // whatever that word looks like.
  const char* ValueName;  // "ID", or null for an option without a value
  // A text that runs over one line carries its own newline and the 24 spaces that line it up with
  // the column HostHelp pads to.
  const char* Help;       // its line in HostHelp, after the name
  std::string (*Apply)(const std::string& value, HostCommand* command);
};

// Row order is the order in the help text. The lambdas capture nothing, so that they convert to
// the plain function pointer Apply.
const HostOption kOptions[] = {
    {"--progid", nullptr, "ID", "the class to create (default Tarnwick.HTTP.1)",
     [](const std::string& value, HostCommand* command) -> std::string {
       // Catches a word that is there but empty; a missing word is refused earlier, by
       // ParseHostCommand.
       if (value.empty()) return "--progid needs a ProgID";
       command->ProgId = value;
       return {};
     }},
    {"--set", nullptr, "PROPERTY=VALUE",
     "write PROPERTY before the call, in order (split at the first \"=\")",
     [](const std::string& value, HostCommand* command) -> std::string {
       // Only the first "=" splits, so a value may hold more of them: A=b=c gives A and b=c.
       // "Port=" is accepted with an empty value, while "=x" is refused because the name would be
       // empty.
       const std::size_t equals = value.find('=');
       if (equals == std::string::npos || equals == 0) {
         return "--set needs PROPERTY=VALUE, not '" + value + "'";
       }
       // Appended, while a repeated --progid or --out replaces the earlier value: duplicates of a
       // property are kept too.
       command->Sets.emplace_back(value.substr(0, equals), value.substr(equals + 1));
       return {};
     }},
    {"--out", nullptr, "FILE",
     "write the raw result to FILE (an array's bytes, a text as UTF-8); with\n"
     "                        --out - the raw result alone goes to stdout, the lines to stderr",
     [](const std::string& value, HostCommand* command) -> std::string {
       if (value.empty()) return "--out needs a file name";
       command->OutFile = value;
       return {};
     }},
    {"--fail", nullptr, nullptr,
     "exit 6 when the call's result code is not 0 or its HttpStatus is 400 or\n"
     "                        more (see below); stderr then says why, and the object's\n"
     "                        ErrorDetail when it has one",
     [](const std::string&, HostCommand* command) -> std::string {
       command->Fail = true;
       return {};
     }},
    {"--progress", nullptr, nullptr,
     "draw the progress meter on stderr (the default when stderr is a terminal)",
     [](const std::string&, HostCommand* command) -> std::string {
       command->Progress = true;
       return {};
     }},
    {"--quiet", nullptr, nullptr, "no progress meter (wins over --progress)",
     [](const std::string&, HostCommand* command) -> std::string {
       // Progress is left as it is; ShowsProgress settles which of the two wins, so their order on
       // the line does not matter.
       command->Quiet = true;
       return {};
     }},
    {"--help", "-h", nullptr, "print this text and the object's members (nothing is set or called)",
     [](const std::string&, HostCommand* command) -> std::string {
       command->Help = true;
       return {};
     }},
    {"--version", nullptr, nullptr, "print tarnwick's version (nothing is created)",
     [](const std::string&, HostCommand* command) -> std::string {
       command->Version = true;
       return {};
     }},
};

const HostOption* FindOption(const std::string& word) {
  for (const HostOption& option : kOptions) {
    // The whole word must match, so a value is given as a separate word: --out=FILE is not found
    // here. Alias is tested first because comparing a std::string with a null pointer is
    // undefined.
    if (word == option.Name || (option.Alias && word == option.Alias)) return &option;
  }
  return nullptr;
}

}  // namespace

bool ShowsProgress(const HostCommand& command, bool stderrIsTerminal) {
  return !command.Quiet && (command.Progress || stderrIsTerminal);
}

const char* HostUsage() {
  // Fixed text, not built from kOptions: a new row shows up in the option list of HostHelp by
  // itself, but here only when it is written in.
  return "usage: tarnwick [--progid ID] [--set PROPERTY=VALUE]... [--out FILE] [--fail]\n"
         "                [--progress] [--quiet] [--] MEMBER [ARGUMENT]... [--get PROPERTY]...\n"
         "       tarnwick [--progid ID] --help\n"
         "       tarnwick --version\n";
}

std::string HostVersion() {
  return std::string("tarnwick (TarnwickHTTP) ") + TARNWICK_VERSION + "\n";
}

std::string HostHelp() {
  std::string text = HostUsage();
  text +=
      "\n"
      "Creates one object by ProgID, writes each --set property, calls MEMBER by name (a method\n"
      "with the ARGUMENTs as strings, in the order of its parameters, the result left out; a\n"
      "property named alone is read), then reads each --get property. Prints one Name=value line\n"
      "each: ResultType (the result's type), Result (the number, the text, or an array's byte\n"
      "count), ShowErrorMessage, then the --get properties; backslash and control bytes are\n"
      "escaped (\\\\ \\r \\n \\t \\xHH). --help lists the members of the object that --progid "
      "names.\n"
      "Every name on the line (MEMBER, each --set and --get PROPERTY) is looked up before\n"
      "anything is set or called: an unknown one is a usage error, with the nearest name the\n"
      "object's type library knows (\"did you mean ...?\").\n"
      "\n"
      "With --progress, or when stderr is a terminal, a meter on stderr shows during the call\n"
      "the bytes received, the total (\"?\" when not known), the percent and the rate, for an\n"
      "object whose events report Progress(Received, Total); stdout is the same with or without\n"
      "it; after the rate it shows the time since the call began and, for a known total, an\n"
      "estimate of the time left. Ctrl-C (SIGINT), SIGTERM or SIGHUP during the call calls the\n"
      "object's Abort method (for the component: result 48, \"The operation was cancelled.\",\n"
      "and no partial file); the lines are printed as usual when the call returns, --out is\n"
      "not written, and tarnwick ends by that signal (exit status 130, 143, 129), so that a\n"
      "shell loop stops. The same signal again ends tarnwick at once, and so does the first\n"
      "for an object without Abort.\n"
      "\n"
      "Options:\n";
  for (const HostOption& option : kOptions) {
    std::string names = "  ";
    if (option.Alias) names += std::string(option.Alias) + ", ";
    names += option.Name;
    if (option.ValueName) names += std::string(" ") + option.ValueName;
    // Pads to 24 characters, or adds one space when the name is that long already. "  --set
    // PROPERTY=VALUE" has 22 characters and gets 2 spaces; a name of 24 would grow to 25, so that
    // the help never touches it.
    names.resize(names.size() < 24 ? 24 : names.size() + 1, ' ');
    text += names + option.Help + "\n";
  }
  // --get and "--" are not rows of kOptions, since ParseHostCommand handles them itself, so their
  // lines keep the 24-character column by hand.
  text +=
      "  --get PROPERTY        (after MEMBER and its arguments) read PROPERTY after the call\n"
      "  --                    end the options: MEMBER may begin with \"-\"\n"
      "\n"
      "The result code that --fail tests, by what the type library says MEMBER returns:\n"
      "  a number (I4, INT, UI1)   that number\n"
      "  a string (BSTR)           0 when a string came back (an empty one too); not 0 for none\n"
      "                            (ResultType NULL or EMPTY)\n"
      "  a VARIANT                 0 when it holds data (an array, a string, an object); not 0\n"
      "                            for EMPTY, NULL, ERROR or a bare number (GetHttpFileIntoVar\n"
      "                            gives UI1 0 when it fails)\n"
      "  nothing; or a property    0 (reading a property has no result code)\n"      "And after a method, an HttpStatus property of 400 or more (as curl --fail).\n"
      "Without type information the result alone decides: a number is the result code; EMPTY,\n"
      "NULL, ERROR and a null string are not 0.\n"
      "\n"
      "Exit status:\n";
  // Takes the printed number from HostExit, so the help follows a change of value there.
  struct ExitRow {
    HostExit Status;
    const char* Meaning;
  };
  const ExitRow exits[] = {
      {kExitCalled, "the call was made, whatever its result code (without --fail)"},
      {kExitUsage, "usage error"},
      {kExitBinding, "the object cannot be created (not registered?)"},
      {kExitAutomation,
       "automation error: unknown member, wrong arguments, a property that cannot be\n"
       "     read or written, type library not registered"},
      {kExitOutFile, "--out FILE cannot be written (the lines are printed all the same)"},
      {kExitResultCode,
       "with --fail: the call was made and its result code is not 0, or HttpStatus is\n"
       "     400 or more (the lines are printed all the same; 5 wins when --out fails too)"},
  };
  for (const ExitRow& row : exits) {
    text += "  " + std::to_string(static_cast<int>(row.Status)) + "  " + row.Meaning + "\n";
  }
  text +=
      "  130, 143, 129  ended by SIGINT, SIGTERM or SIGHUP after the call was cancelled\n"
      "On 3 and 4 nothing goes to stdout and stderr says: tarnwick: WHAT: 0xXXXXXXXX DESCRIPTION\n";
  return text;
}

// On an error the fields read so far stay filled, so the returned string must be checked before
// *command is used.
std::string ParseHostCommand(const std::vector<std::string>& words, HostCommand* command) {
  *command = HostCommand{};
  std::size_t at = 0;
  // Options, up to MEMBER or "--".
  for (; at < words.size(); ++at) {
    const std::string& word = words[at];
    // Tested before the lookup, because "--" begins with "-" too and would be refused as an
    // unknown option.
    if (word == "--") {
      ++at;
      break;
    }
    // An empty word also ends the options and is then refused below. A lone "-" goes on to the
    // lookup and is an unknown option.
    if (word.empty() || word[0] != '-') break;
    const HostOption* option = FindOption(word);
    if (!option) return "unknown option '" + word + "'";
    std::string value;
    if (option->ValueName) {
      if (at + 1 >= words.size()) return "option " + word + " needs a value";
      // Moves at onto the value; the loop's own step then passes it. The value is not looked up as
      // an option: --progid --help sets ProgId to "--help".
      value = words[++at];
    }
    std::string problem = option->Apply(value, command);
    if (!problem.empty()) return problem;
  }
  // Checked after the loop, so that options behind --help are still read. Help comes before
  // Version: with both given, Version stays set but the rules of --help apply.
  if (command->Help) {
    if (at < words.size()) return "--help lists every member; it takes no MEMBER";
    return {};
  }
  if (command->Version) {
    if (at < words.size()) return "--version takes no MEMBER";
    return {};
  }
  if (at >= words.size() || words[at].empty()) return "no member given";
  // From here at is the first word after MEMBER, the lower bound that the peeling below must not
  // cross.
  command->Member = words[at++];

  // The trailing "--get PROPERTY" pairs, peeled from the end so that arguments stay literal.
  std::size_t end = words.size();
  while (end >= at + 2 && words[end - 2] == "--get") end -= 2;
  // A --get left just before end has no name: "M --get" is refused, and so is "M --get --get X"
  // once its last pair is peeled. "M --get X y" passes, with all three words as arguments, because
  // the pair does not end the line.
  if (end > at && words[end - 1] == "--get") return "--get needs a property name";
  // Goes forward from end, so Gets keeps the order of the line although the pairs were found from
  // the back. In "M a --get X --get Y" end went 6, 4, 2, and this collects X, then Y.
  for (std::size_t n = end; n < words.size(); n += 2) {
    if (words[n + 1].empty()) return "--get needs a property name";
    command->Gets.push_back(words[n + 1]);
  }
  command->Arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(at),
                            words.begin() + static_cast<std::ptrdiff_t>(end));
  return {};
}

}  // namespace tarnwick::tools

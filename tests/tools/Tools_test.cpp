// tarnwick-register and tarnwick as a user runs them: registration and its failures, the host's
// command line, its output lines and escaping, --out, and its exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/tools/ToolRunner.h"
#include "tools/tarnwick/CommandLine.h"
#include "tools/tarnwick/OutputText.h"

namespace {

using namespace tarnwick::test;
using tarnwick::tools::EscapeValue;
using tarnwick::tools::HostCommand;
using tarnwick::tools::ParseHostCommand;

class ToolTest : public ::testing::Test {
 protected:
  std::string Registry() const { return temp_.File("registry.reg"); }
  ToolRun Register(const std::vector<std::string>& arguments) {
    return RunTool(RegisterToolPath(), arguments, Registry());
  }
  ToolRun Host(const std::vector<std::string>& arguments) {
    return RunTool(TarnwickPath(), arguments, Registry());
  }
  void RegisterComponent() {
    ToolRun run = Register({ComponentPath()});
    ASSERT_EQ(run.Status, 0) << run.Err;
  }
  TempDir temp_;
};

TEST_F(ToolTest, RegisterWritesTheRegistryAndMinusUUndoesIt) {
  ToolRun run = Register({ComponentPath()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, std::string("Registered ") + ComponentPath() +
                         " (DllRegisterServer succeeded) in " + Registry() + "\n");
  const std::string text = ReadFile(Registry());
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\Tarnwick.HTTP\\CurVer]"), std::string::npos);
  EXPECT_NE(text.find(std::string("@=\"") + ComponentPath() + "\""), std::string::npos);

  run = Register({"-u", ComponentPath()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.rfind("Unregistered ", 0), 0u) << run.Out;
  const std::string after = ReadFile(Registry());
  EXPECT_EQ(after.find("Tarnwick.HTTP"), std::string::npos) << after;
  EXPECT_EQ(after.find("[HKEY_CLASSES_ROOT\\Interface]"), std::string::npos)
      << "no empty Interface key is left: " << after;
  EXPECT_EQ(after.find("[HKEY_CLASSES_ROOT\\TypeLib]"), std::string::npos)
      << "no empty TypeLib key is left: " << after;
}

TEST_F(ToolTest, MinusUFailsWhenTheClassIsStillRegistered) {
  RegisterComponent();
  const std::string registered = ReadFile(Registry());
  // A folder where the lock file belongs: every change of the registry fails, reading still
  // works, and the server's DllUnregisterServer reports success all the same.
  ASSERT_EQ(std::remove(temp_.File("registry.reg.lock").c_str()), 0);
  ASSERT_EQ(::mkdir(temp_.File("registry.reg.lock").c_str(), 0755), 0);
  ToolRun run = Register({"-u", ComponentPath()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "") << "no success is claimed";
  EXPECT_NE(run.Err.find("reported success, but CLSID\\{"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("is still registered in " + Registry()), std::string::npos) << run.Err;
  EXPECT_EQ(ReadFile(Registry()), registered);
}

TEST_F(ToolTest, MinusUFailsWhenTheRegistryCannotBeRead) {
  RegisterComponent();
  WriteFile(Registry(), "not a registry file\n");
  ToolRun run = Register({"-u", ComponentPath()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find("cannot be read to check it"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("0x800703F7"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadFile(Registry()), "not a registry file\n");
}

TEST_F(ToolTest, RegisterFailuresExitOneWithTheHresult) {
  struct Row {
    const char* What;
    std::vector<std::string> Arguments;
    int Status;
    const char* Says;
  };
  WriteFile(temp_.File("damaged.reg"), "not a registry file\n");
  const Row rows[] = {
      {"a missing library", {temp_.File("missing.so")}, 1, "cannot load"},
      {"a library without the entry point",
       {RuntimePath()},
       1,
       "has no entry point DllRegisterServer"},
      {"no library", {}, 2, "no library given"},
      {"an unknown option", {"-x", ComponentPath()}, 2, "unexpected argument"},
  };
  for (const Row& row : rows) {
    ToolRun run = Register(row.Arguments);
    EXPECT_EQ(run.Status, row.Status) << row.What;
    EXPECT_NE(run.Err.find(row.Says), std::string::npos) << row.What << ": " << run.Err;
    EXPECT_EQ(run.Out, "") << row.What;
  }
  ToolRun damaged = RunTool(RegisterToolPath(), {ComponentPath()}, temp_.File("damaged.reg"));
  EXPECT_EQ(damaged.Status, 1);
  EXPECT_NE(damaged.Err.find("DllRegisterServer of"), std::string::npos) << damaged.Err;
  EXPECT_NE(damaged.Err.find("0x800703F7"), std::string::npos) << damaged.Err;
  EXPECT_EQ(ReadFile(temp_.File("damaged.reg")), "not a registry file\n");
}

TEST_F(ToolTest, HostPrintsResultShowErrorMessageAndGetsInOrder) {
  RegisterComponent();
  ToolRun run = Host({"--set", "Port=8080", "--set", "UserAgent=a=b", "Port", "--get", "UserAgent",
                      "--get", "ImageToFile"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "ResultType=I4\nResult=8080\nShowErrorMessage=\nUserAgent=User-Agent: a=b\\r\\n\n"
            "ImageToFile=0\n");

  run = Host({"GetHttpFile", "", "/x", "y", "", ""});
  ASSERT_EQ(run.Status, 0) << "a failing result code is still a call made";
  EXPECT_EQ(run.Out,
            "ResultType=INT\nResult=39\nShowErrorMessage=The required input parameters not "
            "specified.\n");
  run = Host({"GetHttpFileIntoString", "", "", "", ""});
  EXPECT_EQ(run.Out, "ResultType=NULL\nResult=\nShowErrorMessage=Invalid input values.\n");
  run = Host({"GetHttpFileIntoVar", "", "", "", ""});
  EXPECT_EQ(run.Out,
            "ResultType=UI1\nResult=0\nShowErrorMessage=Host Address Cannot not be empty.\n");
}

TEST_F(ToolTest, HostEscapesControlBytesAndWritesRawOut) {
  RegisterComponent();
  const std::string body = "tab\there\\back\r\nline\x01\x7F caf\xC3\xA9";
  ScriptedServer server(Script().Send(HttpReply(200, {}, body)));
  const std::string out = temp_.File("body.out");
  ToolRun run = Host({"--set", "Port=" + std::to_string(server.Port()), "--out", out,
                      "GetHttpFileIntoString", "127.0.0.1", "/page", "", ""});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "ResultType=BSTR\nResult=tab\\there\\\\back\\r\\nline\\x01\\x7F caf\xC3\xA9\n"
            "ShowErrorMessage=\n");
  EXPECT_EQ(ReadFile(out), body);

  const std::string bytes("\0\x01\xFFzz", 5);
  ScriptedServer binary(Script().Send(HttpReply(200, {}, bytes)));
  run = Host({"--set", "Port=" + std::to_string(binary.Port()), "--out", out, "GetHttpFileIntoVar",
              "127.0.0.1", "/bin", "", ""});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "ResultType=ARRAY|UI1\nResult=5\nShowErrorMessage=\n");
  EXPECT_EQ(ReadFile(out), bytes);
}

TEST_F(ToolTest, HostExitStatuses) {
  struct Row {
    const char* What;
    std::vector<std::string> Arguments;
    bool Registered;
    int Status;
    const char* Says;  // on stderr
  };
  const Row rows[] = {
      {"no member", {}, true, 2, "no member given"},
      {"an unknown option", {"--bogus", "Port"}, true, 2, "unknown option '--bogus'"},
      {"--set without =", {"--set", "Port", "Port"}, true, 2, "PROPERTY=VALUE"},
      {"--get without a name", {"Port", "--get"}, true, 2, "--get needs a property name"},
      {"an unregistered ProgID",
       {"--progid", "No.Such.1", "Port"},
       true,
       3,
       "tarnwick: cannot create No.Such.1: 0x800401F3 "},
      {"nothing registered",
       {"Port"},
       false,
       3,
       "tarnwick: cannot create Tarnwick.HTTP.1: 0x800401F3"},
      {"an unknown member",
       {"NoSuchMember"},
       true,
       4,
       "tarnwick: cannot find NoSuchMember: 0x80020006"},
      {"a write-only property read",
       {"MakeOffLine"},
       true,
       4,
       "tarnwick: cannot call MakeOffLine: 0x80020003"},
      {"a wrong argument count", {"GetHeaders", "a"}, true, 4, "0x8002000E"},
      {"a put that does not coerce",
       {"--set", "Port=eighty", "Port"},
       true,
       4,
       "tarnwick: cannot set Port: 0x80020005"},
      {"an unknown --get",
       {"Port", "--get", "Nope"},
       true,
       4,
       "tarnwick: cannot read Nope: 0x80020006"},
  };
  for (const Row& row : rows) {
    TempDir registryFolder;
    const std::string registry = registryFolder.File("registry.reg");
    if (row.Registered) {
      ASSERT_EQ(RunTool(RegisterToolPath(), {ComponentPath()}, registry).Status, 0);
    }
    ToolRun run = RunTool(TarnwickPath(), row.Arguments, registry);
    EXPECT_EQ(run.Status, row.Status) << row.What << ": " << run.Err;
    EXPECT_NE(run.Err.find(row.Says), std::string::npos) << row.What << ": " << run.Err;
    EXPECT_EQ(run.Out, "") << row.What << ": nothing on stdout";
  }

  RegisterComponent();
  ToolRun run = Host({"--out", temp_.File("no/such/folder/file"), "Port"});
  EXPECT_EQ(run.Status, 5);
  EXPECT_NE(run.Err.find("cannot write"), std::string::npos) << run.Err;
}

TEST_F(ToolTest, HostNeedsTheTypeLibraryToFindMembers) {
  RegisterComponent();
  // The class stays registered without its type library: binding works, finding names does not.
  std::string text = ReadFile(Registry());
  const std::string section = "[HKEY_CLASSES_ROOT\\TypeLib\\{F3C30ED2-BAEC-4AAA-8E51-36C7CBB17455}";
  std::string kept;
  bool skipping = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (!line.empty() && line[0] == '[') skipping = line.rfind(section, 0) == 0;
    if (!skipping) kept += line;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  WriteFile(Registry(), kept);
  ToolRun run = Host({"Port"});
  EXPECT_EQ(run.Status, 4);
  EXPECT_NE(run.Err.find("tarnwick: cannot find Port: 0x8002801D"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out, "");
}

TEST(HostCommandLine, ParsesOptionsMemberArgumentsAndGets) {
  struct Row {
    std::vector<std::string> Words;
    const char* Problem;  // empty when it parses
    const char* Member;
    std::vector<std::string> Arguments;
    std::vector<std::string> Gets;
  };
  const Row rows[] = {
      {{"Port"}, "", "Port", {}, {}},
      {{"GetHttpFile", "h", "--get", "-x", "--get", "A", "--get", "B"},
       "",
       "GetHttpFile",
       {"h"},
       {"-x", "A", "B"}},
      {{"GetHttpFile", "--get", "h", "x", "--get", "B"},
       "",
       "GetHttpFile",
       {"--get", "h", "x"},
       {"B"}},
      {{"--", "-Member", "--set"}, "", "-Member", {"--set"}, {}},
      {{"M", "--get", "A", "tail"}, "", "M", {"--get", "A", "tail"}, {}},
      {{"M", "", "a b"}, "", "M", {"", "a b"}, {}},
      {{}, "no member given", "", {}, {}},
      {{"--progid"}, "option --progid needs a value", "", {}, {}},
      {{"--set", "=v", "M"}, "--set needs PROPERTY=VALUE, not '=v'", "", {}, {}},
      {{"M", "x", "--get"}, "--get needs a property name", "", {}, {}},
  };
  for (const Row& row : rows) {
    HostCommand command;
    std::string problem = ParseHostCommand(row.Words, &command);
    EXPECT_EQ(problem, row.Problem) << ::testing::PrintToString(row.Words);
    if (!problem.empty()) continue;
    EXPECT_EQ(command.Member, row.Member) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(command.Arguments, row.Arguments) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(command.Gets, row.Gets) << ::testing::PrintToString(row.Words);
  }
  HostCommand command;
  ASSERT_EQ(ParseHostCommand(
                {"--progid", "X.1", "--set", "A=b=c", "--set", "B=", "--out", "f", "M"}, &command),
            "");
  EXPECT_EQ(command.ProgId, "X.1");
  ASSERT_EQ(command.Sets.size(), 2u);
  EXPECT_EQ(command.Sets[0], (std::pair<std::string, std::string>{"A", "b=c"}));
  EXPECT_EQ(command.Sets[1], (std::pair<std::string, std::string>{"B", ""}));
  EXPECT_EQ(command.OutFile, "f");
}

TEST(HostOutput, EscapesBackslashAndControlBytesOnly) {
  EXPECT_EQ(EscapeValue("plain"), "plain");
  EXPECT_EQ(EscapeValue("a\\b"), "a\\\\b");
  EXPECT_EQ(EscapeValue("\r\n\t"), "\\r\\n\\t");
  EXPECT_EQ(EscapeValue(std::string("\0\x1F\x7F", 3)), "\\x00\\x1F\\x7F");
  EXPECT_EQ(EscapeValue("\xE6\x97\xA5 \xFF"), "\xE6\x97\xA5 \xFF") << "bytes from 0x80 pass";
}

}  // namespace

// tarnwick-register and tarnwick as a user runs them: registration and its failures, the host's
// command line, its output lines and escaping, --out, and its exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"
#include "platform/automation/Automation.h"
#include "tests/tools/ToolRunner.h"
#include "tools/tarnwick/CommandLine.h"
#include "tools/tarnwick/OutputText.h"

namespace {

using namespace tarnwick::test;
using tarnwick::tools::EscapeValue;
using tarnwick::tools::HostCommand;
using tarnwick::tools::ParseHostCommand;

// Fixture for the tests that run the built programs. gtest makes a new object for each TEST_F, so
// each test starts with its own folder and with no registry file in it. Register() and Host() hand
// the same path to both programs, so what the first writes is what the second reads.
class ToolTest : public ::testing::Test {
 protected:
  // Only a path: the file is not there until a registration writes it, and a test may also write
  // its own text to it.
  std::string Registry() const { return temp_.File("registry.reg"); }
  ToolRun Register(const std::vector<std::string>& arguments) {
    return RunTool(RegisterToolPath(), arguments, Registry());
  }
  ToolRun Host(const std::vector<std::string>& arguments) {
    return RunTool(TarnwickPath(), arguments, Registry());
  }
  // ASSERT_EQ needs a function that returns void. When it fails it leaves this helper, not the
  // test that called it, so the later checks of that test still run and report as well.
  void RegisterComponent() {
    ToolRun run = Register({ComponentPath()});
    ASSERT_EQ(run.Status, 0) << run.Err;
  }
  // Leaves the class registered without its type library: binding works, finding names does
  // not.
  static void UnregisterTypeLibrary(const std::string& registry) {
    const std::string text = ReadFile(registry);
    // The closing bracket is left out on purpose. The text is matched as a prefix, so it covers
    // the key itself, "...17455}]", and each key beneath it, "...17455}\\...".
    const std::string section =
        "[HKEY_CLASSES_ROOT\\TypeLib\\{F3C30ED2-BAEC-4AAA-8E51-36C7CBB17455}";
    std::string kept;
    bool skipping = false;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      // The length end - at + 1 takes the newline along, so the lines that are kept go back byte
      // for byte. A last line without a newline is taken up to the end of the text.
      std::string line =
          text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
      // Only a header line, one that starts with '[', changes the state. The value lines under it
      // inherit the state, so a section is dropped or kept together with its values.
      if (!line.empty() && line[0] == '[') skipping = line.rfind(section, 0) == 0;
      if (!skipping) kept += line;
      // Without a newline there is nothing more to read, and setting at to the size of the text
      // ends the loop.
      at = end == std::string::npos ? text.size() : end + 1;
    }
    WriteFile(registry, kept);
  }
  // Two forms, because the tests that give each table row a folder of its own have no use for the
  // fixture's registry and call the static one with their path.
  void UnregisterTypeLibrary() { UnregisterTypeLibrary(Registry()); }
  TempDir temp_;
};

TEST_F(ToolTest, RegisterWritesTheRegistryAndMinusUUndoesIt) {
  ToolRun run = Register({ComponentPath()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Compared whole, so the path of the library, the entry point named and the registry file
  // written are all part of what is fixed here.
  EXPECT_EQ(run.Out, std::string("Registered ") + ComponentPath() +
                         " (DllRegisterServer succeeded) in " + Registry() + "\n");
  const std::string text = ReadFile(Registry());
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\Tarnwick.HTTP\\CurVer]"), std::string::npos);
  // The default value of a key is written as @=, and here it must hold the very path the tool was
  // given, since that is where the component is loaded from later.
  EXPECT_NE(text.find(std::string("@=\"") + ComponentPath() + "\""), std::string::npos);

  run = Register({"-u", ComponentPath()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.rfind("Unregistered ", 0), 0u) << run.Out;
  // Looking for the ProgID alone would miss parents left behind: the Interface and TypeLib keys
  // hold the component's subkeys, and they must go too once these are gone.
  const std::string after = ReadFile(Registry());
  EXPECT_EQ(after.find("Tarnwick.HTTP"), std::string::npos) << after;
  EXPECT_EQ(after.find("[HKEY_CLASSES_ROOT\\Interface]"), std::string::npos)
      << "no empty Interface key is left: " << after;
  EXPECT_EQ(after.find("[HKEY_CLASSES_ROOT\\TypeLib]"), std::string::npos)
      << "no empty TypeLib key is left: " << after;
}

TEST_F(ToolTest, MinusUFailsWhenTheClassIsStillRegistered) {
  RegisterComponent();
  // Kept to compare byte for byte at the end: an unregistration that fails must leave the registry
  // as it was.
  const std::string registered = ReadFile(Registry());
  // A folder where the lock file belongs: every change of the registry fails, reading still
  // works, and the server's DllUnregisterServer reports success all the same.
  ASSERT_EQ(std::remove(temp_.File("registry.reg.lock").c_str()), 0);
  // mkdir fails on a name already in use, so the lock file that the registration left has to be
  // removed first.
  ASSERT_EQ(::mkdir(temp_.File("registry.reg.lock").c_str(), 0755), 0);
  ToolRun run = Register({"-u", ComponentPath()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "") << "no success is claimed";
  // The tool does not rely on the result of DllUnregisterServer alone. It looks in the registry
  // afterwards, and a class still found there turns the reported success into exit status 1.
  EXPECT_NE(run.Err.find("reported success, but CLSID\\{"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("is still registered in " + Registry()), std::string::npos) << run.Err;
  EXPECT_EQ(ReadFile(Registry()), registered);
}

TEST_F(ToolTest, MinusUFailsWhenTheRegistryCannotBeRead) {
  RegisterComponent();
  // The component is registered first and the whole file replaced afterwards, so the library
  // itself is sound and the unreadable registry is the one cause of the failure.
  WriteFile(Registry(), "not a registry file\n");
  ToolRun run = Register({"-u", ComponentPath()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find("cannot be read to check it"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("0x800703F7"), std::string::npos) << run.Err;
  // A file that cannot be parsed is left alone and not replaced by a new, empty registry, which
  // would lose whatever the user had in it.
  EXPECT_EQ(ReadFile(Registry()), "not a registry file\n");
}

TEST_F(ToolTest, RegisterFailuresExitOneWithTheHresult) {
  // One wrong command line for each row. Status 1 means that loading or registering the library
  // failed, 2 that the command line itself was wrong, and in both cases stdout must stay empty.
  struct Row {
    const char* What;
    std::vector<std::string> Arguments;
    int Status;
    const char* Says;
  };
  // A file apart from registry.reg: the rows of the table run against the fixture's registry and
  // must not meet the damaged one.
  WriteFile(temp_.File("damaged.reg"), "not a registry file\n");
  const Row rows[] = {
      {"a missing library", {temp_.File("missing.so")}, 1, "cannot load"},
      {"a library without the entry point",
       {RuntimePath()},
       1,
       "has no entry point DllRegisterServer"},
      {"no library", {}, 2, "no library given"},
      {"an unknown option", {"-x", ComponentPath()}, 2, "unexpected argument"},
      {"--system after the library", {ComponentPath(), "--system"}, 2, "unexpected argument"},
  };
  // EXPECT and not ASSERT, so that one failing row does not hide the rows after it; What in each
  // message tells which row it was.
  for (const Row& row : rows) {
    ToolRun run = Register(row.Arguments);
    EXPECT_EQ(run.Status, row.Status) << row.What;
    EXPECT_NE(run.Err.find(row.Says), std::string::npos) << row.What << ": " << run.Err;
    EXPECT_EQ(run.Out, "") << row.What;
  }
  // Register() is tied to the fixture's registry, so this run calls RunTool itself to name the
  // damaged file.
  ToolRun damaged = RunTool(RegisterToolPath(), {ComponentPath()}, temp_.File("damaged.reg"));
  EXPECT_EQ(damaged.Status, 1);
  EXPECT_NE(damaged.Err.find("DllRegisterServer of"), std::string::npos) << damaged.Err;
  EXPECT_NE(damaged.Err.find("0x800703F7"), std::string::npos) << damaged.Err;
  EXPECT_EQ(ReadFile(temp_.File("damaged.reg")), "not a registry file\n");
}

TEST_F(ToolTest, HostPrintsResultShowErrorMessageAndGetsInOrder) {
  // The first run covers the order of the output: ResultType, Result and ShowErrorMessage, then
  // one line for each --get in the order given. --set splits at the first '=', so UserAgent=a=b
  // stores a=b. Reading it back gives a whole header line, whose CR and LF show up as the four
  // characters \\r\\n.
  RegisterComponent();
  ToolRun run = Host({"--set", "Port=8080", "--set", "UserAgent=a=b", "Port", "--get", "UserAgent",
                      "--get", "ImageToFile"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "ResultType=I4\nResult=8080\nShowErrorMessage=\nUserAgent=User-Agent: a=b\\r\\n\n"
            "ImageToFile=0\n");

  // The host name is empty, so the call fails without a server. The method reports it as the INT
  // 39, and without --fail the exit status is still 0.
  run = Host({"GetHttpFile", "", "/x", "y", "", ""});
  ASSERT_EQ(run.Status, 0) << "a failing result code is still a call made";
  EXPECT_EQ(run.Out,
            "ResultType=INT\nResult=39\nShowErrorMessage=The required input parameters not "
            "specified.\n");
  // The two Into methods have no result code, so the type of the result shows the failure: NULL in
  // place of BSTR for a string, and a single UI1 of 0 in place of ARRAY|UI1 for the bytes.
  run = Host({"GetHttpFileIntoString", "", "", "", ""});
  EXPECT_EQ(run.Out, "ResultType=NULL\nResult=\nShowErrorMessage=Invalid input values.\n");
  run = Host({"GetHttpFileIntoVar", "", "", "", ""});
  EXPECT_EQ(run.Out,
            "ResultType=UI1\nResult=0\nShowErrorMessage=Host Address Cannot not be empty.\n");
}

TEST_F(ToolTest, HostEscapesControlBytesAndWritesRawOut) {
  RegisterComponent();
  // One of each kind: a tab, a backslash, CR and LF, two other control bytes and a two-byte UTF-8
  // letter. The space after \x7F is needed, since c, a and f are hex digits and would be read as
  // part of the escape.
  const std::string body = "tab\there\\back\r\nline\x01\x7F caf\xC3\xA9";
  ScriptedServer server(Script().Send(HttpReply(200, {}, body)));
  // Both downloads write to this one path. The first leaves 27 bytes and the second only 5, so
  // comparing the whole file also shows that --out replaces the old content and leaves no tail of
  // it.
  const std::string out = temp_.File("body.out");
  ToolRun run = Host({"--set", "Port=" + std::to_string(server.Port()), "--out", out,
                      "GetHttpFileIntoString", "127.0.0.1", "/page", "", ""});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "ResultType=BSTR\nResult=tab\\there\\\\back\\r\\nline\\x01\\x7F caf\xC3\xA9\n"
            "ShowErrorMessage=\n");
  EXPECT_EQ(ReadFile(out), body);

  // The length is given because the first byte is NUL: made from the bare literal, the string
  // would end there and be empty.
  const std::string bytes("\0\x01\xFFzz", 5);
  ScriptedServer binary(Script().Send(HttpReply(200, {}, bytes)));
  run = Host({"--set", "Port=" + std::to_string(binary.Port()), "--out", out, "GetHttpFileIntoVar",
              "127.0.0.1", "/bin", "", ""});
  ASSERT_EQ(run.Status, 0) << run.Err;
  // For an array, Result is the number of bytes, here 5. The bytes themselves go only to the file
  // of --out.
  EXPECT_EQ(run.Out, "ResultType=ARRAY|UI1\nResult=5\nShowErrorMessage=\n");
  EXPECT_EQ(ReadFile(out), bytes);
}

TEST_F(ToolTest, HostExitStatuses) {
  // Each row is one way to fail. Status 2 stands for a wrong command line or a name that the
  // object does not have, 3 for an object that cannot be created, and 4 for a member that exists
  // but cannot be called, read or written as asked.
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
       2,
       "tarnwick: Tarnwick.HTTP.1 has no member NoSuchMember (tarnwick --help lists the "
       "members)\n"},
      {"a write-only property read",
       {"MakeOffLine"},
       true,
       4,
       "tarnwick: cannot call MakeOffLine: 0x80020003 DISP_E_MEMBERNOTFOUND (no such member of "
       "that kind): MakeOffLine is a write-only property: --set MakeOffLine=VALUE writes it\n"},
      {"too few arguments",
       {"GetHeaders", "a"},
       true,
       4,
       "tarnwick: cannot call GetHeaders: 0x8002000E DISP_E_BADPARAMCOUNT (wrong number of "
       "arguments): GetHeaders takes 4 arguments (IPAddress, SourceFilePath, ProxyUserName, "
       "ProxyPassword); 1 given\n"},
      {"too many arguments",
       {"PostHttpFile", "1", "2", "3", "4", "5", "6", "7"},
       true,
       4,
       "tarnwick: cannot call PostHttpFile: 0x8002000E DISP_E_BADPARAMCOUNT (wrong number of "
       "arguments): PostHttpFile takes 6 arguments (IPAddress, SourceFilePath, "
       "DestinationFilePath, SourceData, ProxyUserName, ProxyPassword); 7 given\n"},
      {"a method without its arguments",
       {"--fail", "GetHttpFile"},
       true,
       4,
       "GetHttpFile takes 5 arguments (IPAddress, SourceFilePath, DestinationFilePath, "
       "ProxyUserName, ProxyPassword); 0 given\n"},
      {"a property given an argument",
       {"Port", "80"},
       true,
       4,
       "tarnwick: cannot call Port: 0x80020003 DISP_E_MEMBERNOTFOUND (no such member of that "
       "kind): Port is a property: name it alone (or --get Port) to read it, --set Port=VALUE "
       "writes it; it takes no arguments, 1 argument given\n"},
      {"a read-only property of IHttpComp2 given arguments",
       {"FinalUrl", "a", "b"},
       true,
       4,
       "FinalUrl is a read-only property: name it alone (or --get FinalUrl) to read it; it takes "
       "no arguments, 2 arguments given\n"},
      {"a read-only property written",
       {"--set", "HttpStatus=200", "Port"},
       true,
       4,
       "tarnwick: cannot set HttpStatus: 0x80020003 DISP_E_MEMBERNOTFOUND (no such member of "
       "that kind): HttpStatus is a read-only property\n"},
      {"a method read as a property",
       {"Port", "--get", "GetHeaders"},
       true,
       4,
       "tarnwick: cannot read GetHeaders: 0x80020003 DISP_E_MEMBERNOTFOUND (no such member of "
       "that kind): GetHeaders is a method: give it as MEMBER; it takes 4 arguments (IPAddress, "
       "SourceFilePath, ProxyUserName, ProxyPassword)\n"},
      {"an IHttpComp2 put that does not coerce",
       {"--set", "ConnectTimeout=soon", "Port"},
       true,
       4,
       "tarnwick: cannot set ConnectTimeout: 0x80020005"},
      {"--help with a member", {"--help", "Port"}, true, 2, "it takes no MEMBER"},
      {"an option after --help that is none", {"--help", "--bogus"}, true, 2, "'--bogus'"},
      {"a put that does not coerce",
       {"--set", "Port=eighty", "Port"},
       true,
       4,
       "tarnwick: cannot set Port: 0x80020005"},
      {"an unknown --get",
       {"Port", "--get", "Nope"},
       true,
       2,
       "tarnwick: Tarnwick.HTTP.1 has no property Nope to --get (tarnwick --help lists the "
       "members)\n"},
      {"--version with a member", {"--version", "Port"}, true, 2, "--version takes no MEMBER"},
  };
  for (const Row& row : rows) {
    // Made anew for each row, inside the loop, so that the row with nothing registered really has
    // no registry file and no row sees what another left.
    TempDir registryFolder;
    const std::string registry = registryFolder.File("registry.reg");
    if (row.Registered) {
      // If this failed, the rows that need the component would fail with misleading messages, so
      // the test stops here.
      ASSERT_EQ(RunTool(RegisterToolPath(), {ComponentPath()}, registry).Status, 0);
    }
    ToolRun run = RunTool(TarnwickPath(), row.Arguments, registry);
    EXPECT_EQ(run.Status, row.Status) << row.What << ": " << run.Err;
    // Says is searched for anywhere in stderr, so a row may hold the full message or just the part
    // that matters to it.
    EXPECT_NE(run.Err.find(row.Says), std::string::npos) << row.What << ": " << run.Err;
    // This holds as well where the member itself would work. In "Port --get GetHeaders", Port
    // could be read, yet no line for it is printed, because the wrong --get is found first.
    EXPECT_EQ(run.Out, "") << row.What << ": nothing on stdout";
  }

  // Status 5 is checked apart from the table, since its path lies in the fixture's folder. Port
  // can be read here; what fails is the file of --out, whose parent folders do not exist.
  RegisterComponent();
  ToolRun run = Host({"--out", temp_.File("no/such/folder/file"), "Port"});
  EXPECT_EQ(run.Status, 5);
  EXPECT_NE(run.Err.find("cannot write"), std::string::npos) << run.Err;
}

TEST_F(ToolTest, HostNeedsTheTypeLibraryToFindMembers) {
  RegisterComponent();
  UnregisterTypeLibrary();
  ToolRun run = Host({"Port"});
  // Status 4 and not 3: the class is still registered, so the object is created, and the failure
  // comes only when the name Port is looked up.
  EXPECT_EQ(run.Status, 4);
  EXPECT_NE(run.Err.find("tarnwick: cannot find Port: 0x8002801D"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out, "");
}

// The lines of text, without their newlines.
std::vector<std::string> SplitLines(const std::string& text) {
  // Empty lines are kept, while a newline at the very end adds no line: "a\\n\\nb" gives "a", ""
  // and "b", and "a\\n" gives just "a". Empty text gives no lines.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline counts too. It runs to the end of the text, and at then goes
    // past the size, which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The member names of the default interface of the component's class, from the description
// its library holds (not through tarnwick), in table order, each once.
std::vector<std::string> DefaultInterfaceNames() {
  std::vector<std::string> names;
  ITypeLib* lib = nullptr;
  tarnwick::automation::Bstr path{std::string_view(ComponentPath())};
  // EXPECT and not ASSERT, because ASSERT works only in a function returning void and this one
  // returns the names. A library that does not load gives an empty list, which the caller's check
  // of the count then reports.
  EXPECT_EQ(LoadTypeLib(path.Get(), &lib), S_OK);
  if (!lib) return names;
  const TarnwickTypeLibDescription* description = nullptr;
  EXPECT_EQ(lib->GetDescription(&description), S_OK);
  // The single class is the precondition for taking Classes[0]. With another number the list stays
  // empty, so the caller fails and does not compare against the wrong interface.
  if (description && description->ClassCount == 1) {
    const TarnwickInterfaceDescription* iface = description->Classes[0].DefaultInterface;
    for (UINT n = 0; n < iface->MemberCount; ++n) {
      const std::string name = iface->Members[n].Name;
      // A property that can be read and written has two entries in the table under one name. Only
      // the first is taken, and the linear search keeps the names in the order of the table.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  // Released last, after the walk through the description obtained from it. The names are copies
  // in std::string, so they stay valid.
  lib->Release();
  return names;
}

TEST_F(ToolTest, HostHelpListsEveryMemberFromTheTypeLibrary) {
  RegisterComponent();
  // --set is read but nothing is written: a value that does not coerce does not matter.
  ToolRun run = Host({"--set", "Port=eighty", "--help"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  const std::vector<std::string> lines = SplitLines(run.Out);
  // Counts the lines that begin with prefix. A count rather than a search, so that a member listed
  // twice fails just as one that is missing.
  auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  };

  const std::vector<std::string> names = DefaultInterfaceNames();
  // The rest of the test builds on this list. Were it empty, the loop below would check nothing,
  // so the size is asserted first: 35 + 11 = 46.
  ASSERT_EQ(names.size(), 46u) << "IHttpComp's 35 names (45 accessors and methods) and 11 more";
  for (const std::string& name : names) {
    // The "(" and the ": " close the name, so a name that is the start of a longer one does not
    // count the longer one's line. The sum must be 1: each name is listed either as a method or as
    // a property, not as both.
    EXPECT_EQ(count("  method    " + name + "(") + count("  property  " + name + ": "), 1)
        << name << " is listed once";
  }
  // With each name found once above, an equal total leaves no room for further entries. The cast
  // is there because count_if gives a signed number and size() an unsigned one.
  EXPECT_EQ(count("  method    ") + count("  property  "), static_cast<long>(names.size()))
      << "nothing else is listed as a member";

  // IHttpComp2's own members under their own heading, IHttpComp's above it.
  const auto heading = std::find(lines.begin(), lines.end(),
                                 "IHttpComp2 (IHttpComp2 Interface), which adds to IHttpComp:");
  // Asserted, because the checks below use heading + 1, which must not be formed from the end
  // iterator.
  ASSERT_NE(heading, lines.end()) << run.Out;
  // The search stops at heading and returns it when nothing is found, so this checks both that the
  // first heading exists and that it stands above the second.
  EXPECT_NE(std::find(lines.begin(), heading, "IHttpComp (IHttpComp Interface):"), heading);
  // The comparison runs to the last line of the output, so it fixes the order of these eleven
  // members and that nothing follows them.
  EXPECT_EQ(std::vector<std::string>(heading + 1, lines.end()),
            (std::vector<std::string>{"  property  HttpStatus: I4 (read-only)",
                                      "  property  FinalUrl: BSTR (read-only)",
                                      "  property  CertificateAuthorityFile: BSTR (read/write)",
                                      "  property  IgnoreCertificateErrors: I4 (read/write)",
                                      "  property  ConnectTimeout: I4 (read/write)",
                                      "  property  ReceiveTimeout: I4 (read/write)",
                                      "  property  MaxRedirects: I4 (read/write)",
                                      "  method    Abort()",
                                      "  property  ErrorDetail: BSTR (read-only)",
                                      "  property  MirrorCompletePages: I4 (read/write)",
                                      "  property  MirrorConnections: I4 (read/write)"}));
  for (const char* line : {
           "  method    GetHttpFile(BSTR IPAddress, BSTR SourceFilePath, BSTR DestinationFilePath, "
           "BSTR ProxyUserName, BSTR ProxyPassword) -> INT",
           "  method    DeleteFile(BSTR IPAddress, BSTR SourceFilePath, BSTR ProxyUser, BSTR "
           "ProxyPassword) -> INT",
           "  method    GetHttpFileIntoVar(BSTR IPAddress, BSTR SourceFilePath, "
           "BSTR ProxyUserName, BSTR ProxyPassword) -> VARIANT",
           "  method    GetHttpFileIntoString(BSTR IPAddress, BSTR SourceFilePath, BSTR "
           "ProxyUserName, BSTR ProxyPassword) -> BSTR",
           "  property  MakeOffLine: I4 (write-only)",
           "  property  ShowErrorMessage: BSTR (read-only)",
           "  property  Port: I4 (read/write)",
       }) {
    EXPECT_EQ(count(line), 1) << line;
  }

  // The usage, the options and every exit status come first.
  EXPECT_EQ(run.Out.rfind(tarnwick::tools::HostUsage(), 0), 0u) << run.Out;
  // The blanks after each prefix end the option's or status's text. "  2  " therefore matches the
  // row for exit status 2 and no line that merely starts with that digit.
  for (const char* prefix : {"  --progid ID ", "  --set PROPERTY=VALUE ", "  --out FILE ",
                             "  --fail ", "  --progress ", "  --quiet ", "  -h, --help ",
                             "  --get PROPERTY ", "  0  ", "  2  ",
                             "  3  ", "  4  ", "  5  ", "  6  with --fail"}) {
    EXPECT_EQ(count(prefix), 1) << prefix;
  }
  EXPECT_LT(std::find(lines.begin(), lines.end(), "Exit status:"),
            std::find(lines.begin(), lines.end(),
                      "Members of Tarnwick.HTTP.1 (from its type library; types as ResultType "
                      "names them):"));

  // -h is the same; --progid counts before and after it, through CurVer too.
  EXPECT_EQ(Host({"-h"}).Out, run.Out);
  const std::string byCurVer = Host({"--help", "--progid", "Tarnwick.HTTP"}).Out;
  EXPECT_NE(byCurVer.find("\nMembers of Tarnwick.HTTP (from"), std::string::npos) << byCurVer;
  // The heading line names the ProgID that was asked for and so differs between the two runs. The
  // comparison starts after it, at the first interface, and from there the listings must be
  // identical.
  EXPECT_EQ(byCurVer.substr(byCurVer.find("\nIHttpComp (")),
            run.Out.substr(run.Out.find("\nIHttpComp (")));
}

// --help prints the usage on stdout whatever happens (tarnwick --help | less shows it); stderr
// says why the members are missing and, for a class not registered, which registry files were
// read and the command that registers the component.
TEST_F(ToolTest, HostHelpWithoutTheObjectOrItsTypeLibrary) {
  // Registered and TypeLibrary describe the registry made for the row. Says must be the start of
  // stderr, while Hint tells whether the lines about registering must follow or must be absent.
  struct Row {
    const char* What;
    std::vector<std::string> Arguments;
    bool Registered;
    bool TypeLibrary;
    const char* Says;
    bool Hint;  // the registry files and the register command follow
  };
  const Row rows[] = {
      {"nothing registered", {"--help"}, false, false,
       "tarnwick: cannot create Tarnwick.HTTP.1: 0x800401F3 ", true},
      {"an unknown ProgID", {"--progid", "No.Such.1", "-h"}, true, true,
       "tarnwick: cannot create No.Such.1: 0x800401F3 ", true},
      {"no type library", {"--help"}, true, false,
       "tarnwick: cannot read the members of Tarnwick.HTTP.1: 0x8002801D ", false},
  };
  for (const Row& row : rows) {
    TempDir folder;
    const std::string registry = folder.File("registry.reg");
    if (row.Registered) {
      ASSERT_EQ(RunTool(RegisterToolPath(), {ComponentPath()}, registry).Status, 0);
    }
    // Removing the type library needs a registry that was written before, so this comes after the
    // registration and only for rows that had one.
    if (row.Registered && !row.TypeLibrary) UnregisterTypeLibrary(registry);
    ToolRun run = RunTool(TarnwickPath(), row.Arguments, registry);
    EXPECT_EQ(run.Status, 0) << row.What << ": " << run.Err;
    // Equality with HostHelp(), not just a search for it: no heading for the members and no part
    // of a list may follow when they cannot be read.
    EXPECT_EQ(run.Out, tarnwick::tools::HostHelp()) << row.What << ": the usage on stdout";
    EXPECT_EQ(run.Err.rfind(row.Says, 0), 0u) << row.What << ": " << run.Err;
    // "(no such file)" belongs only to the row with nothing registered. In the row with an unknown
    // ProgID the file exists and was read, and the class is simply not in it.
    const std::string hint =
        "tarnwick: registry files read: " + registry +
        (row.Registered ? "" : " (no such file)") + "\ntarnwick: to register the component: " +
        RegisterToolPath() + " " + ComponentPath() + "\n";
    // Comparing the two truth values checks both directions: the hint must be there where Hint is
    // true and must be missing where it is false. With only the type library gone, the class was
    // found and the hint does not appear.
    EXPECT_EQ(run.Err.find(hint) != std::string::npos, row.Hint) << row.What << ": " << run.Err;
  }

  // Without TARNWICK_REGISTRY: the user's file and the system's, both named.
  TempDir home;
  // The empty third argument leaves TARNWICK_REGISTRY unset for the child. Both variables point
  // into a new folder, so the registry files of the machine running the test play no part in the
  // result.
  ToolRun run = RunTool(TarnwickPath(), {"--help"}, "",
                        {"XDG_DATA_HOME=" + home.Path(),
                         "TARNWICK_SYSTEM_REGISTRY=" + home.File("system.reg")});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, tarnwick::tools::HostHelp());
  EXPECT_NE(run.Err.find("tarnwick: registry files read: " + home.File("tarnwick/registry.reg") +
                         " (no such file), " + home.File("system.reg") + " (no such file)\n"),
            std::string::npos)
      << run.Err;
}

// --fail against a scripted server and a refused port: every kind of result, both ways.
TEST_F(ToolTest, HostFailExitsSixWhenTheResultCodeIsNotZero) {
  RegisterComponent();
  // Shared by the whole table: each row runs twice, so page alone is asked six times, for the
  // file, the string and the array, each with and without --fail.
  ScriptedServer page(Script().Send(HttpReply(200, {}, "page")));
  ScriptedServer empty(Script().Send(HttpReply(200, {}, "")));
  ScriptedServer missing(Script().Send(HttpReply(404, {}, "gone")));
  const std::string refused = std::to_string(RefusingPort());
  const std::string saved = temp_.File("saved");
  auto at = [](const ScriptedServer& server) { return std::to_string(server.Port()); };
  // Failure decides what --fail must do. Empty means the result counts as success, which holds for
  // the empty string too: a BSTR without text did come back, whereas NULL means that no string
  // did.
  struct Row {
    const char* What;
    std::string Port;
    std::vector<std::string> Call;
    const char* Out;      // the start of stdout, the same with and without --fail
    std::string Failure;  // stderr with --fail (ErrorDetail beneath); empty: --fail exits 0
  };
  const std::string refusedDetail =
      "tarnwick: connecting to 127.0.0.1:" + refused + ": Connection refused\n";
  const Row rows[] = {
      {"a file downloaded", at(page), {"GetHttpFile", "127.0.0.1", "/p", saved, "", ""},
       "ResultType=INT\nResult=0\n", ""},
      {"a file refused", refused, {"GetHttpFile", "127.0.0.1", "/p", saved, "", ""},
       "ResultType=INT\nResult=12\n",
       "tarnwick: GetHttpFile failed: result code 12\n" + refusedDetail},
      {"a file missing", at(missing), {"GetHttpFile", "127.0.0.1", "/p", saved, "", ""},
       "ResultType=INT\nResult=20\n",
       "tarnwick: GetHttpFile failed: result code 20\ntarnwick: the status 404 from http://127.0.0.1:" +
           at(missing) + "/p\n"},
      {"headers refused", refused, {"GetHeaders", "127.0.0.1", "/p", "", ""},
       "ResultType=INT\nResult=12\n",
       "tarnwick: GetHeaders failed: result code 12\n" + refusedDetail},
      {"a string", at(page), {"GetHttpFileIntoString", "127.0.0.1", "/p", "", ""},
       "ResultType=BSTR\nResult=page\n", ""},
      {"an empty string", at(empty), {"GetHttpFileIntoString", "127.0.0.1", "/p", "", ""},
       "ResultType=BSTR\nResult=\n", ""},
      {"no string", refused, {"GetHttpFileIntoString", "127.0.0.1", "/p", "", ""},
       "ResultType=NULL\nResult=\n",
       "tarnwick: GetHttpFileIntoString failed: no string came back (ResultType NULL)\n" +
           refusedDetail},
      {"an array", at(page), {"GetHttpFileIntoVar", "127.0.0.1", "/p", "", ""},
       "ResultType=ARRAY|UI1\nResult=", ""},
      {"no array", refused, {"GetHttpFileIntoVar", "127.0.0.1", "/p", "", ""},
       "ResultType=UI1\nResult=0\n",
       "tarnwick: GetHttpFileIntoVar failed: no data came back (ResultType UI1)\n" +
           refusedDetail},
      {"a property read", refused, {"Port"}, "ResultType=I4\nResult=", ""},
      {"an IHttpComp2 property read", refused, {"HttpStatus"}, "ResultType=I4\nResult=0\n", ""},
  };
  for (const Row& row : rows) {
    // The run without --fail is the control: same call, same start of stdout, but status 0 and an
    // empty stderr even where the download was refused.
    for (bool fail : {false, true}) {
      std::vector<std::string> arguments{"--set", "Port=" + row.Port};
      // Put at the front because options end at the member's name. Behind the call, --fail would
      // be passed on as one more argument of the method.
      if (fail) arguments.insert(arguments.begin(), "--fail");
      arguments.insert(arguments.end(), row.Call.begin(), row.Call.end());
      ToolRun run = Host(arguments);
      const bool failed = fail && !row.Failure.empty();
      EXPECT_EQ(run.Status, failed ? 6 : 0) << row.What << (fail ? " with --fail: " : ": ")
                                            << run.Err;
      // Only the start is compared, since Out leaves off the ShowErrorMessage line, and in some
      // rows the value of Result too.
      EXPECT_EQ(run.Out.rfind(row.Out, 0), 0u) << row.What << ": the lines stay: " << run.Out;
      EXPECT_EQ(run.Err, failed ? row.Failure : std::string()) << row.What;
    }
  }

  // --out that cannot be written wins over --fail.
  ToolRun run = Host({"--fail", "--set", "Port=" + refused, "--out", temp_.File("no/such/file"),
                      "GetHttpFileIntoString", "127.0.0.1", "/p", "", ""});
  // Both failures happen in this run, the refused connection and the file that cannot be made.
  // Both are reported on stderr, but the exit status can carry only one of them.
  EXPECT_EQ(run.Status, 5) << run.Err;
  EXPECT_NE(run.Err.find("cannot write"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("GetHttpFileIntoString failed"), std::string::npos) << run.Err;
}

// The properties IHttpComp2 adds, by name: written with --set, read as MEMBER and with --get,
// and MaxRedirects, HttpStatus and FinalUrl at work in a download.
TEST_F(ToolTest, HostReachesTheMembersIHttpComp2Adds) {
  RegisterComponent();
  // No server is needed: the member is itself a property, so nothing is downloaded. That is why
  // HttpStatus reads 0 and FinalUrl is empty at the end of the list.
  ToolRun run = Host({"--set", "ConnectTimeout=1500", "--set", "ReceiveTimeout=0", "--set",
                      "MaxRedirects=2", "--set", "IgnoreCertificateErrors=1", "--set",
                      "CertificateAuthorityFile=/etc/ssl/authority.pem", "ConnectTimeout",
                      "--get", "ReceiveTimeout", "--get", "MaxRedirects", "--get",
                      "IgnoreCertificateErrors", "--get", "CertificateAuthorityFile", "--get",
                      "HttpStatus", "--get", "FinalUrl"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "ResultType=I4\nResult=1500\nShowErrorMessage=\nReceiveTimeout=0\nMaxRedirects=2\n"
            "IgnoreCertificateErrors=1\nCertificateAuthorityFile=/etc/ssl/authority.pem\n"
            "HttpStatus=0\nFinalUrl=\n");

  // A redirect followed within MaxRedirects, then one past it.
  ScriptedServer server([](const std::string& request) {
    // The script is chosen by the request line. The space after /start ends the path, so only that
    // exact path is redirected and any other, /final among them, gets the page.
    if (request.rfind("GET /start ", 0) == 0) {
      return Script().Send(HttpReply(302, {"Location: /final"}, ""));
    }
    return Script().Send(HttpReply(200, {}, "arrived"));
  });
  const std::string port = std::to_string(server.Port());
  // One redirect is allowed and one is needed: /start answers 302, /final answers 200. HttpStatus
  // and FinalUrl describe the last reply, not the first.
  run = Host({"--fail", "--set", "Port=" + port, "--set", "MaxRedirects=1", "GetHttpFileIntoString",
              "127.0.0.1", "/start", "", "", "--get", "HttpStatus", "--get", "FinalUrl"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "ResultType=BSTR\nResult=arrived\nShowErrorMessage=\nHttpStatus=200\n"
                     "FinalUrl=http://127.0.0.1:" + port + "/final\n");
  // With 0 the first redirect is already one too many. The result code is 47, HttpStatus stays at
  // 302 and FinalUrl at /start, the last address asked. The --get lines are still printed although
  // --fail makes the exit status 6.
  run = Host({"--fail", "--set", "Port=" + port, "--set", "MaxRedirects=0", "GetHttpFile",
              "127.0.0.1", "/start", temp_.File("start"), "", "", "--get", "HttpStatus", "--get",
              "FinalUrl"});
  EXPECT_EQ(run.Status, 6) << run.Err;
  EXPECT_EQ(run.Out, "ResultType=INT\nResult=47\nShowErrorMessage=Too many redirects (more than "
                     "0).\nHttpStatus=302\nFinalUrl=http://127.0.0.1:" + port + "/start\n");

}

// The progress meter of a download whose size is not known (a chunked reply, in pieces with
// pauses between them): on stderr only, drawn on a terminal by default and with --progress on a
// pipe, never with --quiet; stdout is the same every way.
TEST_F(ToolTest, HostProgressMeterOnStderrOnly) {
  RegisterComponent();
  const std::string body(3000, 'x');
  const std::string chunked = Chunked(body, 700);
  // The encoded text is sent in three pieces, cut at offsets 1000 and 2500 without regard to where
  // its chunks begin. The pauses make the download last long enough for the meter to be drawn more
  // than once.
  ScriptedServer server(Script()
                            .Send(HttpReply(200, {"Transfer-Encoding: chunked"}, "", false))
                            .Send(chunked.substr(0, 1000), std::chrono::milliseconds(150))
                            .Send(chunked.substr(1000, 1500), std::chrono::milliseconds(150))
                            .Send(chunked.substr(2500), std::chrono::milliseconds(150)));
  // Terminal says where stderr goes, Meter whether a meter is expected there. The last two rows
  // give the options in both orders: --quiet wins either way.
  const struct {
    const char* What;
    std::vector<std::string> Options;
    bool Terminal;
    bool Meter;
  } rows[] = {
      {"a pipe", {}, false, false},
      {"--progress on a pipe", {"--progress"}, false, true},
      {"a terminal", {}, true, true},
      {"--quiet on a terminal", {"--quiet"}, true, false},
      {"--progress --quiet on a terminal", {"--progress", "--quiet"}, true, false},
      {"--quiet --progress on a pipe", {"--quiet", "--progress"}, false, false},
  };
  for (const auto& row : rows) {
    const std::string saved = temp_.File("saved.txt");
    std::vector<std::string> arguments = row.Options;
    arguments.insert(arguments.end(), {"--set", "Port=" + std::to_string(server.Port()),
                                       "GetHttpFile", "127.0.0.1", "/page", saved, "", ""});
    // Started as a RunningTool although it is waited for at once, because only that class can put
    // the child's stderr on a terminal.
    RunningTool tool(TarnwickPath(), arguments, Registry(), {}, row.Terminal);
    ToolRun run = tool.Wait();
    ASSERT_EQ(run.Status, 0) << row.What << ": " << run.Err;
    EXPECT_EQ(run.Out, "ResultType=INT\nResult=0\nShowErrorMessage=\n") << row.What;
    EXPECT_EQ(ReadFile(saved), body) << row.What;
    std::string rest;
    bool ended = false;
    const std::vector<std::string> updates = MeterUpdates(run.Err, &rest, &ended);
    EXPECT_EQ(rest, "") << row.What << ": nothing but the meter on stderr";
    // Without a meter stderr must be completely empty, a lone carriage return or newline included.
    // The checks of the updates do not apply, so the row ends here.
    if (!row.Meter) {
      EXPECT_EQ(run.Err, "") << row.What;
      continue;
    }
    EXPECT_TRUE(ended) << row.What << ": the line ends after the call";
    // Asserted, because front() and back() must not be called on an empty vector. Two is the least
    // possible: the line drawn at the start and the one at the end.
    ASSERT_GE(updates.size(), 2u) << row.What << ": " << run.Err;
    // The size is not known while the body arrives; its end tells it.
    EXPECT_EQ(updates.front(), "  0 B / ?  0 B/s  0:00 elapsed") << row.What;
    // Leaves out the last update, the only one that knows the size. The condition is written as n
    // + 1 < size, so that nothing is subtracted from an unsigned number.
    for (std::size_t n = 0; n + 1 < updates.size(); ++n) {
      EXPECT_NE(updates[n].find(" / ?  "), std::string::npos) << row.What << ": " << updates[n];
    }
    // 3000 bytes / 1024 = 2.93, shown as 2.9 KiB. The meter counts the decoded body, not the
    // longer chunked text that was sent.
    EXPECT_EQ(updates.back().rfind("  2.9 KiB / 2.9 KiB  100%  ", 0), 0u)
        << row.What << ": " << updates.back();
    EXPECT_EQ(updates.back().substr(updates.back().size() - 5), " left") << updates.back();
  }
}

// An object whose class has no events (the runtime's test server) gets no meter and no error.
TEST_F(ToolTest, HostShowsNoMeterForAnObjectWithoutEvents) {
  // This is another library than the component, so RegisterComponent() is not used; the registry
  // of this test holds the test server's class alone.
  ASSERT_EQ(Register({TARNWICK_TEST_SERVER_PATH}).Status, 0);
  for (const bool terminal : {false, true}) {
    // --progress asks for the meter outright, so an empty stderr shows that having no events is
    // accepted silently. The arguments are typed as text, and the result 5 comes back as an I4.
    RunningTool tool(TarnwickPath(), {"--progress", "--progid", "Tarnwick.Test.1", "Add", "2", "3"},
                     Registry(), {}, terminal);
    ToolRun run = tool.Wait();
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "ResultType=I4\nResult=5\nShowErrorMessage=\n");
    EXPECT_EQ(run.Err, "") << (terminal ? "on a terminal" : "on a pipe");
  }
}

// Command lines as a shell user types them, each with the exit status the shell sees (128 + the
// signal for a run a signal ended), stdout and stderr exactly. The servers count what reached
// them: a name that is wrong sends nothing. The signal rows send a real SIGINT, SIGTERM or
// SIGHUP once a slow download is under way (its meter shows bytes): the call is cancelled, the
// lines are printed, the file being made is gone and tarnwick ends by the signal.
TEST_F(ToolTest, HostCommandLines) {
  RegisterComponent();
  ScriptedServer page(Script().Send(HttpReply(200, {}, "page")));
  ScriptedServer failing(Script().Send(HttpReply(500, {}, "broken")));
  ScriptedServer missing(Script().Send(HttpReply(404, {}, "gone")));
  const std::string bytes("\0\x01\xFFzz", 5);
  ScriptedServer binary(Script().Send(HttpReply(200, {}, bytes)));
  // 40 KB in 1 KB pieces, one every 100 ms: about 4 s.
  Script slowScript;
  // The header promises 40000 bytes, which is exactly the 40 pieces of 1000 sent below. Let to run
  // its full length the download would therefore succeed; only the signal ends it early.
  slowScript.Send(HttpReply(200, {"Content-Length: 40000"}, "", false));
  for (int n = 0; n < 40; ++n) slowScript.Send(std::string(1000, 's'), std::chrono::milliseconds(100));
  ScriptedServer slow(slowScript);
  auto port = [](const ScriptedServer& server) { return "Port=" + std::to_string(server.Port()); };
  const std::string saved = temp_.File("saved.bin");
  const std::string cancelled = "ShowErrorMessage=The operation was cancelled.\n";
  // Signal and Untouched stand last and have defaults, so that the ordinary rows can leave them
  // out. With Signal set, Err is compared after the meter's text has been taken out of stderr.
  struct Row {
    const char* What;
    std::vector<std::string> Arguments;
    int Status;       // as the shell sees it
    std::string Out;  // stdout
    std::string Err;  // stderr, without the progress meter
    int Signal = 0;   // sent during the call (the row has --progress)
    ScriptedServer* Untouched = nullptr;  // a server that must see no connection
  };
  const Row rows[] = {
      {"--version", {"--version"}, 0, "tarnwick (TarnwickHTTP) 1.0.0\n", ""},
      {"a misspelt member",
       {"--set", port(page), "GetHttpFiel", "127.0.0.1", "/p", saved, "", ""},
       2, "", "tarnwick: Tarnwick.HTTP.1 has no member GetHttpFiel; did you mean GetHttpFile?\n",
       0, &page},
      {"a misspelt --set",
       {"--set", "Prot=80", "--set", port(page), "GetHttpFile", "127.0.0.1", "/p", saved, "", ""},
       2, "", "tarnwick: Tarnwick.HTTP.1 has no property Prot to --set; did you mean Port?\n", 0,
       &page},
      {"a misspelt --get: nothing is deleted",
       {"--set", port(page), "DeleteFile", "127.0.0.1", "/p", "", "", "--get", "HtpStatus"},
       2, "",
       "tarnwick: Tarnwick.HTTP.1 has no property HtpStatus to --get; did you mean HttpStatus?\n",
       0, &page},
      {"a --get of a method: nothing is deleted",
       {"--set", port(page), "DeleteFile", "127.0.0.1", "/p", "", "", "--get", "Abort"},
       4, "",
       "tarnwick: cannot read Abort: 0x80020003 DISP_E_MEMBERNOTFOUND (no such member of that "
       "kind): Abort is a method: give it as MEMBER; it takes no arguments\n",
       0, &page},
      {"a --set near no name",
       {"--set", "Zzzzzz=1", "Port"},
       2, "",
       "tarnwick: Tarnwick.HTTP.1 has no property Zzzzzz to --set (tarnwick --help lists the "
       "members)\n"},
      {"--fail and a status of 500 to GetHeaders",
       {"--fail", "--set", port(failing), "GetHeaders", "127.0.0.1", "/p", "", "", "--get",
        "HttpStatus"},
       6, "ResultType=INT\nResult=0\nShowErrorMessage=\nHttpStatus=500\n",
       "tarnwick: GetHeaders failed: HTTP status 500\n"},
      {"the same without --fail",
       {"--set", port(failing), "GetHeaders", "127.0.0.1", "/p", "", ""},
       0, "ResultType=INT\nResult=0\nShowErrorMessage=\n", ""},
      {"--fail and a page",
       {"--fail", "--set", port(page), "GetHeaders", "127.0.0.1", "/p", "", ""},
       0, "ResultType=INT\nResult=0\nShowErrorMessage=\n", ""},
      {"--out - with a text",
       {"--out", "-", "--set", port(page), "GetHttpFileIntoString", "127.0.0.1", "/p", "", ""},
       0, "page", "ResultType=BSTR\nResult=page\nShowErrorMessage=\n"},
      {"--out - with an array",
       {"--out", "-", "--set", port(binary), "GetHttpFileIntoVar", "127.0.0.1", "/b", "", ""},
       0, bytes, "ResultType=ARRAY|UI1\nResult=5\nShowErrorMessage=\n"},
      {"--out - and --fail with nothing come back",
       {"--fail", "--out", "-", "--set", port(missing), "GetHttpFileIntoString", "127.0.0.1",
        "/p", "", ""},
       6, "",
       "tarnwick: GetHttpFileIntoString failed: no string came back (ResultType NULL)\n"
       "tarnwick: the status 404 from http://127.0.0.1:" + std::to_string(missing.Port()) +
           "/p\n"
           "ResultType=NULL\nResult=\nShowErrorMessage=The web server answered with status 404.\n"},
      {"SIGINT during a download",
       {"--progress", "--set", port(slow), "GetHttpFile", "127.0.0.1", "/s", saved, "", ""},
       130, "ResultType=INT\nResult=48\n" + cancelled, "", SIGINT},
      {"SIGINT during a download with --fail",
       {"--fail", "--progress", "--set", port(slow), "GetHttpFile", "127.0.0.1", "/s", saved, "",
        ""},
       130, "ResultType=INT\nResult=48\n" + cancelled,
       "tarnwick: GetHttpFile failed: result code 48\ntarnwick: the operation was cancelled\n",
       SIGINT},
      {"SIGTERM during a download",
       {"--progress", "--set", port(slow), "GetHttpFile", "127.0.0.1", "/s", saved, "", ""},
       143, "ResultType=INT\nResult=48\n" + cancelled, "", SIGTERM},
      {"SIGHUP during a download into memory: no --out",
       {"--progress", "--out", saved, "--set", port(slow), "GetHttpFileIntoVar", "127.0.0.1",
        "/s", "", ""},
       129, "ResultType=UI1\nResult=0\n" + cancelled, "", SIGHUP},
  };
  for (const Row& row : rows) {
    // The rows share this path. A file saved by an earlier row would otherwise make the check for
    // a partial file fail in a signal row.
    std::remove(saved.c_str());
    // The servers are shared too, so their count may already be above zero. Only the difference
    // over this one run tells whether the row sent something.
    const std::size_t before = row.Untouched ? row.Untouched->Connections() : 0;
    RunningTool tool(TarnwickPath(), row.Arguments, Registry());
    if (row.Signal) {
      // A signal sent too early could arrive before the call has begun. An update that starts with
      // "  0 B " shows only that the meter was drawn, so the wait goes on until one shows bytes
      // received.
      const bool receiving = tool.WaitForErr([](const std::string& err) {
        std::string rest;
        bool ended = false;
        for (const std::string& update : MeterUpdates(err, &rest, &ended)) {
          if (update.rfind("  0 B ", 0) != 0) return true;
        }
        return false;
      });
      // Leaving the test here is fine for the child: the destructor of RunningTool kills and reaps
      // a tool that is still running.
      ASSERT_TRUE(receiving) << row.What << ": no progress shown: " << tool.Err();
      tool.Send(row.Signal);
    }
    ToolRun run = tool.Wait();
    // Turns the result of wait into what a shell would report: 128 + 2 = 130 for SIGINT, 128 + 15
    // = 143 for SIGTERM, 128 + 1 = 129 for SIGHUP. Status is -1 in these cases, so Signal has to
    // be looked at first.
    const int status = run.Signal ? 128 + run.Signal : run.Status;
    EXPECT_EQ(status, row.Status) << row.What << ": " << run.Err;
    // A tool that caught the signal and then called exit(130) would pass the check above. This one
    // demands that the signal itself ended the process, which is how a calling shell learns of the
    // interruption.
    EXPECT_EQ(run.Signal, row.Signal) << row.What << ": ended by the signal itself";
    EXPECT_EQ(run.Out, row.Out) << row.What;
    std::string err = run.Err;
    if (row.Signal) {
      bool ended = false;
      // Takes the meter out of stderr: err is overwritten with what is left, so the comparison
      // below sees just the messages. How often the meter was drawn depends on timing and could
      // not be compared exactly.
      MeterUpdates(run.Err, &err, &ended);
      EXPECT_TRUE(ended) << row.What << ": the meter's line is ended: " << run.Err;
    }
    EXPECT_EQ(err, row.Err) << row.What;
    if (row.Signal) {
      // This covers the --out file of the download into memory as well: a cancelled call has no
      // data, so the file must not be created at all.
      EXPECT_FALSE(FileExists(saved)) << row.What << ": no partial file";
    }
    if (row.Untouched) {
      // Checked after Wait(), when the tool has ended and can no longer connect.
      EXPECT_EQ(row.Untouched->Connections(), before) << row.What << ": nothing was sent";
    }
  }
}

TEST(HostCommandLine, ParsesOptionsMemberArgumentsAndGets) {
  // Calls the parser directly, without a child process. The fields from Fail on have defaults
  // equal to those of a plain command line, so a row names only what it changes.
  struct Row {
    std::vector<std::string> Words;
    const char* Problem;  // empty when it parses
    const char* Member;
    std::vector<std::string> Arguments;
    std::vector<std::string> Gets;
    bool Fail = false;
    bool Help = false;
    const char* ProgId = "Tarnwick.HTTP.1";
  };
  // Only --get pairs at the very end of the line count as reads. In "GetHttpFile --get h x --get
  // B" the last pair is one, but "h x" before it is not, so --get, h and x stay arguments. In "M
  // --get A tail" nothing at the end is a pair and all three are arguments. A --get as the last
  // word, without a name, is an error.
  const Row rows[] = {
      {{"Port"}, "", "Port", {}, {}},
      {{"--fail", "GetHeaders", "h", "--fail"}, "", "GetHeaders", {"h", "--fail"}, {}, true},
      {{"--", "--fail"}, "", "--fail", {}, {}},
      {{"--help"}, "", "", {}, {}, false, true},
      {{"-h", "--progid", "X.1"}, "", "", {}, {}, false, true, "X.1"},
      {{"--progid", "X.1", "--fail", "--help"}, "", "", {}, {}, true, true, "X.1"},
      {{"--help", "M"}, "--help lists every member; it takes no MEMBER", "", {}, {}},
      {{"--help", "--", "M"}, "--help lists every member; it takes no MEMBER", "", {}, {}},
      {{"--fail=1", "M"}, "unknown option '--fail=1'", "", {}, {}},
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
    // Made anew for each row, so that no option set by one row carries over to the next.
    HostCommand command;
    std::string problem = ParseHostCommand(row.Words, &command);
    EXPECT_EQ(problem, row.Problem) << ::testing::PrintToString(row.Words);
    // After an error only the message is fixed. What the parser has already put into the command
    // by then is not checked.
    if (!problem.empty()) continue;
    EXPECT_EQ(command.Member, row.Member) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(command.Arguments, row.Arguments) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(command.Gets, row.Gets) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(command.Fail, row.Fail) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(command.Help, row.Help) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(command.ProgId, row.ProgId) << ::testing::PrintToString(row.Words);
  }
  HostCommand command;
  ASSERT_EQ(ParseHostCommand(
                {"--progid", "X.1", "--set", "A=b=c", "--set", "B=", "--out", "f", "M"}, &command),
            "");
  EXPECT_EQ(command.ProgId, "X.1");
  // Asserted before the two elements are used. Sets is a list of pairs in the order typed, not a
  // map.
  ASSERT_EQ(command.Sets.size(), 2u);
  // The first '=' ends the name and later ones belong to the value. An empty value, as in B=, is
  // allowed, while an empty name is the error tested in the table above.
  EXPECT_EQ(command.Sets[0], (std::pair<std::string, std::string>{"A", "b=c"}));
  EXPECT_EQ(command.Sets[1], (std::pair<std::string, std::string>{"B", ""}));
  EXPECT_EQ(command.OutFile, "f");
}

TEST(HostOutput, EscapesBackslashAndControlBytesOnly) {
  EXPECT_EQ(EscapeValue("plain"), "plain");
  EXPECT_EQ(EscapeValue("a\\b"), "a\\\\b");
  EXPECT_EQ(EscapeValue("\r\n\t"), "\\r\\n\\t");
  // The length 3 keeps the leading NUL in the string. Bytes without a short form become \\x and
  // two hex digits, in upper case: 0x1F gives \\x1F.
  EXPECT_EQ(EscapeValue(std::string("\0\x1F\x7F", 3)), "\\x00\\x1F\\x7F");
  // The last byte, 0xFF, cannot occur in UTF-8 and passes as well: the function looks at single
  // bytes and does not check the encoding.
  EXPECT_EQ(EscapeValue("\xE6\x97\xA5 \xFF"), "\xE6\x97\xA5 \xFF") << "bytes from 0x80 pass";
}

}  // namespace

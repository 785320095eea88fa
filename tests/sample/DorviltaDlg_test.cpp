/*
 * Drives the dialog with a fake view and a fake component that append to one shared log, and
 * compares that log with the expected order of runtime, wrapper, member calls, questions and
 * boxes. A click starts a worker for the component work; the test's own thread plays the window
 * and runs the posted tasks until the operation has ended. Call gates hold the worker inside a
 * named call, so that cancelling, shutting down or typing meets it at a known point. The tests
 * that end the process run their exit in a child process.
 */
#include "sample/DorviltaDlg/DorviltaDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sample/FakeComponent.h"
#include "tests/sample/FakeView.h"

namespace dorvilta::test {
namespace {

using Log = std::vector<std::string>;

// The trailing space is part of the title and is compared as such. The row for result 43 of
// PutHttpFile passes the same words without the space, so trimming this constant would break the
// other rows.
const std::string kTitle = "Tarnwick HTTP sample ";
// The view logs a question while the component work is still going on. As the entry starts with
// "Ask[", IsBox does not match it and Frame leaves it in its place among the calls.
const std::string kQuestion =
    "Ask[Do you want to make SetMakeOffLine (Yes/No)|Tarnwick HTTP sample: SetMakeOffLine]";

// Gives the entry the view logs for a plain box: Box("PutFile SuccessFul") becomes "Box[PutFile
// SuccessFul|Tarnwick HTTP sample ]", with the title's space before the bracket.
std::string Box(const std::string& text, const std::string& title = kTitle) {
  return "Box[" + text + "|" + title + "]";
}

// A failure box: the warning icon.
std::string Warn(const std::string& text, const std::string& title = kTitle) {
  return "Warning[" + text + "|" + title + "]";
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test: a
// call whose arguments happen to contain "Box[" is not taken for a box.
bool IsBox(const std::string& step) {
  return step.rfind("Box[", 0) == 0 || step.rfind("Warning[", 0) == 0;
}

// A click's log from its steps: the component work (runtime, wrapper, binding, the steps'
// calls and questions, release) on the worker, then the steps' boxes, which the window's thread
// shows once that work has ended.
Log Frame(const Log& steps) {
  // These entries take the indices 0 to 2, so the first step of an operation stands at log[3].
  // Several tests read that index directly.
  Log log = {"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))"};
  Log boxes;
  // The condition picks which vector receives the step, and the order within each group stays.
  // Steps {question, call, box} thus leave the question and the call ahead of the release, and the
  // box after it.
  for (const std::string& step : steps) (IsBox(step) ? boxes : log).push_back(step);
  // This ending holds when the object was bound and no automation error came up. After a failed
  // binding or such an error there is no "Release" entry, so those tests write out their whole log
  // instead of using Frame.
  log.insert(log.end(), {"Release", "~Driver", "UninitializeRuntime"});
  log.insert(log.end(), boxes.begin(), boxes.end());
  return log;
}

// Holds one dialog with its fakes, which all write to the same log. Since the worker appends to it
// too, a test reads the log only when the operation has ended or the worker is known to be
// waiting.
class DorviltaDlgTest : public ::testing::Test {
 protected:
  // The texts are set after OnInitDialog, which writes boxes itself. The proxy port is not set
  // here: it keeps the "0" of the start-up, which a click can read as a valid port.
  void SetUp() override {
    dialog.OnInitDialog();
    view.Texts[kHostAddressBox] = "host";
    view.Texts[kSourcePathBox] = "/src";
    view.Texts[kDestinationPathBox] = "/tmp/dst";
    view.Texts[kUserNameBox] = "user";
    view.Texts[kPasswordBox] = "pw";
    view.Texts[kSourceDataBox] = "data";
    view.Texts[kOutputBox] = "OUT\r\nTEXT";
    log.clear();
  }
  // A test that stops at a fatal assertion can leave the worker waiting at the gate. Opening it
  // here lets the worker go on before the fixture's members are destroyed.
  void TearDown() override { gate.Open(); }

  // Clicks and runs the window's side until the click's operation has ended and its outcome has
  // been shown.
  void Run(void (DorviltaDlg::*click)()) {
    (dialog.*click)();
    // A fatal assertion in a helper returns from the helper only. The calling test goes on after a
    // failure here, and its own checks then run on an unfinished operation.
    ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }))
        << "the operation did not end";
  }

  // Makes the worker wait inside the call named member until the gate opens.
  void HoldIn(const std::string& member) {
    // The callback outlives this function and is called on the worker's thread, so it keeps its
    // own copy of the name instead of a reference to the parameter.
    component.OnCall = [this, member](const std::string& name) {
      if (name == member) gate.Hold();
    };
  }

  // The order of the members matters: they are built from top to bottom and destroyed in reverse.
  // The dialog goes first, while the view, the component, the log and the gate it may still use
  // exist.
  CallGate gate;
  Log log;
  FakeView view{log};
  FakeComponent component{log};
  DorviltaDlg dialog{view, component};
};

TEST_F(DorviltaDlgTest, StartUpShowsPortZeroAndDisablesTheProxyBoxes) {
  // The fixture's dialog has been through SetUp, which fills boxes and clears the log. A second
  // set of objects shows what OnInitDialog alone leaves behind.
  std::vector<std::string> fresh;
  FakeView freshView(fresh);
  FakeComponent freshComponent(fresh);
  DorviltaDlg freshDialog(freshView, freshComponent);
  freshDialog.OnInitDialog();
  EXPECT_EQ(freshView.Texts[kProxyPortBox], "0");
  EXPECT_FALSE(freshView.Checked);
  for (int id : {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox}) {
    EXPECT_FALSE(freshView.IsEnabled(id)) << "box " << id;
  }
  for (int id : {kHostAddressBox, kSourcePathBox, kDestinationPathBox, kSourceDataBox}) {
    EXPECT_TRUE(freshView.IsEnabled(id)) << "box " << id;
  }
  // The limit is the number that the message about too long source data names; a text of 94967294
  // characters is the shortest one refused.
  EXPECT_EQ(freshView.Limits[kSourceDataBox], 94967293u);
  EXPECT_TRUE(fresh.empty()) << "start-up touches no component";
}

// One click with its scripted surroundings: the replies to the question, the results of the
// component's members by name, and the whole log that must follow. A member without an entry in
// Integers counts as successful, and one without an entry in Texts gives an empty text.
struct ButtonCase {
  const char* Name;
  void (DorviltaDlg::*Click)();
  std::deque<bool> Answers;
  std::map<std::string, int32_t> Integers;
  std::map<std::string, std::string> Texts;
  Log Expected;
};

TEST_F(DorviltaDlgTest, EachButtonCallsItsMembersAndShowsItsBox) {
  const std::string getFile = R"(GetHttpFile("host", "/src", "/tmp/dst", "user", "pw"))";
  const std::string putFile = R"(PutHttpFile("host", "/src", "/tmp/dst", "user", "pw"))";
  // An ordinary literal, because the output box holds a real carriage return and line feed. In a
  // raw string \r\n would stay four visible characters and never match.
  const std::string post = "PostHttpFile(\"host\", \"/src\", \"/tmp/dst\", \"OUT\r\nTEXT\", \"user\", \"pw\")";
  const std::string deleteFile = R"(DeleteFile("host", "/src", "user", "pw"))";
  const std::string head = R"(GetHeaders("host", "/src", "user", "pw"))";
  // The rows cover how a failure's text is put together. With 20 only the fixed text shows, with
  // 40 the fixed text, a line break and the component's, with 45 the component's alone, and with
  // 429 and no text "Result code 429.". Result 48, a cancelled operation, gets a plain box instead
  // of a warning. GetHttpFileIntoString returns a text, not a code: an empty one leads to the
  // error message, "<html>" to no box at all.
  const std::vector<ButtonCase> cases = {
      {"GetFile Yes, success", &DorviltaDlg::OnGetFile, {true}, {}, {},
       Frame({kQuestion, "SetMakeOffLine(1)", getFile, Box("GetFile SuccessFul")})},
      {"GetFile No, not found", &DorviltaDlg::OnGetFile, {false}, {{"GetHttpFile", 20}}, {},
       Frame({kQuestion, "SetMakeOffLine(0)", getFile, "GetShowErrorMessage()",
              Warn("Not Found.")})},
      {"GetFile, the destination cannot be opened: the fixed text, then the component's",
       &DorviltaDlg::OnGetFile, {true}, {{"GetHttpFile", 40}},
       {{"GetShowErrorMessage", "Failed to open file(/tmp/dst), Error code 13 occured."}},
       Frame({kQuestion, "SetMakeOffLine(1)", getFile, "GetShowErrorMessage()",
              Warn("Cannot Open File.\nFailed to open file(/tmp/dst), Error code 13 occured.")})},
      {"GetFile, the TLS handshake failed: the component's text", &DorviltaDlg::OnGetFile,
       {false}, {{"GetHttpFile", 45}},
       {{"GetShowErrorMessage", "The secure connection to host could not be set up: no reply."}},
       Frame({kQuestion, "SetMakeOffLine(0)", getFile, "GetShowErrorMessage()",
              Warn("The secure connection to host could not be set up: no reply.")})},
      {"GetFile with too many redirects", &DorviltaDlg::OnGetFile, {false},
       {{"GetHttpFile", 47}}, {{"GetShowErrorMessage", "Too many redirects (more than 10)."}},
       Frame({kQuestion, "SetMakeOffLine(0)", getFile, "GetShowErrorMessage()",
              Warn("Too many redirects (more than 10).")})},
      {"PutFile success", &DorviltaDlg::OnPutFile, {}, {}, {},
       Frame({putFile, Box("PutFile SuccessFul")})},
      {"PutFile write failure", &DorviltaDlg::OnPutFile, {}, {{"PutHttpFile", 43}}, {},
       Frame({putFile, "GetShowErrorMessage()",
              Warn("Failed to write data to file.", "Tarnwick HTTP sample")})},
      {"PutFile, the certificate was rejected", &DorviltaDlg::OnPutFile, {},
       {{"PutHttpFile", 46}},
       {{"GetShowErrorMessage", "The certificate of host was not accepted: expired."}},
       Frame({putFile, "GetShowErrorMessage()",
              Warn("The certificate of host was not accepted: expired.")})},
      {"Post sends the output box", &DorviltaDlg::OnPost, {}, {}, {},
       Frame({post, Box("PostFile SuccessFul")})},
      {"Post refused", &DorviltaDlg::OnPost, {}, {{"PostHttpFile", 12}}, {},
       Frame({post, "GetShowErrorMessage()", Warn("The attempt to connect was rejected.")})},
      {"Post refused, with the component's text", &DorviltaDlg::OnPost, {},
       {{"PostHttpFile", 12}},
       {{"GetShowErrorMessage", "Failed to connect to the remote server, Error code 12 occured."}},
       Frame({post, "GetShowErrorMessage()",
              Warn("The attempt to connect was rejected.\n"
                  "Failed to connect to the remote server, Error code 12 occured.")})},
      {"Post cancelled, without a text of the component", &DorviltaDlg::OnPost, {},
       {{"PostHttpFile", 48}}, {},
       Frame({post, "GetShowErrorMessage()", Box("Result code 48.")})},
      {"Delete success", &DorviltaDlg::OnDelete, {}, {}, {},
       Frame({deleteFile, Box("DeleteFile SuccessFul")})},
      {"Delete with a raw socket number", &DorviltaDlg::OnDelete, {}, {{"DeleteFile", 10054}},
       {{"GetShowErrorMessage", "Socket failed to send data."}},
       Frame({deleteFile, "GetShowErrorMessage()", Warn("Socket failed to send data.")})},
      {"Delete with an unlisted status and no text", &DorviltaDlg::OnDelete, {},
       {{"DeleteFile", 429}}, {},
       Frame({deleteFile, "GetShowErrorMessage()", Warn("Result code 429.")})},
      {"Head failure", &DorviltaDlg::OnHead, {}, {{"GetHeaders", 13}}, {},
       Frame({head, "GetShowErrorMessage()",
              Warn("Attempt to connect timed out without establishing a connection.")})},
      {"Head cancelled", &DorviltaDlg::OnHead, {}, {{"GetHeaders", 48}},
       {{"GetShowErrorMessage", "The operation was cancelled."}},
       Frame({head, "GetShowErrorMessage()", Box("The operation was cancelled.")})},
      {"GetFileIntoString failure", &DorviltaDlg::OnGetFileIntoString, {}, {},
       {{"GetShowErrorMessage", "Failed to connect."}},
       Frame({R"(GetHttpFileIntoString("host", "/src", "user", "pw"))", "GetShowErrorMessage()",
              Warn("Failed to connect.")})},
      {"GetFileIntoString success", &DorviltaDlg::OnGetFileIntoString, {}, {},
       {{"GetHttpFileIntoString", "<html>"}},
       Frame({R"(GetHttpFileIntoString("host", "/src", "user", "pw"))"})},
  };
  // The rows share one dialog and one set of boxes, so their order counts. OnGetFileIntoString
  // overwrites the output box, and the Post rows expect "OUT\r\nTEXT" in their call; they must
  // therefore come before it.
  for (const ButtonCase& row : cases) {
    SCOPED_TRACE(row.Name);
    log.clear();
    // All three scripts are replaced for each row, also by empty ones, so that an answer or a
    // result of the row before cannot reach this one.
    view.Answers = row.Answers;
    component.Integers = row.Integers;
    component.Texts = row.Texts;
    Run(row.Click);
    EXPECT_EQ(log, row.Expected);
  }
}

TEST_F(DorviltaDlgTest, BindingFailureShowsItsBoxAndAsksNothing) {
  // With nothing bound there is no object to release, so "Release" is missing from the log below,
  // while the wrapper and the runtime are still undone before the box appears.
  component.BindSucceeds = false;
  view.Answers = {true};
  Run(&DorviltaDlg::OnGetFile);
  // The parentheses keep the macro from splitting its argument at the commas inside the braces.
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))", "~Driver",
                      "UninitializeRuntime", Warn("Registration of component Failed")}));
  // Comparing the whole vector also proves that the focus was given back once, not once for each
  // step.
  EXPECT_EQ(view.FocusReturns, std::vector<int>{kGetFileButton})
      << "the operation's end gives the focus back to the button that started it";
}

TEST_F(DorviltaDlgTest, HeadWritesElevenEntriesAndPostSendsThem) {
  component.Texts = {{"GetDate", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"GetServerType", "nginx"},
                     {"GetExpires", "x"}, {"GetHttpVersion", "HTTP/1.1"}, {"GetAllow", "GET"},
                     {"GetConnection", "close"}, {"GetKeepAlive", ""},
                     {"GetTransferEncoding", "chunked"}, {"GetContentType", "text/html"},
                     {"GetPragma", "no-cache"}};
  // The one entry that comes as a number. The -1 is written out like any other value, as "Content
  // Length:-1", and is not treated as a failure.
  component.Integers = {{"GetContentLength", -1}};
  Run(&DorviltaDlg::OnHead);
  // Every entry ends with an empty line, the last one too, and an empty value keeps its label, as
  // "Keep-Alive:" shows.
  const std::string text =
      "Date:Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\nServer:nginx\r\n\r\nExpired Date:x\r\n\r\n"
      "Version:HTTP/1.1\r\n\r\nAllows:GET\r\n\r\nConnection:close\r\n\r\n"
      "Content Length:-1\r\n\r\nKeep-Alive:\r\n\r\nTransfer Encoding:chunked\r\n\r\n"
      "Content Type:text/html\r\n\r\nPragma:no-cache\r\n\r\n";
  EXPECT_EQ(log, Frame({R"(GetHeaders("host", "/src", "user", "pw"))", "GetDate()",
                        "GetServerType()", "GetExpires()", "GetHttpVersion()", "GetAllow()",
                        "GetConnection()", "GetContentLength()", "GetKeepAlive()",
                        "GetTransferEncoding()", "GetContentType()", "GetPragma()"}));
  EXPECT_EQ(view.Texts[kOutputBox], text);

  log.clear();
  Run(&DorviltaDlg::OnPost);
  // Stops the test before log[3] is read from a log that is too short, which would be undefined
  // behaviour instead of a failed check.
  ASSERT_GE(log.size(), 4u);
  // Post reads the output box again at its click, so it sends exactly the text Head has put there,
  // line breaks included.
  EXPECT_EQ(log[3], "PostHttpFile(\"host\", \"/src\", \"/tmp/dst\", \"" + text + "\", \"user\", \"pw\")");
}

TEST_F(DorviltaDlgTest, HeadFailureKeepsTheOutputAndGetFileIntoStringFailureEmptiesIt) {
  // Head leaves the output alone when its call fails. GetFileIntoString writes whatever text came
  // back, here an empty one, to the box and to the field behind it.
  component.Integers = {{"GetHeaders", 20}};
  Run(&DorviltaDlg::OnHead);
  EXPECT_EQ(view.Texts[kOutputBox], "OUT\r\nTEXT");
  Run(&DorviltaDlg::OnGetFileIntoString);
  EXPECT_EQ(view.Texts[kOutputBox], "");
  EXPECT_EQ(dialog.Fields().Output, "");
}

TEST_F(DorviltaDlgTest, ProxyToggleWithAnEmptyIpWritesColonPort) {
  view.Texts[kProxyPortBox] = "1234";
  view.Checked = true;  // the box ticks itself before the click arrives
  dialog.OnProxyToggle();
  // Ticking the box puts 80 in the port box whatever stood there before, so the 1234 is lost.
  EXPECT_EQ(view.Texts[kProxyPortBox], "80");
  for (int id : {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox}) {
    EXPECT_TRUE(view.IsEnabled(id)) << "box " << id;
  }
  EXPECT_TRUE(log.empty());
  view.Answers = {false};
  Run(&DorviltaDlg::OnGetFile);
  // The details are written before the question is asked. The colon comes even with an empty IP,
  // which gives ":80" instead of leaving the call out.
  EXPECT_EQ(log, Frame({R"(SetProxyDetails(":80"))", kQuestion, "SetMakeOffLine(0)",
                        R"(GetHttpFile("host", "/src", "/tmp/dst", "user", "pw"))",
                        Box("GetFile SuccessFul")}));
}

TEST_F(DorviltaDlgTest, ProxyDetailsAreIpColonPort) {
  view.Checked = true;
  dialog.OnProxyToggle();
  // The IP and the port are typed after the toggle because ticking writes 80 to the port box and
  // would overwrite an earlier entry.
  view.Texts[kProxyIpBox] = "10.0.0.1";
  view.Texts[kProxyPortBox] = " 8080 ";
  Run(&DorviltaDlg::OnPutFile);
  ASSERT_GE(log.size(), 4u);
  // The blanks around 8080 are gone because the details are built from the parsed number, not from
  // the text of the box.
  EXPECT_EQ(log[3], R"(SetProxyDetails("10.0.0.1:8080"))");
  // The largest port the box takes is written unsigned, never as a negative number.
  log.clear();
  // This is 2^32 - 1. Printed through a signed 32-bit type it would come out as -1.
  view.Texts[kProxyPortBox] = "4294967295";
  Run(&DorviltaDlg::OnPutFile);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[3], R"(SetProxyDetails("10.0.0.1:4294967295"))");
}

TEST_F(DorviltaDlgTest, UntickedProxyStillPassesUserAndPasswordAndWritesNoDetails) {
  view.Checked = true;
  dialog.OnProxyToggle();
  view.Texts[kProxyIpBox] = "10.0.0.1";
  view.Checked = false;
  dialog.OnProxyToggle();
  // Disabling a box only stops typing. Its text stays and is still read at a click, which is why
  // the Delete below passes "user" and "pw".
  for (int id : {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox}) {
    EXPECT_FALSE(view.IsEnabled(id)) << "box " << id;
  }
  EXPECT_EQ(view.Texts[kUserNameBox], "user");
  EXPECT_EQ(view.Texts[kPasswordBox], "pw");
  log.clear();
  Run(&DorviltaDlg::OnDelete);
  // Frame puts DeleteFile straight after Bind, so an entry for SetProxyDetails would fail the
  // comparison even though an IP is still in its box.
  EXPECT_EQ(log, Frame({R"(DeleteFile("host", "/src", "user", "pw"))",
                        Box("DeleteFile SuccessFul")}));
}

TEST_F(DorviltaDlgTest, ClearEmptiesTheFieldsAndKeepsTheProxyBoxesEnabled) {
  view.Checked = true;
  dialog.OnProxyToggle();
  view.Texts[kProxyIpBox] = "10.0.0.1";
  view.Texts[kProxyPortBox] = "3128";
  dialog.OnClear();
  for (int id : {kHostAddressBox, kSourcePathBox, kDestinationPathBox, kUserNameBox, kPasswordBox,
                 kSourceDataBox, kOutputBox, kProxyIpBox}) {
    EXPECT_EQ(view.Texts[id], "") << "box " << id;
  }
  // Clear writes 80 and not an empty text, so the next click still finds a port it can read.
  EXPECT_EQ(view.Texts[kProxyPortBox], "80");
  EXPECT_FALSE(view.Checked);
  // Clear takes the tick away without going through the toggle. The four boxes therefore stay
  // enabled while the box is unticked, unlike after OnProxyToggle.
  for (int id : {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox}) {
    EXPECT_TRUE(view.IsEnabled(id)) << "box " << id;
  }
  EXPECT_TRUE(log.empty()) << "Clear touches no component";
}

TEST_F(DorviltaDlgTest, BadPortStopsTheReadBeforeTheProxyIpAndTheClick) {
  dialog.OnClear();  // proxy IP field empty, port 80
  log.clear();
  // New texts on both sides of the port show where the read stops: the host and the output come
  // before it and are taken over, the proxy IP comes after it and is not.
  view.Texts[kHostAddressBox] = "new-host";
  view.Texts[kOutputBox] = "new output";
  view.Texts[kProxyIpBox] = "10.9.9.9";
  // Each text breaks one rule: no digits, letters, a sign of either kind, a trailing letter, one
  // more than the largest 32-bit number, and a blank between digits.
  for (const char* text : {"", "abc", "-1", "+5", "12a", "4294967296", "1 2"}) {
    SCOPED_TRACE(std::string("port text \"") + text + "\"");
    log.clear();
    view.Texts[kProxyPortBox] = text;
    // No operation starts here, so the condition in Run already holds when it is first looked at
    // and the log contains the box alone.
    Run(&DorviltaDlg::OnGetFile);
    EXPECT_EQ(log, Log{Box("Please enter a positive integer.")}) << "no worker, no runtime";
    EXPECT_EQ(view.StripChanges, 0) << "no strip";
    EXPECT_EQ(dialog.Fields().HostAddress, "new-host");
    EXPECT_EQ(dialog.Fields().Output, "new output");
    // The 80 comes from OnClear. A refused port leaves the earlier number in place instead of
    // setting it to 0.
    EXPECT_EQ(dialog.Fields().ProxyPort, 80u);
    EXPECT_EQ(dialog.Fields().ProxyIp, "") << "the field after the port keeps its value";
  }
}

TEST(ParsePortTextTest, DecimalDigitsWithBlanksUpTo32Bits) {
  struct Row {
    const char* Text;
    bool Valid;
    uint32_t Port;
  };
  // Blanks and tabs around the digits are allowed, a line feed is not. "00042" is read as decimal
  // 42, not as octal. 4294967295 fits and 4294967296 does not, and the twenty nines exceed 64 bits
  // as well, so a sum that wraps around in a wider type would be noticed.
  const Row rows[] = {{"0", true, 0},          {"80", true, 80},
                      {" \t8080\t ", true, 8080}, {"4294967295", true, 4294967295u},
                      {"00042", true, 42},     {"", false, 0},
                      {"  ", false, 0},        {"4294967296", false, 0},
                      {"99999999999999999999", false, 0}, {"-0", false, 0},
                      {"0x10", false, 0},      {"8080\n", false, 0}};
  for (const Row& row : rows) {
    // A starting value that none of the rows yields shows that a refused text leaves the caller's
    // port untouched.
    uint32_t port = 12345;
    EXPECT_EQ(ParsePortText(row.Text, port), row.Valid) << "\"" << row.Text << "\"";
    EXPECT_EQ(port, row.Valid ? row.Port : 12345u) << "\"" << row.Text << "\"";
  }
}

TEST_F(DorviltaDlgTest, TooLongSourceDataStopsTheReadBeforeTheOutput) {
  // One character over the limit of 94967293. The string takes about 95 MB, which makes this test
  // heavier than its neighbours.
  view.Texts[kSourceDataBox] = std::string(94967294, 'x');
  view.Texts[kOutputBox] = "unread";
  // A second bad field further on in the read. Only the box for the source data may appear, as the
  // read ends at the first field it refuses.
  view.Texts[kProxyPortBox] = "not a number";
  Run(&DorviltaDlg::OnPost);
  EXPECT_EQ(log, Log{Box("Please enter no more than 94967293 characters.")});
  EXPECT_EQ(dialog.Fields().HostAddress, "host");
  EXPECT_EQ(dialog.Fields().SourceData, "");
  EXPECT_EQ(dialog.Fields().Output, "") << "the fields after the source data keep their values";

}

TEST(CharacterCountTest, CountsCodePointsNotBytes) {
  EXPECT_EQ(CharacterCount(""), 0u);
  EXPECT_EQ(CharacterCount("abc"), 3u);
  // Five bytes for three characters: each accented letter takes two. The escape \xA9 ends at the t
  // because t is no hexadecimal digit; a letter from a to f there would be drawn into the escape.
  EXPECT_EQ(CharacterCount("\xC3\xA9t\xC3\xA9"), 3u);
  // One code point in four bytes. Counting UTF-16 units would give 2 here, so the row tells the
  // two ways of counting apart.
  EXPECT_EQ(CharacterCount("\xF0\x9F\x98\x80"), 1u);
}

TEST_F(DorviltaDlgTest, AutomationErrorIsShownAfterTheWrapperIsGone) {
  // The cast is needed because HRESULT is a signed 32-bit type and the value has its top bit set.
  // The box shows it in unsigned hexadecimal again.
  component.Failures.emplace("GetHeaders",
                             AutomationError(static_cast<HRESULT>(0x80020003u), "Member not found."));
  Run(&DorviltaDlg::OnHead);
  // The error leaves the steps early, so no "Release" entry comes and the wrapper's destructor is
  // next. The box appears only after the runtime has been undone.
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))",
                      R"(GetHeaders("host", "/src", "user", "pw"))", "~Driver",
                      "UninitializeRuntime",
                      "Warning[The operation failed: Member not found. (0x80020003).|" + kTitle + "]"}));
  EXPECT_EQ(view.Texts[kOutputBox], "OUT\r\nTEXT");

  // A failure half-way through the Head text leaves the output as it was as well.
  log.clear();
  // Without this the call to GetHeaders would fail again and GetContentLength would never be
  // reached.
  component.Failures.clear();
  // The seventh of the eleven values, so six have been read when the error comes. That the output
  // box keeps its text shows that Head writes it in one go after the last value.
  component.Failures.emplace("GetContentLength",
                             AutomationError(static_cast<HRESULT>(0x80020005u), ""));
  Run(&DorviltaDlg::OnHead);
  // An empty description is replaced by a fixed wording, and the code still follows in brackets.
  EXPECT_EQ(log.back(), "Warning[The operation failed: no description was given (0x80020005).|" +
                            kTitle + "]");
  EXPECT_EQ(view.Texts[kOutputBox], "OUT\r\nTEXT");
}

TEST_F(DorviltaDlgTest, AutomationErrorWhileWritingTheProxyDetails) {
  view.Checked = true;
  dialog.OnProxyToggle();
  log.clear();
  // An answer is ready, yet the log below has no "Ask[" entry: the proxy details come before the
  // question, and their failure ends the operation there.
  view.Answers = {true};
  component.Failures.emplace("SetProxyDetails",
                             AutomationError(static_cast<HRESULT>(0x80004005u), "broken"));
  Run(&DorviltaDlg::OnGetFile);
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))",
                      R"(SetProxyDetails(":80"))", "~Driver", "UninitializeRuntime",
                      "Warning[The operation failed: broken (0x80004005).|" + kTitle + "]"}));
}

// The operation buttons, which are disabled while an operation runs.
const int kOperationButtons[] = {kGetFileButton, kPutFileButton, kGetFileIntoStringButton,
                                 kPostButton,    kHeadButton,    kDeleteButton};

TEST_F(DorviltaDlgTest, TheComponentWorkRunsOnOneWorkerThreadAndTheQuestionOnTheWindows) {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  // This runs on whichever thread calls the component, while the test reads the vector from its
  // own thread, hence the mutex on both sides.
  component.OnCall = [&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(std::this_thread::get_id());
  };
  // A failing result brings GetShowErrorMessage into the sequence, so the thread of that call is
  // checked as well.
  component.Integers = {{"GetHttpFile", 40}};
  dialog.OnGetFile();
  EXPECT_TRUE(dialog.OperationRunning()) << "the click returns while its operation runs";
  // The worker asks through the window and waits: nothing is asked, and nothing more is called,
  // until the window runs its tasks.
  ASSERT_TRUE(view.WaitPosted());
  // Reading the log is possible at this point because the worker waits for the answer and appends
  // nothing meanwhile.
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))"}));
  view.Answers = {true};
  ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
  EXPECT_EQ(log, Frame({kQuestion, "SetMakeOffLine(1)",
                        R"(GetHttpFile("host", "/src", "/tmp/dst", "user", "pw"))",
                        "GetShowErrorMessage()", Warn("Cannot Open File.")}));
  std::lock_guard<std::mutex> lock(mutex);
  // Three entries up to Bind, then SetMakeOffLine, GetHttpFile and GetShowErrorMessage, then three
  // for the release: 3 + 3 + 3 = 9. The question and the box belong to the view and are not
  // counted.
  ASSERT_EQ(threads.size(), 9u) << "every component entry of the log";
  for (std::thread::id thread : threads) {
    EXPECT_EQ(thread, threads.front()) << "runtime, wrapper, calls and release share one thread";
  }
  EXPECT_NE(threads.front(), std::this_thread::get_id()) << "and it is not the window's";
}

TEST_F(DorviltaDlgTest, WhileAnOperationRunsItsButtonsAreDisabledAndTheRestOfTheWindowWorks) {
  component.Texts = {{"GetDate", "today"}};
  HoldIn("GetHeaders");
  dialog.OnHead();
  // From here on the worker stands inside GetHeaders, so the checks and clicks below cannot race
  // with its end.
  ASSERT_TRUE(gate.WaitEntered());
  for (int id : kOperationButtons) EXPECT_FALSE(view.IsEnabled(id)) << "button " << id;
  EXPECT_TRUE(view.IsEnabled(kClearButton));
  EXPECT_TRUE(view.IsEnabled(kExitButton));

  // Another operation click does nothing; Clear, the proxy box and typing go on as ever.
  const size_t logged = log.size();
  dialog.OnPutFile();
  dialog.OnGetFile();
  EXPECT_EQ(log.size(), logged) << "no second operation starts";
  dialog.OnClear();
  EXPECT_EQ(view.Texts[kHostAddressBox], "");
  view.Checked = true;
  dialog.OnProxyToggle();
  EXPECT_TRUE(view.IsEnabled(kProxyIpBox));
  view.Texts[kHostAddressBox] = "typed meanwhile";
  view.Texts[kProxyPortBox] = " 3128 ";
  // No task is waiting: the worker posts its outcome only after the call has returned.
  EXPECT_EQ(view.RunPosted(), 0u) << "the window gets nothing while the call runs";

  gate.Open();
  ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
  for (int id : kOperationButtons) EXPECT_TRUE(view.IsEnabled(id)) << "button " << id;
  // A successful Head shows no box, so undoing the runtime stays the last entry.
  EXPECT_EQ(log.back(), "UninitializeRuntime");
  EXPECT_EQ(std::count(log.begin(), log.end(), "GetHeaders(\"host\", \"/src\", \"user\", \"pw\")"), 1)
      << "the call uses the fields read at the click";
  // The outcome writes the output box alone: what was typed meanwhile stays.
  EXPECT_EQ(view.Texts[kOutputBox].rfind("Date:today\r\n\r\nServer:\r\n\r\n", 0), 0u)
      << view.Texts[kOutputBox];
  EXPECT_EQ(dialog.Fields().Output, view.Texts[kOutputBox]);
  EXPECT_EQ(view.Texts[kHostAddressBox], "typed meanwhile");
  EXPECT_EQ(view.Texts[kProxyPortBox], " 3128 ");

  // And the next click reads it.
  log.clear();
  Run(&DorviltaDlg::OnDelete);
  ASSERT_GE(log.size(), 5u);
  // The tick and the port typed during the Head call count now: the blanks are trimmed, and the IP
  // emptied by Clear leaves only the colon in front.
  EXPECT_EQ(log[3], R"(SetProxyDetails(":3128"))");
  EXPECT_EQ(log[4], R"(DeleteFile("typed meanwhile", "", "", ""))");
}

TEST_F(DorviltaDlgTest, ACancelledOperationLeavesOutWhatItHasNotBegun) {
  struct Row {
    const char* Name;
    void (DorviltaDlg::*Click)();
    const char* HeldIn;  // where the worker waits while the cancel request comes
    Log Expected;
  };
  // The request is looked at once the object is bound, not during the start. Even a cancel inside
  // InitializeRuntime is followed by NewDriver and Bind; then the steps are left out, the question
  // included, and the release runs as usual.
  const Row rows[] = {
      {"PutFile, cancelled while binding", &DorviltaDlg::OnPutFile, "Bind",
       {"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))", "Release", "~Driver",
        "UninitializeRuntime"}},
      {"GetFile, cancelled while the runtime starts", &DorviltaDlg::OnGetFile, "InitializeRuntime",
       {"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))", "Release", "~Driver",
        "UninitializeRuntime"}},
      // A call that has begun runs to its end and shows its outcome when the object has no
      // Abort.
      {"Delete, cancelled inside the call", &DorviltaDlg::OnDelete, "DeleteFile",
       Frame({R"(DeleteFile("host", "/src", "user", "pw"))", Box("DeleteFile SuccessFul")})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row gets its own closed gate. The callback refers to it and to the row, which is valid
    // only because the operation has ended before the loop body does.
    CallGate held;
    component.OnCall = [&](const std::string& name) {
      if (name == row.HeldIn) held.Hold();
    };
    log.clear();
    (dialog.*row.Click)();
    ASSERT_TRUE(held.WaitEntered());
    // The request comes after the worker has entered the held call and before the gate opens,
    // which makes the outcome independent of how the threads are scheduled.
    dialog.OnCancel();
    held.Open();
    ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
    EXPECT_EQ(log, row.Expected);
    for (int id : kOperationButtons) EXPECT_TRUE(view.IsEnabled(id)) << "button " << id;
  }
  // The callback still refers to the last row's gate, which no longer exists, so it must go before
  // another operation calls the component.
  component.OnCall = nullptr;
  // The request belonged to that operation: the next one runs whole.
  log.clear();
  view.Answers = {true};
  Run(&DorviltaDlg::OnGetFile);
  EXPECT_EQ(log, Frame({kQuestion, "SetMakeOffLine(1)",
                        R"(GetHttpFile("host", "/src", "/tmp/dst", "user", "pw"))",
                        Box("GetFile SuccessFul")}));
  dialog.OnCancel();  // nothing runs: nothing happens
  EXPECT_FALSE(dialog.OperationRunning());
}

TEST_F(DorviltaDlgTest, ACancelWhileTheQuestionWaitsGivesItUpUnasked) {
  view.Answers = {true};
  dialog.OnGetFile();
  ASSERT_TRUE(view.WaitPosted()) << "the question is on its way to the window";
  dialog.OnCancel();
  ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))", "Release",
                      "~Driver", "UninitializeRuntime"}));
  // The prepared answer is still in the queue. The task that would have asked was already posted
  // when the cancel came, and running it afterwards no longer asks.
  EXPECT_EQ(view.Answers.size(), 1u) << "nothing was asked";
}

TEST_F(DorviltaDlgTest, ACancelWhileTheQuestionWaitsCallsAbortWhichStopsNothing) {
  // With an object that has Abort, the canceller is set while the steps run: the request calls
  // it, and as nothing runs on the object yet it changes nothing there.
  component.Abortable = true;
  view.Answers = {true};
  dialog.OnGetFile();
  ASSERT_TRUE(view.WaitPosted()) << "the question is on its way to the window";
  dialog.OnCancel();
  // The count is checked before any posted task runs, so it is OnCancel itself that made the call.
  EXPECT_EQ(component.Aborts(), 1);
  ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))", "Release",
                      "~Driver", "UninitializeRuntime"}));
  EXPECT_EQ(view.Answers.size(), 1u) << "nothing was asked";
  EXPECT_EQ(component.AbortsAfterRelease(), 0);
}

TEST_F(DorviltaDlgTest, TheStripShowsWhileAnOperationRunsWithTheProgressOfItsCall) {
  struct Row {
    const char* Name;
    void (DorviltaDlg::*Click)();
    const char* Member;
    std::deque<bool> Answers;
  };
  const Row rows[] = {
      {"GetFile", &DorviltaDlg::OnGetFile, "GetHttpFile", {false}},
      {"PutFile", &DorviltaDlg::OnPutFile, "PutHttpFile", {}},
      {"Post", &DorviltaDlg::OnPost, "PostHttpFile", {}},
      {"GetFileIntoString", &DorviltaDlg::OnGetFileIntoString, "GetHttpFileIntoString", {}},
  };
  const std::vector<std::pair<double, double>> reports = {{0, -1}, {4096, -1}, {8192, 8192}};
  const Log reported = {"0/-1", "4096/-1", "8192/8192"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    component.Progress = {{row.Member, reports}};
    view.Progress.clear();
    view.Answers = row.Answers;
    (dialog.*row.Click)();
    // No posted task has run yet, so the strip and the disabled buttons are the work of the click
    // itself.
    EXPECT_TRUE(view.StripShown) << "the strip comes with the click";
    EXPECT_TRUE(view.IsEnabled(kCancelButton));
    for (int id : kOperationButtons) EXPECT_FALSE(view.IsEnabled(id)) << "button " << id;
    ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
    EXPECT_FALSE(view.StripShown) << "and goes with the outcome";
    for (int id : kOperationButtons) EXPECT_TRUE(view.IsEnabled(id)) << "button " << id;
    // The window sees the reports in their order, the latest last; reports that came faster
    // than it took them are left out.
    ASSERT_FALSE(view.Progress.empty());
    EXPECT_EQ(view.Progress.back(), "8192/8192");
    // Checks that what was shown is a subsequence of what was reported. Shown {"0/-1",
    // "8192/8192"} passes, since the search may skip "4096/-1". Shown {"4096/-1", "0/-1"} fails,
    // since each search starts behind the last match; for the same reason a report shown twice
    // fails too.
    auto next = reported.begin();
    for (const std::string& shown : view.Progress) {
      next = std::find(next, reported.end(), shown);
      // Must be fatal: going past the end iterator in the next step would be undefined behaviour.
      ASSERT_NE(next, reported.end()) << shown << " was not reported, or not in this order";
      ++next;
    }
  }

  // A call that reports nothing shows the strip without progress; a click whose read fails
  // shows no strip at all.
  component.Progress.clear();
  view.Progress.clear();
  view.StripChanges = 0;
  Run(&DorviltaDlg::OnDelete);
  // One change to show the strip and one to hide it. The count is still 2 after the click with the
  // bad port below, so that click did not even show it for a moment.
  EXPECT_EQ(view.StripChanges, 2);
  EXPECT_FALSE(view.StripShown);
  EXPECT_TRUE(view.Progress.empty());
  view.Texts[kProxyPortBox] = "no number";
  Run(&DorviltaDlg::OnHead);
  EXPECT_EQ(view.StripChanges, 2);
}

TEST_F(DorviltaDlgTest, CancelCallsTheObjectsAbortWhichEndsTheRunningCall) {
  const std::string cancelled = "The operation was cancelled.";
  struct Row {
    const char* Name;
    void (DorviltaDlg::*Click)();
    const char* Member;
    std::deque<bool> Answers;
    Log Steps;
    // The text of the output box afterwards. Only GetFileIntoString writes it, and it does so for
    // a cancelled call too, which leaves the box empty.
    std::string Output;
  };
  const Row rows[] = {
      {"GetFile", &DorviltaDlg::OnGetFile, "GetHttpFile", {true},
       {kQuestion, "SetMakeOffLine(1)", R"(GetHttpFile("host", "/src", "/tmp/dst", "user", "pw"))",
        "GetShowErrorMessage()", Box(cancelled)},
       "OUT\r\nTEXT"},
      {"PutFile", &DorviltaDlg::OnPutFile, "PutHttpFile", {},
       {R"(PutHttpFile("host", "/src", "/tmp/dst", "user", "pw"))", "GetShowErrorMessage()",
        Box(cancelled)},
       "OUT\r\nTEXT"},
      {"GetFileIntoString: the output box is emptied", &DorviltaDlg::OnGetFileIntoString,
       "GetHttpFileIntoString", {},
       {R"(GetHttpFileIntoString("host", "/src", "user", "pw"))", "GetShowErrorMessage()",
        Box(cancelled)},
       ""},
  };
  component.Abortable = true;
  component.Texts = {{"GetShowErrorMessage", cancelled}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Makes the named member wait, after its progress reports, until Abort is called. If the
    // dialog did not call Abort, the operation would not end.
    component.WaitForAbort = {row.Member};
    component.Progress = {{row.Member, {{0, 1000}, {250, 1000}}}};
    view.Texts[kOutputBox] = "OUT\r\nTEXT";
    view.Progress.clear();
    view.Answers = row.Answers;
    log.clear();
    // The fake's counter runs on over all rows, so each row compares with the number it started
    // from.
    const int aborts = component.Aborts();
    (dialog.*row.Click)();
    ASSERT_TRUE(view.RunPostedUntil(
        [this] { return !view.Progress.empty() && view.Progress.back() == "250/1000"; }));
    // The last report reaches the window while the worker may still be on its way into the wait.
    // This second wait makes sure that the cancel meets a call that is really waiting.
    ASSERT_TRUE(component.WaitUntilWaitingForAbort());
    EXPECT_TRUE(dialog.OperationRunning());
    EXPECT_TRUE(view.IsEnabled(kCancelButton));
    EXPECT_EQ(component.Aborts(), aborts);

    dialog.OnCancel();
    EXPECT_EQ(component.Aborts(), aborts + 1) << "Abort is called at once, on the window's thread";
    EXPECT_FALSE(view.IsEnabled(kCancelButton)) << "the button is taken";
    dialog.OnCancel();
    EXPECT_EQ(component.Aborts(), aborts + 1) << "a second click calls nothing more";
    ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
    EXPECT_EQ(log, Frame(row.Steps)) << "the call ends with 48 and its box follows";
    EXPECT_EQ(view.Texts[kOutputBox], row.Output);
    EXPECT_FALSE(view.StripShown);
    for (int id : kOperationButtons) EXPECT_TRUE(view.IsEnabled(id)) << "button " << id;
  }
  // Read once for all rows together: no Abort may have reached an object that was already
  // released.
  EXPECT_EQ(component.AbortsAfterRelease(), 0);

  // The next operation runs whole, with the Cancel button back.
  component.WaitForAbort.clear();
  log.clear();
  // The click is written out instead of using Run, because the Cancel button has to be looked at
  // while the operation is still open.
  dialog.OnDelete();
  EXPECT_TRUE(view.IsEnabled(kCancelButton));
  ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
  EXPECT_EQ(log, Frame({R"(DeleteFile("host", "/src", "user", "pw"))", Box("DeleteFile SuccessFul")}));
}

TEST_F(DorviltaDlgTest, TheCancellerIsTakenAwayBeforeTheObjectIsReleased) {
  struct Row {
    const char* Name;
    const char* HeldIn;  // where the worker waits while the cancel request comes
    bool Fails;          // whether PutHttpFile raises an automation error
  };
  // Each row holds the worker at a point after its last step, where an Abort would reach an object
  // that is going or gone. The error path has no "Release" entry, so it is held at the wrapper's
  // destructor.
  const Row rows[] = {
      {"while the wrapper releases its object", "Release", false},
      {"while the runtime is undone", "UninitializeRuntime", false},
      {"while the wrapper goes after an automation error", "~Driver", true},
  };
  component.Abortable = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    component.Failures.clear();
    if (row.Fails) {
      component.Failures.emplace("PutHttpFile",
                                 AutomationError(static_cast<HRESULT>(0x80004005u), "broken"));
    }
    CallGate held;
    component.OnCall = [&](const std::string& name) {
      if (name == row.HeldIn) held.Hold();
    };
    dialog.OnPutFile();
    ASSERT_TRUE(held.WaitEntered());
    // An operation is still running here, so the click is accepted. The canceller has been removed
    // already, and the request finds nothing to call.
    dialog.OnCancel();
    held.Open();
    ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
    EXPECT_EQ(component.Aborts(), 0) << "no canceller was left to call";
  }
  component.OnCall = nullptr;
}

TEST_F(DorviltaDlgTest, ShutdownEndsTheWorkerAndDropsItsOutcome) {
  // While the question waits: it is given up and the worker ends without calling the member.
  view.Answers = {true};
  dialog.OnGetFile();
  ASSERT_TRUE(view.WaitPosted());
  // The worker waits for an answer from the very thread that now waits for the worker. Shutdown
  // has to give the question up first, or neither would go on.
  dialog.Shutdown();
  EXPECT_FALSE(dialog.OperationRunning());
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))", "Release",
                      "~Driver", "UninitializeRuntime"}));
  // Runs the question's task that is still queued. It must notice that its operation is over and
  // leave the prepared answer alone.
  view.RunPosted();
  EXPECT_EQ(view.Answers.size(), 1u) << "the question that was on its way is not asked";
  EXPECT_EQ(log.back(), "UninitializeRuntime") << "and no box comes";

  // While the call runs: Shutdown waits for it, and its outcome is not shown.
  log.clear();
  HoldIn("PutHttpFile");
  component.Integers = {{"PutHttpFile", 19}};
  dialog.OnPutFile();
  ASSERT_TRUE(gate.WaitEntered());
  // Shutdown blocks this thread until the worker has ended, so the gate has to be opened from
  // another one.
  std::thread opener([this] { gate.Open(); });
  dialog.Shutdown();
  opener.join();
  EXPECT_EQ(log.back(), "UninitializeRuntime") << "the worker had ended when Shutdown returned";
  view.RunPosted();
  EXPECT_EQ(log.back(), "UninitializeRuntime") << "no box for the dropped outcome";
  dialog.Shutdown();  // again: nothing
}

// An object without Abort: the call goes on, and after DorviltaDlg::kExitWait the process ends
// without tearing down what the worker uses.
TEST(DorviltaDlgExitTest, ExitWhileAnOperationRunsEndsTheProcessWithStatusOne) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // exit statement, instead of forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> log;
  FakeView view(log);
  FakeComponent component(log);
  CallGate gate;
  component.OnCall = [&](const std::string& name) {
    if (name == "DeleteFile") gate.Hold();
  };
  DorviltaDlg dialog(view, component);
  dialog.OnInitDialog();
  // The statement runs in the child process and must end it with status 1; the empty pattern
  // accepts any error output. Delete is used because it asks no question, so its worker reaches
  // the call without the window running a task.
  EXPECT_EXIT(
      {
        // The process must end without tearing down what the worker uses: a handler of the
        // normal exit would turn the status into 3.
        std::atexit([] { std::_Exit(3); });
        dialog.OnDelete();
        // Without a held worker the statement ends and the test fails: it did not exit.
        if (!dialog.OperationRunning() || !gate.WaitEntered()) return;
        dialog.OnExit();
      },
      ::testing::ExitedWithCode(1), "");
  gate.Open();
}

// What the handler of the normal exit below looks at: the fake and its log of the exiting test.
const FakeComponent* exitingComponent = nullptr;
// Both pointers are global because std::atexit takes a plain function, and a lambda can be passed
// as one only if it captures nothing.
const std::vector<std::string>* exitingLog = nullptr;

TEST(DorviltaDlgExitTest, ExitWhileACallRunsAbortsItWaitsForTheWorkerThenExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> log;
  FakeView view(log);
  FakeComponent component(log);
  component.Abortable = true;
  // The call ends only through Abort, so OnExit has to abort it before it can wait for the worker.
  component.WaitForAbort = {"DeleteFile"};
  DorviltaDlg dialog(view, component);
  dialog.OnInitDialog();
  EXPECT_EXIT(
      {
        exitingComponent = &component;
        exitingLog = &log;
        // The normal exit (its handlers run) comes once the call was aborted and the worker has
        // ended, its last entry undoing the runtime; otherwise the status turns into 4.
        std::atexit([] {
          // The test's local objects still exist here: a normal exit runs its handlers without
          // unwinding the stack, so the two pointers stay valid.
          if (exitingComponent->Aborts() != 1 || exitingLog->empty() ||
              exitingLog->back() != "UninitializeRuntime") {
            // Ends at once with its own status. Calling std::exit again from inside an exit
            // handler would be undefined behaviour.
            std::_Exit(4);
          }
          // EXPECT_EXIT compares its pattern with the child's error output. This line proves that
          // the handlers ran; ending without them could give status 1 as well.
          std::fprintf(stderr, "aborted, and the worker had ended\n");
        });
        dialog.OnDelete();
        // Without a call that waits the statement ends and the test fails: it did not exit.
        if (!component.WaitUntilWaitingForAbort()) return;
        dialog.OnExit();
      },
      ::testing::ExitedWithCode(1), "aborted, and the worker had ended");
}

TEST(DorviltaDlgExitTest, ExitEndsTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> log;
  FakeView view(log);
  FakeComponent component(log);
  DorviltaDlg dialog(view, component);
  // With no operation running there is nothing to abort or to wait for, and the status is still 1,
  // the same as in the two tests above.
  EXPECT_EXIT(dialog.OnExit(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace dorvilta::test

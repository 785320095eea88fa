#include "sample/DorviltaDlg/DorviltaDlg.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tests/sample/FakeComponent.h"
#include "tests/sample/FakeView.h"

namespace dorvilta::test {
namespace {

using Log = std::vector<std::string>;

const std::string kTitle = "Tarnwick HTTP sample ";
const std::string kQuestion =
    "Ask[Do you want to make SetMakeOffLine (Yes/No)|Tarnwick HTTP sample: SetMakeOffLine]";

std::string Box(const std::string& text, const std::string& title = kTitle) {
  return "Box[" + text + "|" + title + "]";
}

// A click's frame around its own steps: runtime, wrapper, binding ... release.
Log Frame(const Log& steps) {
  Log log = {"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))"};
  log.insert(log.end(), steps.begin(), steps.end());
  log.insert(log.end(), {"Release", "~Driver", "UninitializeRuntime"});
  return log;
}

class DorviltaDlgTest : public ::testing::Test {
 protected:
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

  Log log;
  FakeView view{log};
  FakeComponent component{log};
  DorviltaDlg dialog{view, component};
};

TEST_F(DorviltaDlgTest, StartUpShowsPortZeroAndDisablesTheProxyBoxes) {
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
  EXPECT_EQ(freshView.Limits[kSourceDataBox], 94967293u);
  EXPECT_TRUE(fresh.empty()) << "start-up touches no component";
}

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
  const std::string post = "PostHttpFile(\"host\", \"/src\", \"/tmp/dst\", \"OUT\r\nTEXT\", \"user\", \"pw\")";
  const std::string deleteFile = R"(DeleteFile("host", "/src", "user", "pw"))";
  const std::string head = R"(GetHeaders("host", "/src", "user", "pw"))";
  const std::vector<ButtonCase> cases = {
      {"GetFile Yes, success", &DorviltaDlg::OnGetFile, {true}, {}, {},
       Frame({kQuestion, "SetMakeOffLine(1)", getFile, Box("GetFile SuccessFul")})},
      {"GetFile No, not found", &DorviltaDlg::OnGetFile, {false}, {{"GetHttpFile", 20}}, {},
       Frame({kQuestion, "SetMakeOffLine(0)", getFile, "GetShowErrorMessage()", Box("Not Found.")})},
      {"GetFile, the destination cannot be opened: the fixed text, then the component's",
       &DorviltaDlg::OnGetFile, {true}, {{"GetHttpFile", 40}},
       {{"GetShowErrorMessage", "Failed to open file(/tmp/dst), Error code 13 occured."}},
       Frame({kQuestion, "SetMakeOffLine(1)", getFile, "GetShowErrorMessage()",
              Box("Cannot Open File.\nFailed to open file(/tmp/dst), Error code 13 occured.")})},
      {"GetFile, the TLS handshake failed: the component's text", &DorviltaDlg::OnGetFile,
       {false}, {{"GetHttpFile", 45}},
       {{"GetShowErrorMessage", "The secure connection to host could not be set up: no reply."}},
       Frame({kQuestion, "SetMakeOffLine(0)", getFile, "GetShowErrorMessage()",
              Box("The secure connection to host could not be set up: no reply.")})},
      {"GetFile with too many redirects", &DorviltaDlg::OnGetFile, {false},
       {{"GetHttpFile", 47}}, {{"GetShowErrorMessage", "Too many redirects (more than 10)."}},
       Frame({kQuestion, "SetMakeOffLine(0)", getFile, "GetShowErrorMessage()",
              Box("Too many redirects (more than 10).")})},
      {"PutFile success", &DorviltaDlg::OnPutFile, {}, {}, {},
       Frame({putFile, Box("PutFile SuccessFul")})},
      {"PutFile write failure", &DorviltaDlg::OnPutFile, {}, {{"PutHttpFile", 43}}, {},
       Frame({putFile, "GetShowErrorMessage()",
              Box("Failed to write data to file.", "Tarnwick HTTP sample")})},
      {"PutFile, the certificate was rejected", &DorviltaDlg::OnPutFile, {},
       {{"PutHttpFile", 46}},
       {{"GetShowErrorMessage", "The certificate of host was not accepted: expired."}},
       Frame({putFile, "GetShowErrorMessage()",
              Box("The certificate of host was not accepted: expired.")})},
      {"Post sends the output box", &DorviltaDlg::OnPost, {}, {}, {},
       Frame({post, Box("PostFile SuccessFul")})},
      {"Post refused", &DorviltaDlg::OnPost, {}, {{"PostHttpFile", 12}}, {},
       Frame({post, "GetShowErrorMessage()", Box("The attempt to connect was rejected.")})},
      {"Post refused, with the component's text", &DorviltaDlg::OnPost, {},
       {{"PostHttpFile", 12}},
       {{"GetShowErrorMessage", "Failed to connect to the remote server, Error code 12 occured."}},
       Frame({post, "GetShowErrorMessage()",
              Box("The attempt to connect was rejected.\n"
                  "Failed to connect to the remote server, Error code 12 occured.")})},
      {"Post cancelled, without a text of the component", &DorviltaDlg::OnPost, {},
       {{"PostHttpFile", 48}}, {},
       Frame({post, "GetShowErrorMessage()", Box("Result code 48.")})},
      {"Delete success", &DorviltaDlg::OnDelete, {}, {}, {},
       Frame({deleteFile, Box("DeleteFile SuccessFul")})},
      {"Delete with a raw socket number", &DorviltaDlg::OnDelete, {}, {{"DeleteFile", 10054}},
       {{"GetShowErrorMessage", "Socket failed to send data."}},
       Frame({deleteFile, "GetShowErrorMessage()", Box("Socket failed to send data.")})},
      {"Delete with an unlisted status and no text", &DorviltaDlg::OnDelete, {},
       {{"DeleteFile", 429}}, {},
       Frame({deleteFile, "GetShowErrorMessage()", Box("Result code 429.")})},
      {"Head failure", &DorviltaDlg::OnHead, {}, {{"GetHeaders", 13}}, {},
       Frame({head, "GetShowErrorMessage()",
              Box("Attempt to connect timed out without establishing a connection.")})},
      {"Head cancelled", &DorviltaDlg::OnHead, {}, {{"GetHeaders", 48}},
       {{"GetShowErrorMessage", "The operation was cancelled."}},
       Frame({head, "GetShowErrorMessage()", Box("The operation was cancelled.")})},
      {"GetFileIntoString failure", &DorviltaDlg::OnGetFileIntoString, {}, {},
       {{"GetShowErrorMessage", "Failed to connect."}},
       Frame({R"(GetHttpFileIntoString("host", "/src", "user", "pw"))", "GetShowErrorMessage()",
              Box("Failed to connect.")})},
      {"GetFileIntoString success", &DorviltaDlg::OnGetFileIntoString, {}, {},
       {{"GetHttpFileIntoString", "<html>"}},
       Frame({R"(GetHttpFileIntoString("host", "/src", "user", "pw"))"})},
  };
  for (const ButtonCase& row : cases) {
    SCOPED_TRACE(row.Name);
    log.clear();
    view.Answers = row.Answers;
    component.Integers = row.Integers;
    component.Texts = row.Texts;
    (dialog.*row.Click)();
    EXPECT_EQ(log, row.Expected);
  }
}

TEST_F(DorviltaDlgTest, BindingFailureShowsItsBoxAndAsksNothing) {
  component.BindSucceeds = false;
  view.Answers = {true};
  dialog.OnGetFile();
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))",
                      Box("Registration of component Failed"), "~Driver", "UninitializeRuntime"}));
}

TEST_F(DorviltaDlgTest, HeadWritesElevenEntriesAndPostSendsThem) {
  component.Texts = {{"GetDate", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"GetServerType", "nginx"},
                     {"GetExpires", "x"}, {"GetHttpVersion", "HTTP/1.1"}, {"GetAllow", "GET"},
                     {"GetConnection", "close"}, {"GetKeepAlive", ""},
                     {"GetTransferEncoding", "chunked"}, {"GetContentType", "text/html"},
                     {"GetPragma", "no-cache"}};
  component.Integers = {{"GetContentLength", -1}};
  dialog.OnHead();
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
  dialog.OnPost();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[3], "PostHttpFile(\"host\", \"/src\", \"/tmp/dst\", \"" + text + "\", \"user\", \"pw\")");
}

TEST_F(DorviltaDlgTest, HeadFailureKeepsTheOutputAndGetFileIntoStringFailureEmptiesIt) {
  component.Integers = {{"GetHeaders", 20}};
  dialog.OnHead();
  EXPECT_EQ(view.Texts[kOutputBox], "OUT\r\nTEXT");
  dialog.OnGetFileIntoString();
  EXPECT_EQ(view.Texts[kOutputBox], "");
  EXPECT_EQ(dialog.Fields().Output, "");
}

TEST_F(DorviltaDlgTest, ProxyToggleWithAnEmptyIpWritesColonPort) {
  view.Texts[kProxyPortBox] = "1234";
  view.Checked = true;  // the box ticks itself before the click arrives
  dialog.OnProxyToggle();
  EXPECT_EQ(view.Texts[kProxyPortBox], "80");
  for (int id : {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox}) {
    EXPECT_TRUE(view.IsEnabled(id)) << "box " << id;
  }
  EXPECT_TRUE(log.empty());
  view.Answers = {false};
  dialog.OnGetFile();
  EXPECT_EQ(log, Frame({R"(SetProxyDetails(":80"))", kQuestion, "SetMakeOffLine(0)",
                        R"(GetHttpFile("host", "/src", "/tmp/dst", "user", "pw"))",
                        Box("GetFile SuccessFul")}));
}

TEST_F(DorviltaDlgTest, ProxyDetailsAreIpColonPort) {
  view.Checked = true;
  dialog.OnProxyToggle();
  view.Texts[kProxyIpBox] = "10.0.0.1";
  view.Texts[kProxyPortBox] = " 8080 ";
  dialog.OnPutFile();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[3], R"(SetProxyDetails("10.0.0.1:8080"))");
  // The largest port the box takes is written unsigned, never as a negative number.
  log.clear();
  view.Texts[kProxyPortBox] = "4294967295";
  dialog.OnPutFile();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[3], R"(SetProxyDetails("10.0.0.1:4294967295"))");
}

TEST_F(DorviltaDlgTest, UntickedProxyStillPassesUserAndPasswordAndWritesNoDetails) {
  view.Checked = true;
  dialog.OnProxyToggle();
  view.Texts[kProxyIpBox] = "10.0.0.1";
  view.Checked = false;
  dialog.OnProxyToggle();
  for (int id : {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox}) {
    EXPECT_FALSE(view.IsEnabled(id)) << "box " << id;
  }
  EXPECT_EQ(view.Texts[kUserNameBox], "user");
  EXPECT_EQ(view.Texts[kPasswordBox], "pw");
  log.clear();
  dialog.OnDelete();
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
  EXPECT_EQ(view.Texts[kProxyPortBox], "80");
  EXPECT_FALSE(view.Checked);
  for (int id : {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox}) {
    EXPECT_TRUE(view.IsEnabled(id)) << "box " << id;
  }
  EXPECT_TRUE(log.empty()) << "Clear touches no component";
}

TEST_F(DorviltaDlgTest, BadPortStopsTheReadBeforeTheProxyIpAndTheClick) {
  dialog.OnClear();  // proxy IP field empty, port 80
  log.clear();
  view.Texts[kHostAddressBox] = "new-host";
  view.Texts[kOutputBox] = "new output";
  view.Texts[kProxyIpBox] = "10.9.9.9";
  for (const char* text : {"", "abc", "-1", "+5", "12a", "4294967296", "1 2"}) {
    SCOPED_TRACE(std::string("port text \"") + text + "\"");
    log.clear();
    view.Texts[kProxyPortBox] = text;
    dialog.OnGetFile();
    EXPECT_EQ(log, (Log{"InitializeRuntime", Box("Please enter a positive integer."),
                        "UninitializeRuntime"}));
    EXPECT_EQ(dialog.Fields().HostAddress, "new-host");
    EXPECT_EQ(dialog.Fields().Output, "new output");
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
  const Row rows[] = {{"0", true, 0},          {"80", true, 80},
                      {" \t8080\t ", true, 8080}, {"4294967295", true, 4294967295u},
                      {"00042", true, 42},     {"", false, 0},
                      {"  ", false, 0},        {"4294967296", false, 0},
                      {"99999999999999999999", false, 0}, {"-0", false, 0},
                      {"0x10", false, 0},      {"8080\n", false, 0}};
  for (const Row& row : rows) {
    uint32_t port = 12345;
    EXPECT_EQ(ParsePortText(row.Text, port), row.Valid) << "\"" << row.Text << "\"";
    EXPECT_EQ(port, row.Valid ? row.Port : 12345u) << "\"" << row.Text << "\"";
  }
}

TEST_F(DorviltaDlgTest, TooLongSourceDataStopsTheReadBeforeTheOutput) {
  view.Texts[kSourceDataBox] = std::string(94967294, 'x');
  view.Texts[kOutputBox] = "unread";
  view.Texts[kProxyPortBox] = "not a number";
  dialog.OnPost();
  EXPECT_EQ(log, (Log{"InitializeRuntime", Box("Please enter no more than 94967293 characters."),
                      "UninitializeRuntime"}));
  EXPECT_EQ(dialog.Fields().HostAddress, "host");
  EXPECT_EQ(dialog.Fields().SourceData, "");
  EXPECT_EQ(dialog.Fields().Output, "") << "the fields after the source data keep their values";

}

TEST(CharacterCountTest, CountsCodePointsNotBytes) {
  EXPECT_EQ(CharacterCount(""), 0u);
  EXPECT_EQ(CharacterCount("abc"), 3u);
  EXPECT_EQ(CharacterCount("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(CharacterCount("\xF0\x9F\x98\x80"), 1u);
}

TEST_F(DorviltaDlgTest, AutomationErrorIsShownAfterTheWrapperIsGone) {
  component.Failures.emplace("GetHeaders",
                             AutomationError(static_cast<HRESULT>(0x80020003u), "Member not found."));
  dialog.OnHead();
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))",
                      R"(GetHeaders("host", "/src", "user", "pw"))", "~Driver",
                      "UninitializeRuntime",
                      "Warning[The operation failed: Member not found. (0x80020003).|" + kTitle + "]"}));
  EXPECT_EQ(view.Texts[kOutputBox], "OUT\r\nTEXT");

  // A failure half-way through the Head text leaves the output as it was as well.
  log.clear();
  component.Failures.clear();
  component.Failures.emplace("GetContentLength",
                             AutomationError(static_cast<HRESULT>(0x80020005u), ""));
  dialog.OnHead();
  EXPECT_EQ(log.back(), "Warning[The operation failed: no description was given (0x80020005).|" +
                            kTitle + "]");
  EXPECT_EQ(view.Texts[kOutputBox], "OUT\r\nTEXT");
}

TEST_F(DorviltaDlgTest, AutomationErrorWhileWritingTheProxyDetails) {
  view.Checked = true;
  dialog.OnProxyToggle();
  log.clear();
  view.Answers = {true};
  component.Failures.emplace("SetProxyDetails",
                             AutomationError(static_cast<HRESULT>(0x80004005u), "broken"));
  dialog.OnGetFile();
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))",
                      R"(SetProxyDetails(":80"))", "~Driver", "UninitializeRuntime",
                      "Warning[The operation failed: broken (0x80004005).|" + kTitle + "]"}));
}

TEST(DorviltaDlgExitTest, ExitEndsTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> log;
  FakeView view(log);
  FakeComponent component(log);
  DorviltaDlg dialog(view, component);
  EXPECT_EXIT(dialog.OnExit(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace dorvilta::test

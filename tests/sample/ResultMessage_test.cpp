/*
 * Checks which text and title the result box shows for a code, given the text the component left
 * behind. A fixed text of the code comes first, with the component's text on a line below it;
 * without a fixed text the component's stands alone, and with neither the box says "Result code
 * N.". Two tables feed this through DorviltaDlg, where FakeView and FakeComponent write into one
 * log that must end up holding just the box. The second table also goes through ResultBoxFor
 * directly, and the last test pins down which codes have a fixed text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample/DorviltaDlg/DorviltaDlg.h"
#include "sample/DorviltaDlg/ResultMessage.h"
#include "tests/sample/FakeComponent.h"
#include "tests/sample/FakeView.h"

namespace dorvilta::test {
namespace {

// The trailing blank is part of the expected title; only the rows for code 43 expect one without
// it. This must stay above the tables: they copy it during start-up, and objects of one source
// file are initialised in the order they are defined.
const std::string kTitle = "Tarnwick HTTP sample ";

// One row for either table: the two inputs of ShowResultMessage, then the box expected from them.
struct MessageCase {
  int32_t Code;
  // An empty text means the component had nothing to say, so no second line and no line break is
  // expected.
  const char* ComponentText;  // what the component's ShowErrorMessage held
  // The whole text of the box, compared exactly: leading and trailing blanks and the line break
  // between the two parts count.
  const char* Text;
  std::string Title;
};

// Every code from -1 to 46 with no component text or, for 46, the component's: the fixed texts
// of 0-44 (blanks included), and the component's text or "Result code N." for the codes
// without a fixed text.
const std::vector<MessageCase> kMessageCases = {
    {-1, "", "Result code -1.", kTitle},
    {0, "", "Successful execution of method.", kTitle},
    {1, "", "  A successful AfxSocketInit must occur before using this API.", kTitle},
    {2, "", " The Windows Sockets implementation detected. ", kTitle},
    {3, "", " The requested address is a broadcast address, but the appropriate flag was not set.", kTitle},
    {4, "", "The socket has been shut down. ", kTitle},
    {5, "", "The virtual circuit was aborted due to timeout or other failure.", kTitle},
    {6, "", "No buffer space is available. The socket cannot be created.", kTitle},
    {7, "", " The specified port is not supported.", kTitle},
    {8, "", "The specified port is the wrong type for this socket.", kTitle},
    {9, "", "The specified socket type is not supported in this address family. ", kTitle},
    {10, "", "The specified address is already in use.", kTitle},
    {11, "", "The specified address is not available from the local machine.", kTitle},
    {12, "", "The attempt to connect was rejected.", kTitle},
    {13, "", "Attempt to connect timed out without establishing a connection.", kTitle},
    {14, "", "The network cannot be reached from this host at this time.", kTitle},
    {15, "", "Request Successfull.", kTitle},
    {16, "", "Bad Request.", kTitle},
    {17, "", "Unauthorized.", kTitle},
    {18, "", "Payment Required.", kTitle},
    {19, "", "Forbidden.", kTitle},
    {20, "", "Not Found.", kTitle},
    {21, "", "Method Not Allowed.", kTitle},
    {22, "", "Not Acceptable.", kTitle},
    {23, "", "Proxy Authentication Required.", kTitle},
    {24, "", "Request Time-out.", kTitle},
    {25, "", "Conflict.", kTitle},
    {26, "", "Gone.", kTitle},
    {27, "", "Length Required.", kTitle},
    {28, "", "Precondition Failed.", kTitle},
    {29, "", "Request Entity Too Large.", kTitle},
    {30, "", "Request-URI Too Large.", kTitle},
    {31, "", "Unsupported Media Type.", kTitle},
    {32, "", "Internal Server Error.", kTitle},
    {33, "", "Not Implemented.", kTitle},
    {34, "", "Bad Gateway.", kTitle},
    {35, "", "Service Unavailable.", kTitle},
    {36, "", "Gateway Time-out.", kTitle},
    {37, "", "HTTP Version not supported.", kTitle},
    {38, "", "Internet Exception Error.", kTitle},
    {39, "", "Invalid Input Values.", kTitle},
    {40, "", "Cannot Open File.", kTitle},
    {41, "", "Specified Directory already Exists.", kTitle},
    {42, "", "Failed to find the path specified.", kTitle},
    {43, "", "Failed to write data to file.", "Tarnwick HTTP sample"},
    {44, "", "Access denied to create Directory.", kTitle},
    {45, "", "Result code 45.", kTitle},
    {46, "The web server answered with status 46.", "The web server answered with status 46.", kTitle},
};

// Comparing the whole log with a single entry proves more than the wording: a second box or a
// logged call to the component would fail the row too. Code 43, for example, must leave just
// "Box[Failed to write data to file.|Tarnwick HTTP sample]". Log, fakes and dialog are made anew
// for each row, so no entry carries over, and the log is declared first because the others write
// to it and must not outlive it.
TEST(ShowResultMessageTest, EveryCodeFromMinusOneTo46ShowsOneBox) {
  for (const MessageCase& row : kMessageCases) {
    SCOPED_TRACE("code " + std::to_string(row.Code));
    std::vector<std::string> log;
    FakeView view(log);
    FakeComponent component(log);
    DorviltaDlg dialog(view, component);
    dialog.ShowResultMessage(row.Code, row.ComponentText);
    EXPECT_EQ(log, std::vector<std::string>{"Box[" + std::string(row.Text) + "|" + row.Title + "]"});
  }
}

// The component's text of the call, next to the fixed text of its code or instead of it. The
// texts are the component's own wordings.
const std::vector<MessageCase> kComponentTextCases = {
    {40, "Failed to open file(/tmp/none/page.html), Error code 2 occured.",
     "Cannot Open File.\nFailed to open file(/tmp/none/page.html), Error code 2 occured.", kTitle},
    {5, "Socket failed to get data from the web server, Error code 10053 occured.",
     "The virtual circuit was aborted due to timeout or other failure.\n"
     "Socket failed to get data from the web server, Error code 10053 occured.",
     kTitle},
    {2, "x", " The Windows Sockets implementation detected. \nx", kTitle},
    {20, "Not Found", "Not Found.\nNot Found", kTitle},
    {0, "Failed to retrieve the following images or files.",
     "Successful execution of method.\nFailed to retrieve the following images or files.", kTitle},
    {43, "Failed to write data to file(/tmp/x).",
     "Failed to write data to file.\nFailed to write data to file(/tmp/x).",
     "Tarnwick HTTP sample"},
    {44, "Access denied (/root/x_Figs).", "Access denied to create Directory.\nAccess denied (/root/x_Figs).",
     kTitle},
    {kSecureConnectionFailedCode,
     "The secure connection to localhost could not be set up: wrong version number.",
     "The secure connection to localhost could not be set up: wrong version number.", kTitle},
    {kCertificateRejectedCode,
     "The certificate of localhost was not accepted: self-signed certificate.",
     "The certificate of localhost was not accepted: self-signed certificate.", kTitle},
    {kTooManyRedirectsCode, "Too many redirects (more than 10).",
     "Too many redirects (more than 10).", kTitle},
    {kOperationCancelledCode, "The operation was cancelled.", "The operation was cancelled.",
     kTitle},
    {kTooManyRedirectsCode, "", "Result code 47.", kTitle},
    {kOperationCancelledCode, "", "Result code 48.", kTitle},
    {10054, "Socket failed to send data.", "Socket failed to send data.", kTitle},
    {-1, "Line one\r\nline two", "Line one\r\nline two", kTitle},
};

// The parts are joined by a bare "\n" with nothing trimmed: code 2 with "x" keeps the blank at the
// end of its fixed text, giving "detected. \nx". A component text that nearly repeats the fixed
// one is still added, as for code 20, and a "\r\n" inside it is left as it is. The named codes
// have no fixed text, so the same code 47 shows the component's words in one row and "Result code
// 47." in another.
TEST(ShowResultMessageTest, TheComponentTextFollowsOnASecondLineOrStandsAlone) {
  for (const MessageCase& row : kComponentTextCases) {
    SCOPED_TRACE("code " + std::to_string(row.Code) + ", text \"" + row.ComponentText + "\"");
    // Checked without the dialog first, so a row that fails only in the log comparison below
    // points to the dialog and not to the making of the text.
    ResultBox box = ResultBoxFor(row.Code, row.ComponentText);
    EXPECT_EQ(box.Text, row.Text);
    EXPECT_EQ(box.Title, row.Title);
    std::vector<std::string> log;
    FakeView view(log);
    FakeComponent component(log);
    DorviltaDlg dialog(view, component);
    dialog.ShowResultMessage(row.Code, row.ComponentText);
    EXPECT_EQ(log, std::vector<std::string>{"Box[" + std::string(row.Text) + "|" + row.Title + "]"});
  }
}

// Tests only whether a fixed text exists; the tables above check the wording. A code given a new
// fixed text must move from the first loop to the second, and its rows in the tables change as
// well.
TEST(ResultMessageForTest, OnlyCodesZeroTo44HaveAFixedText) {
  // Covers both neighbours of the range, -1 and 45, and both ends of int32_t. The smallest value
  // is written as a subtraction because 2147483648 does not fit an int: the literal would get a
  // wider type, and the braced list could no longer be deduced as one type.
  for (int32_t code : {-2147483647 - 1, -1, 45, 46, 47, 48, 10054, 2147483647}) {
    EXPECT_FALSE(ResultMessageFor(code).has_value()) << "code " << code;
  }
  // Each code is tried, not just the two ends, so a gap inside the range is noticed and named by
  // the message.
  for (int32_t code = 0; code <= 44; ++code) {
    EXPECT_TRUE(ResultMessageFor(code).has_value()) << "code " << code;
  }
}

}  // namespace
}  // namespace dorvilta::test

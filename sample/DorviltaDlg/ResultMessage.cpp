#include "sample/DorviltaDlg/ResultMessage.h"

#include <array>
#include <string>

namespace dorvilta {
namespace {

// Index = result code. 1-14 are the socket failures, 16-37 the HTTP statuses 400-415 and 500-505
// in their RFC 2616 wording, 38-44 the component's own failures. The leading and trailing blanks
// are part of the texts.
constexpr std::array<std::string_view, 45> kTexts = {
    "Successful execution of method.",
    "  A successful AfxSocketInit must occur before using this API.",
    " The Windows Sockets implementation detected. ",
    " The requested address is a broadcast address, but the appropriate flag was not set.",
    "The socket has been shut down. ",
    "The virtual circuit was aborted due to timeout or other failure.",
    "No buffer space is available. The socket cannot be created.",
    " The specified port is not supported.",
    "The specified port is the wrong type for this socket.",
    "The specified socket type is not supported in this address family. ",
    "The specified address is already in use.",
    "The specified address is not available from the local machine.",
    "The attempt to connect was rejected.",
    "Attempt to connect timed out without establishing a connection.",
    "The network cannot be reached from this host at this time.",
    "Request Successfull.",
    "Bad Request.",
    "Unauthorized.",
    "Payment Required.",
    "Forbidden.",
    "Not Found.",
    "Method Not Allowed.",
    "Not Acceptable.",
    "Proxy Authentication Required.",
    "Request Time-out.",
    "Conflict.",
    "Gone.",
    "Length Required.",
    "Precondition Failed.",
    "Request Entity Too Large.",
    "Request-URI Too Large.",
    "Unsupported Media Type.",
    "Internal Server Error.",
    "Not Implemented.",
    "Bad Gateway.",
    "Service Unavailable.",
    "Gateway Time-out.",
    "HTTP Version not supported.",
    "Internet Exception Error.",
    "Invalid Input Values.",
    "Cannot Open File.",
    "Specified Directory already Exists.",
    "Failed to find the path specified.",
    "Failed to write data to file.",
    "Access denied to create Directory.",
};

constexpr int32_t kWriteFailedCode = 43;

}  // namespace

std::optional<ResultMessage> ResultMessageFor(int32_t code) {
  if (code < 0 || code >= static_cast<int32_t>(kTexts.size())) return std::nullopt;
  // The write-failure box has always carried the title without its trailing blank.
  std::string_view title =
      code == kWriteFailedCode ? kSampleTitle.substr(0, kSampleTitle.size() - 1) : kSampleTitle;
  return ResultMessage{kTexts[static_cast<size_t>(code)], title};
}

ResultBox ResultBoxFor(int32_t code, std::string_view componentText) {
  if (std::optional<ResultMessage> message = ResultMessageFor(code)) {
    ResultBox box{std::string(message->Text), std::string(message->Title)};
    // The fixed text says what kind of failure it was; the component's text says which file,
    // server or number it met.
    if (!componentText.empty()) {
      box.Text += '\n';
      box.Text += componentText;
    }
    return box;
  }
  return ResultBox{componentText.empty() ? "Result code " + std::to_string(code) + "."
                                         : std::string(componentText),
                   std::string(kSampleTitle)};
}

}  // namespace dorvilta

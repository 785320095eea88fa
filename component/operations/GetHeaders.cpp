// GetHeaders: sends HEAD for a path and spreads the reply's header values over the header fields.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/http/AddressRules.h"
#include "component/http/Connect.h"
#include "component/http/HeaderFields.h"
#include "component/operations/HttpComp.h"
#include "component/operations/OperationResult.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/operations/ResultCode.h"

namespace tarnwick {
namespace {

constexpr char kNotFound[] = "Not Found";

std::string_view TrimWhite(std::string_view s) {
  auto white = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return s;
}

// The header block as lines without their line ends, up to and including the empty line
// that ends it. A line ends at an LF, or at a CR together with the one character after it
// (so CR LF and a lone LF both end a line); a last line cut off by the close counts as it
// arrived.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = text[end] == '\n' ? end + 1 : std::min(text.size(), end + 2);
    if (lines.back().empty() && lines.size() > 1) break;
  }
  return lines;
}

// The value of the first field called name (letter case ignored), trimmed of white space;
// false when no field is.
bool FindField(const std::vector<HeaderField>& fields, std::string_view name,
               std::string_view& value) {
  for (const HeaderField& field : fields) {
    if (FieldNameEquals(field.name, name)) {
      value = TrimWhite(field.value);
      return true;
    }
  }
  return false;
}

}  // namespace

OperationResult HttpComp::RunGetHeaders(const std::string& ipAddress,
                                        const std::string& sourceFilePath,
                                        const std::string& proxyUserName,
                                        const std::string& proxyPassword) {
  BeginOperation(proxyUserName, proxyPassword);
  // The address is checked once its leading white space is gone, before the scheme goes.
  if (IsBlank(ipAddress)) {
    return OperationResult::Failure(kResultInvalidInput, "Host address cannot be empty.");
  }
  OperationResult result;
  auto askHead = [&](ScopedConnection& connection, const Target& target) {
    Request request = NewRequest("HEAD", target);
    request.AddStored(Authorization);
    request.Add("Connection: Keep-Alive\r\n");
    result.finalUrl = target.Url();
    std::unique_ptr<ReplyReader> head;
    const HeadExchange exchange = connection.Exchange(target, RequestHead(request), head, true);
    if (!exchange.connect.ok()) return ReportConnectFailure(exchange.connect, result.errorText);
    if (int err = exchange.sendError; err != 0) {
      int code = SocketFailureCode(err);
      return result.Fail(code, FormatText("Failed to send request to the remote server, Error "
                                          "code %d occured.",
                                          code));
    }

    // A reply to HEAD ends at the empty line after its header block; the server may keep the
    // connection open after it.
    const ReplyReader& reader = *head;
    const int err = exchange.headError;
    if (int fault = reader.ReportFault(err, target.HostLine(), result.errorText); fault >= 0) {
      return fault;
    }
    connection.KeepAfterReply(err == 0 && reader.KeepsConnection());
    if (err == 0) result.status = reader.Status();
    // The status line and the lines after it, as much as arrived.
    const std::string received(reader.HeadText());

    // The read fails only when not one character of a first line arrived.
    std::vector<std::string_view> lines = SplitLines(received);
    if (lines.empty()) {
      int code = SocketFailureCode(err != 0 ? err : net::kWsaEconnaborted);
      return result.Fail(code, FormatText("Failed to receive data the remote server, Error "
                                          "code %d occured.",
                                          code));
    }
    for (std::string_view line : lines) {
      result.headerBlock += line;
      result.headerBlock += "\r\n";
    }
    result.statusLineSize = lines.front().size();
    return kResultSuccess;
  };
  RunOnConnection(result, AddressOperation::GetHeaders, ipAddress, sourceFilePath, askHead);
  return result;
}

void HttpComp::StoreHeaderFields(const std::string& block, std::size_t statusLineSize) {
  // The fields follow the status line. Folded lines are unfolded before any field is read.
  const std::vector<HeaderField> fields =
      ParseHeaderFields(std::string_view(block).substr(statusLineSize + 2));

  struct Row {
    std::string_view name;
    std::string HttpComp::*field;
  };
  // Filled in this order; HttpVersion and ContentLength have rules of their own.
  static const Row kRows[] = {
      {"Date", &HttpComp::Date},
      {"Expires", &HttpComp::Expires},
      {"Allow", &HttpComp::Allow},
      {"Transfer-Encoding", &HttpComp::TransferEncoding},
      {"Connection", &HttpComp::Connection},
      {"Keep-Alive", &HttpComp::KeepAlive},
      {"User-Agent", &HttpComp::UserAgent},
      {"Accept-Language", &HttpComp::AcceptLanguage},
      {"Accept-Encoding", &HttpComp::AcceptEncoding},
      {"Content-Type", &HttpComp::ContentType},
      {"Server", &HttpComp::ServerType},
      {"Authorization", &HttpComp::Authorization},
      {"Pragma", &HttpComp::Pragma},
      {"Content-Language", &HttpComp::ContentLanguage},
      {"Cache-Control", &HttpComp::CacheControl},
      {"Reply-To", &HttpComp::ReplyTo},
      {"Title", &HttpComp::Title},
      {"Last-Modified", &HttpComp::LastModified},
      {"MIME-Version", &HttpComp::MIMEVersion},
  };
  for (const Row& row : kRows) {
    std::string_view value;
    this->*row.field =
        FindField(fields, row.name, value) ? std::string(value) : std::string(kNotFound);
  }
  HttpVersion = block.substr(0, 9);
  std::string_view length;
  ContentLength = FindField(fields, "Content-Length", length) ? LeadingInteger(length) : 0;
}

}  // namespace tarnwick

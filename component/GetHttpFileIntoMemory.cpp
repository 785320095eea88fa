// GetHttpFileIntoString and GetHttpFileIntoVar: downloads into memory instead of a file.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "component/Connect.h"
#include "component/HttpComp.h"
#include "component/ReplyReader.h"
#include "component/RequestText.h"
#include "component/ResultCode.h"

namespace tarnwick {
namespace {

constexpr char kReceiveFailed[] =
    "Socket failed to get data from the web server, Error code %d occured.";

// Host and source path as both methods take them: the scheme dropped, a path split off the
// host text (without its slash) when no source path is given, leading white space removed.
// Backslashes stay as they are.
void SplitTarget(const std::string& ipAddress, const std::string& sourceFilePath, std::string& host,
                 std::string& path) {
  host = ipAddress;
  path = sourceFilePath;
  DropScheme(host);
  if (path.empty()) {
    std::size_t slash = host.find('/');
    if (slash != std::string::npos) {
      path = host.substr(slash + 1);
      host.erase(slash);
    }
  }
  StripLeadingWhite(host);
  StripLeadingWhite(path);
}

}  // namespace

std::optional<std::string> HttpComp::GetHttpFileIntoString(const std::string& ipAddress,
                                                           const std::string& sourceFilePath,
                                                           const std::string& proxyUserName,
                                                           const std::string& proxyPassword) {
  if (ipAddress.empty()) {
    ErrorText = "Invalid input values.";
    return std::nullopt;
  }
  std::string host;
  std::string path;
  SplitTarget(ipAddress, sourceFilePath, host, path);
  KeepInMemory = 1;
  TextMode = 1;
  if (FetchToFile(host, path, " ", proxyUserName, proxyPassword) != kResultSuccess) {
    return std::nullopt;
  }
  // The text is handed over, not copied: nothing reads BodyText after this download, and a
  // copy would double the memory a large download needs.
  return std::move(BodyText);
}

std::optional<std::vector<std::uint8_t>> HttpComp::GetHttpFileIntoVar(
    const std::string& ipAddress, const std::string& sourceFilePath,
    const std::string& /*proxyUserName*/, const std::string& /*proxyPassword*/) {
  if (ipAddress.empty()) {
    ErrorText = "Host Address Cannot not be empty.";
    return std::nullopt;
  }
  std::string host;
  std::string path;
  SplitTarget(ipAddress, sourceFilePath, host, path);
  std::string serverName;
  std::string requestPath;
  SplitAddress(host, path, serverName, requestPath);

  ConnectOutcome connected = OpenConnection(Socket, ProxyDetails, Port, serverName);
  if (!connected.ok()) {
    // This download's texts carry no number.
    ReportConnectFailure(connected, ErrorText,
                         {"Failed to create socket.", "Failed to connect to the remote webserver.",
                          "Failed to connect to the proxy server."});
    return std::nullopt;
  }

  // The absolute form goes to a server and to a proxy alike; HttpVersion is read, never
  // given a default here.
  std::string request = "GET " + AbsoluteTarget(serverName, Port, requestPath) + " " +
                        RequestVersion(HttpVersion) + "\r\nHost: " + serverName + PortSuffix(Port) +
                        "\r\n";
  AppendHeaderLine(request, Authorization);
  AppendHeaderLine(request, AcceptLanguage);
  AppendHeaderLine(request, AcceptEncoding);
  AppendHeaderLine(request, UserAgent);
  request += "\r\n";
  if (Socket.SendAll(request) != 0) {
    Socket.Close();
    ErrorText = "Failed to Send request to the remote webserver.";
    return std::nullopt;
  }

  ByteData.clear();
  ScanOffset = 0;
  ReplyReader reader(Socket, false);
  int err = reader.ReadHead();
  try {
    if (err == 0 && reader.ContentLength() > 0) {
      try {
        ByteData.reserve(static_cast<std::size_t>(reader.ContentLength()));
      } catch (const std::length_error&) {
        // An announced length beyond any array: the bytes that really come decide.
      }
    }
    if (err == 0) {
      err = reader.ReadBody([this](std::string_view chunk) {
        ByteData.insert(ByteData.end(), chunk.begin(), chunk.end());
        return true;
      });
    }
  } catch (const std::bad_alloc&) {
    std::vector<std::uint8_t>().swap(ByteData);
    Socket.Close();
    ErrorText = "Failed to receive response from remote webserver.";
    return std::nullopt;
  }
  Socket.Close();
  if (err != 0) {
    std::vector<std::uint8_t>().swap(ByteData);
    ErrorText = FormatText(kReceiveFailed, err);
    return std::nullopt;
  }
  ByteCount = ByteData.size() > static_cast<std::size_t>(INT32_MAX)
                  ? INT32_MAX
                  : static_cast<std::int32_t>(ByteData.size());
  ScanOffset = ByteCount;
  std::optional<std::vector<std::uint8_t>> result(std::move(ByteData));
  std::vector<std::uint8_t>().swap(ByteData);
  ErrorText.clear();
  return result;
}

}  // namespace tarnwick

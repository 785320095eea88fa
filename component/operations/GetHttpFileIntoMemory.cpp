// GetHttpFileIntoString and GetHttpFileIntoVar: the download engine into a text and into a
// byte array (component/http/Download.h).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "component/http/AddressRules.h"
#include "component/support/ByteBuffer.h"
#include "component/http/Connect.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/support/MemoryLimits.h"
#include "component/http/Progress.h"
#include "component/http/RedirectHops.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/operations/ResultCode.h"

namespace tarnwick {

void HttpComp::StoreDownload(const DownloadResult& result) {
  HttpStatus = result.status;
  FinalUrl = result.finalUrl;
  if (result.code != kResultSuccess) ErrorText = result.errorText;
  NoteDetail(result.errorDetail);
}

std::optional<std::string> HttpComp::RunGetHttpFileIntoString(const std::string& ipAddress,
                                                              const std::string& sourceFilePath,
                                                              const std::string& proxyUserName,
                                                              const std::string& proxyPassword,
                                                              bool& tooLarge) {
  BeginOperation(proxyUserName, proxyPassword);
  if (ipAddress.empty()) {
    ErrorText = "Invalid input values.";
    return std::nullopt;
  }
  const NormalisedAddress asked =
      NormaliseAddress(AddressOperation::GetHttpFileIntoString, ipAddress, sourceFilePath);
  // The object shows a text-mode download into memory, as the property getters read it.
  KeepInMemory = 1;
  TextMode = 1;
  // The normalised host and path once more through the download's own rules, as the page
  // routine's download takes them.
  NormalisedAddress address = NormaliseAddress(AddressOperation::Download, asked.host, asked.path);
  address.secure = asked.secure;
  if (address.malformedPort) {
    ErrorText = kMalformedPortText;
    return std::nullopt;
  }
  // The string is text by the charset the reply declares.
  TextSink sink(true);
  DownloadResult result = RunDownload(TargetOf(address, ProxyDetails, Port), kPageDownload, sink);
  StoreDownload(result);
  tooLarge = result.code == kResultBodyTooLarge;
  if (result.code != kResultSuccess) return std::nullopt;
  // The text is handed over, not copied: a copy would double the memory a large download
  // needs.
  return std::move(result.body);
}

namespace {

constexpr char kVarOutOfMemory[] = "Failed to receive response from remote webserver.";

}  // namespace

std::optional<ByteBuffer> HttpComp::RunGetHttpFileIntoVar(const std::string& ipAddress,
                                                          const std::string& sourceFilePath,
                                                          const std::string& proxyUserName,
                                                          const std::string& proxyPassword) {
  BeginOperation(proxyUserName, proxyPassword);
  if (ipAddress.empty()) {
    ErrorText = "Host Address Cannot not be empty.";
    return std::nullopt;
  }
  const NormalisedAddress address =
      NormaliseAddress(AddressOperation::GetHttpFileIntoVar, ipAddress, sourceFilePath);
  if (address.malformedPort) {
    ErrorText = kMalformedPortText;
    return std::nullopt;
  }
  ByteArraySink sink(ByteData);
  DownloadResult result;
  try {
    result = RunDownload(TargetOf(address, ProxyDetails, Port), kByteArrayDownload, sink);
  } catch (const std::bad_alloc&) {
    ByteData.Clear();
    ErrorText = kVarOutOfMemory;
    return std::nullopt;
  }
  StoreDownload(result);
  if (result.requestSent) ScanOffset = 0;
  if (result.code != kResultSuccess) {
    // An error reply is no download: its page is not handed out as the resource's bytes.
    ByteData.Clear();
    return std::nullopt;
  }
  ByteCount = static_cast<std::int32_t>(ByteData.Size());
  ScanOffset = ByteCount;
  std::optional<ByteBuffer> bytes(std::move(ByteData));
  ErrorText.clear();
  return bytes;
}

}  // namespace tarnwick

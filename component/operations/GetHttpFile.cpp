// GetHttpFile: target normalisation and the download section of the page routine.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "component/http/AddressRules.h"
#include "component/http/Download.h"
#include "component/http/RedirectHops.h"
#include "component/http/RequestText.h"
#include "component/mirror/MirrorCall.h"
#include "component/operations/HttpComp.h"
#include "component/operations/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
namespace {

// Frames nested deeper than this are downloaded but not mirrored again, so a frame that
// names its own page ends.
constexpr int kMaxMirrorDepth = 8;

}  // namespace

int HttpComp::RunGetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                             const std::string& destinationFilePath,
                             const std::string& proxyUserName, const std::string& proxyPassword) {
  // The proxy credentials are taken without their leading white space, for the page and for
  // every frame and resource its mirror fetches.
  std::string user = proxyUserName;
  std::string password = proxyPassword;
  StripLeadingWhite(user);
  StripLeadingWhite(password);
  BeginOperation(user, password);
  std::string destination = destinationFilePath;
  // The call's working state lives as long as the call; what the host reads back comes from
  // it at the end.
  MirrorCall call;
  int result = kResultInvalidInput;
  if (ipAddress.empty() || destination.empty()) {
    call.errorText = "The required input parameters not specified.";
  } else {
    const NormalisedAddress page =
        NormaliseAddress(AddressOperation::GetHttpFile, ipAddress, sourceFilePath);
    StripLeadingWhite(destination);
    call.secure = page.secure;
    result = FetchAndMirror(call, page.host, page.path, destination, TransferMode::Text, 0);
    if (result == kResultSuccess) {
      // The reason of the first entry that failed stands (its download noted it); one that
      // left none (a bound, memory) is named by the entry.
      if (!call.failures.empty()) {
        call.NoteDetail("the mirror could not fetch " +
                        call.failures.substr(0, call.failures.find('*')));
      }
      call.errorText = call.failures.empty()
                           ? std::string()
                           : "Failed to retrieve the following images or files." + call.failures;
    }
  }
  // What the host reads back, in one place: the page's status and address, the call's text
  // (a success's is empty or the failure list) and its first reason.
  HttpStatus = call.pageStatus;
  FinalUrl = call.pageUrl;
  if (result == kResultSuccess || !call.errorText.empty()) ErrorText = std::move(call.errorText);
  NoteDetail(std::move(call.errorDetail));
  return result;
}

int HttpComp::FetchAndMirror(MirrorCall& call, const std::string& host,
                             const std::string& sourcePath, const std::string& destination,
                             TransferMode mode, int depth) {
  return FetchPage(call, host, sourcePath, destination, mode, depth, call.secure).code;
}

PageResult HttpComp::FetchPage(MirrorCall& call, const std::string& host,
                               const std::string& sourcePath, const std::string& destination,
                               TransferMode mode, int depth, bool secure) {
  if (depth == 0) call.mirroring = MakeOffLine != 0;
  // The object shows the mode of the last download, as the property getters read it.
  KeepInMemory = 0;
  TextMode = mode == TransferMode::Text ? 1 : 0;
  // A page that will be mirrored is put in place only once its mirror folder has been made:
  // mirrored again into the same place, the working offline copy stays as it was.
  const bool mirrors = call.mirroring && depth <= kMaxMirrorDepth;
  files::ReplacingFile downloadedPage;
  DownloadResult download = DownloadPage(call, host, sourcePath, destination, mode, depth, secure,
                                         mirrors ? &downloadedPage : nullptr);
  PageResult out{download.code, download.listed, download.status, std::move(download.finalUrl)};
  if (download.code != kResultSuccess) return out;
  // A page reached through a redirect resolves its references against its final address,
  // and has its relative frames and resources fetched the way it was reached.
  std::string pageHost = host;
  std::string pagePath = sourcePath;
  bool pageSecure = secure;
  if (download.redirectedTo) {
    pageHost = HostTextForRules(*download.redirectedTo, Port);
    pagePath = download.redirectedTo->path;
    pageSecure = download.redirectedTo->secure;
  }
  if (depth == 0) {
    call.fetched[FetchAddress(host, sourcePath)] = destination;
    call.fetched[FetchAddress(pageHost, pagePath)] = destination;
    ++call.fetches;
  }
  if (!mirrors) return out;
  // Whatever fails inside the page's own mirror is not this download's listed failure.
  out.code = MirrorCompletePages != 0
                 ? MirrorCompletePage(call, pageHost, destination, depth, download.body,
                                      out.finalUrl, downloadedPage)
                 : MirrorPage(call, pageHost, pagePath, destination, depth, pageSecure,
                              download.body, downloadedPage);
  return out;
}

DownloadResult HttpComp::DownloadPage(MirrorCall& call, const std::string& host,
                                      const std::string& path, const std::string& destination,
                                      TransferMode mode, int depth, bool secure,
                                      files::ReplacingFile* heldPage) {
  NormalisedAddress address = NormaliseAddress(AddressOperation::Download, host, path);
  address.secure = secure;
  const bool entry = depth > 0;
  DownloadResult result;
  if (address.malformedPort) {
    result.code = kResultInvalidInput;
    result.errorText = kMalformedPortText;
  } else {
    // The file gets every byte in either mode; a text the call still mirrors is kept for the
    // scan. What one call of GetHttpFile may still write bounds its frames and resources.
    const bool text = mode == TransferMode::Text;
    const std::uint64_t budget =
        !entry ? UINT64_MAX : kMaxBytesPerCall - std::min(call.bytesWritten, kMaxBytesPerCall);
    FileSink sink(destination, text, text && call.mirroring, heldPage, budget);
    // The frames and resources of a mirror get the stored credentials only from the server
    // of the page the host asked for.
    result =
        RunDownload(TargetOf(address, ProxyDetails, Port), entry ? kEntryDownload : kPageDownload,
                    sink, call.credentialOrigin ? &*call.credentialOrigin : nullptr, !entry);
    KeepDownload(call, result, sink.Written(), text);
    if (!entry) call.credentialOrigin = result.first;
  }
  // What the host reads back is the page's response and address, not those of a frame or
  // resource the mirror fetched after it.
  if (!entry) {
    call.pageStatus = result.status;
    call.pageUrl = result.finalUrl;
  }
  if (result.code != kResultSuccess) call.errorText = result.errorText;
  call.NoteDetail(result.errorDetail);
  return result;
}

void HttpComp::KeepDownload(MirrorCall& call, const DownloadResult& result,
                            std::uint64_t written, bool text) {
  call.bytesWritten += written;
  ReceivedTotal = static_cast<std::uint32_t>(written);
  if (!text && result.requestSent) ScanOffset = 0;
}

}  // namespace tarnwick

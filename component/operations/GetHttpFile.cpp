// GetHttpFile: target normalisation and the download section of the page routine.
#include <optional>

#include "component/http/AddressRules.h"
#include "component/operations/HttpComp.h"
#include "component/mirror/CompletePage.h"
#include "component/mirror/MirrorCall.h"
#include "component/http/RedirectHops.h"
#include "component/http/RequestText.h"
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
  if (ipAddress.empty() || destination.empty()) {
    ErrorText = "The required input parameters not specified.";
    return kResultInvalidInput;
  }
  const NormalisedAddress page =
      NormaliseAddress(AddressOperation::GetHttpFile, ipAddress, sourceFilePath);
  StripLeadingWhite(destination);

  // The call's working state lives as long as the call; the pointer to it is reset also
  // when a download throws (out of memory).
  MirrorCall call;
  struct ResetMirror {
    HttpComp& comp;
    ~ResetMirror() { comp.Mirror = nullptr; }
  } reset{*this};
  Mirror = &call;
  call.secure = page.secure;
  int result = FetchAndMirror(page.host, page.path, destination, user, password, TransferMode::Text, 0);
  if (result != kResultSuccess) return result;
  if (!call.failures.empty()) {
    // The reason of the first entry that failed stands (its download noted it); one that
    // left none (a bound, memory) is named by the entry.
    NoteDetail("the mirror could not fetch " +
               call.failures.substr(0, call.failures.find('*')));
  }
  ErrorText = call.failures.empty()
                  ? std::string()
                  : "Failed to retrieve the following images or files." + call.failures;
  return kResultSuccess;
}

int HttpComp::FetchAndMirror(const std::string& host, const std::string& sourcePath,
                             const std::string& destination, const std::string& proxyUserName,
                             const std::string& proxyPassword, TransferMode mode, int depth) {
  // Called on its own (not through GetHttpFile), the routine keeps its call state here; the
  // failure list then reaches no one.
  std::optional<MirrorCall> own;
  struct ResetMirror {
    HttpComp& comp;
    bool active;
    ~ResetMirror() {
      if (active) comp.Mirror = nullptr;
    }
  } reset{*this, Mirror == nullptr};
  if (!Mirror) Mirror = &own.emplace();

  // The object shows the mode of the last download, as the property getters read it.
  KeepInMemory = 0;
  TextMode = mode == TransferMode::Text ? 1 : 0;
  const std::string& server = host;
  const std::string& path = sourcePath;
  FetchRequest request;
  request.mode = mode;
  request.destination = destination;
  request.keepForScan = MakeOffLine != 0;
  request.secure = Mirror->secure;
  // A page that will be mirrored is put in place only once its mirror folder has been made:
  // mirrored again into the same place, the working offline copy stays as it was.
  const bool mirrors = MakeOffLine != 0 && depth <= kMaxMirrorDepth;
  files::ReplacingFile downloadedPage;
  if (mirrors) request.heldFile = &downloadedPage;
  // The page a host asked for may answer with any status below 400; a frame or resource
  // needs a 2xx one (the mirror lists it otherwise).
  Mirror->entryDownload = depth > 0;
  int result = FetchToFile(server, path, request);
  if (result != kResultSuccess) return result;
  Mirror->listedFailure = false;
  // What the host reads back is the page's response and address, not those of the last
  // frame or resource the mirror fetched after it.
  const std::int32_t pageStatus = HttpStatus;
  std::string pageUrl = FinalUrl;
  // Put back on every path out (swapped, so that nothing allocates on the way out).
  struct RestorePage {
    HttpComp& comp;
    std::int32_t status;
    std::string& url;
    bool active;
    ~RestorePage() {
      if (!active) return;
      comp.HttpStatus = status;
      comp.FinalUrl.swap(url);
    }
  } restorePage{*this, pageStatus, pageUrl, depth == 0};
  // A page reached through a redirect resolves its references against its final address.
  std::string pageHost = server;
  std::string pagePath = path;
  if (Mirror->redirectedTo) {
    pageHost = HostTextForRules(*Mirror->redirectedTo, Port);
    pagePath = Mirror->redirectedTo->path;
    // A page moved to "https://" (or away from it) has its relative frames and resources
    // fetched the way it was reached (a frame's own scheme is put back by its caller).
    Mirror->secure = Mirror->redirectedTo->secure;
  }
  if (depth == 0) {
    Mirror->fetched[FetchAddress(server, path)] = destination;
    Mirror->fetched[FetchAddress(pageHost, pagePath)] = destination;
    ++Mirror->fetches;
  }
  if (!mirrors) return kResultSuccess;
  result = MirrorCompletePages != 0
               ? MirrorCompletePage(*this, pageHost, destination, depth, &downloadedPage)
               : MirrorPage(pageHost, pagePath, destination, proxyUserName, proxyPassword, depth,
                            &downloadedPage);
  // Whatever failed inside the page's own mirror is not this download's listed failure.
  Mirror->listedFailure = false;
  return result;
}

}  // namespace tarnwick

// The working state of one GetHttpFile call: what the mirror has fetched, the bounds on how
// much one call may fetch and write, and the list of frames and resources that failed.
//
// GetHttpFile owns one for the length of the call and hands it to the page routine
// (HttpComp::FetchAndMirror), which hands it on to the mirror and to each frame and resource.
// One call, one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "component/http/AddressRules.h"
#include "component/http/Redirects.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/ResultCode.h"

namespace tarnwick {

namespace mirror {
class EntryFetcher;
}  // namespace mirror

// The address a download of host and path fetches (both as the page routine takes them,
// already normalised): the server name and the request path, as the download engine splits
// them.
inline std::pair<std::string, std::string> FetchAddress(const std::string& host,
                                                        const std::string& path) {
  NormalisedAddress fetched = NormaliseAddress(AddressOperation::Download, host, path);
  // The port stays part of the name: the same name at another port is another server.
  // (Appended piece by piece: g++ 12 at -O3 reports a false overlapping copy for ":" + text.)
  if (fetched.port) {
    fetched.host += ':';
    fetched.host += std::to_string(*fetched.port);
  }
  return {std::move(fetched.host), std::move(fetched.path)};
}

// At most this many downloads in one call, the page itself included; the frames and
// resources past it are listed failures.
inline constexpr std::uint64_t kMaxFetchesPerCall = 10000;

// At most this many bytes written to files in one call (downloaded files and rewritten
// pages); a download that would pass it is stopped and is a listed failure.
inline constexpr std::uint64_t kMaxBytesPerCall = std::uint64_t{4} << 30;

struct MirrorCall {
  // The page was asked for with "https://": every download of the call speaks TLS.
  bool secure = false;

  // The resolved folder of the file the host asked for; every file the mirror writes must
  // lie inside it. Empty until the page has been downloaded.
  std::string rootFolder;

  // Every address (host, request path) fetched in this call, with the local file its
  // download went to; empty when that download failed. Each address is fetched once.
  std::map<std::pair<std::string, std::string>, std::string> fetched;

  std::uint64_t fetches = 0;
  std::uint64_t bytesWritten = 0;

  // The pages still get mirrored: set from MakeOffLine when the call starts, cleared once a
  // page has named a resource (that page is the last one mirrored; the frames after it are
  // downloaded only).
  bool mirroring = true;

  // The server of the first request for the page the host asked for: the frames and
  // resources receive the stored credentials only from there. Set by the page's download.
  std::optional<WebAddress> credentialOrigin;

  // The failed frames and resources, each formatted as host + path + "*" + local path +
  // "\r\n", in order.
  std::string failures;

  // What the call reports at its end: GetHttpFile writes ErrorText and ErrorDetail from them
  // in one place. errorText is the text of the step that failed last; errorDetail the first
  // reason noted (an empty text does nothing), which an Abort replaces.
  std::string errorText;
  std::string errorDetail;
  // The status and address of the page the host asked for (HttpStatus, FinalUrl).
  std::int32_t pageStatus = 0;
  std::string pageUrl;
  void NoteDetail(std::string detail) {
    if (errorDetail.empty()) errorDetail = std::move(detail);
  }
  // The call was cancelled: returns kResultCancelled with its text and detail.
  int Cancelled() {
    errorText = kOperationCancelled;
    errorDetail = kCancelledDetail;
    return kResultCancelled;
  }

  // The complete-page mirror's fetches of sheets and resources, several at once, for the
  // whole call (component/mirror/ParallelFetch.h): made with the call's first wave, so that
  // their progress is one sequence.
  std::shared_ptr<mirror::EntryFetcher> fetcher;
};

// What one page routine gave the mirror that called it for a frame or resource.
struct PageResult {
  int code = 0;
  // The failure is one the mirror lists and goes on from (the entry's status, the byte
  // bound, a reply that is no HTTP, a redirect that cannot be followed), also for a frame.
  bool listed = false;
  // The entry's own download: its final status and address.
  std::int32_t status = 0;
  std::string finalUrl;
};

}  // namespace tarnwick

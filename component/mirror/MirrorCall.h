// The working state of one GetHttpFile call: what the mirror has fetched, the bounds on how
// much one call may fetch and write, and the list of frames and resources that failed.
//
// GetHttpFile owns one for the length of the call and points HttpComp::Mirror at it; the
// page routine, the mirror and the download routine read and update it. One call, one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "component/http/AddressRules.h"
#include "component/http/Redirects.h"

namespace tarnwick {

// The address a download of host and path fetches (both as the page routine takes them,
// already normalised): the server name and the request path, as the download routine splits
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

  // Set by the mirror before each download of a frame or resource: that download needs a
  // 2xx status (a reply without a status line counts as one) and must stay within
  // kMaxBytesPerCall. Cleared for the page itself.
  bool entryDownload = false;

  // Set by the download routine when an entry download failed for a reason the list reports
  // (its status, the byte bound): the mirror then lists it and goes on, also for a frame.
  bool listedFailure = false;

  // The server of the first request for the page the host asked for: the frames and
  // resources receive the stored credentials only from there. Set by the page's download.
  std::optional<WebAddress> credentialOrigin;

  // Set by each download that followed a redirect: the address its final reply came from (a
  // mirrored page resolves its references against it). Empty after one that followed none.
  std::optional<WebAddress> redirectedTo;

  // The failed frames and resources, each formatted as host + path + "*" + local path +
  // "\r\n", in order.
  std::string failures;
};

}  // namespace tarnwick

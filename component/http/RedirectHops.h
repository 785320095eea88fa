// The hops of one download (GetHttpFile's page and its mirror's entries, GetHttpFileIntoString,
// GetHttpFileIntoVar): where each request goes, what its target and Host line are, whether it
// carries the stored credentials, and whether the reply it got sends the download on. While
// AllowRedirect is not 0 a reply of 301, 302, 303, 307 or 308 is followed to its Location,
// up to MaxRedirects hops, each on a connection of its own; with AllowRedirect 0 there is one
// hop, as there always was. The download itself opens the connections and reads the replies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "component/http/AddressRules.h"
#include "component/http/Connect.h"
#include "component/http/Redirects.h"
#include "component/http/ReplyReader.h"

namespace tarnwick {

class HttpComp;

// What the reply of one hop means for the download.
struct RedirectStep {
  bool follow = false;  // request the next address (Final()) on a new connection
  int failure = 0;      // not 0: a redirect that cannot be followed ends the download with it
};

class RedirectHops {
 public:
  // first: the download's first target (TargetOf its normalised address). origin: the
  // address whose scheme, host and port may receive the stored credentials (the page of a
  // mirror call); null: first itself. comp must outlive this object.
  RedirectHops(const HttpComp& comp, const Target& first, const WebAddress* origin = nullptr);

  // Opens the connection of the current hop.
  ConnectOutcome Open(ScopedConnection& connection) const;
  // Where the current hop's request goes and how it names its resource.
  const Target& Current() const { return currentTarget_; }
  // True while the current hop goes to the scheme, host and port of the origin.
  bool ToOrigin() const { return SameOrigin(origin_, current_); }

  // Looks at the head of the current hop's reply. A redirect to follow moves the current
  // address to its Location; one that cannot be followed stores its text into errorText and
  // gives the code to end with: 47 for a hop past MaxRedirects, the status itself for a
  // Location that is missing, empty, too long, malformed or of another scheme, 48 for a
  // redirect to follow once the operation was cancelled (the chain stops there).
  RedirectStep After(const ReplyReader& reader, std::string& errorText);

  // The address of the first request, and of the current (after the last reply: the final) one.
  const WebAddress& First() const { return first_; }
  const WebAddress& Final() const { return current_; }
  // True once a redirect was followed.
  bool Redirected() const { return hops_ > 0; }

 private:
  const HttpComp& comp_;
  // The current hop as the connect step and the request text take it.
  Target currentTarget_;
  WebAddress first_;
  WebAddress origin_;
  WebAddress current_;
  bool following_ = false;
  int maxHops_ = 0;
  int hops_ = 0;
};

// What differs between the downloads while their hops run: the texts of a connect and of a
// send that failed, and whether an empty HttpVersion becomes "HTTP/1.1" first.
struct DownloadTexts {
  ConnectTexts connect = kConnectTexts;
  std::string_view sendFailed;  // a "%d" in it takes the code
  bool defaultVersion = true;
};

// The start of a download: its connection and the head of its final reply, or the code that
// ended it (ErrorText set).
struct DownloadHead {
  int code = 0;                 // not 0: the download ended with it
  bool redirectFailed = false;  // code is that of a redirect that cannot be followed
  int headError = 0;            // the final reply's ReadHead result while code is 0
  std::unique_ptr<ScopedConnection> connection;
  std::unique_ptr<ReplyReader> reader;
};

// The one redirect loop of the downloads: for each hop a connection (kept or new), the GET
// of the hop (DownloadRequest), FinalUrl, the exchange (afterSend between the first send and
// the read, ScopedConnection::Exchange), HttpStatus from the head, and the next hop while
// RedirectHops::After says so. A redirect's own body is never read (its connection closes).
DownloadHead OpenDownload(HttpComp& comp, RedirectHops& hops, const DownloadTexts& texts,
                          const std::function<int()>& afterSend);

// The host text the download's address rules read back as address's server, scheme and port
// (with Port at portField): for the mirror, whose entries name their host as text.
std::string HostTextForRules(const WebAddress& address, std::int32_t portField);

}  // namespace tarnwick

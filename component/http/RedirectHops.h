// The hops of one download (GetHttpFile's page and its mirror's entries, GetHttpFileIntoString,
// GetHttpFileIntoVar): where each request goes, what its target and Host line are, whether it
// carries the stored credentials, and whether the reply it got sends the download on. While
// AllowRedirect is not 0 a reply of 301, 302, 303, 307 or 308 is followed to its Location,
// up to MaxRedirects hops, each on a connection of its own; with AllowRedirect 0 there is one
// hop, as there always was. The download engine (component/http/Download.h) opens the
// connections and reads the replies.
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
#include "platform/net/CancelSignal.h"

namespace tarnwick {

// How one operation follows redirects: its row of the policy table (component/http/Download.h
// has the rows) with the object's AllowRedirect and MaxRedirects filled in.
struct RedirectPolicy {
  bool (*follows)(int status) = IsRedirectStatus;  // the statuses whose reply sends it on
  bool allowed = true;                             // AllowRedirect is not 0
  int maxRedirects = 10;                           // MaxRedirects; below 0 counts as 0
};

// What the reply of one hop means for the download.
struct RedirectStep {
  bool follow = false;  // request the next address (Final()) on a new connection
  int failure = 0;      // not 0: a redirect that cannot be followed ends the download with it
};

class RedirectHops {
 public:
  // first: the download's first target (TargetOf its normalised address). origin: the
  // address whose scheme, host and port may receive the stored credentials (the page of a
  // mirror call); null: first itself. cancel ends the chain once an Abort came.
  RedirectHops(const RedirectPolicy& policy, const net::CancelSignal& cancel, const Target& first,
               const WebAddress* origin = nullptr);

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
  // The most hops the chain may take.
  int MaxHops() const { return maxHops_; }

 private:
  bool (*follows_)(int status);
  const net::CancelSignal& cancel_;
  // The current hop as the connect step and the request text take it.
  Target currentTarget_;
  WebAddress first_;
  WebAddress origin_;
  WebAddress current_;
  bool following_ = false;
  int maxHops_ = 0;
  int hops_ = 0;
};

// The host text the download's address rules read back as address's server, scheme and port
// (with Port at portField): for the mirror, whose entries name their host as text.
std::string HostTextForRules(const WebAddress& address, std::int32_t portField);

}  // namespace tarnwick

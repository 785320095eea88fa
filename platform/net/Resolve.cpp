#include "platform/net/Resolve.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/Await.h"
#include "platform/net/CancelSignal.h"
#include "platform/net/StreamSocket.h"

namespace tarnwick::net::detail {
namespace {

// How long one wait for the resolver lasts before the cancel signal and the deadline are
// looked at again (the resolver's end ends the wait at once).
constexpr long long kSliceMs = 20;

// One lookup handed to the C library's resolver thread: the request and everything it points
// at, which must stay in place until the lookup has ended.
struct Lookup {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};
};

// Lookups given up on while the resolver still ran them; freed once they have ended. Never
// destroyed: a resolver thread may still hold one when the process exits.
struct Abandoned {
  std::mutex mutex;
  std::vector<Lookup*> lookups;
};

Abandoned& AbandonedLookups() {
  static Abandoned* abandoned = new Abandoned();
  return *abandoned;
}

void Free(Lookup* lookup) {
  if (lookup->request.ar_result != nullptr) ::freeaddrinfo(lookup->request.ar_result);
  delete lookup;
}

// Frees the lookups given up on earlier that have ended since.
void FreeEndedLookups() {
  Abandoned& abandoned = AbandonedLookups();
  std::lock_guard<std::mutex> lock(abandoned.mutex);
  auto ended = std::stable_partition(
      abandoned.lookups.begin(), abandoned.lookups.end(),
      [](Lookup* lookup) { return ::gai_error(&lookup->request) == EAI_INPROGRESS; });
  std::for_each(ended, abandoned.lookups.end(), Free);
  abandoned.lookups.erase(ended, abandoned.lookups.end());
}

// Gives up on a lookup: cancelled when the resolver has not started it, else left to end in
// the resolver's thread and freed by a later call.
void GiveUp(std::unique_ptr<Lookup> lookup) {
  if (::gai_cancel(&lookup->request) != EAI_NOTCANCELED) {
    Free(lookup.release());
    return;
  }
  Abandoned& abandoned = AbandonedLookups();
  std::lock_guard<std::mutex> lock(abandoned.mutex);
  abandoned.lookups.push_back(lookup.release());
}

// The resolver's words for its result code (the system's for EAI_SYSTEM), into reason.
void Explain(int code, int systemError, std::string* reason) {
  if (reason == nullptr) return;
  if (code == 0) {
    *reason = "the resolver gave no address";
  } else if (code == EAI_SYSTEM && systemError != 0) {
    *reason = std::strerror(systemError);
  } else {
    *reason = ::gai_strerror(code);
  }
}

int Blocking(const std::string& host, const std::string& service, const addrinfo& hints,
             addrinfo** list, std::string* reason) {
  errno = 0;
  const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, list);
  if (code != 0 || *list == nullptr) {
    Explain(code, errno, reason);
    if (*list != nullptr) ::freeaddrinfo(*list);
    *list = nullptr;
    return kWsaEinval;
  }
  return 0;
}

}  // namespace

int ResolveName(const std::string& host, const std::string& service, const addrinfo& hints,
                long long deadlineMs, const CancelSignal* cancel, addrinfo** list,
                std::string* reason) {
  *list = nullptr;
  if (deadlineMs == 0 && cancel == nullptr) return Blocking(host, service, hints, list, reason);
  FreeEndedLookups();
  if (cancel != nullptr && cancel->IsCancelled()) return kWsaEcancelled;

  auto lookup = std::make_unique<Lookup>();
  lookup->host = host;
  lookup->service = service;
  lookup->hints = hints;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[] = {&lookup->request};
  if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
    // No resolver thread could be started: the lookup runs on this thread, unbounded.
    return Blocking(host, service, hints, list, reason);
  }
  for (;;) {
    const int state = ::gai_error(&lookup->request);
    if (state != EAI_INPROGRESS) {
      if (state != 0 || lookup->request.ar_result == nullptr) {
        Explain(state, errno, reason);
        Free(lookup.release());
        return kWsaEinval;
      }
      *list = lookup->request.ar_result;
      lookup->request.ar_result = nullptr;
      return 0;
    }
    if (cancel != nullptr && cancel->IsCancelled()) {
      GiveUp(std::move(lookup));
      return kWsaEcancelled;
    }
    long long slice = kSliceMs;
    if (deadlineMs != 0) {
      const long long left = deadlineMs - SteadyNowMs();
      if (left <= 0) {
        GiveUp(std::move(lookup));
        return kWsaEtimedout;
      }
      slice = std::min(slice, left);
    }
    const timespec wait{0, static_cast<long>(slice) * 1000000L};
    const gaicb* waiting[] = {&lookup->request};
    // Ends when the lookup ends, the slice passes or a signal comes; the checks above decide.
    ::gai_suspend(waiting, 1, &wait);
  }
}

}  // namespace tarnwick::net::detail

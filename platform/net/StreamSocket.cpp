#include "platform/net/StreamSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "platform/net/Await.h"
#include "platform/net/CancelSignal.h"
#include "platform/net/Resolve.h"

namespace tarnwick::net {
namespace {

thread_local int tlsLastError = 0;
std::atomic<int> startupCount{0};

int Fail(int wsaError) {
  tlsLastError = wsaError;
  return wsaError;
}

int FailErrno() { return Fail(WsaErrorFromErrno(errno)); }

using detail::DeadlineAfter;

// How long a connect to one of a name's addresses goes unanswered before the next address is
// tried beside it (the connection attempt delay of "Happy Eyeballs", RFC 8305).
constexpr long long kConnectAttemptDelayMs = 250;

int SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return wanted == flags ? 0 : ::fcntl(fd, F_SETFL, wanted);
}

}  // namespace

int WsaErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return kWsaEintr;
    case ECONNREFUSED: return kWsaEconnrefused;
    case ETIMEDOUT: return kWsaEtimedout;
    case ENETUNREACH: return kWsaEnetunreach;
    case EHOSTUNREACH: return kWsaEhostunreach;
    case ECONNRESET:
    case EPIPE: return kWsaEconnreset;
    case ECONNABORTED: return kWsaEconnaborted;
    case EACCES:
    case EPERM: return kWsaEacces;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENOBUFS:
    case ENOMEM: return kWsaEnobufs;
    case ENETDOWN: return kWsaEnetdown;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EPROTONOSUPPORT: return kWsaEprotonosupport;
    case EPROTOTYPE: return kWsaEprototype;
    case ESOCKTNOSUPPORT: return kWsaEsocktnosupport;
    case ESHUTDOWN: return kWsaEshutdown;
    case EMFILE:
    case ENFILE: return kWsaEmfile;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case ENOTCONN: return kWsaEnotconn;
    case EAGAIN: return kWsaEwouldblock;
    default: return 10000 + err;
  }
}

int LastError() { return tlsLastError; }
void SetLastError(int wsaError) { tlsLastError = wsaError; }

void Startup() { startupCount.fetch_add(1); }
void Cleanup() { startupCount.fetch_sub(1); }

bool IsAcceptableHostText(std::string_view host) {
  if (host.empty()) return false;
  static constexpr std::string_view kExtra = "-._~!$&'()*+,;=:[]%";
  for (unsigned char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              kExtra.find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

StreamSocket::~StreamSocket() { Close(); }

StreamSocket::StreamSocket(StreamSocket&& other) noexcept
    : fd_(other.fd_),
      family_(other.family_),
      lastError_(other.lastError_),
      connectMs_(other.connectMs_),
      ioMs_(other.ioMs_),
      cancel_(other.cancel_) {
  other.fd_ = -1;
}

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    family_ = other.family_;
    lastError_ = other.lastError_;
    connectMs_ = other.connectMs_;
    ioMs_ = other.ioMs_;
    cancel_ = other.cancel_;
    other.fd_ = -1;
  }
  return *this;
}

int StreamSocket::Create() {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd_ < 0) return FailErrno();
  family_ = AF_INET;
  return 0;
}

void StreamSocket::Adopt(int descriptor) {
  Close();
  fd_ = descriptor;
  family_ = AF_UNSPEC;
}

void StreamSocket::SetTimeouts(int connectMs, int ioMs) {
  connectMs_ = connectMs > 0 ? connectMs : 0;
  ioMs_ = ioMs > 0 ? ioMs : 0;
}

int StreamSocket::Await(short events, long long deadlineMs) const {
  return detail::AwaitReady(fd_, events, deadlineMs, cancel_);
}

bool StreamSocket::Cancelled() const { return cancel_ != nullptr && cancel_->IsCancelled(); }

int StreamSocket::ConnectOne(const void* addrBytes, unsigned addrLen, long long deadlineMs) {
  const auto* addr = static_cast<const sockaddr*>(addrBytes);
  const auto len = static_cast<socklen_t>(addrLen);
  if (family_ != addr->sa_family) {
    int replacement = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (replacement < 0) return FailErrno();
    ::close(fd_);
    fd_ = replacement;
    family_ = addr->sa_family;
  }
  if (Cancelled()) return Fail(kWsaEcancelled);
  if (deadlineMs == 0 && cancel_ == nullptr) {
    while (::connect(fd_, addr, len) != 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    return 0;
  }
  if (SetBlocking(fd_, false) != 0) return FailErrno();
  int result = 0;
  if (::connect(fd_, addr, len) != 0) {
    if (errno == EINPROGRESS || errno == EINTR) {
      result = Await(POLLOUT, deadlineMs);
      if (result == 0) {
        int err = 0;
        socklen_t errLen = sizeof err;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
        result = WsaErrorFromErrno(err);
      }
    } else {
      result = WsaErrorFromErrno(errno);
    }
  }
  // Sends and receives run on a blocking socket (with a limit or a cancel signal they take
  // what is there without blocking and wait with poll).
  if (SetBlocking(fd_, true) != 0 && result == 0) result = WsaErrorFromErrno(errno);
  return result == 0 ? 0 : Fail(result);
}

int StreamSocket::Connect(const std::string& host, std::uint16_t port) {
  if (fd_ < 0) return Fail(kWsaEnotconn);
  // A dotted IPv4 address needs no resolver.
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return ConnectOne(&v4, sizeof v4, DeadlineAfter(connectMs_));
  }
  // Anything a host name cannot hold (blank, CR, LF, "/", "@", "\") never reaches the resolver.
  if (!IsAcceptableHostText(host)) return Fail(kWsaEinval);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The connect limit counts from before the name is looked up.
  const long long deadline = DeadlineAfter(connectMs_);
  addrinfo* list = nullptr;
  if (int resolved = detail::ResolveName(host, std::to_string(port), hints, deadline, cancel_,
                                         &list);
      resolved != 0) {
    return Fail(resolved);
  }
  std::vector<const addrinfo*> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) addresses.push_back(ai);
  int result = addresses.size() == 1
                   ? ConnectOne(addresses[0]->ai_addr, addresses[0]->ai_addrlen, deadline)
                   : ConnectStaggered(addresses, deadline);
  ::freeaddrinfo(list);
  if (result != 0) tlsLastError = result;
  return result;
}

int StreamSocket::ConnectStaggered(const std::vector<const addrinfo*>& addresses,
                                   long long deadlineMs) {
  struct Attempt {
    int fd;
    int family;
  };
  std::vector<Attempt> pending;
  auto closeAll = [&pending] {
    for (const Attempt& attempt : pending) ::close(attempt.fd);
    pending.clear();
  };
  std::size_t next = 0;
  long long nextStartMs = 0;
  int lastError = kWsaEinval;
  int winner = -1;
  int winnerFamily = 0;
  // Starts the next address that does not fail at once; an immediate failure moves on to the
  // one after it. A connect that completes at once wins.
  auto startNext = [&] {
    while (next < addresses.size() && winner < 0) {
      const addrinfo* ai = addresses[next++];
      const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                              IPPROTO_TCP);
      if (fd < 0) {
        lastError = WsaErrorFromErrno(errno);
        continue;
      }
      if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
        winner = fd;
        winnerFamily = ai->ai_family;
        return;
      }
      // A signal during a non-blocking connect leaves it going on, as EINPROGRESS does.
      if (errno == EINPROGRESS || errno == EINTR) {
        pending.push_back({fd, ai->ai_family});
        nextStartMs = detail::SteadyNowMs() + kConnectAttemptDelayMs;
        return;
      }
      lastError = WsaErrorFromErrno(errno);
      ::close(fd);
    }
  };

  startNext();
  std::vector<pollfd> entries;
  while (winner < 0) {
    if (Cancelled()) {
      closeAll();
      return Fail(kWsaEcancelled);
    }
    if (pending.empty()) {
      if (next >= addresses.size()) return Fail(lastError);
      startNext();
      continue;
    }
    if (next < addresses.size() && detail::SteadyNowMs() >= nextStartMs) {
      startNext();
      continue;
    }
    // Until an attempt ends, the next address is due, or the call's time is up.
    long long waitUntil = deadlineMs;
    if (next < addresses.size() && (waitUntil == 0 || nextStartMs < waitUntil)) {
      waitUntil = nextStartMs;
    }
    entries.clear();
    for (const Attempt& attempt : pending) entries.push_back({attempt.fd, POLLOUT, 0});
    const int wait = detail::AwaitAnyReady(entries, waitUntil, cancel_);
    if (wait == kWsaEtimedout && (deadlineMs == 0 || detail::SteadyNowMs() < deadlineMs)) {
      continue;  // the next address is due
    }
    if (wait != 0) {
      closeAll();
      return Fail(wait);
    }
    // Finished attempts: the first that connected wins, failed ones are dropped.
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (entries[i].revents == 0) continue;
      int err = 0;
      socklen_t errLen = sizeof err;
      if (::getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
      if (err == 0 && winner < 0) {
        winner = pending[i].fd;
        winnerFamily = pending[i].family;
      } else {
        if (err != 0) lastError = WsaErrorFromErrno(err);
        ::close(pending[i].fd);
      }
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The next address starts at once when every attempt so far has failed.
    if (winner < 0 && pending.empty()) nextStartMs = 0;
  }
  closeAll();
  ::close(fd_);
  fd_ = winner;
  family_ = winnerFamily;
  // Sends and receives run on a blocking socket.
  if (SetBlocking(fd_, true) != 0) return FailErrno();
  return 0;
}

int StreamSocket::SendAll(std::string_view data) {
  if (fd_ < 0) return lastError_ = Fail(kWsaEnotconn);
  // With a limit or a cancel signal, each send takes what fits without blocking and a full
  // buffer is waited for with poll; else the send blocks.
  const bool waits = ioMs_ > 0 || cancel_ != nullptr;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    if (Cancelled()) return lastError_ = Fail(kWsaEcancelled);
    ssize_t n = ::send(fd_, p, left, waits ? MSG_NOSIGNAL | MSG_DONTWAIT : MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (waits && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Each wait for room has the whole limit.
        if (int wait = Await(POLLOUT, DeadlineAfter(ioMs_)); wait != 0) {
          return lastError_ = Fail(wait);
        }
        continue;
      }
      return lastError_ = FailErrno();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

long StreamSocket::Receive(char* buffer, std::size_t maxBytes) {
  if (fd_ < 0) {
    lastError_ = Fail(kWsaEnotconn);
    return -1;
  }
  if (ioMs_ == 0 && cancel_ == nullptr) {
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, maxBytes, 0);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      lastError_ = FailErrno();
      return -1;
    }
  }
  // With a limit or a cancel signal: bytes already here are taken at once (one call, the
  // flag check costs no system call); only a receive that would block waits with poll, the
  // limit counting from there.
  long long deadline = -1;
  for (;;) {
    if (Cancelled()) {
      lastError_ = Fail(kWsaEcancelled);
      return -1;
    }
    ssize_t n = ::recv(fd_, buffer, maxBytes, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      lastError_ = FailErrno();
      return -1;
    }
    // Readiness that went away again waits for the rest of the time.
    if (deadline < 0) deadline = DeadlineAfter(ioMs_);
    if (int wait = Await(POLLIN, deadline); wait != 0) {
      lastError_ = Fail(wait);
      return -1;
    }
  }
}

void StreamSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace tarnwick::net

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
#include <string>
#include <vector>

#include "platform/net/Await.h"
#include "platform/net/CancelSignal.h"
#include "platform/net/Resolve.h"

namespace tarnwick::net {
namespace {

thread_local int tlsLastError = 0;
// The errno value behind the last failure translated on this thread (0: none), for the
// system's words in the detail texts.
thread_local int tlsLastErrno = 0;
std::atomic<int> startupCount{0};

int Fail(int wsaError) {
  tlsLastError = wsaError;
  return wsaError;
}

// Translates err and keeps it for the detail text.
int FromErrno(int err) {
  tlsLastErrno = err;
  return WsaErrorFromErrno(err);
}

int FailErrno() { return Fail(FromErrno(errno)); }

// The words for wsaError: strerror's when the errno kept on this thread is where it came
// from, else what this layer knows of it.
std::string Words(int wsaError, int limitMs, const char* timeUp) {
  if (wsaError == kWsaEcancelled) return "cancelled";
  if (tlsLastErrno != 0 && WsaErrorFromErrno(tlsLastErrno) == wsaError) {
    return std::strerror(tlsLastErrno);
  }
  if (wsaError == kWsaEtimedout && limitMs > 0) {
    return std::string(timeUp) + " within " + std::to_string(limitMs) + " ms";
  }
  if (wsaError == kWsaEnotconn) return "the connection is not open";
  return "Windows Sockets error " + std::to_string(wsaError);
}

// text in double quotes, control bytes, quotes and backslashes written as escapes, cut after
// 200 bytes: a host text may come from a server's redirect.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kMost = 200;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kMost; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kMost) out += "...";
  return out + "\"";
}

// The address of addr as text ("127.0.0.1", "::1"); empty for other families.
std::string AddressText(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  } else if (addr->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text,
                sizeof text);
  }
  return text;
}

// "HOST:PORT", an IPv6 address in brackets.
std::string HostAndPort(const std::string& host, unsigned port) {
  const bool bare6 = host.find(':') != std::string::npos && host.front() != '[';
  return (bare6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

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
      cancel_(other.cancel_),
      detail_(std::move(other.detail_)),
      peerHost_(std::move(other.peerHost_)),
      peerPort_(other.peerPort_) {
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
    detail_ = std::move(other.detail_);
    peerHost_ = std::move(other.peerHost_);
    peerPort_ = other.peerPort_;
    other.fd_ = -1;
  }
  return *this;
}

int StreamSocket::Create() {
  Close();
  detail_.clear();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd_ < 0) return Explain("creating a socket", FailErrno(), 0);
  family_ = AF_INET;
  return 0;
}

void StreamSocket::Adopt(int descriptor) {
  Close();
  fd_ = descriptor;
  family_ = AF_UNSPEC;
  detail_.clear();
  peerHost_.clear();
  peerPort_ = 0;
}

std::string StreamSocket::PeerText() const {
  if (!peerHost_.empty()) return HostAndPort(peerHost_, peerPort_);
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (fd_ >= 0 && ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
    const auto* addr = reinterpret_cast<const sockaddr*>(&peer);
    const std::string address = AddressText(addr);
    if (!address.empty()) {
      const unsigned port = ntohs(addr->sa_family == AF_INET
                                      ? reinterpret_cast<const sockaddr_in*>(addr)->sin_port
                                      : reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
      return HostAndPort(address, port);
    }
  }
  return "the peer";
}

int StreamSocket::Explain(const std::string& doing, int wsaError, int limitMs,
                          const char* timeUp) {
  detail_ = doing + ": " + Words(wsaError, limitMs, timeUp);
  return wsaError;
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
        result = FromErrno(err);
      }
    } else {
      result = FromErrno(errno);
    }
  }
  // Sends and receives run on a blocking socket (with a limit or a cancel signal they take
  // what is there without blocking and wait with poll).
  if (SetBlocking(fd_, true) != 0 && result == 0) result = FromErrno(errno);
  return result == 0 ? 0 : Fail(result);
}

int StreamSocket::Connect(const std::string& host, std::uint16_t port) {
  detail_.clear();
  tlsLastErrno = 0;
  // Anything a host name cannot hold (blank, CR, LF, "/", "@", "\") never reaches the resolver.
  const bool acceptable = IsAcceptableHostText(host);
  peerHost_ = acceptable ? host : std::string();
  peerPort_ = port;
  if (fd_ < 0) return Explain("connecting to " + PeerText(), Fail(kWsaEnotconn), 0);
  // A dotted IPv4 address needs no resolver.
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (int result = ConnectOne(&v4, sizeof v4, DeadlineAfter(connectMs_)); result != 0) {
      return Explain("connecting to " + PeerText(), result, connectMs_);
    }
    return 0;
  }
  if (!acceptable) {
    detail_ = "resolving " + Quoted(host) + ": the name holds characters a host name cannot hold";
    return Fail(kWsaEinval);
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The connect limit counts from before the name is looked up.
  const long long deadline = DeadlineAfter(connectMs_);
  addrinfo* list = nullptr;
  std::string reason;
  if (int resolved = detail::ResolveName(host, std::to_string(port), hints, deadline, cancel_,
                                         &list, &reason);
      resolved != 0) {
    if (resolved == kWsaEinval && !reason.empty()) {
      detail_ = "resolving " + Quoted(host) + ": " + reason;
    } else {
      Explain("resolving " + Quoted(host), resolved, connectMs_);
    }
    return Fail(resolved);
  }
  std::vector<const addrinfo*> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) addresses.push_back(ai);
  std::size_t started = 1;
  int result = addresses.size() == 1
                   ? ConnectOne(addresses[0]->ai_addr, addresses[0]->ai_addrlen, deadline)
                   : ConnectStaggered(addresses, deadline, started);
  if (result != 0) {
    // The addresses tried, unless the one tried is the host text itself ("::1").
    std::string tried;
    for (std::size_t i = 0; i < started && i < addresses.size(); ++i) {
      tried += (i == 0 ? "" : ", ") + AddressText(addresses[i]->ai_addr);
    }
    std::string doing = "connecting to " + PeerText();
    if (!tried.empty() && tried != host) doing += " (" + tried + ")";
    Explain(doing, result, connectMs_);
    tlsLastError = result;
  }
  ::freeaddrinfo(list);
  return result;
}

int StreamSocket::ConnectStaggered(const std::vector<const addrinfo*>& addresses,
                                   long long deadlineMs, std::size_t& started) {
  struct Attempt {
    int fd;
    int family;
  };
  std::vector<Attempt> pending;
  auto closeAll = [&pending] {
    for (const Attempt& attempt : pending) ::close(attempt.fd);
    pending.clear();
  };
  std::size_t& next = started;
  next = 0;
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
        lastError = FromErrno(errno);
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
      lastError = FromErrno(errno);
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
        if (err != 0) lastError = FromErrno(err);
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
  detail_.clear();
  tlsLastErrno = 0;
  auto fail = [this](int wsaError) {
    return lastError_ = Explain("sending to " + PeerText(), Fail(wsaError), ioMs_,
                                "no room to send");
  };
  if (fd_ < 0) return fail(kWsaEnotconn);
  // With a limit or a cancel signal, each send takes what fits without blocking and a full
  // buffer is waited for with poll; else the send blocks.
  const bool waits = ioMs_ > 0 || cancel_ != nullptr;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    if (Cancelled()) return fail(kWsaEcancelled);
    ssize_t n = ::send(fd_, p, left, waits ? MSG_NOSIGNAL | MSG_DONTWAIT : MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (waits && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Each wait for room has the whole limit.
        if (int wait = Await(POLLOUT, DeadlineAfter(ioMs_)); wait != 0) return fail(wait);
        continue;
      }
      return fail(FromErrno(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

long StreamSocket::Receive(char* buffer, std::size_t maxBytes) {
  detail_.clear();
  tlsLastErrno = 0;
  auto fail = [this](int wsaError) {
    lastError_ = Explain("receiving from " + PeerText(), Fail(wsaError), ioMs_);
    return -1L;
  };
  if (fd_ < 0) return fail(kWsaEnotconn);
  if (ioMs_ == 0 && cancel_ == nullptr) {
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, maxBytes, 0);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      return fail(FromErrno(errno));
    }
  }
  // With a limit or a cancel signal: bytes already here are taken at once (one call, the
  // flag check costs no system call); only a receive that would block waits with poll, the
  // limit counting from there.
  long long deadline = -1;
  for (;;) {
    if (Cancelled()) return fail(kWsaEcancelled);
    ssize_t n = ::recv(fd_, buffer, maxBytes, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(FromErrno(errno));
    // Readiness that went away again waits for the rest of the time.
    if (deadline < 0) deadline = DeadlineAfter(ioMs_);
    if (int wait = Await(POLLIN, deadline); wait != 0) return fail(wait);
  }
}

void StreamSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace tarnwick::net

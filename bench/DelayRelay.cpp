#include "bench/DelayRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"

namespace tarnwick::bench {

namespace {

using Ns = std::chrono::nanoseconds;

constexpr std::size_t kMaxQueued = 4 * kMiB;
constexpr std::size_t kReadSize = 256 * 1024;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One direction of a relayed connection: what was read from `from` and waits to be written to
// `to`, each chunk with the moment it may go.
struct Direction {
  struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the end of data (a half-close)
    std::size_t offset = 0;
  };
  int from = -1;
  int to = -1;
  std::deque<Chunk> queue;
  std::size_t queued = 0;
  bool endRead = false;     // `from` gave its end of data (or the chunk for it is queued)
  bool endWritten = false;  // `to` was shut down for writing
  bool blocked = false;     // the head is due but `to` took no more: waits for EPOLLOUT
};

struct Connection {
  int client = -1;
  int server = -1;
  bool connected = false;        // the upstream connect finished
  Clock::time_point handshaken;  // the client's bytes leave no earlier than this
  Direction up;                  // client -> server
  Direction down;                // server -> client
  std::uint32_t clientEvents = 0;  // what each descriptor waits for in the epoll set (0: not in it)
  std::uint32_t serverEvents = 0;
};

class Relay {
 public:
  Relay(int listener, std::uint16_t upstreamPort, int oneWayMs, int command, int answer)
      : listener_(listener),
        upstreamPort_(upstreamPort),
        delay_(std::chrono::milliseconds(oneWayMs)),
        command_(command),
        answer_(answer) {}

  void Run(Clock::time_point deadline) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return;
    Watch(listener_, EPOLLIN);
    Watch(command_, EPOLLIN);
    std::vector<epoll_event> events(256);
    while (!done_ && Clock::now() < deadline) {
      Clock::time_point next = std::min(deadline, NextDue());
      Ns wait = std::max(Ns(0), std::chrono::duration_cast<Ns>(next - Clock::now()));
      timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                       static_cast<long>(wait.count() % 1000000000)};
      int n = ::epoll_pwait2(epoll_, events.data(), static_cast<int>(events.size()), &timeout,
                             nullptr);
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) Handle(events[static_cast<std::size_t>(i)]);
      DeliverDue();
    }
  }

 private:
  void Watch(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }

  // Sets what fd waits for from the state of the connection it belongs to. A descriptor that
  // waits for nothing leaves the epoll set: a hang-up is reported whatever the mask, and one
  // whose end of data was read already would otherwise wake the loop until its queue drains.
  void Rewatch(Connection& c, int fd) {
    const bool client = fd == c.client;
    Direction& reading = client ? c.up : c.down;
    Direction& writing = client ? c.down : c.up;
    std::uint32_t events = 0;
    if (!reading.endRead && reading.queued < kMaxQueued && (client || c.connected)) {
      events |= EPOLLIN;
    }
    if (writing.blocked || (!client && !c.connected)) events |= EPOLLOUT;
    std::uint32_t& watched = client ? c.clientEvents : c.serverEvents;
    if (events == watched) return;
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (events == 0) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    } else {
      ::epoll_ctl(epoll_, watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    }
    watched = events;
  }

  void Rewatch(Connection& c) {
    Rewatch(c, c.client);
    Rewatch(c, c.server);
  }

  Clock::time_point NextDue() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [fd, c] : connections_) {
      // A connection still connecting upstream waits for EPOLLOUT, not for a time.
      if (fd != c->client || !c->connected) continue;
      for (const Direction* d : {&c->up, &c->down}) {
        if (!d->queue.empty() && !d->blocked) next = std::min(next, d->queue.front().due);
      }
    }
    return next;
  }

  void Handle(const epoll_event& event) {
    const int fd = event.data.fd;
    if (fd == listener_) {
      Accept();
      return;
    }
    if (fd == command_) {
      Command();
      return;
    }
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    std::shared_ptr<Connection> c = found->second;
    if (fd == c->server && !c->connected) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        Close(*c, true);
        return;
      }
      c->connected = true;
      Rewatch(*c);
      Flush(*c, c->up);  // what became due while it connected
      return;
    }
    Direction& reading = fd == c->client ? c->up : c->down;
    Direction& writing = fd == c->client ? c->down : c->up;
    if ((event.events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) && writing.blocked) {
      writing.blocked = false;
      if (!Flush(*c, writing)) return;
    }
    if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(*c, reading);
  }

  void Accept() {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (server < 0) {
        ::close(client);
        continue;
      }
      NoDelay(client);
      NoDelay(server);
      auto c = std::make_shared<Connection>();
      c->client = client;
      c->server = server;
      c->handshaken = Clock::now() + 2 * delay_;
      c->up.from = client;
      c->up.to = server;
      c->down.from = server;
      c->down.to = client;
      sockaddr_in upstream = Loopback(upstreamPort_);
      int r = ::connect(server, reinterpret_cast<sockaddr*>(&upstream), sizeof upstream);
      if (r != 0 && errno != EINPROGRESS) {
        ::close(client);
        ::close(server);
        continue;
      }
      c->connected = r == 0;
      connections_[client] = c;
      connections_[server] = c;
      Rewatch(*c);
      ++accepted_;
      ++open_;
      peak_ = std::max(peak_, open_);
    }
  }

  // One byte 'c' asks for the counts since the last question.
  void Command() {
    char byte = 0;
    ssize_t n = ::read(command_, &byte, 1);
    if (n <= 0) {
      done_ = true;  // the parent went or stopped the relay
      return;
    }
    long counts[3] = {accepted_, peak_, open_};
    accepted_ = 0;
    peak_ = open_;
    if (::write(answer_, counts, sizeof counts) != sizeof counts) done_ = true;
  }

  void Read(Connection& c, Direction& d) {
    if (d.endRead || d.queued >= kMaxQueued) return;
    ssize_t n = ::recv(d.from, buffer_.data(), buffer_.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n < 0) {
      Close(c, true);
      return;
    }
    Clock::time_point now = Clock::now();
    Clock::time_point leave = &d == &c.up ? std::max(now, c.handshaken) : now;
    std::string bytes(buffer_.data(), static_cast<std::size_t>(n));
    if (n == 0) d.endRead = true;
    d.queued += bytes.size();
    d.queue.push_back({leave + delay_, std::move(bytes), 0});
    Rewatch(c, d.from);
  }

  void DeliverDue() {
    std::vector<std::shared_ptr<Connection>> ready;
    Clock::time_point now = Clock::now();
    for (const auto& [fd, c] : connections_) {
      if (fd != c->client) continue;
      for (const Direction* d : {&c->up, &c->down}) {
        if (!d->queue.empty() && !d->blocked && d->queue.front().due <= now) {
          ready.push_back(c);
          break;
        }
      }
    }
    for (const std::shared_ptr<Connection>& c : ready) {
      if (Flush(*c, c->up)) Flush(*c, c->down);
    }
  }

  // Writes the due chunks of d. False when the connection was closed.
  bool Flush(Connection& c, Direction& d) {
    Clock::time_point now = Clock::now();
    while (!d.queue.empty() && d.queue.front().due <= now) {
      Direction::Chunk& chunk = d.queue.front();
      if (!c.connected) break;  // waits for the upstream connect
      if (chunk.bytes.empty()) {
        ::shutdown(d.to, SHUT_WR);
        d.endWritten = true;
        d.queue.pop_front();
        if (c.up.endWritten && c.down.endWritten) {
          Close(c, false);
          return false;
        }
        continue;
      }
      ssize_t n = ::send(d.to, chunk.bytes.data() + chunk.offset,
                         chunk.bytes.size() - chunk.offset, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        d.blocked = true;
        Rewatch(c);
        return true;
      }
      if (n < 0) {
        Close(c, true);
        return false;
      }
      chunk.offset += static_cast<std::size_t>(n);
      d.queued -= static_cast<std::size_t>(n);
      if (chunk.offset == chunk.bytes.size()) d.queue.pop_front();
    }
    Rewatch(c);
    return true;
  }

  // reset: a side failed, the other learns it by a reset rather than an orderly end.
  void Close(Connection& c, bool reset) {
    for (int fd : {c.client, c.server}) {
      if (reset) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(fd);  // which also takes it out of the epoll set
    }
    --open_;
    // Every caller holds a reference of its own, so c lives on until it returns.
    connections_.erase(c.client);
    connections_.erase(c.server);
  }

  int listener_;
  std::uint16_t upstreamPort_;
  Clock::duration delay_;
  int command_;
  int answer_;
  int epoll_ = -1;
  bool done_ = false;
  long accepted_ = 0;
  long open_ = 0;
  long peak_ = 0;
  std::map<int, std::shared_ptr<Connection>> connections_;  // by either of its descriptors
  std::vector<char> buffer_ = std::vector<char>(kReadSize);  // what one recv reads into
};

}  // namespace

DelayRelay::~DelayRelay() {
  Stop();
}

bool DelayRelay::Start(std::uint16_t upstreamPort, int oneWayMs, int lifetimeSeconds,
                       std::string& error) {
  Stop();
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listener, 512) || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address),
                                               &size)) {
    error = std::string("relay socket: ") + std::strerror(errno);
    if (listener >= 0) ::close(listener);
    return false;
  }
  int command[2];
  int answer[2];
  if (::pipe2(command, O_CLOEXEC) != 0) {
    error = "relay pipe";
    ::close(listener);
    return false;
  }
  if (::pipe2(answer, O_CLOEXEC) != 0) {
    error = "relay pipe";
    ::close(listener);
    ::close(command[0]);
    ::close(command[1]);
    return false;
  }
  const pid_t parent = ::getpid();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    error = "relay fork";
    for (int fd : {listener, command[0], command[1], answer[0], answer[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    ::signal(SIGPIPE, SIG_IGN);
    ::close(command[1]);
    ::close(answer[0]);
    Relay relay(listener, upstreamPort, oneWayMs, command[0], answer[1]);
    relay.Run(Clock::now() + std::chrono::seconds(lifetimeSeconds));
    ::_exit(0);
  }
  ::close(listener);
  ::close(command[0]);
  ::close(answer[1]);
  pid_ = pid;
  command_ = command[1];
  answer_ = answer[0];
  port_ = ntohs(address.sin_port);
  oneWayMs_ = oneWayMs;
  return true;
}

void DelayRelay::Stop() {
  if (pid_ <= 0) return;
  ::close(command_);  // the relay reads its end of data and ends
  ::close(answer_);
  pollfd none{};
  for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::poll(&none, 0, 20);
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  command_ = answer_ = -1;
  port_ = 0;
}

double DelayRelay::CpuSeconds() const {
  if (pid_ <= 0) return -1;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
  if (!f) return -1;
  char text[1024] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const char* at = std::strrchr(text, ')');
  if (n == 0 || !at) return -1;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                  &stime) != 2) {
    return -1;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool DelayRelay::WaitIdle(int limitMs) {
  for (int waited = 0;; waited += 10) {
    Counts counts = Take();
    if (counts.open == 0) return true;
    if (counts.open < 0 || waited >= limitMs) return false;
    pollfd none{};
    ::poll(&none, 0, 10);
  }
}

DelayRelay::Counts DelayRelay::Take() {
  Counts counts;
  if (pid_ <= 0) return counts;
  char byte = 'c';
  long values[3];
  if (::write(command_, &byte, 1) != 1) return counts;
  std::size_t got = 0;
  while (got < sizeof values) {
    pollfd wait{answer_, POLLIN, 0};
    if (::poll(&wait, 1, 5000) <= 0) return counts;
    ssize_t n = ::read(answer_, reinterpret_cast<char*>(values) + got, sizeof values - got);
    if (n <= 0) return counts;
    got += static_cast<std::size_t>(n);
  }
  counts.accepted = values[0];
  counts.peak = values[1];
  counts.open = values[2];
  return counts;
}

namespace {

// A blocking connection to 127.0.0.1:port with a 10 s limit on every wait; -1 on failure.
int ConnectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  NoDelay(fd);
  sockaddr_in address = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendRequest(int fd, const std::string& path) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.size());
}

// Reads one reply with a Content-Length body (what nginx sends for a static file).
bool ReadReply(int fd) {
  std::string reply;
  char buffer[4096];
  for (;;) {
    std::size_t head = reply.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::size_t at = reply.find("\r\nContent-Length: ");
      if (at == std::string::npos || at > head) return false;
      std::size_t length = std::strtoul(reply.c_str() + at + 18, nullptr, 10);
      if (reply.size() >= head + 4 + length) return reply.compare(0, 12, "HTTP/1.1 200") == 0;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || reply.size() > kMiB) return false;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

RelayCheck CheckRelay(std::uint16_t port, const std::string& path, int parallel) {
  RelayCheck check;
  check.parallel = parallel;
  Clock::time_point start = Clock::now();
  int fd = ConnectLoopback(port);
  if (fd < 0 || !SendRequest(fd, path) || !ReadReply(fd)) {
    check.failure = "no reply through the relay";
    if (fd >= 0) ::close(fd);
    return check;
  }
  check.freshSeconds = Seconds(start);
  std::vector<double> keptAlive;
  for (int i = 0; i < 7; ++i) {
    start = Clock::now();
    if (!SendRequest(fd, path) || !ReadReply(fd)) {
      check.failure = "no reply on the kept-alive connection through the relay";
      ::close(fd);
      return check;
    }
    keptAlive.push_back(Seconds(start));
  }
  ::close(fd);
  check.keptAliveSeconds = Median(keptAlive);

  // Connections at once: each must pay its own delay, not wait behind the others.
  std::vector<int> fds;
  start = Clock::now();
  bool ok = true;
  for (int i = 0; i < parallel && ok; ++i) {
    int one = ConnectLoopback(port);
    ok = one >= 0 && SendRequest(one, path);
    if (one >= 0) fds.push_back(one);
  }
  for (int one : fds) ok = ReadReply(one) && ok;
  check.parallelSeconds = Seconds(start);
  for (int one : fds) ::close(one);
  if (!ok) {
    check.failure = "no reply on one of the connections at once";
    return check;
  }
  check.ok = true;
  return check;
}

}  // namespace tarnwick::bench

// A user-space TCP relay on loopback that adds a round-trip time where the kernel has no netem:
// every connection accepted on its port on 127.0.0.1 gets a connection of its own to the
// upstream port on 127.0.0.1, and every chunk read from either side is held oneWayMs before it
// is written to the other, in order; an end of data (a half-close) travels the same way and a
// reset or a failed write closes both sides. The loopback handshake costs nothing, so the relay
// charges a new connection its handshake round trip: the client's first bytes leave no earlier
// than two one-way delays after the accept. A fresh connection's request then takes two round
// trips and a kept-alive one one round trip.
//
// The relay runs in a child process of its own (one thread, one epoll loop, timers with
// nanosecond resolution), so that the measured clients, which the benchmarks fork, share no
// locks with it; each connection's chunks have deadlines of their own, so connections at once
// never wait behind each other. The relay ends when Stop() is called, when the parent process
// goes (its control pipe closes, and PR_SET_PDEATHSIG), or after lifetimeSeconds at the latest.
// While a side's queue holds more than 4 MiB the relay stops reading from that side.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tarnwick::bench {

class DelayRelay {
 public:
  DelayRelay() = default;
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  // Listens on a free port of 127.0.0.1 and starts the relay's process. False with error when
  // no socket, pipe or process can be had.
  bool Start(std::uint16_t upstreamPort, int oneWayMs, int lifetimeSeconds, std::string& error);
  // Ends the relay's process and reaps it; safe to repeat.
  void Stop();

  std::uint16_t Port() const { return port_; }
  int OneWayMs() const { return oneWayMs_; }

  // What the relay saw since the last Take (which starts the count anew).
  struct Counts {
    long accepted = -1;  // connections accepted; -1 when the relay did not answer
    long peak = -1;      // the most connections open at once
    long open = -1;      // the connections open now
  };
  Counts Take();
  // Takes the counts until no connection is open any more (a closed one stays open in the relay
  // until its close has crossed) or limitMs passed; true when none is open.
  bool WaitIdle(int limitMs);
  // The relay process's user and system time so far (from /proc); -1 when unknown.
  double CpuSeconds() const;

 private:
  pid_t pid_ = -1;
  int command_ = -1;  // parent -> relay
  int answer_ = -1;   // relay -> parent
  std::uint16_t port_ = 0;
  int oneWayMs_ = 0;
};

// The relay's delay as a client sees it, measured with small GET requests of path through
// port on 127.0.0.1 (a server that keeps connections alive behind it).
struct RelayCheck {
  bool ok = false;
  double freshSeconds = 0;      // a request on a new connection (expected: 2 round trips)
  double keptAliveSeconds = 0;  // the median of requests on that connection (1 round trip)
  double parallelSeconds = 0;   // `parallel` new connections, one request each, all at once
  int parallel = 0;
  std::string failure;
};
RelayCheck CheckRelay(std::uint16_t port, const std::string& path, int parallel);

}  // namespace tarnwick::bench

// Helpers shared by the real-peer tests: generated file contents, a readable account of where
// two byte strings differ, a guard that keeps a call which waits for a server's idle timeout
// from hanging the suite, the peers a suite shares, and the route through a proxy. Used from
// the test thread (StopAll also from the guard).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "component/operations/HttpComp.h"
#include "tests/fixtures/Peers.h"

namespace tarnwick::test {

// Only a guard against a call that waits for nginx's 75 s idle timeout; not a speed check.
inline constexpr auto kPeerHangGuard = std::chrono::seconds(20);

// size pseudo-random bytes from state; withNul false keeps every byte non-zero, withNul true
// puts NUL bytes at the start, on both sides of the first 512-byte boundary and at the end.
inline std::string PeerBody(std::size_t size, bool withNul, std::uint64_t state) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    char c = static_cast<char>(state >> 56);
    body[i] = (!withNul && c == '\0') ? '\x01' : c;
  }
  if (withNul && size > 513) body[0] = body[511] = body[512] = body[size - 1] = '\0';
  return body;
}

// "equal", or the sizes and the first differing offset, for a message that does not print
// a mebibyte.
inline std::string Difference(const std::string& actual, const std::string& expected) {
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  if (i == actual.size() && i == expected.size()) return "equal";
  return "size " + std::to_string(actual.size()) + " (expected " + std::to_string(expected.size()) +
         "), first difference at offset " + std::to_string(i) + ", actual starts with \"" +
         actual.substr(0, 64) + "\"";
}

// Runs call on a thread of its own and returns its result. When it has not returned within
// kPeerHangGuard the test fails, and stopPeers is run so that the servers' close ends the
// blocked receive and the call can be joined.
template <typename Call>
auto Guarded(Call&& call, const std::function<void()>& stopPeers) -> decltype(call()) {
  auto running = std::async(std::launch::async, std::forward<Call>(call));
  if (running.wait_for(kPeerHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not end within " << kPeerHangGuard.count()
                  << " s: it waits for the server to close the connection";
    stopPeers();
  }
  return running.get();
}

// How a case reaches its origin server.
enum class Via { Direct, Squid, Tinyproxy };

// peer, started unless it runs; null when it does not start (error then says why).
inline PeerProcess* StartedPeer(PeerProcess& peer, std::string& error) {
  if (!peer.Start()) {
    error = peer.Error();
    return nullptr;
  }
  return &peer;
}

// The running peer in slot, made with args on first use and kept for the following cases; null
// when it does not start (error then says why).
template <typename Peer, typename... Args>
PeerProcess* StartedPeer(std::unique_ptr<Peer>& slot, std::string& error, Args&&... args) {
  if (!slot) slot = std::make_unique<Peer>(std::forward<Args>(args)...);
  return StartedPeer(*slot, error);
}

// The peers one test suite shares (a static member of its fixture): each made on first use and
// kept for the following cases, which is what makes keep-alive and proxy logs span cases.
struct SharedPeers {
  std::unique_ptr<NginxPeer> nginx;
  std::unique_ptr<NodePeer> node;
  std::unique_ptr<SquidPeer> squid;
  std::unique_ptr<TinyproxyPeer> tinyproxy;

  // Stops every peer made so far; their closing connections end a receive that blocks on them.
  void StopAll();
  // Stops and destroys every peer (for TearDownTestSuite).
  void Reset();
};

// Points comp at origin, directly or through the proxy of via (started on first use in peers),
// and sets host to the name to pass: proxies reach the origin by name, since tinyproxy refuses
// its own address given by IP. Returns the proxy; null for Via::Direct, and null with error
// saying why when the proxy does not start.
PeerProcess* Route(HttpComp& comp, const PeerProcess& origin, Via via, SharedPeers& peers,
                   std::string& host, std::string& error);

// Fails the test unless proxy (none: nothing to check) logged the request line's method and
// absolute target on localhost:port: an origin would serve a client that ignored the proxy
// just as well.
void ExpectProxySaw(const PeerProcess* proxy, const std::string& method, std::uint16_t port,
                    const std::string& path);

}  // namespace tarnwick::test

/*
 * Routes a component to an origin, checks the proxy's log for the request, and ends the shared
 * peers; the pointer Route returns is what ExpectProxySaw takes, and it dangles after Reset.
 */
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {

void SharedPeers::StopAll() {
  // The casts give the braced list one element type; a peer not yet made is a null entry.
  for (PeerProcess* peer :
       {static_cast<PeerProcess*>(nginx.get()), static_cast<PeerProcess*>(node.get()),
        static_cast<PeerProcess*>(squid.get()), static_cast<PeerProcess*>(tinyproxy.get())}) {
    if (peer) peer->Stop();
  }
}

void SharedPeers::Reset() {
  StopAll();
  nginx.reset();
  node.reset();
  squid.reset();
  tinyproxy.reset();
}

PeerProcess* Route(HttpComp& comp, const PeerProcess& origin, Via via, SharedPeers& peers,
                   std::string& host, std::string& error) {
  comp.PutPort(origin.Port());
  host = "127.0.0.1";
  // Null here leaves error untouched, so only error tells this from a failed start.
  if (via == Via::Direct) return nullptr;
  PeerProcess* proxy =
      via == Via::Squid ? StartedPeer(peers.squid, error) : StartedPeer(peers.tinyproxy, error);
  if (!proxy) return nullptr;
  comp.PutProxyDetails(proxy->Address());
  host = "localhost";
  return proxy;
}

void ExpectProxySaw(const PeerProcess* proxy, const std::string& method, std::uint16_t port,
                    const std::string& path) {
  if (!proxy) return;
  std::string line = method + " http://localhost:" + std::to_string(port) + path;
  EXPECT_TRUE(proxy->WaitForLog(line)) << "the proxy did not see \"" << line << "\":\n"
                                       << proxy->Logs();
}

}  // namespace tarnwick::test

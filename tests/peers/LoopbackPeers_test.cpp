// The origin servers of the real-peer tests answer a proxy that reaches them as "localhost"
// whichever address that name gives: a stock Debian /etc/hosts maps it to 127.0.0.1 and to ::1,
// and squid then connects to ::1 only. Each row gives squid its own hosts text (its
// hosts_file), so the rows do not depend on this machine's /etc/hosts.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "component/operations/HttpComp.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

enum class Origin { Nginx, Node };

struct Layout {
  const char* name;
  const char* hosts;
  bool needsV6;
  // The address squid must have connected to; empty where squid picks among several.
  const char* squidUses;
};

const Layout kLayouts[] = {
    // A fresh Debian 12 /etc/hosts.
    {"DebianStock", "127.0.0.1\tlocalhost\n::1     localhost ip6-localhost ip6-loopback\n", true,
     ""},
    {"V6First", "::1 localhost\n127.0.0.1 localhost\n", true, ""},
    {"V6Only", "::1 localhost\n", true, "::1"},
    {"V4Only", "127.0.0.1 localhost\n", false, "127.0.0.1"},
};

struct Row {
  Origin origin;
  const Layout* layout;
};

std::string RowName(const Row& row) {
  return std::string(row.origin == Origin::Nginx ? "Nginx" : "Node") + "_" + row.layout->name;
}

void PrintTo(const Row& row, std::ostream* os) { *os << RowName(row); }

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (Origin origin : {Origin::Nginx, Origin::Node}) {
    for (const Layout& layout : kLayouts) rows.push_back({origin, &layout});
  }
  return rows;
}

constexpr char kPage[] = "Reached by name.\r\nSecond line.\r\n";

class LoopbackPeers : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    docroot_ = std::make_unique<TempDir>();
    WriteFile(docroot_->File("page.txt"), kPage);
  }
  static void TearDownTestSuite() {
    peers_.Reset();
    for (auto& squid : squids_) squid.reset();
    docroot_.reset();
  }

  static PeerProcess* OriginFor(Origin origin, std::string& error) {
    return origin == Origin::Nginx ? StartedPeer(peers_.nginx, error, docroot_->Path())
                                   : StartedPeer(peers_.node, error, docroot_->Path());
  }

  // The squid that reads the hosts text of layout, started on first use.
  static PeerProcess* SquidFor(const Layout& layout, std::string& error) {
    std::unique_ptr<SquidPeer>& slot = squids_[&layout - kLayouts];
    if (!slot) {
      slot = std::make_unique<SquidPeer>();
      slot->SetHostsText(layout.hosts);
    }
    return StartedPeer(*slot, error);
  }

  static void StopAll() {
    peers_.StopAll();
    for (auto& squid : squids_) {
      if (squid) squid->Stop();
    }
  }

  static std::unique_ptr<TempDir> docroot_;
  static SharedPeers peers_;
  static std::unique_ptr<SquidPeer> squids_[std::size(kLayouts)];
};

std::unique_ptr<TempDir> LoopbackPeers::docroot_;
SharedPeers LoopbackPeers::peers_;
std::unique_ptr<SquidPeer> LoopbackPeers::squids_[std::size(kLayouts)];

TEST_P(LoopbackPeers, SquidReachesTheOriginByName) {
  const Row row = GetParam();
  if (row.layout->needsV6 && !LoopbackV6Available()) {
    GTEST_SKIP() << "this machine has no IPv6 loopback";
  }
  std::string error;
  PeerProcess* origin = OriginFor(row.origin, error);
  ASSERT_NE(origin, nullptr) << error;
  if (LoopbackV6Available()) {
    EXPECT_TRUE(AcceptsConnections("::1", origin->Port())) << "nothing listens on [::1]";
  }
  EXPECT_TRUE(AcceptsConnections("127.0.0.1", origin->Port())) << "nothing listens on 127.0.0.1";
  PeerProcess* squid = SquidFor(*row.layout, error);
  ASSERT_NE(squid, nullptr) << error;

  HttpComp comp;
  comp.PutPort(origin->Port());
  comp.PutProxyDetails(squid->Address());
  auto text = Guarded([&] { return comp.GetHttpFileIntoString("localhost", "/page.txt", "", ""); },
                      StopAll);
  ASSERT_TRUE(text.has_value()) << comp.GetShowErrorMessage() << "\n" << squid->Logs();
  EXPECT_EQ(*text, kPage);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  ExpectProxySaw(squid, "GET", origin->Port(), "/page.txt");
  if (*row.layout->squidUses) {
    // Proves squid read this row's hosts text rather than /etc/hosts.
    std::string line = "GET http://localhost:" + std::to_string(origin->Port()) +
                       "/page.txt - HIER_DIRECT/" + row.layout->squidUses;
    EXPECT_TRUE(squid->WaitForLog(line)) << "squid did not log \"" << line << "\":\n"
                                         << squid->Logs();
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, LoopbackPeers, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return RowName(info.param);
                         });

}  // namespace
}  // namespace tarnwick::test

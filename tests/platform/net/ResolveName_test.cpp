// Name lookups that a connect limit bounds and a cancel signal ends: a name server that never
// answers holds a Connect no longer than its limit, and a Cancel ends the wait at once; names
// the hosts file knows still resolve and connect. Each case runs in a child process with
// network and mount namespaces of its own: only its loopback interface, a resolv.conf that
// names 127.0.0.1, and a name server there that takes every query and never answers (the
// resolver on its own would wait 5 s for each of two tries).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "component/operations/HttpComp.h"
#include "component/operations/ResultCode.h"
#include "platform/net/CancelSignal.h"
#include "platform/net/StreamSocket.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/LoopbackSockets.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a bound on a wait allows beyond its limit (see SandboxRow).
constexpr long long kSlackMs = 2000;

// A name that no hosts file holds: only the silent name server is asked for it.
constexpr char kUnanswered[] = "no-answer.tarnwick.test";
// A name the sandbox's hosts file gives two addresses, ::1 first, then 127.0.0.1.
constexpr char kTwoAddresses[] = "both.tarnwick.test";

// What one case in the child reports: its code (an error number or a result code) and how
// long it took.
struct Outcome {
  int code = -1;
  long long elapsedMs = -1;
  bool ran = false;
  // Queries that had reached the silent name server when the case ended.
  int queries = 0;
  // What the case left in sandboxDetail.
  char detail[240] = {};
};

// A case may leave a failure's detail text here for its row (see ExpectInSandbox).
std::string sandboxDetail;

// What the child reports before its cases: 0 when the sandbox stands, else the errno of the
// step that failed and the step's name.
struct Setup {
  int error = 0;
  char step[64] = {};
};

bool WriteFileText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In the child: namespaces of its own (a user namespace too when not root), the loopback
// interface up, resolv.conf naming 127.0.0.1, a hosts file that knows localhost and
// kTwoAddresses, and a UDP socket on 127.0.0.1:53 that is never read. Returns the step that
// failed, or null.
const char* BuildSandbox(const std::string& folder, int& silentServer) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  int flags = CLONE_NEWNS | CLONE_NEWNET;
  if (uid != 0) flags |= CLONE_NEWUSER;
  if (::unshare(flags) != 0) return "unshare";
  if (uid != 0) {
    WriteFileText("/proc/self/setgroups", "deny");
    if (!WriteFileText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) return "uid_map";
    if (!WriteFileText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) return "gid_map";
  }
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &request) != 0) return "SIOCGIFFLAGS";
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(control, SIOCSIFFLAGS, &request) != 0) return "SIOCSIFFLAGS";
  ::close(control);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts";
  const std::string conf = folder + "/resolv.conf";
  FILE* file = std::fopen(conf.c_str(), "w");
  if (file == nullptr) return "resolv.conf";
  std::fputs("nameserver 127.0.0.1\noptions timeout:5 attempts:2\n", file);
  std::fclose(file);
  if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    return "bind resolv.conf";
  }
  const std::string hosts = folder + "/hosts";
  file = std::fopen(hosts.c_str(), "w");
  if (file == nullptr) return "hosts";
  std::fprintf(file, "127.0.0.1 localhost\n::1 %s\n127.0.0.1 %s\n", kTwoAddresses, kTwoAddresses);
  std::fclose(file);
  if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return "bind hosts";
  silentServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (silentServer < 0 ||
      ::bind(silentServer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return "bind port 53";
  }
  return nullptr;
}

// One case run in the sandbox: what it returns (an error number or a result code), and the
// bound on how long it may take. The bounds are the limit or the delay of the Abort plus two
// seconds, generous on a loaded machine and far below the ten seconds the resolver on its own
// waits for the silent name server.
struct SandboxRow {
  const char* name;
  std::function<int()> run;
  int code;
  long long atMostMs;
};

// Runs every row in one child process inside the sandbox and checks what each gave; skips the
// test where the system allows no such namespaces. With details, also what each case left in
// sandboxDetail, one text per row.
void ExpectInSandbox(const std::vector<SandboxRow>& rows,
                     std::vector<std::string>* details = nullptr) {
  test::TempDir folder;
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    Setup built;
    int silent = -1;
    if (const char* failed = BuildSandbox(folder.Path(), silent)) {
      built.error = errno != 0 ? errno : EINVAL;
      std::snprintf(built.step, sizeof built.step, "%s", failed);
    }
    if (::write(pipeFds[1], &built, sizeof built) != sizeof built) _exit(2);
    if (built.error != 0) _exit(0);
    int queriesSoFar = 0;
    for (const SandboxRow& row : rows) {
      Outcome outcome;
      sandboxDetail.clear();
      const auto start = Clock::now();
      outcome.code = row.run();
      std::snprintf(outcome.detail, sizeof outcome.detail, "%s", sandboxDetail.c_str());
      outcome.elapsedMs = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
      outcome.ran = true;
      char query[512];
      while (::recv(silent, query, sizeof query, MSG_DONTWAIT) >= 0) ++queriesSoFar;
      outcome.queries = queriesSoFar;
      if (::write(pipeFds[1], &outcome, sizeof outcome) != sizeof outcome) _exit(2);
    }
    _exit(0);
  }
  ::close(pipeFds[1]);
  Setup setup;
  const bool reported = ::read(pipeFds[0], &setup, sizeof setup) == sizeof setup;
  std::vector<Outcome> outcomes(rows.size());
  for (std::size_t i = 0; reported && setup.error == 0 && i < rows.size(); ++i) {
    if (::read(pipeFds[0], &outcomes[i], sizeof(Outcome)) != sizeof(Outcome)) break;
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(reported) << "the child ended before it built its sandbox";
  if (setup.error != 0) {
    GTEST_SKIP() << "no namespaces for a sandbox here (" << setup.step << ": "
                 << std::strerror(setup.error) << ")";
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(outcomes[i].ran) << rows[i].name << ": the child ended before it";
    // A resolver that never asks the sandbox's name server (one that goes through a local
    // service over a socket, say) cannot show the waits.
    EXPECT_EQ(outcomes[i].code, rows[i].code) << rows[i].name << " (" << outcomes[i].queries
                                              << " queries had reached the sandbox's name server)";
    EXPECT_LE(outcomes[i].elapsedMs, rows[i].atMostMs)
        << rows[i].name << ": the wait outlasted its bound";
    if (details != nullptr) details->push_back(outcomes[i].detail);
  }
}

// Cancels signal from another thread after delay, once.
std::thread CancelAfter(CancelSignal& signal, milliseconds delay) {
  return std::thread([&signal, delay] {
    std::this_thread::sleep_for(delay);
    signal.Cancel();
  });
}

// The stream socket's Connect: a limit ends the lookup of a name nobody answers for with
// 10060, a Cancel ends it with 10103, and a name from the hosts file still connects with both
// set.
TEST(ResolveName, ALimitOrACancelEndsALookupThatGetsNoAnswer) {
  ExpectInSandbox({
      {"a connect limit of 300 ms",
       [] {
         StreamSocket socket;
         socket.Create();
         socket.SetTimeouts(300, 0);
         return socket.Connect(kUnanswered, 80);
       },
       kWsaEtimedout, 300 + kSlackMs},
      {"a cancel after 100 ms without a limit",
       [] {
         CancelSignal signal;
         CancelSignal::Scope armed(signal);
         StreamSocket socket;
         socket.Create();
         socket.SetCancelSignal(&signal);
         std::thread canceller = CancelAfter(signal, milliseconds(100));
         const int result = socket.Connect(kUnanswered, 80);
         canceller.join();
         return result;
       },
       kWsaEcancelled, 100 + kSlackMs},
      {"a name from the hosts file with a limit and a cancel signal",
       [] {
         const test::LoopbackSocket listener(4);
         CancelSignal signal;
         CancelSignal::Scope armed(signal);
         StreamSocket socket;
         socket.Create();
         socket.SetTimeouts(5000, 0);
         socket.SetCancelSignal(&signal);
         return listener.port == 0 ? -1 : socket.Connect("localhost", listener.port);
       },
       0, 5000},
  });
}

// The component: an Abort ends an operation that waits for the name of its server with 48,
// and the connect limit ends one with the connect failure of 10060 (result 13).
TEST(ResolveName, AnOperationWaitingForItsServersNameEndsAtItsLimitOrItsAbort) {
  ExpectInSandbox({
      {"an Abort after 100 ms",
       [] {
         test::TempDir folder;
         HttpComp comp;
         comp.PutConnectTimeout(0);
         std::thread aborter([&comp] {
           std::this_thread::sleep_for(milliseconds(100));
           comp.Abort();
         });
         const int result = comp.GetHttpFile(kUnanswered, "/p", folder.File("page.htm"), "", "");
         aborter.join();
         return result == kResultCancelled &&
                        comp.GetShowErrorMessage() == "The operation was cancelled."
                    ? result
                    : -result;
       },
       kResultCancelled, 100 + kSlackMs},
      {"a connect limit of 300 ms",
       [] {
         test::TempDir folder;
         HttpComp comp;
         comp.PutConnectTimeout(300);
         return comp.GetHttpFile(kUnanswered, "/p", folder.File("page.htm"), "", "");
       },
       13, 300 + kSlackMs},
  });
}

// The family of the address a connected socket reached; 0 when it tells none.
int PeerFamily(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return 0;
  return peer.ss_family;
}

// The family of the first address the resolver gives for name; 0 when it gives none.
int FirstFamily(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, "80", &hints, &list) != 0 || list == nullptr) return 0;
  const int family = list->ai_family;
  ::freeaddrinfo(list);
  return family;
}

// What a case that connects by kTwoAddresses returns when the resolver did not put ::1 first
// (the case would then show nothing).
constexpr int kNotV6First = -100;

// A name with two addresses whose first swallows its connects: the second is tried a quarter
// of a second later beside it and connects, well within the limit (before, the first took
// the whole limit and the call failed with 10060); with no limit, the same. When every
// address swallows, the limit ends the call with 10060.
TEST(ResolveName, ANameWhoseFirstAddressNeverAnswersConnectsThroughTheNext) {
  auto connectBoth = [](int limitMs, bool secondAnswers) {
    if (FirstFamily(kTwoAddresses) != AF_INET6) return kNotV6First;
    std::optional<test::LoopbackSocket> listener(std::in_place, 4);
    const std::uint16_t port = listener->port;
    if (port == 0) return -1;
    // Closed, the second address refuses.
    if (!secondAnswers) listener.reset();
    const test::FullListener swallowing(AF_INET6, port);
    int result = -1;
    if (swallowing.port != 0) {
      CancelSignal signal;
      CancelSignal::Scope armed(signal);
      StreamSocket socket;
      socket.Create();
      socket.SetTimeouts(limitMs, 0);
      socket.SetCancelSignal(&signal);
      result = socket.Connect(kTwoAddresses, port);
      // Connected through the second address, IPv4.
      if (result == 0 && PeerFamily(socket.Descriptor()) != AF_INET) result = -2;
    }
    return result;
  };
  ExpectInSandbox({
      {"a limit of 5 s, the second address answering", [&] { return connectBoth(5000, true); }, 0,
       5000},
      {"no limit, the second address answering", [&] { return connectBoth(0, true); }, 0, kSlackMs},
      {"a limit of 500 ms, the second address refusing", [&] { return connectBoth(500, false); },
       kWsaEtimedout, 500 + kSlackMs},
  });
}

// The component reaches a server by such a name in every operation that fetches.
TEST(ResolveName, AnOperationReachesAServerWhoseNamesFirstAddressNeverAnswers) {
  ExpectInSandbox({
      {"GetHttpFileIntoString",
       [] {
         if (FirstFamily(kTwoAddresses) != AF_INET6) return kNotV6First;
         test::ScriptedServer server(test::Script().Send(test::HttpReply(200, {}, "ok")));
         const test::FullListener swallowing(AF_INET6, server.Port());
         if (swallowing.port == 0) return -1;
         HttpComp comp;
         comp.PutPort(server.Port());
         comp.PutConnectTimeout(5000);
         const std::optional<std::string> text =
             comp.GetHttpFileIntoString(kTwoAddresses, "/p", "", "");
         return text == std::optional<std::string>("ok") ? 0 : -2;
       },
       0, 5000},
  });
}

// The detail texts of a lookup that gets no answer and of connects by a name with two
// addresses: what was attempted, the addresses tried, and why it failed.
TEST(ResolveName, TheDetailOfAFailedLookupOrConnectByNameSaysWhatWasTriedAndWhy) {
  // Connects to host:port with the limit (and a Cancel after cancelAfterMs when not 0), both
  // of host's addresses swallowing their connects when swallow; leaves the detail.
  auto connect = [](const char* host, std::uint16_t port, int limitMs, int cancelAfterMs,
                    bool swallow) {
    if (host == kTwoAddresses && FirstFamily(kTwoAddresses) != AF_INET6) return kNotV6First;
    std::optional<test::FullListener> swallowing4;
    std::optional<test::FullListener> swallowing6;
    if (swallow) {
      swallowing4.emplace(AF_INET, port);
      swallowing6.emplace(AF_INET6, port);
      if (swallowing4->port == 0 || swallowing6->port == 0) return -1;
    }
    CancelSignal signal;
    CancelSignal::Scope armed(signal);
    StreamSocket socket;
    socket.Create();
    socket.SetTimeouts(limitMs, 0);
    socket.SetCancelSignal(&signal);
    std::thread canceller;
    if (cancelAfterMs > 0) canceller = CancelAfter(signal, milliseconds(cancelAfterMs));
    const int result = socket.Connect(host, port);
    if (canceller.joinable()) canceller.join();
    sandboxDetail = socket.LastErrorDetail();
    return result;
  };
  const std::vector<SandboxRow> rows = {
      {"a lookup without an answer, a limit of 300 ms",
       [&] { return connect(kUnanswered, 80, 300, 0, false); }, kWsaEtimedout, 300 + kSlackMs},
      {"a lookup without an answer, cancelled after 100 ms",
       [&] { return connect(kUnanswered, 80, 0, 100, false); }, kWsaEcancelled, 100 + kSlackMs},
      {"two addresses, both refusing", [&] { return connect(kTwoAddresses, 9, 0, 0, false); },
       kWsaEconnrefused, kSlackMs},
      {"two addresses, both swallowing, a limit of 500 ms",
       [&] { return connect(kTwoAddresses, 8080, 500, 0, true); }, kWsaEtimedout,
       500 + kSlackMs},
  };
  const std::vector<std::string> expected = {
      "resolving \"no-answer.tarnwick.test\": no answer within 300 ms",
      "resolving \"no-answer.tarnwick.test\": cancelled",
      "connecting to both.tarnwick.test:9 (::1, 127.0.0.1): Connection refused",
      "connecting to both.tarnwick.test:8080 (::1, 127.0.0.1): no answer within 500 ms",
  };
  std::vector<std::string> details;
  ExpectInSandbox(rows, &details);
  if (details.empty()) return;  // skipped, or failed above
  ASSERT_EQ(details.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(details[i], expected[i]) << rows[i].name;
}

}  // namespace
}  // namespace tarnwick::net

// Cancelling the waits of StreamSocket and TlsStream: a connect, receive, send or TLS handshake
// blocked on a peer that never lets it finish ends with 10103 once another thread (or a signal
// handler) cancels the operation; calls that start after a Cancel touch nothing; a Cancel
// between operations changes nothing. All peers are loopback sockets of the test itself, the
// TLS server an in-process one with a certificate made in memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/CancelSignal.h"
#include "platform/net/OpenSslPtr.h"
#include "platform/net/StreamSocket.h"
#include "platform/net/TlsStream.h"
#include "tests/fixtures/LoopbackSockets.h"

namespace tarnwick::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A generous guard against a wait that does not end; no call here is timed more tightly.
constexpr auto kHangGuard = std::chrono::seconds(10);
// A limit far longer than any call here may take: a call that ends sooner was ended by the
// Cancel, not by its limit.
constexpr int kLongLimitMs = 60000;

using test::Fd;
using test::FullListener;
using test::LoopbackSocket;

// A client socket that watches signal, with the given limits, connected to a listener of this
// test, and the listener's end of it, which never sends and never reads.
struct SilentPeer {
  LoopbackSocket listener;
  StreamSocket client;
  Fd peer;

  SilentPeer(const CancelSignal* signal, int ioMs, int receiveBuffer = 0)
      : listener(4, receiveBuffer) {
    EXPECT_NE(listener.port, 0);
    EXPECT_EQ(client.Create(), 0);
    client.SetTimeouts(5000, ioMs);
    client.SetCancelSignal(signal);
    EXPECT_EQ(client.Connect("127.0.0.1", listener.port), 0);
    peer = listener.Accept();
    EXPECT_GE(peer.fd, 0);
  }
};

// Bytes waiting in the receive queue of fd.
int QueuedBytes(int fd) {
  int n = -1;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Far more than the socket buffers of a connection hold.
const std::string& BigPayload() {
  static const std::string payload(64 << 20, 'x');
  return payload;
}

// The server side of the TLS tests: a self-signed certificate for localhost, made once.
SSL_CTX* ServerContext() {
  static SSL_CTX* ctx = [] {
    OpenSslPtr<EVP_PKEY> key(EVP_EC_gen("P-256"));
    OpenSslPtr<X509> cert(X509_new());
    OpenSslPtr<SSL_CTX> made(SSL_CTX_new(TLS_server_method()));
    if (!key || !cert || !made) return static_cast<SSL_CTX*>(nullptr);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    bool ok = X509_sign(cert.get(), key.get(), EVP_sha256()) > 0 &&
              SSL_CTX_use_certificate(made.get(), cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(made.get(), key.get()) == 1;
    return ok ? made.release() : static_cast<SSL_CTX*>(nullptr);
  }();
  return ctx;
}

// A TLS server for one connection on 127.0.0.1: it completes the handshake, sends greeting,
// and then neither reads nor sends until it is destroyed. Its receive buffer is small, so a
// client that keeps sending soon has to wait.
class QuietTlsServer {
 public:
  explicit QuietTlsServer(std::string greeting = {})
      : listener_(4, 4096), stop_(::eventfd(0, EFD_CLOEXEC)), greeting_(std::move(greeting)) {
    EXPECT_NE(listener_.port, 0);
    EXPECT_NE(ServerContext(), nullptr);
    thread_ = std::thread([this] { Serve(); });
  }
  ~QuietTlsServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_.fd, &one, sizeof one);
    thread_.join();
  }
  QuietTlsServer(const QuietTlsServer&) = delete;
  QuietTlsServer& operator=(const QuietTlsServer&) = delete;

  std::uint16_t Port() const { return listener_.port; }

  // Bytes the client sent that the server has not read (it reads none after the handshake);
  // -1 before a connection was accepted.
  int UnreadBytes() const { return accepted_ >= 0 ? QueuedBytes(accepted_) : -1; }

 private:
  void Serve() {
    pollfd entries[2] = {{listener_.sock.fd, POLLIN, 0}, {stop_.fd, POLLIN, 0}};
    if (::poll(entries, 2, -1) <= 0 || entries[1].revents != 0) return;
    Fd conn = listener_.Accept();
    if (conn.fd < 0) return;
    // A client that never completes the handshake cannot hold the server for long.
    timeval limit{10, 0};
    ::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    OpenSslPtr<SSL> ssl(SSL_new(ServerContext()));
    SSL_set_fd(ssl.get(), conn.fd);
    if (SSL_accept(ssl.get()) == 1) {
      if (!greeting_.empty())
        SSL_write(ssl.get(), greeting_.data(), static_cast<int>(greeting_.size()));
      accepted_ = conn.fd;
      pollfd stop{stop_.fd, POLLIN, 0};
      while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
      }
    }
  }

  LoopbackSocket listener_;
  Fd stop_;
  std::string greeting_;
  std::atomic<int> accepted_{-1};
  std::thread thread_;
};

// A TLS client connected to server with the handshake done; it watches signal.
std::unique_ptr<TlsStream> HandshakenClient(const QuietTlsServer& server,
                                            const CancelSignal* signal, int ioMs) {
  StreamSocket socket;
  EXPECT_EQ(socket.Create(), 0);
  EXPECT_EQ(socket.Connect("127.0.0.1", server.Port()), 0);
  auto stream = std::make_unique<TlsStream>(std::move(socket));
  TlsOptions options;
  options.ignoreCertificateErrors = true;
  options.ioTimeoutMs = ioMs;
  TlsResult result = stream->Handshake("localhost", options, 10000);
  EXPECT_TRUE(result.Ok()) << result.reason;
  stream->SetCancelSignal(signal);
  return stream;
}

// The error number of a failed Receive into a small buffer, 0 when it handed out bytes.
int ReceiveError(ByteStream& stream) {
  char buffer[64];
  return stream.Receive(buffer, sizeof buffer) < 0 ? stream.LastError() : 0;
}

// The error number of a handshake that ended with a socket error, -1 for another outcome.
int HandshakeError(TlsStream& stream, int limitMs) {
  TlsResult result = stream.Handshake("localhost", TlsOptions{}, limitMs);
  return result.outcome == TlsOutcome::SocketError ? result.socketError : -1;
}

// The kernel's state letter of thread tid of this process ('S' while it sleeps in a wait).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

// Waits (up to 5 s) until thread tid is seen asleep twice 20 ms apart.
bool WaitUntilAsleep(pid_t tid) {
  const auto giveUp = steady_clock::now() + std::chrono::seconds(5);
  int asleep = 0;
  while (steady_clock::now() < giveUp) {
    asleep = ThreadState(tid) == 'S' ? asleep + 1 : 0;
    if (asleep == 2) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// What a call ended by a cancel gave.
struct Ending {
  int result = 0;         // the call's error number
  int threadError = 0;    // LastError() of the calling thread after it
  bool sawAsleep = false; // the call was asleep in its wait when the cancel came
  bool disarmSaidCancelled = false;
  milliseconds elapsed{0};
};

// Runs call on this thread in an operation of signal; another thread runs cancel (a plain
// Cancel unless told otherwise) once the call sleeps in its wait.
Ending CancelWhileBlocked(
    CancelSignal& signal, const std::function<int()>& call,
    const std::function<void(CancelSignal&, pthread_t caller)>& cancel = nullptr) {
  Ending ending;
  signal.Arm();
  const pid_t callerTid = ::gettid();
  const pthread_t caller = ::pthread_self();
  std::atomic<bool> asleep{false};
  std::thread canceller([&] {
    asleep = WaitUntilAsleep(callerTid);
    if (cancel) {
      cancel(signal, caller);
    } else {
      signal.Cancel();
    }
  });
  SetLastError(0);
  const auto start = steady_clock::now();
  ending.result = call();
  ending.elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  ending.threadError = LastError();
  canceller.join();
  ending.sawAsleep = asleep;
  ending.disarmSaidCancelled = signal.Disarm();
  return ending;
}

void ExpectCancelled(const Ending& ending, const std::string& name) {
  EXPECT_TRUE(ending.sawAsleep) << name << ": the call never waited";
  EXPECT_EQ(ending.result, kWsaEcancelled) << name;
  EXPECT_EQ(ending.threadError, kWsaEcancelled) << name;
  EXPECT_TRUE(ending.disarmSaidCancelled) << name;
  EXPECT_LT(ending.elapsed, kHangGuard) << name;
}

// The waits of every kind, without a limit and with one far longer than the test. A call
// without a limit that the Cancel does not end hangs until the test's own time-out.
TEST(StreamCancel, EveryKindOfWaitEndsWithTheCancelError) {
  FullListener full;
  ASSERT_NE(full.listener.port, 0);
  struct Row {
    const char* name;
    // Sets up a peer that never lets the call finish, and returns the call.
    std::function<std::function<int()>(const CancelSignal*, int limitMs)> prepare;
  };
  const Row rows[] = {
      {"connect to a full queue",
       [&](const CancelSignal* signal, int limitMs) {
         auto socket = std::make_shared<StreamSocket>();
         EXPECT_EQ(socket->Create(), 0);
         socket->SetTimeouts(limitMs, 0);
         socket->SetCancelSignal(signal);
         return std::function<int()>(
             [socket, port = full.listener.port] { return socket->Connect("127.0.0.1", port); });
       }},
      {"connect by name to a full queue",
       [&](const CancelSignal* signal, int limitMs) {
         auto socket = std::make_shared<StreamSocket>();
         EXPECT_EQ(socket->Create(), 0);
         socket->SetTimeouts(limitMs, 0);
         socket->SetCancelSignal(signal);
         return std::function<int()>(
             [socket, port = full.listener.port] { return socket->Connect("localhost", port); });
       }},
      {"receive from a peer that never answers",
       [](const CancelSignal* signal, int limitMs) {
         auto silent = std::make_shared<SilentPeer>(signal, limitMs);
         return std::function<int()>([silent] { return ReceiveError(silent->client); });
       }},
      {"send to a peer that never reads",
       [](const CancelSignal* signal, int limitMs) {
         auto silent = std::make_shared<SilentPeer>(signal, limitMs, 4096);
         return std::function<int()>([silent] { return silent->client.SendAll(BigPayload()); });
       }},
      {"TLS handshake with a server that never answers",
       [](const CancelSignal* signal, int limitMs) {
         struct Handshake {
           std::shared_ptr<SilentPeer> silent;
           std::unique_ptr<TlsStream> stream;
         };
         auto h = std::make_shared<Handshake>();
         h->silent = std::make_shared<SilentPeer>(signal, 0);
         h->stream = std::make_unique<TlsStream>(std::move(h->silent->client));
         EXPECT_EQ(h->stream->Cancellation(), signal) << "taken over with the socket";
         return std::function<int()>([h, limitMs] { return HandshakeError(*h->stream, limitMs); });
       }},
      {"TLS receive from a server that never sends",
       [](const CancelSignal* signal, int limitMs) {
         auto server = std::make_shared<QuietTlsServer>();
         std::shared_ptr<TlsStream> stream = HandshakenClient(*server, signal, limitMs);
         return std::function<int()>([server, stream] { return ReceiveError(*stream); });
       }},
      {"TLS send to a server that never reads",
       [](const CancelSignal* signal, int limitMs) {
         auto server = std::make_shared<QuietTlsServer>();
         std::shared_ptr<TlsStream> stream = HandshakenClient(*server, signal, limitMs);
         return std::function<int()>([server, stream] { return stream->SendAll(BigPayload()); });
       }},
  };
  CancelSignal signal;
  for (const Row& row : rows) {
    for (int limitMs : {0, kLongLimitMs}) {
      const std::string name = std::string(row.name) + (limitMs ? ", long limit" : ", no limit");
      std::function<int()> call = row.prepare(&signal, limitMs);
      ExpectCancelled(CancelWhileBlocked(signal, call), name);
    }
  }
}

// A call that starts while a Cancel has taken effect fails before it sends, receives or
// connects anything.
TEST(StreamCancel, CallsStartedAfterTheCancelTouchNothing) {
  struct Prepared {
    std::function<int()> call;
    // What the call touched: empty when nothing.
    std::function<std::string()> touched;
  };
  struct Row {
    const char* name;
    std::function<Prepared(const CancelSignal*)> prepare;
  };
  const Row rows[] = {
      {"connect",
       [](const CancelSignal* signal) {
         auto listener = std::make_shared<LoopbackSocket>(4);
         auto socket = std::make_shared<StreamSocket>();
         EXPECT_EQ(socket->Create(), 0);
         socket->SetCancelSignal(signal);
         return Prepared{[listener, socket] { return socket->Connect("127.0.0.1", listener->port); },
                         [socket]() -> std::string {
                           sockaddr_in peer{};
                           socklen_t len = sizeof peer;
                           return ::getpeername(socket->Descriptor(),
                                                reinterpret_cast<sockaddr*>(&peer), &len) == 0
                                      ? "connected"
                                      : "";
                         }};
       }},
      {"send",
       [](const CancelSignal* signal) {
         auto silent = std::make_shared<SilentPeer>(signal, 0);
         return Prepared{[silent] { return silent->client.SendAll("GET / HTTP/1.1\r\n\r\n"); },
                         [silent]() -> std::string {
                           return QueuedBytes(silent->peer.fd) != 0 ? "bytes sent" : "";
                         }};
       }},
      {"TLS handshake",
       [](const CancelSignal* signal) {
         auto silent = std::make_shared<SilentPeer>(signal, 0);
         auto stream = std::make_shared<TlsStream>(std::move(silent->client));
         return Prepared{[stream] { return HandshakeError(*stream, 0); },
                         [silent]() -> std::string {
                           return QueuedBytes(silent->peer.fd) != 0 ? "hello sent" : "";
                         }};
       }},
      {"TLS send",
       [](const CancelSignal* signal) {
         auto server = std::make_shared<QuietTlsServer>();
         std::shared_ptr<TlsStream> stream = HandshakenClient(*server, signal, 0);
         // The handshake is read by the server; what it leaves unread came later.
         const auto giveUp = steady_clock::now() + kHangGuard;
         while (server->UnreadBytes() != 0 && steady_clock::now() < giveUp) {
           std::this_thread::sleep_for(milliseconds(5));
         }
         return Prepared{[server, stream] { return stream->SendAll("GET / HTTP/1.1\r\n\r\n"); },
                         [server]() -> std::string {
                           return server->UnreadBytes() != 0 ? "record sent" : "";
                         }};
       }},
  };
  CancelSignal signal;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Prepared prepared = row.prepare(&signal);
    signal.Arm();
    ASSERT_TRUE(signal.Cancel());
    SetLastError(0);
    EXPECT_EQ(prepared.call(), kWsaEcancelled);
    EXPECT_EQ(LastError(), kWsaEcancelled);
    EXPECT_EQ(prepared.touched(), "");
    EXPECT_TRUE(signal.Disarm());
  }
}

// Bytes that arrived before the Cancel are not handed out by the cancelled operation (a call
// after the Cancel fails even though it would not have to wait); the next operation gets them.
TEST(StreamCancel, BytesThatArrivedBeforeTheCancelAreKeptForTheNextOperation) {
  struct Prepared {
    std::shared_ptr<void> keep;
    ByteStream* stream;
  };
  struct Row {
    const char* name;
    std::function<Prepared(const CancelSignal*)> prepare;
  };
  const Row rows[] = {
      {"plain",
       [](const CancelSignal* signal) {
         auto silent = std::make_shared<SilentPeer>(signal, 0);
         EXPECT_EQ(::send(silent->peer.fd, "early bytes", 11, MSG_NOSIGNAL), 11);
         return Prepared{silent, &silent->client};
       }},
      {"plain with a limit",
       [](const CancelSignal* signal) {
         auto silent = std::make_shared<SilentPeer>(signal, kLongLimitMs);
         EXPECT_EQ(::send(silent->peer.fd, "early bytes", 11, MSG_NOSIGNAL), 11);
         return Prepared{silent, &silent->client};
       }},
      {"TLS",
       [](const CancelSignal* signal) {
         struct Both {
           QuietTlsServer server{"early bytes"};
           std::unique_ptr<TlsStream> stream;
         };
         auto both = std::make_shared<Both>();
         both->stream = HandshakenClient(both->server, signal, 0);
         return Prepared{both, both->stream.get()};
       }},
  };
  CancelSignal signal;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Prepared prepared = row.prepare(&signal);
    ByteStream& stream = *prepared.stream;
    char buffer[64];
    signal.Arm();
    // The first piece: the rest waits in the socket or, for TLS, decrypted in the stream.
    ASSERT_EQ(stream.Receive(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "earl");
    ASSERT_TRUE(signal.Cancel());
    ASSERT_EQ(stream.Receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(stream.LastError(), kWsaEcancelled);
    ASSERT_EQ(stream.Receive(buffer, sizeof buffer), -1) << "until the operation ends";
    EXPECT_TRUE(signal.Disarm());

    signal.Arm();
    std::string rest;
    while (rest.size() < 7) {
      long n = stream.Receive(buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "error " << stream.LastError();
      rest.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(rest, "y bytes");
    EXPECT_FALSE(signal.Disarm());
  }
}

// Whatever happened to the signal before an operation, the operation's waits run their
// course: a short limit passes with 10060, and bytes that come are received.
TEST(StreamCancel, ACancelBetweenOperationsDoesNotReachTheNextOne) {
  struct Row {
    const char* name;
    // Brings the signal into its state at the start of the operation, Arm included.
    std::function<void(CancelSignal&)> startOperation;
  };
  const Row rows[] = {
      {"Cancel before the first operation",
       [](CancelSignal& s) {
         EXPECT_FALSE(s.Cancel());
         s.Arm();
       }},
      {"Cancel after the operation before ended",
       [](CancelSignal& s) {
         s.Arm();
         EXPECT_FALSE(s.Disarm());
         EXPECT_FALSE(s.Cancel());
         s.Arm();
       }},
      {"the operation before was cancelled",
       [](CancelSignal& s) {
         s.Arm();
         EXPECT_TRUE(s.Cancel());
         EXPECT_TRUE(s.Disarm());
         s.Arm();
       }},
      // A Cancel of the operation before whose wake-up lands only now.
      {"a late wake-up after Arm",
       [](CancelSignal& s) {
         s.Arm();
         const std::uint64_t one = 1;
         EXPECT_EQ(::write(s.Descriptor(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
       }},
  };
  FullListener full;
  ASSERT_NE(full.listener.port, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CancelSignal signal;
    SilentPeer limited(&signal, 300);
    SilentPeer unlimited(&signal, 0);
    StreamSocket connecting;
    ASSERT_EQ(connecting.Create(), 0);
    connecting.SetTimeouts(300, 0);
    connecting.SetCancelSignal(&signal);
    SilentPeer tlsPeer(&signal, 0);
    TlsStream tls(std::move(tlsPeer.client));

    row.startOperation(signal);
    EXPECT_EQ(ReceiveError(limited.client), kWsaEtimedout);
    ASSERT_EQ(::send(limited.peer.fd, "x", 1, MSG_NOSIGNAL), 1);
    char buffer[8];
    EXPECT_EQ(limited.client.Receive(buffer, sizeof buffer), 1);
    EXPECT_EQ(connecting.Connect("127.0.0.1", full.listener.port), kWsaEtimedout);
    EXPECT_EQ(HandshakeError(tls, 300), kWsaEtimedout);
    // A wait without a limit is not ended early either.
    std::thread late([&] {
      std::this_thread::sleep_for(milliseconds(200));
      ::send(unlimited.peer.fd, "late", 4, MSG_NOSIGNAL);
    });
    long n = unlimited.client.Receive(buffer, sizeof buffer);
    late.join();
    EXPECT_EQ(n, 4) << "error " << unlimited.client.LastError();
    EXPECT_FALSE(signal.IsCancelled());
    EXPECT_FALSE(signal.Disarm());
  }
}

std::atomic<CancelSignal*> handlerSignal{nullptr};

void CancelFromHandler(int) {
  if (CancelSignal* signal = handlerSignal.load()) signal->Cancel();
}

// As the command-line host does on Ctrl-C: the handler cancels, on the waiting thread itself
// (its poll is interrupted) or on another one (the wake-up descriptor ends the poll).
TEST(StreamCancel, ACancelFromASignalHandlerEndsTheWait) {
  struct sigaction action {};
  action.sa_handler = CancelFromHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  struct Row {
    const char* name;
    bool onWaitingThread;
  };
  const Row rows[] = {{"handler on the waiting thread", true},
                      {"handler on another thread", false}};
  for (const Row& row : rows) {
    CancelSignal signal;
    handlerSignal = &signal;
    SilentPeer silent(&signal, 0);
    Ending ending = CancelWhileBlocked(
        signal, [&] { return ReceiveError(silent.client); },
        [&](CancelSignal&, pthread_t caller) {
          if (row.onWaitingThread) {
            ::pthread_kill(caller, SIGUSR1);
          } else {
            ::raise(SIGUSR1);
          }
        });
    handlerSignal = nullptr;
    ExpectCancelled(ending, row.name);
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
}

// Several threads cancel the same blocked wait at once: one Cancel takes effect, the wait ends.
TEST(StreamCancel, ManyThreadsCancellingOneWaitAreSafe) {
  struct Row {
    const char* name;
    std::function<std::function<int()>(const CancelSignal*)> prepare;
  };
  const Row rows[] = {
      {"plain receive",
       [](const CancelSignal* signal) {
         auto silent = std::make_shared<SilentPeer>(signal, 0);
         return std::function<int()>([silent] { return ReceiveError(silent->client); });
       }},
      {"TLS receive",
       [](const CancelSignal* signal) {
         auto server = std::make_shared<QuietTlsServer>();
         std::shared_ptr<TlsStream> stream = HandshakenClient(*server, signal, 0);
         return std::function<int()>([server, stream] { return ReceiveError(*stream); });
       }},
  };
  for (const Row& row : rows) {
    CancelSignal signal;
    std::function<int()> call = row.prepare(&signal);
    std::atomic<int> effective{0};
    Ending ending = CancelWhileBlocked(signal, call, [&](CancelSignal& s, pthread_t) {
      std::vector<std::thread> threads;
      for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
          for (int k = 0; k < 2000; ++k) {
            if (s.Cancel()) ++effective;
          }
        });
      }
      for (std::thread& t : threads) t.join();
    });
    ExpectCancelled(ending, row.name);
    EXPECT_EQ(effective.load(), 1) << row.name;
  }
}

// One operation whose work runs on several threads: every thread's wait watches the same
// signal, and one Cancel ends all of them, not only the first to take the wake-up. The receive
// limit is far shorter than the test, so a wait that missed the Cancel ends with 10060.
TEST(StreamCancel, OneCancelEndsTheWaitsOfEveryThreadOnTheSignal) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    CancelSignal signal;
    std::vector<std::unique_ptr<SilentPeer>> peers;
    for (int i = 0; i < kThreads; ++i) {
      peers.push_back(std::make_unique<SilentPeer>(&signal, 3000));
    }
    signal.Arm();
    std::vector<std::atomic<pid_t>> tids(kThreads);
    std::vector<int> results(kThreads, 0);
    std::vector<milliseconds> elapsed(kThreads);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kThreads; ++i) {
      waiters.emplace_back([&, i] {
        tids[i] = ::gettid();
        const auto start = steady_clock::now();
        results[i] = ReceiveError(peers[i]->client);
        elapsed[i] = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
      });
    }
    bool allAsleep = true;
    for (int i = 0; i < kThreads; ++i) {
      while (tids[i].load() == 0) std::this_thread::yield();
      allAsleep = WaitUntilAsleep(tids[i].load()) && allAsleep;
    }
    EXPECT_TRUE(signal.Cancel());
    for (std::thread& t : waiters) t.join();
    EXPECT_TRUE(allAsleep) << "round " << round;
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(results[i], kWsaEcancelled) << "round " << round << ", thread " << i;
      EXPECT_LT(elapsed[i], milliseconds(2500)) << "round " << round << ", thread " << i;
    }
    EXPECT_TRUE(signal.Disarm());
  }
}

// With no descriptor left for its wake-up, a signal still ends the waits (they look at its
// flag every little while).
TEST(StreamCancel, ASignalWithoutAWakeUpDescriptorStillEndsTheWaits) {
  std::unique_ptr<CancelSignal> starved;
  {
    // The lowest free descriptor number becomes the limit: no new descriptor can be opened.
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    starved = std::make_unique<CancelSignal>();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  }
  ASSERT_EQ(starved->Descriptor(), -1);
  starved->Arm();
  EXPECT_TRUE(starved->Cancel());
  EXPECT_TRUE(starved->Disarm());

  SilentPeer receiving(starved.get(), 0);
  ExpectCancelled(CancelWhileBlocked(*starved, [&] { return ReceiveError(receiving.client); }),
                  "receive");
  SilentPeer handshaking(starved.get(), 0);
  TlsStream tls(std::move(handshaking.client));
  ExpectCancelled(CancelWhileBlocked(*starved, [&] { return HandshakeError(tls, 0); }),
                  "TLS handshake");
}

}  // namespace
}  // namespace tarnwick::net

// TlsStream against servers that do not complete a handshake: a certificate authority file
// that cannot be used, a server that closes or resets after the ClientHello, a plain-HTTP
// server, a server that never answers. Handshakes with real TLS servers are in
// tests/peers/TlsPeers_test.cpp.
#include "platform/net/TlsStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::net {
namespace {

using test::Script;
using test::ScriptedServer;

// Returns a connected socket by value for a TlsStream to take over. It uses EXPECT because the
// ASSERT macros return without a value and so compile only in void functions; a failed connect is
// therefore recorded and the caller still goes on with the socket.
StreamSocket ConnectedTo(std::uint16_t port) {
  StreamSocket socket;
  EXPECT_EQ(socket.Create(), 0);
  EXPECT_EQ(socket.Connect("127.0.0.1", port), 0);
  return socket;
}

// The ClientHello carries SNI for a host name only, never for an address literal.
TEST(TlsStream, ServerClosingAfterTheClientHelloFailsTheHandshakeAndSniNamesHostsOnly) {
  struct Row {
    const char* serverName;
    const char* sniText;  // text the ClientHello must hold, or null
    const char* absentText;
  };
  // The last three rows are an IPv4 literal and an IPv6 literal with and without brackets. For
  // these the address text must be missing from the hello, and for the two names it must be
  // present.
  const Row rows[] = {
      {"localhost", "localhost", nullptr},
      {"www.example.test", "www.example.test", nullptr},
      {"127.0.0.1", nullptr, "127.0.0.1"},
      {"[::1]", nullptr, "::1"},
      {"::1", nullptr, "::1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.serverName);
    ScriptedServer server{Script{}};
    TlsStream stream(ConnectedTo(server.Port()));
    // The 10 s limit is far longer than a loopback exchange takes, so it is the server's close
    // that ends the handshake and not the clock.
    TlsResult result = stream.Handshake(row.serverName, TlsOptions{}, 10000);
    EXPECT_EQ(result.outcome, TlsOutcome::HandshakeFailed) << result.reason;
    EXPECT_FALSE(result.reason.empty());
    EXPECT_NE(stream.LastError(), 0);
    char buffer[16];
    EXPECT_EQ(stream.Receive(buffer, sizeof buffer), -1) << "unusable after a failed handshake";
    EXPECT_NE(stream.SendAll("x"), 0);
    stream.Close();
    std::string hello = server.Request(0);
    // A TLS record starts with a five-byte header, so offset 0 holds the record type and offset 5
    // the type of the first handshake message. Fewer than six bytes would make the index below run
    // past the data.
    ASSERT_GE(hello.size(), 6u);
    EXPECT_EQ(hello[0], '\x16') << "a TLS handshake record";
    EXPECT_EQ(hello[5], '\x01') << "a ClientHello";
    // The server name extension travels unencrypted in the ClientHello, so a plain search of the
    // captured bytes finds it.
    if (row.sniText) {
      EXPECT_NE(hello.find(row.sniText), std::string::npos) << "no SNI with the name";
    }
    if (row.absentText) {
      EXPECT_EQ(hello.find(row.absentText), std::string::npos) << "SNI sent for an address";
    }
    EXPECT_EQ(TlsFailureText(row.serverName, result),
              std::string("The secure connection to ") + row.serverName +
                  " could not be set up: " + result.reason + ".");
  }
}

TEST(TlsStream, ServersThatDoNotSpeakTlsFailTheHandshakeWithAReason) {
  struct Row {
    const char* name;
    Script script;
  };
  // The three rows cover a readable reply in another protocol, a connection torn down without a
  // reply, and 64 bytes of 0x7f, which is no TLS record type.
  const Row rows[] = {
      {"plain HTTP reply", Script().Send(test::HttpReply(400, {"Connection: close"}, "no\n"))},
      {"reset after the ClientHello", Script().ThenReset()},
      {"garbage bytes", Script().Send(std::string(64, '\x7f'))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server{row.script};
    TlsStream stream(ConnectedTo(server.Port()));
    TlsResult result = stream.Handshake("localhost", TlsOptions{}, 10000);
    EXPECT_EQ(result.outcome, TlsOutcome::HandshakeFailed) << result.reason;
    EXPECT_FALSE(result.reason.empty());
    // Even the reset row leaves this at 0: a peer that breaks off during the handshake counts as a
    // failed handshake with a reason, while SocketError is the outcome when the time limit passes.
    EXPECT_EQ(result.socketError, 0);
  }
}

// The record header is taken from the first five bytes, "HTTP/": 'H' stands where the type belongs
// and "TT", 0x5454, where the version belongs, while TLS versions have 3 as their major byte.
TEST(TlsStream, PlainHttpReplyGivesOpenSslsReason) {
  ScriptedServer server{Script().Send(test::HttpReply(400, {}, "plain\n"))};
  TlsStream stream(ConnectedTo(server.Port()));
  TlsResult result = stream.Handshake("localhost", TlsOptions{}, 10000);
  ASSERT_EQ(result.outcome, TlsOutcome::HandshakeFailed);
  // OpenSSL reads "HTTP/1.1" as a record header of an unknown version.
  EXPECT_EQ(result.reason, "wrong version number");
}

TEST(TlsStream, ServerThatNeverAnswersExceedsTheHandshakeLimitWith10060) {
  // The server holds the connection open for 20 s, far beyond the 300 ms limit, so neither a close
  // nor a reply can end the handshake first.
  ScriptedServer server{Script().ThenKeepOpen(std::chrono::seconds(20))};
  TlsStream stream(ConnectedTo(server.Port()));
  TlsResult result = stream.Handshake("localhost", TlsOptions{}, 300);
  EXPECT_EQ(result.outcome, TlsOutcome::SocketError) << result.reason;
  EXPECT_EQ(result.socketError, kWsaEtimedout);
  EXPECT_EQ(stream.LastError(), kWsaEtimedout);
  // The text is empty for this outcome, so a caller must take the failure from socketError instead
  // of showing an empty message.
  EXPECT_EQ(TlsFailureText("localhost", result), "") << "reported as the socket error";
  stream.Close();
}

// Nothing reaches the server when the certificate authority file cannot be used, and the
// reason names the file.
TEST(TlsStream, UnusableCertificateAuthorityFileIsItsOwnOutcomeNamingTheFile) {
  test::TempDir dir;
  std::ofstream(dir.File("text.pem")) << "just some text\n";
  std::ofstream(dir.File("empty.pem")).close();
  std::ofstream(dir.File("broken.pem"))
      << "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
  struct Row {
    std::string path;
    const char* reasonPart;
  };
  // A directory counts as a missing file. The broken file has the BEGIN and END markers but a body
  // that is not base64, so it is reported like a file without any certificate.
  const Row rows[] = {
      {dir.File("missing.pem"), "does not exist"},
      {dir.Path(), "does not exist"},
      {dir.File("text.pem"), "holds no PEM certificate"},
      {dir.File("empty.pem"), "holds no PEM certificate"},
      {dir.File("broken.pem"), "holds no PEM certificate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // One end of the pair goes to the stream and the other stays with the test, which can then see
    // whether a single byte was written.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    StreamSocket socket;
    socket.Adopt(fds[0]);
    // The move hands the descriptor on to the stream, which closes it; the test closes only
    // fds[1].
    TlsStream stream(std::move(socket));
    TlsOptions options;
    options.certificateAuthorityFile = row.path;
    TlsResult result = stream.Handshake("localhost", options, 1000);
    EXPECT_EQ(result.outcome, TlsOutcome::CertificateAuthorityFileUnusable) << result.reason;
    EXPECT_NE(result.reason.find(row.path), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find(row.reasonPart), std::string::npos) << result.reason;
    EXPECT_EQ(TlsFailureText("localhost", result),
              "The secure connection to localhost could not be set up: " + result.reason + ".");
    char byte;
    // With MSG_DONTWAIT an empty but open connection gives -1 and EAGAIN at once. A result of 0
    // would mean the stream had already closed its end, and 1 that part of a ClientHello had gone
    // out.
    EXPECT_EQ(::recv(fds[1], &byte, 1, MSG_DONTWAIT), -1) << "bytes were sent";
    EXPECT_EQ(errno, EAGAIN);
    ::close(fds[1]);
  }
}

// An empty name would leave nothing to check the certificate against.
TEST(TlsStream, EmptyServerNameFailsBeforeAnythingIsSent) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StreamSocket socket;
  socket.Adopt(fds[0]);
  TlsStream stream(std::move(socket));
  TlsResult result = stream.Handshake("", TlsOptions{}, 1000);
  // Nobody answers on fds[1], so a handshake that really started would run into its 1000 ms limit
  // and end as SocketError. HandshakeFailed shows that the name was refused first.
  EXPECT_EQ(result.outcome, TlsOutcome::HandshakeFailed);
  EXPECT_FALSE(result.reason.empty());
  char byte;
  EXPECT_EQ(::recv(fds[1], &byte, 1, MSG_DONTWAIT), -1) << "bytes were sent";
  EXPECT_EQ(errno, EAGAIN);
  ::close(fds[1]);
}

TEST(TlsStream, SendAndReceiveBeforeAHandshakeFailWithNotConnected) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StreamSocket socket;
  socket.Adopt(fds[0]);
  TlsStream stream(std::move(socket));
  // SendAll returns the error number itself, whereas Receive returns -1 and leaves the number to
  // LastError(). The descriptor is open and connected here, so 10057 reflects the missing
  // handshake and keeps plain text from going out unencrypted.
  EXPECT_EQ(stream.SendAll("GET"), kWsaEnotconn);
  char buffer[8];
  EXPECT_EQ(stream.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(stream.LastError(), kWsaEnotconn);
  stream.Close();
  // A second Close must do nothing: the descriptor number may have been reused by then, and
  // closing it again would hit an unrelated file or socket.
  stream.Close();
  ::close(fds[1]);
}

}  // namespace
}  // namespace tarnwick::net

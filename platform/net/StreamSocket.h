// Blocking TCP stream socket that reports failures with Windows Sockets 1.1 error numbers.
//
// The component was written against Windows Sockets; its result codes and failure texts use
// that numbering (10000 plus the classic constant). This layer runs on POSIX sockets and
// translates errno at the point of failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/ByteStream.h"

struct addrinfo;

namespace tarnwick::net {

class CancelSignal;

// Windows Sockets error numbers used by the component.
inline constexpr int kWsaEintr = 10004;
inline constexpr int kWsaEacces = 10013;
inline constexpr int kWsaEfault = 10014;
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEmfile = 10024;
inline constexpr int kWsaEwouldblock = 10035;
inline constexpr int kWsaEprototype = 10041;
inline constexpr int kWsaEprotonosupport = 10043;
inline constexpr int kWsaEsocktnosupport = 10044;
inline constexpr int kWsaEafnosupport = 10047;
inline constexpr int kWsaEaddrinuse = 10048;
inline constexpr int kWsaEaddrnotavail = 10049;
inline constexpr int kWsaEnetdown = 10050;
inline constexpr int kWsaEnetunreach = 10051;
inline constexpr int kWsaEconnaborted = 10053;
inline constexpr int kWsaEconnreset = 10054;
inline constexpr int kWsaEnobufs = 10055;
inline constexpr int kWsaEnotconn = 10057;
inline constexpr int kWsaEshutdown = 10058;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaEconnrefused = 10061;
inline constexpr int kWsaEhostunreach = 10065;
inline constexpr int kWsaNotinitialised = 10093;
// A call ended by a CancelSignal (WSAECANCELLED): never the translation of an errno value.
inline constexpr int kWsaEcancelled = 10103;

// Translates a POSIX errno value into its Windows Sockets number. Values without a
// counterpart become 10000 + errno so that they are never 0 and never look like success.
int WsaErrorFromErrno(int err);

// The Windows Sockets error number of the last failing call of this layer on the calling
// thread (thread-local, like WSAGetLastError). 0 before any failure.
int LastError();

// Sets the calling thread's last error number; used by this layer and by fixtures.
void SetLastError(int wsaError);

// Process-wide start-up and clean-up of the socket layer. Start-up ignores SIGPIPE-free sends
// (every send uses MSG_NOSIGNAL) and needs nothing else on POSIX; both are counted and safe to
// call from any thread.
void Startup();
void Cleanup();

// True when a host text may be handed to the resolver: letters, digits and
// -._~!$&'()*+,;=:[]% only, and not empty.
bool IsAcceptableHostText(std::string_view host);

// One TCP stream socket, the plain ByteStream. Not copyable; movable. Closed by its
// destructor. Without time limits and without a cancel signal (the default) every call blocks
// as a plain POSIX socket does; SetTimeouts bounds the waits, and SetCancelSignal lets another
// thread end them.
// Every failing member returns a Windows Sockets error number (also stored as LastError());
// 0 means success. One socket is used by one thread at a time.
class StreamSocket final : public ByteStream {
 public:
  StreamSocket() = default;
  ~StreamSocket() override;
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;
  StreamSocket(StreamSocket&& other) noexcept;
  StreamSocket& operator=(StreamSocket&& other) noexcept;

  // Creates the socket (IPv4; Connect switches to IPv6 when the peer address needs it).
  int Create();

  // Takes ownership of descriptor, an open connected stream socket made elsewhere (one end of
  // a socketpair that a test or fuzz harness drives, say); the socket held before is closed.
  void Adopt(int descriptor);

  // Connects to host:port. The host is taken as a dotted IPv4 address first, then resolved,
  // and every resolver address is tried in order: the next one is started when the one
  // before it failed or has gone 250 ms without an answer (the earlier attempts go on beside
  // it), and the first to connect is kept, so an address that swallows its connects costs a
  // quarter of a second, not the whole limit. When all fail, the error of the last failure
  // is returned.
  // A host text that cannot be resolved, or that holds characters a host name cannot hold,
  // fails with 10022 (WSAEINVAL). Without a connect limit it blocks for as long as the
  // system's connect timeout. With one, the limit bounds the whole call: it runs from the
  // start of name resolution over every address tried, an address that fails at once
  // (refused) leaves the rest of the time to the next one, and when the time is up the call
  // fails with 10060 (WSAETIMEDOUT). The socket is left blocking.
  int Connect(const std::string& host, std::uint16_t port);

  // Time limits in milliseconds; 0 (the default) means no limit, and a negative value counts
  // as 0. connectMs bounds Connect (see there). ioMs bounds each wait of SendAll for room to
  // send and each wait of Receive for its first byte: a wait that passes it fails with 10060
  // (WSAETIMEDOUT), stored like every other failure. The limits stay with this object across
  // Create, Adopt, Close and moves.
  void SetTimeouts(int connectMs, int ioMs);
  int ConnectTimeout() const { return connectMs_; }
  int IoTimeout() const { return ioMs_; }

  // Watches signal (null: none, the default) in every later call. While a Cancel has taken
  // effect on it (see CancelSignal.h), Connect, SendAll and Receive fail with 10103
  // (kWsaEcancelled, WSAECANCELLED), stored like every other failure: a call blocked in a
  // wait ends at once, and a call that starts then fails before it touches the socket, so
  // Receive hands out no further bytes, not even bytes that arrived before the Cancel (they
  // stay in the socket for the next operation). A call that was already past its last wait
  // when the Cancel came finishes normally. With a signal, every wait polls its wake-up
  // descriptor as well, also without time limits (a wait without a limit then never times
  // out); the socket itself stays blocking. A Connect that waits for its name to be resolved
  // ends as well (ResolveName). After a cancelled Connect or SendAll the socket
  // is in no state to go on with (a connect still pending, part of the data sent): close it.
  // After a cancelled Receive nothing is lost. The signal stays with this object across
  // Create, Adopt, Close and moves, and must outlive its use here.
  void SetCancelSignal(const CancelSignal* signal) { cancel_ = signal; }
  const CancelSignal* Cancellation() const { return cancel_; }

  // Sends all of data; never raises SIGPIPE. Returns 0 or the error number. With an I/O limit,
  // each wait for room in the send buffer is bounded by it (a large payload may take many
  // waits; a peer that stops reading for longer than the limit fails the send with 10060).
  int SendAll(std::string_view data) override;

  // Receives at most maxBytes into buffer. Returns the byte count, 0 when the peer closed the
  // connection, or -1 on failure with LastError() set. With an I/O limit, the wait for the
  // first byte is bounded by it (10060 when nothing arrives in time).
  long Receive(char* buffer, std::size_t maxBytes) override;

  // Closes the socket if open. Safe to call repeatedly.
  void Close() override;

  // The error number of this socket's last failing send or receive; 0 before any.
  int LastError() const override { return lastError_; }

  // What the last failing Create, Connect, SendAll or Receive attempted and the system's
  // words; empty before any failure and after a call that succeeded. The forms:
  //   resolving "NAME": <gai_strerror's words>          (or: no answer within N ms)
  //   resolving "NAME": the name holds characters a host name cannot hold
  //   connecting to HOST:PORT: <strerror's words>       (a dotted IPv4 host)
  //   connecting to NAME:PORT (ADDRESS, ...): <words>   (the resolved addresses tried)
  //   connecting to HOST:PORT: no answer within N ms    (the connect limit)
  //   sending to PEER: <words> / receiving from PEER: <words>
  //   receiving from PEER: no answer within N ms        (the I/O limit)
  // and "...: cancelled" for a call ended by the cancel signal. PEER is PeerText().
  std::string LastErrorDetail() const override { return detail_; }

  // The peer in plain text: "HOST:PORT" as given to the last Connect ("[::1]:PORT" for an
  // IPv6 address), the address of an adopted socket's peer, or "the peer" when unknown.
  std::string PeerText() const;
  // The host text of the last Connect; empty for an adopted socket or before a Connect.
  const std::string& PeerHost() const { return peerHost_; }

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

 private:
  // The one place this socket waits: until fd_ reports events, the deadline (milliseconds on
  // the steady clock; 0: none) passes (10060) or the cancel signal takes effect (10103).
  // 0 when ready, else the error number.
  int Await(short events, long long deadlineMs) const;
  // True when the cancel signal has taken effect.
  bool Cancelled() const;
  // One connect attempt to addr on fd_ (replaced by a socket of addr's family when needed),
  // bounded by deadlineMs when that is not 0.
  int ConnectOne(const void* addr, unsigned addrLen, long long deadlineMs);
  // Connect attempts to several addresses in their order, each started when the one before
  // it failed or has gone 250 ms without an answer, the earlier ones still going: the first
  // that connects becomes fd_ and the others are closed. Bounded by deadlineMs when that is
  // not 0 and ended by the cancel signal; when all fail, the last failure's number.
  // started counts the addresses whose connect was begun.
  int ConnectStaggered(const std::vector<const addrinfo*>& addresses, long long deadlineMs,
                       std::size_t& started);
  // Stores "doing: WORDS" as the detail, WORDS told by wsaError, the errno it came from (when
  // it did) and limitMs (the limit of a wait that ran out, "TIMEUP within N ms"; 0: none);
  // returns wsaError.
  int Explain(const std::string& doing, int wsaError, int limitMs,
              const char* timeUp = "no answer");

  int fd_ = -1;
  int family_ = 0;
  int lastError_ = 0;
  int connectMs_ = 0;
  int ioMs_ = 0;
  const CancelSignal* cancel_ = nullptr;
  std::string detail_;
  std::string peerHost_;
  std::uint16_t peerPort_ = 0;
};

}  // namespace tarnwick::net

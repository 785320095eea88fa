// One connected stream of bytes in both directions: what the reply reader, the request
// senders and the mirror talk to. The plain TCP socket is one; a test hands in one that
// plays scripted bytes from memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::net {

// Failures are Windows Sockets error numbers (see StreamSocket.h). One stream is used by one
// thread at a time. Implementations close themselves when destroyed.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Sends all of data. Returns 0, or the error number (also LastError()).
  virtual int SendAll(std::string_view data) = 0;

  // Receives at most maxBytes into buffer. Returns the byte count, 0 when the peer closed the
  // stream, or -1 on failure with LastError() set.
  virtual long Receive(char* buffer, std::size_t maxBytes) = 0;

  // Closes the stream if open. Safe to call repeatedly.
  virtual void Close() = 0;

  // The error number of this stream's last failing call; 0 before any failure.
  virtual int LastError() const = 0;

  // What this stream's last failing call attempted and the system's own words, in plain
  // English ("receiving from 127.0.0.1:8080: Connection reset by peer"); empty before any
  // failure and after a call that succeeded. A stream that keeps no such text gives empty.
  virtual std::string LastErrorDetail() const { return {}; }

  // True when the last failure was the TLS layer's: an alert or a protocol error from the
  // peer (OpenSSL's reason ends LastErrorDetail()), not a close, reset or time limit of the
  // connection under it. Always false for a stream without TLS.
  virtual bool FailedInTls() const { return false; }
  // While FailedInTls: OpenSSL's reason for that failure ("tlsv13 alert certificate
  // required"), as the failure texts show it; empty otherwise.
  virtual std::string TlsFailureReason() const { return {}; }
};

}  // namespace tarnwick::net

// Helpers shared by the tests of the operations: placeholders in expected request bytes, a
// scripted server standing in for a proxy, generated file contents, and a one-connection
// server whose behaviour a test writes out in plain socket calls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "component/mirror/MirrorCall.h"
#include "component/operations/HttpComp.h"
#include "tests/fixtures/ScriptedServer.h"

namespace tarnwick::test {}  // namespace tarnwick::test

namespace tarnwick {

// The fields of an HttpComp as the tests preset and read them (HttpComp names it its friend):
// test::Peer(comp).ErrorText = "earlier". The hooks are set through HttpComp's setters and
// read here.
struct HttpCompTestPeer {
  explicit HttpCompTestPeer(HttpComp& comp)
      : ByteData(comp.ByteData),
        ByteCount(comp.ByteCount),
        ScanOffset(comp.ScanOffset),
        KeepInMemory(comp.KeepInMemory),
        TextMode(comp.TextMode),
        ErrorText(comp.ErrorText),
        ProxyDetails(comp.ProxyDetails),
        Port(comp.Port),
        ReceivedTotal(comp.ReceivedTotal),
        MakeOffLine(comp.MakeOffLine),
        AllowRedirect(comp.AllowRedirect),
        AcceptEncoding(comp.AcceptEncoding),
        HttpVersion(comp.HttpVersion),
        Authorization(comp.Authorization),
        ContentType(comp.ContentType),
        KeepAlive(comp.KeepAlive),
        Connection(comp.Connection),
        TransferEncoding(comp.TransferEncoding),
        Allow(comp.Allow),
        Expires(comp.Expires),
        Date(comp.Date),
        ContentLength(comp.ContentLength),
        ContentHeader(comp.ContentHeader),
        ServerType(comp.ServerType),
        Pragma(comp.Pragma),
        MIMEVersion(comp.MIMEVersion),
        LastModified(comp.LastModified),
        Title(comp.Title),
        ReplyTo(comp.ReplyTo),
        CacheControl(comp.CacheControl),
        ContentLanguage(comp.ContentLanguage),
        Socket(comp.Socket),
        ConnectWith(comp.ConnectWith),
        OnProgress(comp.OnProgress),
        AcceptLanguage(comp.AcceptLanguage),
        UserAgent(comp.UserAgent),
        ProxyAuthorization(comp.ProxyAuthorization),
        HttpStatus(comp.HttpStatus),
        FinalUrl(comp.FinalUrl),
        ErrorDetail(comp.ErrorDetail),
        CertificateAuthorityFile(comp.CertificateAuthorityFile),
        IgnoreCertificateErrors(comp.IgnoreCertificateErrors),
        ConnectTimeout(comp.ConnectTimeout),
        ReceiveTimeout(comp.ReceiveTimeout),
        MaxRedirects(comp.MaxRedirects),
        Cancellation(comp.Cancellation) {}

  ByteBuffer& ByteData;
  std::int32_t& ByteCount;
  std::int32_t& ScanOffset;
  std::int32_t& KeepInMemory;
  std::int32_t& TextMode;
  std::string& ErrorText;
  std::string& ProxyDetails;
  std::int32_t& Port;
  std::uint32_t& ReceivedTotal;
  std::int32_t& MakeOffLine;
  std::int32_t& AllowRedirect;
  std::string& AcceptEncoding;
  std::string& HttpVersion;
  std::string& Authorization;
  std::string& ContentType;
  std::string& KeepAlive;
  std::string& Connection;
  std::string& TransferEncoding;
  std::string& Allow;
  std::string& Expires;
  std::string& Date;
  std::int32_t& ContentLength;
  std::string& ContentHeader;
  std::string& ServerType;
  std::string& Pragma;
  std::string& MIMEVersion;
  std::string& LastModified;
  std::string& Title;
  std::string& ReplyTo;
  std::string& CacheControl;
  std::string& ContentLanguage;
  net::StreamSocket& Socket;
  const Connector& ConnectWith;
  const std::function<void(double, double)>& OnProgress;
  std::string& AcceptLanguage;
  std::string& UserAgent;
  std::string& ProxyAuthorization;
  std::int32_t& HttpStatus;
  std::string& FinalUrl;
  std::string& ErrorDetail;
  std::string& CertificateAuthorityFile;
  std::int32_t& IgnoreCertificateErrors;
  std::int32_t& ConnectTimeout;
  std::int32_t& ReceiveTimeout;
  std::int32_t& MaxRedirects;
  net::CancelSignal& Cancellation;
};

}  // namespace tarnwick

namespace tarnwick::test {

inline HttpCompTestPeer Peer(HttpComp& comp) {
  return HttpCompTestPeer(comp);
}

// The download of the page a host asked for (HttpComp::DownloadPage) into destination in the
// object's mode (TextMode), with the text kept for a scan when keepText.
inline DownloadResult DownloadInto(HttpComp& comp, const std::string& host,
                                   const std::string& path, const std::string& destination,
                                   bool keepText = false) {
  MirrorCall call;
  call.mirroring = keepText;
  return comp.DownloadPage(call, host, path, destination,
                           comp.GetImageToFile() == 0 ? TransferMode::Text : TransferMode::Binary);
}

// text with every "{PORT}" replaced by port.
inline std::string WithPort(std::string text, std::uint16_t port) {
  const std::string mark = "{PORT}";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

// Routes comp through server as its proxy; the origin's Port is set to originPort.
inline void ThroughProxy(HttpComp& comp, const ScriptedServer& server, std::int32_t originPort) {
  comp.PutProxyDetails(server.Address());
  comp.PutPort(originPort);
}

// size bytes of a repeatable pseudo-random pattern in which every byte value occurs.
inline std::string PatternBytes(std::size_t size, std::uint32_t start = 12345) {
  std::string bytes(size, '\0');
  std::uint32_t x = start;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 23);
  }
  return bytes;
}

// Accepts one connection on 127.0.0.1 and hands its descriptor to serve on a thread of its
// own; the descriptor is closed after serve returns. The destructor waits for that.
class OneConnectionServer {
 public:
  explicit OneConnectionServer(std::function<void(int fd)> serve) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 1) != 0) {
      throw std::runtime_error("OneConnectionServer: listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    });
  }
  ~OneConnectionServer() {
    // Unblocks an accept that no client reached.
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
  }
  OneConnectionServer(const OneConnectionServer&) = delete;
  OneConnectionServer& operator=(const OneConnectionServer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Reads from fd until the text holds the end of a request header block; false on a close
  // or an error first.
  static bool ReadHeader(int fd, std::string& received) {
    char buf[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      received.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads from fd until the client closes or limit bytes arrived; returns the number read.
  static std::size_t Drain(int fd, std::size_t limit = SIZE_MAX) {
    char buf[65536];
    std::size_t total = 0;
    while (total < limit) {
      ssize_t n = ::recv(fd, buf, std::min(sizeof buf, limit - total), 0);
      if (n <= 0) return total;
      total += static_cast<std::size_t>(n);
    }
    return total;
  }

  static void SendText(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tarnwick::test

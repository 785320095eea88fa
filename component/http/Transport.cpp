#include "component/http/Transport.h"

#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>

namespace tarnwick {

void Connection::Arm(int connectMs, int ioMs, const net::CancelSignal* cancel) {
  if (tls_) {
    tls_->SetIoTimeout(ioMs);
    tls_->SetCancelSignal(cancel);
    return;
  }
  socket_.SetTimeouts(connectMs, ioMs);
  socket_.SetCancelSignal(cancel);
}

bool Connection::Stale() const {
  if (tls_ && tls_->HasBufferedBytes()) return true;
  const int fd = tls_ ? tls_->Descriptor() : socket_.Descriptor();
  if (fd < 0) return true;
  // Nothing may arrive on an idle connection: readable means closed, reset or unasked bytes.
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) != 0;
}

std::unique_ptr<Connection> Transport::TakeIdle(const ConnectionKey& key, Clock::time_point now) {
  std::erase_if(idle_, [now](const Idle& idle) { return now - idle.since > kIdleLimit; });
  // The most recently kept first: the likeliest to be still open.
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if (!(it->key == key)) continue;
    std::unique_ptr<Connection> connection = std::move(it->connection);
    idle_.erase(std::next(it).base());
    if (!connection->Stale()) return connection;
    return TakeIdle(key, now);
  }
  return nullptr;
}

void Transport::PutIdle(ConnectionKey key, std::unique_ptr<Connection> connection,
                        Clock::time_point now) {
  if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
  idle_.push_back({std::move(key), std::move(connection), now});
}

void Transport::SessionFree::operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }

SSL_SESSION* Transport::SessionFor(const ConnectionKey& key) const {
  for (const Session& kept : sessions_) {
    if (kept.key == key) return kept.session.get();
  }
  return nullptr;
}

void Transport::KeepSession(const ConnectionKey& key, const net::TlsStream& tls) {
  std::unique_ptr<SSL_SESSION, SessionFree> session(tls.ResumableSession());
  if (!session) return;
  std::erase_if(sessions_, [&key](const Session& kept) { return kept.key == key; });
  if (sessions_.size() >= kMaxIdle) sessions_.erase(sessions_.begin());
  sessions_.push_back({key, std::move(session)});
}

}  // namespace tarnwick

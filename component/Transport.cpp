#include "component/Transport.h"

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

}  // namespace tarnwick

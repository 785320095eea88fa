/*
 * Keeps idle connections and TLS sessions for reuse, both looked up by ConnectionKey under one
 * mutex. PutIdle appends a connection and TakeIdle hands it out again after Connection::Stale has
 * found it quiet; Arm then sets the limits of the call that uses it. Both vectors run from oldest
 * to newest, which eviction from the front relies on.
 */
#include "component/http/Transport.h"

#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <iterator>

namespace tarnwick {

void Connection::Arm(int connectMs, int ioMs, const net::CancelSignal* cancel) {
  // A TLS stream has already taken over a connected socket, so connectMs plays no part here.
  if (tls_) {
    tls_->SetIoTimeout(ioMs);
    tls_->SetCancelSignal(cancel);
    return;
  }
  socket_.SetTimeouts(connectMs, ioMs);
  socket_.SetCancelSignal(cancel);
}

bool Connection::Stale() const {
  // Asked before poll, which sees only the socket and not bytes the TLS layer has already read
  // from it.
  if (tls_ && tls_->HasBufferedBytes()) return true;
  const int fd = tls_ ? tls_->Descriptor() : socket_.Descriptor();
  if (fd < 0) return true;
  // Nothing may arrive on an idle connection: readable means closed, reset or unasked bytes.
  pollfd watched{fd, POLLIN, 0};
  // The zero timeout makes this return at once. A failed poll (-1) counts as stale too.
  return ::poll(&watched, 1, 0) != 0;
}

std::unique_ptr<Connection> Transport::TakeIdle(const ConnectionKey& key, Clock::time_point now) {
  // What is closed on the way is closed after the mutex is released (a TLS close may send).
  std::vector<Idle> dropped;
  std::unique_lock lock(mutex_);
  // The stable partition keeps the survivors in order of age, which the backward search below and
  // PutIdle's eviction need.
  auto expired = std::stable_partition(
      idle_.begin(), idle_.end(), [now](const Idle& idle) { return now - idle.since <= kIdleLimit; });
  std::move(expired, idle_.end(), std::back_inserter(dropped));
  idle_.erase(expired, idle_.end());
  // The most recently kept first: the likeliest to be still open.
  for (std::size_t i = idle_.size(); i-- > 0;) {
    if (!(idle_[i].key == key)) continue;
    std::unique_ptr<Connection> connection = std::move(idle_[i].connection);
    // Only entries behind i move down, and those have been looked at already, so the backward loop
    // skips none.
    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!connection->Stale()) {
      lock.unlock();
      return connection;
    }
    dropped.push_back({key, std::move(connection), now});
  }
  lock.unlock();
  return nullptr;
}

void Transport::PutIdle(ConnectionKey key, std::unique_ptr<Connection> connection,
                        Clock::time_point now) {
  // Declared before the lock, so it is destroyed after it: the evicted connection closes with the
  // mutex free. CloseAll orders its locals the same way.
  std::unique_ptr<Connection> oldest;
  std::lock_guard lock(mutex_);
  if (idle_.size() >= kMaxIdle) {
    oldest = std::move(idle_.front().connection);
    idle_.erase(idle_.begin());
  }
  idle_.push_back({std::move(key), std::move(connection), now});
}

void Transport::CloseAll() {
  std::vector<Idle> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(idle_);
}

std::size_t Transport::IdleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void Transport::SessionFree::operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }

Transport::SessionReference Transport::SessionFor(const ConnectionKey& key) const {
  std::lock_guard lock(mutex_);
  for (const Session& kept : sessions_) {
    // The extra reference belongs to the caller, whose SessionReference frees it; the kept entry
    // holds its own.
    if (kept.key == key && SSL_SESSION_up_ref(kept.session.get()) == 1) {
      return SessionReference(kept.session.get());
    }
  }
  return nullptr;
}

void Transport::KeepSession(const ConnectionKey& key, const net::TlsStream& tls) {
  SessionReference session(tls.ResumableSession());
  // Without a resumable session, the one already kept for key stays.
  if (!session) return;
  // The session replaced is freed after the mutex is released.
  std::vector<Session> replaced;
  std::lock_guard lock(mutex_);
  // Moves the entry with this key to the tail and removes it before the size check, so renewing a
  // key in a full list evicts no other key's session.
  auto same = std::stable_partition(sessions_.begin(), sessions_.end(),
                                    [&key](const Session& kept) { return !(kept.key == key); });
  std::move(same, sessions_.end(), std::back_inserter(replaced));
  sessions_.erase(same, sessions_.end());
  if (sessions_.size() >= kMaxIdle) {
    replaced.push_back(std::move(sessions_.front()));
    sessions_.erase(sessions_.begin());
  }
  sessions_.push_back({key, std::move(session)});
}

}  // namespace tarnwick

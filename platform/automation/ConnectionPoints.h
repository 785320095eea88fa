// Connection points done once for server objects that call their hosts back through outgoing
// dispatch interfaces (events): the component's objects, the test servers and any other C++
// server.
//
//   class Clock final : public ... {
//    public:
//     Clock() : points_(controllingUnknown) { ticks_ = &points_.Add(kIidClockEvents); }
//     // QueryInterface answers IID_IConnectionPointContainer with &points_.
//     void Tick() {
//       VARIANT count = ...;
//       ticks_->Fire(kDispidTick, &count, 1);  // at once when no sink is advised
//     }
//    private:
//     ConnectionPointContainer points_;
//     DispatchConnectionPoint* ticks_;
//   };
//
// ConnectionPointContainer is a member of the object: it is the object's
// IConnectionPointContainer, and its IUnknown methods are the object's (the controlling unknown
// it is made with). It owns one DispatchConnectionPoint per outgoing interface; a point counts
// its references on the object too, so a host that holds a point holds the object, while
// QueryInterface of a point answers only IUnknown and IConnectionPoint, as a point is an object
// of its own.
//
// A point's rules:
// - Advise asks the sink (QueryInterface) for the outgoing interface and, failing that, for
//   IDispatch, and keeps that one reference while the sink is advised: a sink whose host has
//   released it stays alive until it is unadvised or the object goes. Cookies count up from 1
//   and are never given twice in the life of the point; when they run out (after 2^32 - 1
//   advises) and when the point's limit of sinks is reached, Advise gives
//   CONNECT_E_ADVISELIMIT.
// - Fire(id, args, count) calls IDispatch::Invoke(id, DISPATCH_METHOD) of every sink advised
//   when it starts, in the order they were advised, with the arguments given first argument
//   first (DISPPARAMS gets them last first). Each sink gets its own copies of the arguments and
//   holds a reference of Fire's while it is called. What a sink does never reaches the caller or
//   the other sinks: its HRESULT, result and EXCEPINFO are dropped, error information it leaves
//   is dropped (the thread's error information is as it was before Fire), and a sink that
//   unadvises itself or another one, or advises a new one, inside its call changes nothing for
//   the sinks called before it; a sink unadvised before its turn is not called; a sink advised
//   during the round is called from the next one. With no sink advised Fire returns at once,
//   having read one atomic count.
// - Threads: Advise, Unadvise, EnumConnections and Fire may be called from any thread; Fire
//   calls the sinks on its own thread, with no lock held, so a sink may call the point again.
//   An enumerator is used by one thread at a time.
// - Every enumerator (of points or of connections) holds the object alive, so a server that
//   counts its objects counts the enumerator too; what it enumerates is a snapshot.
//
// Header only, C++ only; it uses the runtime's exported functions, nothing internal.
#pragma once

#include "ErrorInfo.h"
#include "Interfaces.h"
#include "ObjectSupport.h"
#include "Strings.h"
#include "Variant.h"

#ifdef __cplusplus

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

// A sink may be an object of any language whose vtable is laid out as Interfaces.h says (a
// Python host's ctypes callbacks, a C host's table of functions): it has no C++ run-time type
// information, which the undefined-behaviour sanitizer's vptr check looks for. The members that
// call sinks leave that one check out; everything else stays checked.
#define TARNWICK_CALLS_FOREIGN_OBJECTS __attribute__((no_sanitize("vptr")))

namespace tarnwick::automation {

namespace connection_points_detail {

inline IUnknown* Held(IConnectionPoint* point) noexcept {
  return point;
}
inline IUnknown* Held(const CONNECTDATA& connection) noexcept {
  return connection.pUnk;
}

// The items of an enumeration and the object they belong to, one reference on each; shared by
// an enumerator and its clones, released with the last of them.
template <class Item>
class HeldItems {
 public:
  HeldItems(std::vector<Item>&& items, IUnknown* keepAlive) noexcept
      : items_(std::move(items)), keepAlive_(keepAlive) {}
  TARNWICK_CALLS_FOREIGN_OBJECTS ~HeldItems() {
    for (const Item& item : items_) Held(item)->Release();
    keepAlive_->Release();
  }
  HeldItems(const HeldItems&) = delete;
  HeldItems& operator=(const HeldItems&) = delete;
  const std::vector<Item>& Items() const noexcept { return items_; }

 private:
  std::vector<Item> items_;
  IUnknown* keepAlive_;
};

// IEnumConnectionPoints or IEnumConnections over a snapshot.
template <class Interface, class Item, const IID& Iid>
class Enumerator final
    : public ComObject<Enumerator<Interface, Item, Iid>, AtomicCount<1>,
                       Answer<Interface, IID_IUnknown, Iid>> {
 public:
  Enumerator(std::shared_ptr<const HeldItems<Item>> items, std::size_t position) noexcept
      : items_(std::move(items)), position_(position) {}

  // Takes over the references of items and keepAlive: they are released when the enumeration
  // cannot be made. *out gets one reference.
  TARNWICK_CALLS_FOREIGN_OBJECTS static HRESULT Make(std::vector<Item>&& items, IUnknown* keepAlive,
                                                     Interface** out) noexcept {
    std::shared_ptr<const HeldItems<Item>> held;
    try {
      held = std::make_shared<const HeldItems<Item>>(std::move(items), keepAlive);
    } catch (...) {
      for (const Item& item : items) Held(item)->Release();
      keepAlive->Release();
      return E_OUTOFMEMORY;
    }
    *out = new (std::nothrow) Enumerator(std::move(held), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
  }


  TARNWICK_CALLS_FOREIGN_OBJECTS HRESULT Next(ULONG count, Item* out,
                                              ULONG* fetched) noexcept override {
    if (!out || (count != 1 && !fetched)) return E_POINTER;
    const std::vector<Item>& items = items_->Items();
    ULONG given = 0;
    while (given < count && position_ < items.size()) {
      out[given] = items[position_++];
      Held(out[given])->AddRef();
      ++given;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) noexcept override {
    const std::size_t size = items_->Items().size();
    if (count > size - position_) {
      position_ = size;
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT Reset() noexcept override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** copy) noexcept override {
    if (!copy) return E_POINTER;
    *copy = new (std::nothrow) Enumerator(items_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  friend ComObject<Enumerator, AtomicCount<1>, Answer<Interface, IID_IUnknown, Iid>>;
  ~Enumerator() = default;

  std::shared_ptr<const HeldItems<Item>> items_;
  std::size_t position_;
};

}  // namespace connection_points_detail

// The connection point of one outgoing dispatch interface, owned by a ConnectionPointContainer
// (see the top of this file for its rules).
class DispatchConnectionPoint final : public IConnectionPoint {
 public:
  // iid: the outgoing interface. owner: the controlling unknown of the object; the point's
  // AddRef and Release are its. container: the object's IConnectionPointContainer, handed out by
  // GetConnectionPointContainer. maxConnections: how many sinks may be advised at once, 0 for no
  // limit. No reference is taken on owner or container: the point lives inside the object.
  DispatchConnectionPoint(REFIID iid, IUnknown* owner, IConnectionPointContainer* container,
                          ULONG maxConnections = 0) noexcept
      : iid_(iid), owner_(owner), container_(container), maxConnections_(maxConnections) {}
  // Releases every sink still advised.
  TARNWICK_CALLS_FOREIGN_OBJECTS ~DispatchConnectionPoint() {
    for (const Connection& connection : connections_) connection.Sink->Release();
  }
  DispatchConnectionPoint(const DispatchConnectionPoint&) = delete;
  DispatchConnectionPoint& operator=(const DispatchConnectionPoint&) = delete;

  // ---- IUnknown: a point of its own, counted on the object.
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    return QueryInterfaceOf<Answer<IConnectionPoint, IID_IUnknown, IID_IConnectionPoint>>(
        this, iid, object);
  }
  ULONG AddRef() noexcept override { return owner_->AddRef(); }
  ULONG Release() noexcept override { return owner_->Release(); }

  // ---- IConnectionPoint.
  HRESULT GetConnectionInterface(IID* iid) noexcept override {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) noexcept override {
    if (!container) return E_POINTER;
    container_->AddRef();
    *container = container_;
    return S_OK;
  }
  TARNWICK_CALLS_FOREIGN_OBJECTS HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept override {
    if (cookie) *cookie = 0;
    if (!sink || !cookie) return E_POINTER;
    void* answer = nullptr;
    if (FAILED(sink->QueryInterface(iid_, &answer)) || !answer) {
      answer = nullptr;
      if (FAILED(sink->QueryInterface(IID_IDispatch, &answer)) || !answer) {
        return CONNECT_E_CANNOTCONNECT;
      }
    }
    // Either answer is an IDispatch: an outgoing interface here is a dispatch interface.
    auto* dispatch = static_cast<IDispatch*>(answer);
    HRESULT hr = S_OK;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if ((maxConnections_ != 0 && connections_.size() >= maxConnections_) || nextCookie_ == 0) {
        hr = CONNECT_E_ADVISELIMIT;
      } else {
        try {
          connections_.push_back({nextCookie_, dispatch});
          *cookie = nextCookie_++;
          connectionCount_.store(connections_.size(), std::memory_order_release);
        } catch (...) {
          hr = E_OUTOFMEMORY;
        }
      }
    }
    if (FAILED(hr)) dispatch->Release();
    return hr;
  }
  TARNWICK_CALLS_FOREIGN_OBJECTS HRESULT Unadvise(DWORD cookie) noexcept override {
    IDispatch* sink = nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (auto at = connections_.begin(); at != connections_.end(); ++at) {
        if (at->Cookie == cookie) {
          sink = at->Sink;
          connections_.erase(at);
          connectionCount_.store(connections_.size(), std::memory_order_release);
          break;
        }
      }
    }
    if (!sink) return CONNECT_E_NOCONNECTION;
    // Outside the lock: the sink's Release may run code that calls the point again.
    sink->Release();
    return S_OK;
  }
  TARNWICK_CALLS_FOREIGN_OBJECTS HRESULT
  EnumConnections(IEnumConnections** connections) noexcept override {
    if (!connections) return E_POINTER;
    *connections = nullptr;
    std::vector<CONNECTDATA> items;
    try {
      std::lock_guard<std::mutex> guard(mutex_);
      items.reserve(connections_.size());
      for (const Connection& connection : connections_) {
        connection.Sink->AddRef();
        items.push_back({connection.Sink, connection.Cookie});
      }
    } catch (...) {
      for (const CONNECTDATA& item : items) item.pUnk->Release();
      return E_OUTOFMEMORY;
    }
    owner_->AddRef();
    return connection_points_detail::Enumerator<IEnumConnections, CONNECTDATA,
                                                IID_IEnumConnections>::Make(std::move(items),
                                                                            owner_, connections);
  }

  // ---- For the object.

  // The outgoing interface.
  const IID& Iid() const noexcept { return iid_; }

  // Whether any sink is advised: one atomic read, for a caller that would build arguments only
  // when someone listens.
  bool HasConnections() const noexcept {
    return connectionCount_.load(std::memory_order_acquire) != 0;
  }

  // Calls member id of every advised sink with count arguments (args[0] the first; args may be
  // null when count is 0), as the top of this file says. The arguments stay the caller's.
  // S_OK also when sinks failed; E_POINTER for a null args with a count; E_OUTOFMEMORY when the
  // round could not be prepared (no sink was called).
  TARNWICK_CALLS_FOREIGN_OBJECTS HRESULT Fire(DISPID id, const VARIANT* args, UINT count) noexcept {
    if (!HasConnections()) return S_OK;
    if (count > 0 && !args) return E_POINTER;
    std::vector<Connection> round;
    std::vector<VARIANT> copies;
    try {
      copies.resize(count);
      std::lock_guard<std::mutex> guard(mutex_);
      round.reserve(connections_.size());
      for (const Connection& connection : connections_) {
        connection.Sink->AddRef();
        round.push_back(connection);
      }
    } catch (...) {
      for (const Connection& connection : round) connection.Sink->Release();
      return E_OUTOFMEMORY;
    }
    IErrorInfo* callersError = nullptr;
    GetErrorInfo(0, &callersError);
    for (const Connection& connection : round) {
      if (IsAdvised(connection.Cookie)) Call(connection.Sink, id, args, count, copies.data());
    }
    for (const Connection& connection : round) connection.Sink->Release();
    SetErrorInfo(0, callersError);
    if (callersError) callersError->Release();
    return S_OK;
  }

 private:
  struct Connection {
    DWORD Cookie;
    IDispatch* Sink;  // one reference
  };

  bool IsAdvised(DWORD cookie) const noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Connection& connection : connections_) {
      if (connection.Cookie == cookie) return true;
    }
    return false;
  }

  // One sink's call, with fresh copies of the arguments in copies (count of them, last first).
  TARNWICK_CALLS_FOREIGN_OBJECTS static void Call(IDispatch* sink, DISPID id, const VARIANT* args,
                                                  UINT count, VARIANT* copies) noexcept {
    bool copied = true;
    for (UINT n = 0; n < count; ++n) {
      VariantInit(&copies[count - 1 - n]);
      if (copied) copied = SUCCEEDED(VariantCopy(&copies[count - 1 - n], &args[n]));
    }
    if (copied) {
      DISPPARAMS params = {count > 0 ? copies : nullptr, nullptr, count, 0};
      VARIANT result;
      VariantInit(&result);
      EXCEPINFO exception{};
      UINT argErr = 0;
      sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &exception, &argErr);
      VariantClear(&result);
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
    }
    for (UINT n = 0; n < count; ++n) VariantClear(&copies[n]);
    SetErrorInfo(0, nullptr);
  }

  const IID iid_;
  IUnknown* const owner_;
  IConnectionPointContainer* const container_;
  const ULONG maxConnections_;
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;  // in the order they were advised
  DWORD nextCookie_ = 1;
  std::atomic<std::size_t> connectionCount_{0};
};

// The IConnectionPointContainer of an object, a member of it, with the object's connection
// points (see the top of this file).
class ConnectionPointContainer final : public IConnectionPointContainer {
 public:
  // owner: the controlling unknown of the object (no reference is taken).
  explicit ConnectionPointContainer(IUnknown* owner) noexcept : owner_(owner) {}
  ConnectionPointContainer(const ConnectionPointContainer&) = delete;
  ConnectionPointContainer& operator=(const ConnectionPointContainer&) = delete;

  // Adds the point of the outgoing interface iid while the object is being made (before any
  // host can reach it: points are never removed and adding one is not synchronised). The point
  // lives as long as the container. Throws std::bad_alloc.
  DispatchConnectionPoint& Add(REFIID iid, ULONG maxConnections = 0) {
    points_.reserve(points_.size() + 1);
    points_.push_back(std::make_unique<DispatchConnectionPoint>(iid, owner_, this, maxConnections));
    return *points_.back();
  }

  // The point of iid, or null.
  DispatchConnectionPoint* Find(REFIID iid) const noexcept {
    for (const auto& point : points_) {
      if (point->Iid() == iid) return point.get();
    }
    return nullptr;
  }

  // ---- IUnknown: the object's.
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    return owner_->QueryInterface(iid, object);
  }
  ULONG AddRef() noexcept override { return owner_->AddRef(); }
  ULONG Release() noexcept override { return owner_->Release(); }

  // ---- IConnectionPointContainer.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) noexcept override {
    if (!points) return E_POINTER;
    *points = nullptr;
    std::vector<IConnectionPoint*> items;
    try {
      items.reserve(points_.size());
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    for (const auto& point : points_) {
      point->AddRef();
      items.push_back(point.get());
    }
    owner_->AddRef();
    return connection_points_detail::Enumerator<IEnumConnectionPoints, IConnectionPoint*,
                                                IID_IEnumConnectionPoints>::Make(std::move(items),
                                                                                 owner_, points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept override {
    if (!point) return E_POINTER;
    *point = Find(iid);
    if (!*point) return CONNECT_E_NOCONNECTION;
    (*point)->AddRef();
    return S_OK;
  }

 private:
  IUnknown* const owner_;
  std::vector<std::unique_ptr<DispatchConnectionPoint>> points_;
};

}  // namespace tarnwick::automation

#endif  // __cplusplus

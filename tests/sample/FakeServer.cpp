// A fake in-process server library for the wrapper's tests. Its object answers IDispatch::Invoke
// by hand: it writes every call (dispatch id, kind, named arguments, arguments in declared order)
// into a log that the test reads through FakeServerTakeLog, and answers by dispatch id with
// values chosen to exercise the wrapper's conversions and error paths. A second class gives an
// object without IDispatch. A third one fires progress events and has an Abort that stops its
// waiting GetHttpFile, as the component's object does.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/automation/Automation.h"
#include "platform/automation/ConnectionPoints.h"
#include "platform/automation/TypeInfoDispatch.h"

namespace {

// {6F1D3A52-0D6B-4E39-9A57-1F0C5A2B7E01}: the dispatch object; ...7E02: no IDispatch; ...7E04:
// events and Abort.
constexpr CLSID kDispatchClass = {0x6F1D3A52, 0x0D6B, 0x4E39, {0x9A, 0x57, 0x1F, 0x0C, 0x5A, 0x2B, 0x7E, 0x01}};
constexpr CLSID kPlainClass = {0x6F1D3A52, 0x0D6B, 0x4E39, {0x9A, 0x57, 0x1F, 0x0C, 0x5A, 0x2B, 0x7E, 0x02}};
constexpr CLSID kEventsClass = {0x6F1D3A52, 0x0D6B, 0x4E39, {0x9A, 0x57, 0x1F, 0x0C, 0x5A, 0x2B, 0x7E, 0x04}};
// _IHttpCompEvents, the component's outgoing interface, and its Progress; the fake's Abort.
constexpr IID kIidHttpCompEvents = {0xF1642E64, 0x5F07, 0x4A06, {0xAE, 0x94, 0xAA, 0xA8, 0x28, 0x04, 0xF1, 0x5A}};
constexpr DISPID kProgress = 1;
constexpr DISPID kAbort = 60;
constexpr DISPID kErrorDetail = 61;

std::mutex logMutex;
std::string callLog;
std::atomic<int> liveObjects{0};

void Append(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  callLog += line + "\n";
}

std::string Describe(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR: return "BSTR:" + tarnwick::automation::Utf8FromBstr(value.bstrVal);
    case VT_I4: return "I4:" + std::to_string(value.lVal);
    default: return "VT" + std::to_string(value.vt);
  }
}

HRESULT SetText(VARIANT* result, const char* text) {
  if (result == nullptr) return S_OK;
  result->vt = VT_BSTR;
  result->bstrVal = text == nullptr ? nullptr : tarnwick::automation::BstrFromUtf8(text);
  return S_OK;
}

class FakeObject;
using FakeDispatch = tarnwick::automation::TypeInfoDispatch<FakeObject, IDispatch>;

class FakeObject final : public FakeDispatch {
 public:
  explicit FakeObject(bool offersDispatch) : offersDispatch_(offersDispatch) { ++liveObjects; }

  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || (offersDispatch_ && iid == IID_IDispatch)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() noexcept override { return ++references_; }
  ULONG Release() noexcept override {
    ULONG left = --references_;
    if (left == 0) {
      --liveObjects;
      delete this;
    }
    return left;
  }
  // The fake has no type library: names and type information fail, and Invoke (below) answers
  // by dispatch id by hand, seeing the arguments exactly as the caller sent them.
  HRESULT BorrowTypeInfo(ITypeInfo**) noexcept { return E_NOTIMPL; }

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT*) noexcept override {
    std::string line = std::to_string(id) + " ";
    if (flags == DISPATCH_METHOD) {
      line += "M";
    } else if (flags == DISPATCH_PROPERTYGET) {
      line += "G";
    } else if (flags == DISPATCH_PROPERTYPUT) {
      line += "P";
    } else {
      line += "?" + std::to_string(flags);
    }
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      line += " named=" + std::to_string(params->rgdispidNamedArgs[i]);
    }
    line += " (";
    // The list holds the last argument first.
    for (UINT i = params->cArgs; i > 0; --i) {
      line += Describe(params->rgvarg[i - 1]);
      if (i > 1) line += ", ";
    }
    line += ")";
    Append(line);
    if (flags == DISPATCH_PROPERTYPUT) return S_OK;
    if (result == nullptr) return E_POINTER;
    switch (id) {
      case 1:  // a plain int comes back as VT_INT
        result->vt = VT_INT;
        result->intVal = 101;
        return S_OK;
      case 3: case 6: case 17: case 28: case 30:
        result->vt = VT_I4;
        result->lVal = 100 + id;
        return S_OK;
      case 4:
        return SetText(result, nullptr);  // a null string
      case 15:
        result->vt = VT_I4;
        result->lVal = -1;
        return S_OK;
      case 16:
        return SetText(result, " 42 ");  // text where a number could be asked for
      case 20:
        // The object raises an error with a description.
        excepInfo->scode = TARNWICK_HR(0x80004005u);
        excepInfo->bstrSource = tarnwick::automation::BstrFromUtf8("FakeServer");
        excepInfo->bstrDescription = tarnwick::automation::BstrFromUtf8("Delete refused by the fake.");
        return DISP_E_EXCEPTION;
      case 21:
        return DISP_E_MEMBERNOTFOUND;  // no description
      case 27: {
        SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
        void* data = nullptr;
        SafeArrayAccessData(bytes, &data);
        static_cast<BYTE*>(data)[0] = 'a';
        static_cast<BYTE*>(data)[1] = 0;
        static_cast<BYTE*>(data)[2] = 'z';
        SafeArrayUnaccessData(bytes);
        result->vt = VT_ARRAY | VT_UI1;
        result->parray = bytes;
        return S_OK;
      }
      case 36:
        result->vt = VT_I4;  // a number where text is asked for
        result->lVal = 11;
        return S_OK;
      case 37:
        result->vt = VT_UNKNOWN;  // a value no text can be made of
        result->punkVal = nullptr;
        return S_OK;
      default:
        return SetText(result, ("text" + std::to_string(id)).c_str());
    }
  }

 private:
  std::atomic<ULONG> references_{1};
  bool offersDispatch_;
};

// The object with events: a connection-point container with the point of _IHttpCompEvents, and
// IDispatch answered by hand. GetIDsOfNames knows "Abort" and "ErrorDetail" alone. GetHttpFile
// (1) fires Progress(0, 300) and Progress(150, 300) as doubles; for the source path "/wait" it
// then waits until Abort (at most 30 s) and answers 48; for "/refused" it answers 12 at once, as
// for a refused connect; otherwise it fires Progress(300, 300) as 32-bit integers (which a sink
// must take as numbers too) and answers 0. Abort (60) is logged as "60 M () stopped the call from
// another thread" (or "from the call's thread"), or as "60 M () with no call" between calls.
// ShowErrorMessage (4) answers "The operation was cancelled.", or after a refused call its
// failure text; ErrorDetail (61, logged as "61 G ()") the refused call's whole reason, or ""
// after any other call. Puts are accepted; everything else is not found.
class EventsObject;
std::mutex eventsMutex;
std::condition_variable eventsChanged;
EventsObject* latestEventsObject = nullptr;  // guarded by eventsMutex
bool callWaits = false;                     // guarded by eventsMutex
bool callAborted = false;                   // guarded by eventsMutex
std::thread::id waitingThread;              // guarded by eventsMutex

class EventsObject final : public IDispatch {
 public:
  EventsObject() : points_(this) {
    progress_ = &points_.Add(kIidHttpCompEvents);
    ++liveObjects;
    std::lock_guard<std::mutex> lock(eventsMutex);
    latestEventsObject = this;
  }

  bool Listened() const { return progress_->HasConnections(); }

  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(&points_);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() noexcept override { return ++references_; }
  ULONG Release() noexcept override {
    ULONG left = --references_;
    if (left == 0) {
      {
        std::lock_guard<std::mutex> lock(eventsMutex);
        if (latestEventsObject == this) latestEventsObject = nullptr;
      }
      --liveObjects;
      delete this;
    }
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) noexcept override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) noexcept override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept override {
    if (names == nullptr || ids == nullptr || count != 1) return E_INVALIDARG;
    std::string name = tarnwick::automation::Utf8FromOleText(names[0]);
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == "abort") {
      ids[0] = kAbort;
    } else if (name == "errordetail") {
      ids[0] = kErrorDetail;
    } else {
      ids[0] = -1;
      return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT*) noexcept override {
    if (flags == DISPATCH_PROPERTYPUT) return S_OK;
    switch (id) {
      case 1: return GetHttpFile(*params, result);
      case 4:
        return SetText(result, refused_ ? kRefusedText : "The operation was cancelled.");
      case kErrorDetail:
        Append("61 G ()");
        return SetText(result, refused_ ? kRefusedDetail : "");
      case kAbort: {
        std::lock_guard<std::mutex> lock(eventsMutex);
        if (!callWaits) {
          Append("60 M () with no call");
        } else {
          callAborted = true;
          eventsChanged.notify_all();
          Append(std::this_thread::get_id() == waitingThread
                     ? "60 M () stopped the call from the call's thread"
                     : "60 M () stopped the call from another thread");
        }
        return S_OK;
      }
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  ~EventsObject() = default;

  void Fire(VARIANT received, VARIANT total) {
    const VARIANT args[] = {received, total};
    progress_->Fire(kProgress, args, 2);
  }
  static VARIANT Double(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
  }
  static VARIANT Integer(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
  }

  HRESULT GetHttpFile(const DISPPARAMS& params, VARIANT* result) {
    if (params.cArgs != 5) return DISP_E_BADPARAMCOUNT;
    // The source path is the second of five, so the fourth from the end.
    const VARIANT& source = params.rgvarg[3];
    std::string path =
        source.vt == VT_BSTR ? tarnwick::automation::Utf8FromBstr(source.bstrVal) : std::string();
    bool wait = path == "/wait";
    refused_ = path == "/refused";
    if (refused_) {
      Append("1 M refused");
      if (result != nullptr) {
        result->vt = VT_I4;
        result->lVal = 12;
      }
      return S_OK;
    }
    Append(wait ? "1 M waits" : "1 M");
    Fire(Double(0), Double(300));
    Fire(Double(150), Double(300));
    LONG code = 0;
    if (wait) {
      std::unique_lock<std::mutex> lock(eventsMutex);
      callWaits = true;
      callAborted = false;
      waitingThread = std::this_thread::get_id();
      eventsChanged.notify_all();
      bool stopped = eventsChanged.wait_for(lock, std::chrono::seconds(30),
                                            [] { return callAborted; });
      callWaits = false;
      callAborted = false;
      code = stopped ? 48 : 0;
    } else {
      Fire(Integer(300), Integer(300));
    }
    if (result != nullptr) {
      result->vt = VT_I4;
      result->lVal = code;
    }
    return S_OK;
  }

  static constexpr const char* kRefusedText =
      "Failed to connect to the remote server, Error code 12 occured.";
  static constexpr const char* kRefusedDetail =
      "Connecting to 127.0.0.1:9 failed: Connection refused.";

  tarnwick::automation::ConnectionPointContainer points_;
  tarnwick::automation::DispatchConnectionPoint* progress_ = nullptr;
  std::atomic<ULONG> references_{1};
  // Whether the last GetHttpFile was refused; the object serves one thread at a time.
  bool refused_ = false;
};

class FakeFactory final : public IClassFactory {
 public:
  explicit FakeFactory(bool offersDispatch, bool withEvents = false)
      : offersDispatch_(offersDispatch), withEvents_(withEvents) {}
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // The factories are static: counting is not needed.
  ULONG AddRef() noexcept override { return 2; }
  ULONG Release() noexcept override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (withEvents_) {
      auto* created = new EventsObject();
      HRESULT hr = created->QueryInterface(iid, object);
      created->Release();
      return hr;
    }
    auto* created = new FakeObject(offersDispatch_);
    HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) noexcept override { return S_OK; }

 private:
  bool offersDispatch_;
  bool withEvents_;
};

FakeFactory dispatchFactory(true);
FakeFactory plainFactory(false);
FakeFactory eventsFactory(true, true);

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID iid,
                                                                            void** object) {
  if (clsid == kDispatchClass) return dispatchFactory.QueryInterface(iid, object);
  if (clsid == kPlainClass) return plainFactory.QueryInterface(iid, object);
  if (clsid == kEventsClass) return eventsFactory.QueryInterface(iid, object);
  if (object != nullptr) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The calls since the last take, one line each; the text is static until the next call.
extern "C" __attribute__((visibility("default"))) const char* FakeServerTakeLog() {
  static std::string taken;
  std::lock_guard<std::mutex> lock(logMutex);
  taken = callLog;
  callLog.clear();
  return taken.c_str();
}

// Objects alive now.
extern "C" __attribute__((visibility("default"))) int FakeServerLiveObjects() {
  return liveObjects.load();
}

// Of the events object made last, while it lives: 1 when a sink is advised on its point, 0
// when none is; -1 when it is gone.
extern "C" __attribute__((visibility("default"))) int FakeServerLatestListened() {
  std::lock_guard<std::mutex> lock(eventsMutex);
  if (latestEventsObject == nullptr) return -1;
  return latestEventsObject->Listened() ? 1 : 0;
}

// Waits until a GetHttpFile of "/wait" waits for Abort; 0 when none did within 30 s.
extern "C" __attribute__((visibility("default"))) int FakeServerWaitUntilCallWaits() {
  std::unique_lock<std::mutex> lock(eventsMutex);
  return eventsChanged.wait_for(lock, std::chrono::seconds(30), [] { return callWaits; }) ? 1 : 0;
}

#include "component/automation/HttpCompObject.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "component/support/ByteBuffer.h"
#include "component/operations/HttpComp.h"
#include "component/support/MemoryLimits.h"
#include "component/automation/FreeThreadedMarshaler.h"
#include "component/automation/IHttpComp.h"
#include "component/automation/ServerModule.h"
#include "platform/automation/ConnectionPoints.h"
#include "platform/automation/ObjectSupport.h"
#include "platform/automation/TypeInfoDispatch.h"

namespace tarnwick::adapter {
namespace {

using automation::BstrFromUtf8;
using automation::ConnectionPointContainer;
using automation::DispatchConnectionPoint;
using automation::InnerUnknownBase;
using automation::TypeInfoDispatch;
using automation::Utf8FromBstr;

constexpr const char* kErrorSource = "Tarnwick.HTTP";
constexpr const char* kOutOfMemoryText = "Out of memory.";
constexpr const char* kVarFailureText = "Failed to receive response from remote webserver.";

// Runs a member's body; no exception leaves the interface. Running out of memory gives
// E_OUTOFMEMORY with error information, so that late-bound callers learn why: a body too
// large to hold says so (the core left that text), anything else is "Out of memory.". An
// operation that an exception leaves in the middle (out of memory while a body arrives) has
// its connection closed by the connection's owner on the way out.
template <class Body>
HRESULT Guarded(HttpComp& core, Body&& body) noexcept {
  try {
#ifdef TARNWICK_TEST_HOOKS
    if (SimulatedOutOfMemory().load()) throw std::bad_alloc();
#endif
    return body();
  } catch (const std::bad_alloc&) {
    const char* text = core.ErrorTextIs(kBodyTooLarge) ? kBodyTooLarge : kOutOfMemoryText;
    return TarnwickReportError(&kIidIHttpComp, kErrorSource, text, E_OUTOFMEMORY);
  } catch (...) {
    return TarnwickReportError(&kIidIHttpComp, kErrorSource, "Unexpected failure.", E_UNEXPECTED);
  }
}

// The failure variant of GetHttpFileIntoVar, written over whatever the caller's variant held
// (it is not released: the caller gave us storage to write into).
void WriteFailureVariant(VARIANT* fileData) noexcept {
  VariantInit(fileData);
  fileData->vt = VT_UI1;
  fileData->bVal = 0;
}

class HttpCompObject final : public TypeInfoDispatch<HttpCompObject, IHttpComp2>,
                             public ISupportErrorInfo {
 public:
  // Throws std::bad_alloc.
  explicit HttpCompObject(IUnknown* outer)
      : inner_(this), controlling_(outer ? outer : &inner_), connectionPoints_(controlling_) {
    progress_ = &connectionPoints_.Add(kIidIHttpCompEvents);
    core_.SetProgressHook([this](double received, double total) { FireProgress(received, total); });
  }
  // The marshaler goes first, then the fields (closing the socket), and the module's counts
  // last, so the module never looks idle while a part of the object still lives.
  ~HttpCompObject() {
    if (marshaler_) marshaler_->Release();
  }
  HttpCompObject(const HttpCompObject&) = delete;
  HttpCompObject& operator=(const HttpCompObject&) = delete;

  IUnknown* Inner() { return &inner_; }
#ifdef TARNWICK_TEST_HOOKS
  HttpComp& Core() { return core_; }
#endif
  IUnknown* Controlling() { return controlling_; }
  HRESULT AttachMarshaler() { return CreateFreeThreadedMarshaler(controlling_, &marshaler_); }

  // ---- IUnknown of every interface: the controlling unknown answers.
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    return controlling_->QueryInterface(iid, object);
  }
  ULONG AddRef() noexcept override { return controlling_->AddRef(); }
  ULONG Release() noexcept override { return controlling_->Release(); }

  // ---- IDispatch (TypeInfoDispatch), through the type information of the registered library.
  HRESULT BorrowTypeInfo(ITypeInfo** info) noexcept { return BorrowIHttpCompTypeInfo(info); }

  // ---- ISupportErrorInfo.
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) noexcept override {
    return iid == kIidIHttpComp || iid == kIidIHttpComp2 ? S_OK : S_FALSE;
  }

  // ---- IHttpComp: operations.
  HRESULT GetHttpFile(BSTR IPAddress, BSTR SourceFilePath, BSTR DestinationFilePath,
                      BSTR ProxyUserName, BSTR ProxyPassword, INT* retVal) noexcept override {
    return Operation(retVal, [&] {
      return core_.GetHttpFile(Utf8FromBstr(IPAddress), Utf8FromBstr(SourceFilePath),
                               Utf8FromBstr(DestinationFilePath), Utf8FromBstr(ProxyUserName),
                               Utf8FromBstr(ProxyPassword));
    });
  }
  HRESULT PutHttpFile(BSTR IPAddress, BSTR SourceFilePath, BSTR DestinationFilePath,
                      BSTR ProxyUserName, BSTR ProxyPassword, INT* retVal) noexcept override {
    return Operation(retVal, [&] {
      return core_.PutHttpFile(Utf8FromBstr(IPAddress), Utf8FromBstr(SourceFilePath),
                               Utf8FromBstr(DestinationFilePath), Utf8FromBstr(ProxyUserName),
                               Utf8FromBstr(ProxyPassword));
    });
  }
  HRESULT GetHeaders(BSTR IPAddress, BSTR SourceFilePath, BSTR ProxyUserName, BSTR ProxyPassword,
                     INT* retVal) noexcept override {
    return Operation(retVal, [&] {
      return core_.GetHeaders(Utf8FromBstr(IPAddress), Utf8FromBstr(SourceFilePath),
                              Utf8FromBstr(ProxyUserName), Utf8FromBstr(ProxyPassword));
    });
  }
  HRESULT PostHttpFile(BSTR IPAddress, BSTR SourceFilePath, BSTR DestinationFilePath,
                       BSTR SourceData, BSTR ProxyUserName, BSTR ProxyPassword,
                       INT* retVal) noexcept override {
    return Operation(retVal, [&] {
      return core_.PostHttpFile(Utf8FromBstr(IPAddress), Utf8FromBstr(SourceFilePath),
                                Utf8FromBstr(DestinationFilePath), Utf8FromBstr(SourceData),
                                Utf8FromBstr(ProxyUserName), Utf8FromBstr(ProxyPassword));
    });
  }
  HRESULT DeleteFile(BSTR IPAddress, BSTR SourceFilePath, BSTR ProxyUser, BSTR ProxyPassword,
                     INT* retVal) noexcept override {
    return Operation(retVal, [&] {
      return core_.DeleteFile(Utf8FromBstr(IPAddress), Utf8FromBstr(SourceFilePath),
                              Utf8FromBstr(ProxyUser), Utf8FromBstr(ProxyPassword));
    });
  }
  HRESULT GetHttpFileIntoString(BSTR IPAddress, BSTR SourceFilePath, BSTR ProxyUserName,
                                BSTR ProxyPassword, BSTR* text) noexcept override {
    const CallLock hold(callLock_);
    if (!text) return E_POINTER;
    *text = nullptr;
    return Guarded(core_, [&]() -> HRESULT {
      std::optional<std::string> body =
          core_.GetHttpFileIntoString(Utf8FromBstr(IPAddress), Utf8FromBstr(SourceFilePath),
                                      Utf8FromBstr(ProxyUserName), Utf8FromBstr(ProxyPassword));
      // A failure is the null string; success is a string even when the body is empty.
      if (body) *text = BstrFromUtf8(*body);
      return S_OK;
    });
  }
  HRESULT GetHttpFileIntoVar(BSTR IPAddress, BSTR SourceFilePath, BSTR ProxyUserName,
                             BSTR ProxyPassword, VARIANT* fileData) noexcept override {
    const CallLock hold(callLock_);
    if (!fileData) return E_POINTER;
    try {
#ifdef TARNWICK_TEST_HOOKS
      if (SimulatedOutOfMemory().load()) throw std::bad_alloc();
#endif
      std::optional<ByteBuffer> bytes =
          core_.GetHttpFileIntoVar(Utf8FromBstr(IPAddress), Utf8FromBstr(SourceFilePath),
                                   Utf8FromBstr(ProxyUserName), Utf8FromBstr(ProxyPassword));
      if (!bytes) {
        WriteFailureVariant(fileData);
        return S_OK;
      }
      // The body's storage becomes the array's: a download the size of the body needs no
      // second block of that size. (The core never gives more than a ULONG counts.)
      const ULONG count = static_cast<ULONG>(bytes->Size());
      std::uint8_t* storage = bytes->Release();
      SAFEARRAY* array = TarnwickSafeArrayCreateVectorOver(VT_UI1, 0, count, storage);
      if (!array) {
        std::free(storage);
        throw std::bad_alloc();
      }
      VariantInit(fileData);
      fileData->vt = VT_ARRAY | VT_UI1;
      fileData->parray = array;
      return S_OK;
    } catch (...) {
      // Out of memory while the reply was collected or the array made: the failure variant
      // (the download's connection was closed by its owner on the way out).
      try {
        core_.SetFailure(kVarFailureText, "keeping the body in memory: not enough memory");
      } catch (...) {
        core_.SetFailure(std::string(), std::string());
      }
      WriteFailureVariant(fileData);
      return S_OK;
    }
  }

  // ---- IHttpComp and IHttpComp2: accessors, one per get and put row of IHttpCompMembers.def
  // and IHttpComp2Members.def, each over the core's GetName / PutName.
#define HTTPCOMP_ACCESSOR_GET(Id, Name, HelpString, Type) \
  HRESULT get_##Name(Type* v) noexcept override { return Get(&HttpComp::Get##Name, v); }
#define HTTPCOMP_ACCESSOR_PUT(Id, Name, HelpString, Type) \
  HRESULT put_##Name(Type v) noexcept override { return Put(&HttpComp::Put##Name, v); }
#define HTTPCOMP_METHOD(Id, Name, HelpString, Retval, ...)
#define HTTPCOMP_GET HTTPCOMP_ACCESSOR_GET
#define HTTPCOMP_PUT HTTPCOMP_ACCESSOR_PUT
#include "component/automation/IHttpCompMembers.def"
#define HTTPCOMP_METHOD(Id, Name, HelpString, Retval, ...)
#define HTTPCOMP_METHOD_NOARGS(Id, Name, HelpString)
#define HTTPCOMP_GET HTTPCOMP_ACCESSOR_GET
#define HTTPCOMP_PUT HTTPCOMP_ACCESSOR_PUT
#include "component/automation/IHttpComp2Members.def"
#undef HTTPCOMP_ACCESSOR_GET
#undef HTTPCOMP_ACCESSOR_PUT

  // ---- IHttpComp2: Abort, from any thread while another runs an operation on this object. It
  // touches the core's cancel signal alone (an atomic state and a wake-up write): not the call
  // lock, no other field, nothing the running call holds or changes, and nothing that can fail.
  HRESULT Abort() noexcept override {
    core_.Abort();
    return S_OK;
  }

 private:
  // The non-delegating unknown: the object's identity when it stands alone, and what the outer
  // object holds when it is aggregated.
  class InnerUnknown final : public InnerUnknownBase<HttpCompObject> {
   public:
    using InnerUnknownBase::InnerUnknownBase;
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
      if (!object) return E_POINTER;
      *object = nullptr;
      if (iid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
      } else if (iid == IID_IDispatch || iid == kIidIHttpComp || iid == kIidIHttpComp2) {
        // One pointer is IDispatch, IHttpComp and IHttpComp2 alike (single inheritance).
        *object = static_cast<IHttpComp2*>(owner_);
      } else if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(owner_);
      } else if (iid == IID_IConnectionPointContainer) {
        *object = static_cast<IConnectionPointContainer*>(&owner_->connectionPoints_);
      } else if (iid == IID_IMarshal) {
        // The marshaler's IMarshal takes its reference through our controlling unknown.
        return owner_->marshaler_ ? owner_->marshaler_->QueryInterface(iid, object) : E_NOINTERFACE;
      } else {
        return E_NOINTERFACE;
      }
      static_cast<IUnknown*>(*object)->AddRef();
      return S_OK;
    }
  };

  // The core's OnProgress: _IHttpCompEvents::Progress to every advised sink, whatever they do.
  void FireProgress(double received, double total) noexcept {
    if (!progress_->HasConnections()) return;
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_R8;
    args[0].dblVal = received;
    VariantInit(&args[1]);
    args[1].vt = VT_R8;
    args[1].dblVal = total;
    progress_->Fire(kDispidProgress, args, 2);
  }

  // One call at a time: every operation and every accessor holds callLock_ from its start to
  // its end, so a call from a second thread waits until the first has ended. The lock is
  // re-entrant for the thread that holds it: a sink that Progress reaches (on the calling
  // thread, during the operation) may read and write the object's properties. Abort takes no
  // lock, nor do the connection point's Advise and Unadvise (the point keeps its sinks under a
  // lock of its own, never held while a sink is called), so a sink or another thread may call
  // them while an operation runs. (A recursive mutex fails to lock only past its recursion
  // limit, which no call chain here reaches.)
  using CallLock = std::lock_guard<std::recursive_mutex>;

  template <class Body>
  HRESULT Operation(INT* retVal, Body&& body) noexcept {
    const CallLock hold(callLock_);
    if (!retVal) return E_POINTER;
    return Guarded(core_, [&]() -> HRESULT {
      *retVal = body();
      return S_OK;
    });
  }
  HRESULT Get(std::string (HttpComp::*getter)() const, BSTR* out) noexcept {
    const CallLock hold(callLock_);
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guarded(core_, [&]() -> HRESULT {
      *out = BstrFromUtf8((core_.*getter)());
      return S_OK;
    });
  }
  HRESULT Put(void (HttpComp::*setter)(const std::string&), BSTR value) noexcept {
    const CallLock hold(callLock_);
    return Guarded(core_, [&]() -> HRESULT {
      (core_.*setter)(Utf8FromBstr(value));
      return S_OK;
    });
  }
  HRESULT Get(std::int32_t (HttpComp::*getter)() const, LONG* out) noexcept {
    const CallLock hold(callLock_);
    if (!out) return E_POINTER;
    *out = (core_.*getter)();
    return S_OK;
  }
  HRESULT Put(void (HttpComp::*setter)(std::int32_t), LONG value) noexcept {
    const CallLock hold(callLock_);
    (core_.*setter)(value);
    return S_OK;
  }

  // One lock of the module and one use of the cached type information for the object's
  // whole life; declared first, so released after every other member.
  struct ModuleUse {
    ModuleUse() {
      LockModule();
      AddTypeInfoUse();
    }
    ~ModuleUse() {
      ReleaseTypeInfoUse();
      UnlockModule();
    }
    ModuleUse(const ModuleUse&) = delete;
    ModuleUse& operator=(const ModuleUse&) = delete;
  };

  ModuleUse moduleUse_;
  InnerUnknown inner_;
  IUnknown* controlling_;
  // The object's IConnectionPointContainer, with the one point of _IHttpCompEvents; sinks still
  // advised are released after the core is gone.
  ConnectionPointContainer connectionPoints_;
  DispatchConnectionPoint* progress_ = nullptr;
  IUnknown* marshaler_ = nullptr;  // the marshaler's inner unknown, one reference
  std::recursive_mutex callLock_;  // held by every operation and accessor (see CallLock)
  HttpComp core_;
};

}  // namespace

#ifdef TARNWICK_TEST_HOOKS
HttpComp& TestSeamCoreOf(IUnknown* object) noexcept {
  void* comp = nullptr;
  object->QueryInterface(kIidIHttpComp2, &comp);
  // One pointer serves IHttpComp2 and the object (single inheritance from TypeInfoDispatch).
  auto* self = static_cast<HttpCompObject*>(static_cast<IHttpComp2*>(comp));
  self->Release();
  return self->Core();
}
#endif

HRESULT CreateHttpCompObject(IUnknown* outer, REFIID iid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  HttpCompObject* created = nullptr;
  try {
    created = new HttpCompObject(outer);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = created->AttachMarshaler();
  if (FAILED(hr)) {
    delete created;
    return hr;
  }
  // The inner unknown's QueryInterface takes the first reference; on failure none was taken.
  hr = created->Inner()->QueryInterface(iid, object);
  if (FAILED(hr)) delete created;
  return hr;
}

}  // namespace tarnwick::adapter

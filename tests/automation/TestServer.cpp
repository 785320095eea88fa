// The test server library (a MODULE loaded with dlopen): TestObject, its class factory, its
// registry script, its type-library description and the four entry points.
#include "tests/automation/TestServer.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/automation/ObjectSupport.h"
#include "platform/automation/TypeInfoDispatch.h"

// Implements an in-process COM-style server whose object can be called through its vtable or
// late-bound through IDispatch. The tables describe the interface, registration turns them into a
// type library, and late-bound calls then use the type information loaded back from that
// registered library, so DllRegisterServer has to run before the first of them. A host passes from
// DllGetClassObject to the static factory, whose CreateInstance makes the objects. Two atomic
// counters, one for live objects and one for factory references and locks, decide whether the
// module may be unloaded.
#define TEST_SERVER_API extern "C" __attribute__((visibility("default")))

namespace {

using namespace tarnwick::test;
using tarnwick::automation::Answer;
using tarnwick::automation::AtomicCount;
using tarnwick::automation::ComObject;
using tarnwick::automation::QueryInterfaceOf;
using tarnwick::automation::TypeInfoDispatch;

std::atomic<LONG> liveObjects{0};
std::atomic<LONG> serverLocks{0};

// ---- The description, in vtable order.
const TarnwickParamDescription kAddParams[] = {
    {"a", VT_I4, PARAMFLAG_FIN}, {"b", VT_I4, PARAMFLAG_FIN},
    {"sum", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const TarnwickParamDescription kConcatParams[] = {
    {"a", VT_BSTR, PARAMFLAG_FIN}, {"b", VT_BSTR, PARAMFLAG_FIN},
    {"joined", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
// The four get and put arrays below are shared by several properties: kLongPut, for example,
// describes Count, WriteOnly and SupportsErrorInfo, so an edit here changes each of them.
const TarnwickParamDescription kStringGet[] = {{"pVal", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const TarnwickParamDescription kStringPut[] = {{nullptr, VT_BSTR, PARAMFLAG_FIN}};
const TarnwickParamDescription kLongGet[] = {{"pVal", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const TarnwickParamDescription kLongPut[] = {{nullptr, VT_I4, PARAMFLAG_FIN}};
// The types must mirror the C++ signature of Split: LONG is VT_I4, INT is VT_INT, and Length
// carries both the in and out flags because the method reads it before writing it.
const TarnwickParamDescription kSplitParams[] = {
    {"Text", VT_BSTR, PARAMFLAG_FIN},
    {"Head", VT_BSTR, PARAMFLAG_FOUT},
    {"Length", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOUT},
    {"Blanks", VT_INT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const TarnwickParamDescription kFailParams[] = {{"WithInfo", VT_I4, PARAMFLAG_FIN}};
const TarnwickParamDescription kEchoParams[] = {
    {"Value", VT_VARIANT, PARAMFLAG_FIN}, {"Copy", VT_VARIANT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const TarnwickParamDescription kMakeBytesParams[] = {
    {"Count", VT_I4, PARAMFLAG_FIN}, {"Bytes", VT_VARIANT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const TarnwickParamDescription kPositiveParams[] = {
    {"Value", VT_INT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const TarnwickParamDescription kTwiceParams[] = {
    {"Value", VT_UI1, PARAMFLAG_FIN}, {"Doubled", VT_INT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const TarnwickParamDescription kScaleParams[] = {{"Value", VT_R8, PARAMFLAG_FIN},
                                                 {"Factor", VT_I4, PARAMFLAG_FIN},
                                                 {"Scaled", VT_R8, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};

constexpr USHORT kMethod = TARNWICK_MEMBER_METHOD;
constexpr USHORT kGet = TARNWICK_MEMBER_PROPERTYGET;
constexpr USHORT kPut = TARNWICK_MEMBER_PROPERTYPUT;

// The first number is the dispatch id and the last the vtable slot. Slots start at 7 because
// IUnknown takes three and IDispatch four, and then follow the declaration order of ITestObject up
// to 22. A getter and its setter share an id but have separate slots. A method inserted in the
// middle of the interface shifts every later slot.
const TarnwickMemberDescription kMembers[] = {
    {1, kMethod, "Add", "method Add", 3, kAddParams, 7},
    {2, kMethod, "Concat", "method Concat", 3, kConcatParams, 8},
    {3, kGet, "Name", "property Name", 1, kStringGet, 9},
    {3, kPut, "Name", "property Name", 1, kStringPut, 10},
    {4, kGet, "Count", "property Count", 1, kLongGet, 11},
    {4, kPut, "Count", "property Count", 1, kLongPut, 12},
    {5, kPut, "WriteOnly", "property WriteOnly", 1, kLongPut, 13},
    {6, kMethod, "Split", "method Split", 4, kSplitParams, 14},
    {7, kMethod, "Fail", "method Fail", 1, kFailParams, 15},
    {8, kMethod, "Echo", "method Echo", 2, kEchoParams, 16},
    {9, kMethod, "MakeBytes", "method MakeBytes", 2, kMakeBytesParams, 17},
    {10, kMethod, "Positive", "method Positive", 1, kPositiveParams, 18},
    {11, kGet, "SupportsErrorInfo", "property SupportsErrorInfo", 1, kLongGet, 19},
    {11, kPut, "SupportsErrorInfo", "property SupportsErrorInfo", 1, kLongPut, 20},
    {12, kMethod, "Twice", "method Twice", 2, kTwiceParams, 21},
    {13, kMethod, "Scale", "method Scale", 3, kScaleParams, 22},
};

// The member count is computed from the table, so a new row is included without another edit.
const TarnwickInterfaceDescription kInterface = {
    "ITestObject", kIidTestObject,
    TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, "ITestObject Interface",
    sizeof kMembers / sizeof kMembers[0], kMembers, nullptr};
const TarnwickInterfaceDescription* const kInterfaces[] = {&kInterface};
const TarnwickClassDescription kClasses[] = {
    {"TestObject", kTestClsid, TYPEFLAG_FCANCREATE, "TestObject Class", &kInterface}};
// The version 1.0 and locale 0 given here are repeated in LoadRegTypeLib and UnRegisterTypeLib,
// which must use the same values to find this library.
const TarnwickTypeLibDescription kLibrary = {
    TARNWICK_TYPELIB_DESCRIPTION_VERSION, "TARNWICKTESTLib", kTestLibid, 1, 0, 0,
    "Tarnwick Test 1.0 Type Library", 1, kInterfaces, 1, kClasses, 0, nullptr};

const char kScript[] = R"(HKCR
{
	ForceRemove Tarnwick.Test.1 = s 'TestObject Class'
	{
		CLSID = s '{55E886A7-E962-4BEF-A19B-CD18E58F3AC3}'
	}
	ForceRemove Tarnwick.Test = s 'TestObject Class'
	{
		CurVer = s 'Tarnwick.Test.1'
	}
	NoRemove CLSID
	{
		ForceRemove {55E886A7-E962-4BEF-A19B-CD18E58F3AC3} = s 'TestObject Class'
		{
			ProgID = s 'Tarnwick.Test.1'
			VersionIndependentProgID = s 'Tarnwick.Test'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
		}
	}
}
)";

// The type information of ITestObject, loaded from the registered library at first use.
std::mutex typeInfoLock;
ITypeInfo* cachedTypeInfo = nullptr;

// Lends out the cached pointer without adding a reference, so callers must not release it. The
// lock makes concurrent first calls load it once. If the library cannot be loaded, the cache stays
// null and a later call tries again, for example after registration.
HRESULT TypeInfo(ITypeInfo** info) {
  std::lock_guard<std::mutex> guard(typeInfoLock);
  if (!cachedTypeInfo) {
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadRegTypeLib(kTestLibid, 1, 0, 0, &lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(kIidTestObject, &cachedTypeInfo);
    lib->Release();
    if (FAILED(hr)) return hr;
  }
  *info = cachedTypeInfo;
  return S_OK;
}

class TestObject;
using TestObjectDispatch = TypeInfoDispatch<TestObject, ITestObject>;

class TestObject final
    : public ComObject<TestObject, AtomicCount<0>,
                       Answer<TestObjectDispatch, IID_IUnknown, IID_IDispatch, kIidTestObject>,
                       Answer<ISupportErrorInfo, IID_ISupportErrorInfo>> {
 public:
  TestObject() { ++liveObjects; }
  ~TestObject() {
    SysFreeString(name_);
    --liveObjects;
  }

  // IDispatch (TypeInfoDispatch): the registered library's description of ITestObject.
  HRESULT BorrowTypeInfo(ITypeInfo** info) noexcept { return TypeInfo(info); }

  HRESULT InterfaceSupportsErrorInfo(REFIID iid) noexcept override {
    return (supportsErrorInfo_ && iid == kIidTestObject) ? S_OK : S_FALSE;
  }

  HRESULT Add(LONG a, LONG b, LONG* sum) noexcept override {
    *sum = a + b;
    return S_OK;
  }
  HRESULT Concat(BSTR a, BSTR b, BSTR* joined) noexcept override {
    // Lengths come from the BSTR prefix, so embedded zero characters survive and a null argument
    // counts as empty. With "ab" and "cde" the lengths are 2 and 3, and 'c' lands at index 2.
    UINT lengthA = SysStringLen(a), lengthB = SysStringLen(b);
    *joined = SysAllocStringLen(nullptr, lengthA + lengthB);
    if (!*joined) return E_OUTOFMEMORY;
    for (UINT i = 0; i < lengthA; ++i) (*joined)[i] = a[i];
    for (UINT i = 0; i < lengthB; ++i) (*joined)[lengthA + i] = b[i];
    return S_OK;
  }
  // The caller receives its own copy and must free it. A name never set is null with length 0,
  // which yields an allocated empty string, not a failure.
  HRESULT get_Name(BSTR* value) noexcept override {
    *value = SysAllocStringLen(name_, SysStringLen(name_));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_Name(BSTR value) noexcept override {
    return SysReAllocStringLen(&name_, value, SysStringLen(value)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_Count(LONG* value) noexcept override {
    *value = count_;
    return S_OK;
  }
  HRESULT put_Count(LONG value) noexcept override {
    count_ = value;
    return S_OK;
  }
  HRESULT put_WriteOnly(LONG value) noexcept override {
    // The value is stored negated in the field behind Count, so a write of 5 can be observed as -5
    // through get_Count.
    count_ = -value;
    return S_OK;
  }
  HRESULT Split(BSTR text, BSTR* head, LONG* length, INT* blanks) noexcept override {
    // For "ab cd e" with an incoming length of 10, cut stops at 2, head becomes "ab", length
    // becomes 17 and blanks is 2. Text without a blank goes to head whole.
    UINT size = SysStringLen(text), cut = 0;
    while (cut < size && text[cut] != u' ') ++cut;
    *head = SysAllocStringLen(text, cut);
    if (!*head) return E_OUTOFMEMORY;
    *length += static_cast<LONG>(size);
    *blanks = 0;
    for (UINT i = 0; i < size; ++i) *blanks += text[i] == u' ';
    return S_OK;
  }
  HRESULT Fail(LONG withInfo) noexcept override {
    if (withInfo) {
      return TarnwickReportError(&kIidTestObject, "TestObject", "Fail was asked to fail", E_FAIL);
    }
    return E_FAIL;
  }
  HRESULT Echo(VARIANT value, VARIANT* copy) noexcept override {
    // VariantCopy clears its destination first, so the caller's uninitialised out variant must be
    // made empty before the copy, or stray contents would be freed.
    VariantInit(copy);
    return VariantCopy(copy, &value);
  }
  HRESULT MakeBytes(LONG count, VARIANT* bytes) noexcept override {
    // A negative count must be refused before the cast, since -1 would turn into 4294967295
    // elements. Zero is accepted and gives an empty array.
    if (count < 0) return E_INVALIDARG;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
    if (!array) return E_OUTOFMEMORY;
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    // The cast keeps the low eight bits, so the pattern restarts at 0 after 255.
    for (LONG i = 0; i < count; ++i) static_cast<BYTE*>(data)[i] = static_cast<BYTE>(i);
    SafeArrayUnaccessData(array);
    VariantInit(bytes);
    bytes->vt = VT_ARRAY | VT_UI1;
    // Ownership of the array passes to the variant, and the caller frees it by clearing that
    // variant.
    bytes->parray = array;
    return S_OK;
  }
  HRESULT Positive(INT* value) noexcept override {
    *value = 7;
    // The status is positive, so SUCCEEDED holds although it differs from S_OK, and the retval is
    // still valid.
    return kPositiveStatus;
  }
  HRESULT get_SupportsErrorInfo(LONG* value) noexcept override {
    *value = supportsErrorInfo_;
    return S_OK;
  }
  HRESULT put_SupportsErrorInfo(LONG value) noexcept override {
    supportsErrorInfo_ = value;
    return S_OK;
  }
  // The byte is promoted to int before the multiplication, so 200 gives 400 and does not wrap.
  HRESULT Twice(BYTE value, INT* doubled) noexcept override {
    *doubled = 2 * value;
    return S_OK;
  }
  HRESULT Scale(DOUBLE value, LONG factor, DOUBLE* scaled) noexcept override {
    *scaled = value * factor;
    return S_OK;
  }

 private:
  // Owned by the object and freed in the destructor; null stands for the empty string.
  BSTR name_ = nullptr;
  LONG count_ = 0;
  LONG supportsErrorInfo_ = 1;
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    return QueryInterfaceOf<Answer<IClassFactory, IID_IUnknown, IID_IClassFactory>>(this, iid,
                                                                                    object);
  }
  // The factory is static: its count only tells whether a host holds it.
  ULONG AddRef() noexcept override { return ++serverLocks; }
  // Reaching zero deletes nothing, because the factory has static storage. Factory references and
  // LockServer calls share one counter, so each must be balanced for the module to become
  // unloadable.
  ULONG Release() noexcept override { return --serverLocks; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    TestObject* created = new (std::nothrow) TestObject();
    if (!created) return E_OUTOFMEMORY;
    HRESULT hr = created->QueryInterface(iid, object);
    // A failed QueryInterface has handed out no reference, so no Release will ever come and the
    // object is deleted directly, which also takes it off liveObjects.
    if (FAILED(hr)) delete created;
    return hr;
  }
  HRESULT LockServer(BOOL lock) noexcept override {
    serverLocks += lock ? 1 : -1;
    return S_OK;
  }
};

Factory factory;

// Finds the library's own file from the address of a function inside it, so the result is this
// module and not the host program. The registry script takes the UTF-8 form and RegisterTypeLib
// the UTF-16 one.
HRESULT ModulePath(std::u16string* wide, std::string* narrow) {
  char* path = nullptr;
  HRESULT hr = TarnwickGetModulePath(reinterpret_cast<const void*>(&TypeInfo), &path);
  if (FAILED(hr)) return hr;
  *narrow = path;
  TarnwickFreeText(path);
  BSTR converted = nullptr;
  hr = TarnwickBstrFromUtf8(narrow->data(), narrow->size(), &converted);
  if (FAILED(hr)) return hr;
  *wide = std::u16string(converted, SysStringLen(converted));
  SysFreeString(converted);
  return S_OK;
}

}  // namespace

TEST_SERVER_API const TarnwickTypeLibDescription* TarnwickGetTypeLibDescription(void) {
  return &kLibrary;
}

TEST_SERVER_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(clsid == kTestClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, object);
}

TEST_SERVER_API HRESULT DllCanUnloadNow(void) {
  // Both counters must be zero: a live object still needs its code here, and so does a held
  // factory even when no object exists.
  return (liveObjects == 0 && serverLocks == 0) ? S_OK : S_FALSE;
}

TEST_SERVER_API HRESULT DllRegisterServer(void) {
  std::u16string wide;
  std::string narrow;
  HRESULT hr = ModulePath(&wide, &narrow);
  if (FAILED(hr)) return hr;
  // The final argument is 1 to register and 0 in DllUnregisterServer; the same script serves both
  // directions.
  hr = TarnwickRunRegistryScript(kScript, narrow.c_str(), nullptr, 0, 1);
  if (FAILED(hr)) return hr;
  ITypeLib* lib = nullptr;
  // The library is built in memory from the tables and registered under this module's path, which
  // is what later lets TypeInfo load it by id.
  hr = TarnwickCreateTypeLib(&kLibrary, &lib);
  if (FAILED(hr)) return hr;
  hr = RegisterTypeLib(lib, wide.c_str(), nullptr);
  lib->Release();
  return hr;
}

TEST_SERVER_API HRESULT DllUnregisterServer(void) {
  // Neither result is checked, so the type library is unregistered even if the script fails, and
  // the call reports S_OK when nothing was registered.
  TarnwickRunRegistryScript(kScript, "", nullptr, 0, 0);
  UnRegisterTypeLib(kTestLibid, 1, 0, 0);
  return S_OK;
}

TEST_SERVER_API LONG TestServerLiveObjects(void) { return liveObjects; }

/*
 * Drives object creation end to end: a ProgID is looked up in the registry to find a CLSID, the
 * class's server is loaded, and the object is called and released. The failure tests break one
 * step at a time, mostly by rewriting registry values, and check the HRESULT that step gives. All
 * but the last test share a fixture with a registered test server; the last brings its own
 * registry file and its own CoInitialize pair.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/automation/AutomationFixture.h"

namespace {

using tarnwick::test::ITestObject;
using tarnwick::test::kIidTestObject;
using tarnwick::test::kTestClsid;

std::string GuidText(const GUID& guid) {
  // The extra character is for the terminating NUL, which the conversion to std::string on return
  // relies on.
  char text[TARNWICK_GUID_STRING_LENGTH + 1];
  TarnwickGuidToUtf8(&guid, text);
  return text;
}

class CreationTest : public tarnwick::test::RegisteredServerTest {};

TEST_F(CreationTest, ProgIdsLeadToTheClass) {
  const struct {
    const char16_t* progId;
    HRESULT expected;
  } rows[] = {
      {u"Tarnwick.Test.1", S_OK},
      {u"Tarnwick.Test", S_OK},  // through CurVer
      {u"TARNWICK.test", S_OK},
      {u"Tarnwick.Nothing", CO_E_CLASSSTRING},
      {u"", CO_E_CLASSSTRING},
  };
  for (const auto& row : rows) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(row.progId, &clsid), row.expected);
    if (row.expected == S_OK) {
      EXPECT_TRUE(clsid == kTestClsid);
    }
  }
}

TEST_F(CreationTest, CurVerLoopEndsWithAnError) {
  // Following these two CurVer values would go Loop.A, Loop.B, Loop.A without end, so the lookup
  // has to stop by itself.
  ASSERT_EQ(TarnwickRegSetValue("Loop.A\\CurVer", nullptr, "Loop.B"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue("Loop.B\\CurVer", nullptr, "Loop.A"), S_OK);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Loop.A", &clsid), CO_E_CLASSSTRING);
  ASSERT_EQ(TarnwickRegSetValue("Bad.Guid\\CLSID", nullptr, "{not-a-guid}"), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Bad.Guid", &clsid), CO_E_CLASSSTRING);
}

TEST_F(CreationTest, CreatedObjectIsCallableAndGoesAwayOnRelease) {
  ITestObject* object = nullptr;
  ASSERT_EQ(TarnwickCreateObject("Tarnwick.Test", kIidTestObject,
                                 reinterpret_cast<void**>(&object)),
            S_OK);
  LONG sum = 0;
  EXPECT_EQ(object->Add(20, 22, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  // The one reference held here keeps the server loaded; the Release below is the last, so both
  // answers turn round and object must not be used after it.
  EXPECT_EQ(server_.LiveObjects(), 1);
  EXPECT_EQ(server_.CanUnloadNow(), S_FALSE);
  object->Release();
  EXPECT_EQ(server_.LiveObjects(), 0);
  EXPECT_EQ(server_.CanUnloadNow(), S_OK);
}

TEST_F(CreationTest, FailuresNameTheirCause) {
  // A non-null start value gives the nullptr check below its meaning: it passes only if the
  // failing call cleared the pointer itself.
  void* object = reinterpret_cast<void*>(1);
  const CLSID unknown = {0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_IClassFactory, &object),
            E_NOINTERFACE)
      << "the object's own answer to an interface it lacks";

  // From here on the class's server path is overwritten, so checks that need the working server
  // have to come before this line.
  const std::string server = "CLSID\\" + GuidText(kTestClsid) + "\\InprocServer32";
  ASSERT_EQ(TarnwickRegSetValue(server.c_str(), nullptr, "/no/such/server.so"), S_OK);
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_DLLNOTFOUND);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK) << "the loader's reason is kept";
  info->Release();

  char* runtime = nullptr;
  // The library that holds CoCreateInstance itself can be loaded but does not serve this class, so
  // the error moves from "not found" to "error in the library".
  ASSERT_EQ(TarnwickGetModulePath(reinterpret_cast<const void*>(&CoCreateInstance), &runtime),
            S_OK);
  ASSERT_EQ(TarnwickRegSetValue(server.c_str(), nullptr, runtime), S_OK);
  TarnwickFreeText(runtime);
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_ERRORINDLL);
  // Error information belongs to the thread and would otherwise still be there for the next test.
  SetErrorInfo(0, nullptr);
}

TEST_F(CreationTest, NeedsCoInitializeOnTheCallingThread) {
  HRESULT withoutInit = S_OK;
  HRESULT withInit = E_FAIL;
  // Initialization counts per thread, so a new thread starts without it whatever this one has
  // done.
  std::thread other([&] {
    void* object = nullptr;
    withoutInit = TarnwickCreateObject("Tarnwick.Test.1", IID_IUnknown, &object);
    CoInitialize(nullptr);
    withInit = TarnwickCreateObject("Tarnwick.Test.1", IID_IUnknown, &object);
    // The object has to go before CoUninitialize ends COM on this thread.
    if (object) static_cast<IUnknown*>(object)->Release();
    CoUninitialize();
  });
  other.join();
  EXPECT_EQ(withoutInit, CO_E_NOTINITIALIZED);
  EXPECT_EQ(withInit, S_OK);
}

TEST(CreationWithoutRegistry, DamagedRegistryIsAnError) {
  tarnwick::test::TempDir dir;
  // dir is declared first and so outlives registry, whose variable names a file inside it.
  tarnwick::test::WriteFile(dir.File("registry.reg"), "not a registry");
  tarnwick::test::ScopedEnvironment registry("TARNWICK_REGISTRY", dir.File("registry.reg").c_str());
  CoInitialize(nullptr);
  void* object = nullptr;
  EXPECT_EQ(TarnwickCreateObject("Tarnwick.Test.1", IID_IUnknown, &object),
            TARNWICK_E_REGISTRYDAMAGED);
  CoUninitialize();
}

}  // namespace

// Abort on HttpComp's object: IHttpComp2's member 107, a method without arguments, reached
// through the vtable and by name. Called from a second thread while GetHttpFile runs on the
// first (early- or late-bound) against a server that sent a head and stalls, it ends that call
// with 48 and "The operation was cancelled." and no file; called while nothing runs it does
// nothing. Run against an object made in-process and one made by ProgID.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/component_automation/ComponentFixture.h"
#include "tests/fixtures/ScriptedServer.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::test;
using automation::Bstr;
using automation::Variant;

bool Empty(const std::string& folder) {
  return std::filesystem::is_empty(folder);
}

class AbortObject : public ComponentTest {};

TEST_P(AbortObject, IsAMethodWithoutArgumentsThatDoesNothingWhileNoCallRuns) {
  IHttpComp2* comp = Create<IHttpComp2>(kIidIHttpComp2);
  ASSERT_NE(comp, nullptr);
  DISPID id = 0;
  EXPECT_EQ(automation::DispidOfName(comp, "abort", &id), S_OK);
  EXPECT_EQ(id, 107);
  Variant returned;
  EXPECT_EQ(automation::InvokeByDispid(comp, 107, DISPATCH_METHOD, automation::CallArguments({}),
                                       returned.Get()),
            S_OK);
  EXPECT_EQ(returned->vt, VT_EMPTY);
  EXPECT_EQ(automation::InvokeByDispid(comp, 107, DISPATCH_METHOD, automation::CallArguments({"x"}),
                                       returned.Get()),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(automation::InvokeByDispid(comp, 107, DISPATCH_PROPERTYGET,
                                       automation::CallArguments({}), returned.Get()),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(comp->Abort(), S_OK);

  // Neither Abort reaches the next call.
  ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")));
  ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
  TempDir dir;
  for (Binding binding : {Binding::Early, Binding::Late}) {
    EXPECT_EQ(CallGetHttpFile(comp, binding, "127.0.0.1", "/p", dir.File("p.htm")), 0);
  }
  EXPECT_EQ(ReadFile(dir.File("p.htm")), "ok");
  comp->Release();
}

TEST_P(AbortObject, FromASecondThreadEndsTheCallRunningOnTheFirst) {
  struct Row {
    const char* name;
    Binding call;
    Binding abort;
  };
  const Row rows[] = {
      {"both through the vtable", Binding::Early, Binding::Early},
      {"both by name", Binding::Late, Binding::Late},
      {"the call by name, Abort through the vtable", Binding::Late, Binding::Early},
      {"the call through the vtable, Abort by name", Binding::Early, Binding::Late},
  };
  for (const Row& row : rows) {
    std::atomic<bool> asked{false};
    TempDir dir;
    IHttpComp2* comp = Create<IHttpComp2>(kIidIHttpComp2);
    ASSERT_NE(comp, nullptr);
    int result = 0;
    HRESULT aborted = E_FAIL;
    {
      ScriptedServer server([&asked](const std::string&) {
        asked = true;
        return Script()
            .Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<p>the first bytes")
            .ThenKeepOpen(std::chrono::seconds(30));
      });
      ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
      ASSERT_EQ(comp->put_ReceiveTimeout(0), S_OK);  // nothing but the Abort ends the wait
      std::thread aborter = AbortWhen(
          comp, row.abort, [&asked] { return asked.load(); }, &aborted);
      result = CallGetHttpFile(comp, row.call, "127.0.0.1", "/p", dir.File("p.htm"));
      aborter.join();
      EXPECT_FALSE(server.Request(0).empty()) << row.name << ": the connection was closed";
    }
    EXPECT_EQ(aborted, S_OK) << row.name;
    EXPECT_EQ(result, 48) << row.name;
    Bstr text;
    ASSERT_EQ(comp->get_ShowErrorMessage(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "The operation was cancelled.") << row.name;
    EXPECT_TRUE(Empty(dir.Path())) << row.name << ": no file, no temporary";
    comp->Release();
  }
}

INSTANTIATE_TEST_SUITE_P(BothCreations, AbortObject,
                         ::testing::Values(Creation::InProcess, Creation::ByProgId), CreationName);

}  // namespace

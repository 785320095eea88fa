// The wrapper through the real automation runtime, against a fake server library registered in a
// temporary registry: every operation's dispatch id, kind, arguments and result conversion, the
// error paths, binding and release, the progress sink and the canceller; and the dialog's
// binding-failure and automation-error boxes, its progress and its Cancel.
#include "sample/tarnwickhttp/HttpCompDriver.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/Automation.h"
#include "sample/DorviltaDlg/DorviltaDlg.h"
#include "tests/fixtures/TempDir.h"
#include "tests/sample/FakeView.h"

namespace dorvilta::test {
namespace {

// The text form of the class ids that the fake server holds as binary CLSIDs. Both sides must
// change together: SetUp puts these strings into the registry, and the server's DllGetClassObject
// answers CLASS_E_CLASSNOTAVAILABLE for an id it does not know.
const char* const kDispatchClass = "{6F1D3A52-0D6B-4E39-9A57-1F0C5A2B7E01}";
const char* const kPlainClass = "{6F1D3A52-0D6B-4E39-9A57-1F0C5A2B7E02}";
const char* const kEventsClass = "{6F1D3A52-0D6B-4E39-9A57-1F0C5A2B7E04}";

// HRESULT is signed, so the cast keeps the printed form to eight hex digits: DISP_E_MEMBERNOTFOUND
// becomes 0x80020003. That is ten characters and the terminator, which fit the sixteen.
std::string Hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// Gives each test a registry file of its own with the three fake classes in it, and an automation
// runtime initialised on the test's thread. The static helpers reach into the loaded fake server,
// whose log and object count belong to the process and carry over from test to test.
class HttpCompDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first Register, so that the entries land in the temporary registry.
    setenv("TARNWICK_REGISTRY", registryFolder.File("registry.reg").c_str(), 1);
    Register("Dorvilta.FakeServer.1", kDispatchClass);
    Register("Dorvilta.Plain.1", kPlainClass);
    Register("Dorvilta.Events.1", kEventsClass);
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  }
  void TearDown() override {
    // Wrappers local to a test body are destroyed before TearDown, so they let go of their objects
    // while the runtime is still up.
    CoUninitialize();
    unsetenv("TARNWICK_REGISTRY");
  }

  // Writes the two links the runtime follows: from the ProgID to the class id, then from the class
  // id to the server library. A failed ASSERT leaves this function alone; the calling test goes on
  // with the class unregistered.
  static void Register(const std::string& progId, const char* clsid) {
    ASSERT_EQ(TarnwickRegSetValue((progId + "\\CLSID").c_str(), nullptr, clsid), S_OK);
    ASSERT_EQ(TarnwickRegSetValue((std::string("CLSID\\") + clsid + "\\InprocServer32").c_str(),
                                  nullptr, DORVILTA_FAKE_SERVER_PATH),
              S_OK);
  }

  // The calls the fake object saw since the last look.
  static std::string TakeServerLog() { return Server<const char* (*)()>("FakeServerTakeLog")(); }
  // Counts the objects of both fake classes in the whole process. The factories are static and not
  // counted, so zero means that the last reference to every object was released.
  static int LiveObjects() { return Server<int (*)()>("FakeServerLiveObjects")(); }
  // Of the events object made last: 1 while a sink is advised, 0 without, -1 when it is gone.
  static int LatestListened() { return Server<int (*)()>("FakeServerLatestListened")(); }
  // True once a GetHttpFile of "/wait" waits for Abort (false after 30 s without).
  static bool WaitUntilCallWaits() {
    return Server<int (*)()>("FakeServerWaitUntilCallWaits")() == 1;
  }

  // Function must be the exact pointer type of the exported function, as the cast from dlsym
  // checks nothing.
  template <class Function>
  static Function Server(const char* name) {
    // The runtime has loaded the library already; this finds the same copy.
    void* library = dlopen(DORVILTA_FAKE_SERVER_PATH, RTLD_NOW | RTLD_LOCAL);
    // EXPECT rather than ASSERT, because ASSERT_NE needs a function that returns void.
    EXPECT_NE(library, nullptr) << dlerror();
    return reinterpret_cast<Function>(dlsym(library, name));
  }

  // As a member it exists before SetUp and outlasts TearDown, so the folder is there for as long
  // as the environment variable names it.
  tarnwick::test::TempDir registryFolder;
};

// One row of the operation table: a call, the line it must leave in the server's log and the
// outcome as text. In Sent the number is the dispatch id, and M, G or P tells a method, a property
// read or a property put. A put names its value with -3, which is DISPID_PROPERTYPUT.
struct OperationCase {
  const char* Name;
  // Returns an empty string for a setter. An AutomationError may leave the function; the loop over
  // the table turns it into text.
  std::function<std::string(HttpCompDriver&)> Call;
  const char* Sent;      // the fake object's record of the call
  std::string Answer;    // the result as text, or "error CODE DESCRIPTION"
};

// The prefixes keep outcomes apart that would otherwise look alike: a null string gives "text:"
// while a setter gives "", and the number 11 converted to text gives "text:11", not "int:11".
std::string Text(std::string value) { return "text:" + value; }
std::string Number(int32_t value) { return "int:" + std::to_string(value); }

// Runs the whole table on one bound wrapper, so the rows after a failing one also show that an
// error leaves the wrapper usable.
TEST_F(HttpCompDriverTest, EveryOperationInvokesItsMember) {
  // The host holds a two-byte UTF-8 letter, which must survive the way into a BSTR and back into
  // the log. The character after \xA9 must not be a hex digit, or it would become part of the
  // escape.
  const std::string s1 = "h\xC3\xA9st", s2 = "/src", s3 = "/dst", s4 = "data", s5 = "user", s6 = "pw";
  using D = HttpCompDriver&;
  // The expected answers follow from the fake's switch on the id. Ids 3, 6, 17, 28 and 30 give 100
  // plus the id, so GetPort (30) expects 130; ids without a case of their own give "text" and the
  // id. The odd ones test conversions: 1 answers as VT_INT, 4 with a null string, 16 with spaces
  // that must stay, 36 with a number where text is wanted.
  const std::vector<OperationCase> cases = {
      {"GetHttpFile", [&](D d) { return Number(d.GetHttpFile(s1, s2, s3, s5, s6)); },
       "1 M (BSTR:h\xC3\xA9st, BSTR:/src, BSTR:/dst, BSTR:user, BSTR:pw)", "int:101"},
      {"SetMakeOffLine", [](D d) { d.SetMakeOffLine(1); return std::string(); },
       "2 P named=-3 (I4:1)", ""},
      {"PutHttpFile", [&](D d) { return Number(d.PutHttpFile(s1, s2, s3, s5, s6)); },
       "3 M (BSTR:h\xC3\xA9st, BSTR:/src, BSTR:/dst, BSTR:user, BSTR:pw)", "int:103"},
      {"GetShowErrorMessage (null string)", [](D d) { return Text(d.GetShowErrorMessage()); },
       "4 G ()", "text:"},
      {"GetAllow", [](D d) { return Text(d.GetAllow()); }, "5 G ()", "text:text5"},
      {"GetHeaders", [&](D d) { return Number(d.GetHeaders(s1, s2, s5, s6)); },
       "6 M (BSTR:h\xC3\xA9st, BSTR:/src, BSTR:user, BSTR:pw)", "int:106"},
      {"GetContentType", [](D d) { return Text(d.GetContentType()); }, "8 G ()", "text:text8"},
      {"GetExpires", [](D d) { return Text(d.GetExpires()); }, "9 G ()", "text:text9"},
      {"GetDate", [](D d) { return Text(d.GetDate()); }, "10 G ()", "text:text10"},
      {"GetTransferEncoding", [](D d) { return Text(d.GetTransferEncoding()); }, "11 G ()",
       "text:text11"},
      {"GetKeepAlive", [](D d) { return Text(d.GetKeepAlive()); }, "12 G ()", "text:text12"},
      {"GetConnection", [](D d) { return Text(d.GetConnection()); }, "13 G ()", "text:text13"},
      {"SetConnection", [](D d) { d.SetConnection("close"); return std::string(); },
       "13 P named=-3 (BSTR:close)", ""},
      {"GetContentLength", [](D d) { return Number(d.GetContentLength()); }, "15 G ()", "int:-1"},
      {"GetContentHeader", [](D d) { return Text(d.GetContentHeader()); }, "16 G ()",
       "text: 42 "},
      {"PostHttpFile", [&](D d) { return Number(d.PostHttpFile(s1, s2, s3, s4, s5, s6)); },
       "17 M (BSTR:h\xC3\xA9st, BSTR:/src, BSTR:/dst, BSTR:data, BSTR:user, BSTR:pw)", "int:117"},
      {"GetServerType", [](D d) { return Text(d.GetServerType()); }, "18 G ()", "text:text18"},
      {"GetPragma", [](D d) { return Text(d.GetPragma()); }, "19 G ()", "text:text19"},
      {"DeleteFile (the object raises an error)",
       [&](D d) { return Number(d.DeleteFile(s1, s2, s5, s6)); },
       "20 M (BSTR:h\xC3\xA9st, BSTR:/src, BSTR:user, BSTR:pw)",
       "error 0x80004005 Delete refused by the fake."},
      {"GetTitle (member missing)", [](D d) { return Text(d.GetTitle()); }, "21 G ()",
       "error 0x80020003 Member not found."},
      {"GetContentLanguage", [](D d) { return Text(d.GetContentLanguage()); }, "22 G ()",
       "text:text22"},
      {"GetCacheControl", [](D d) { return Text(d.GetCacheControl()); }, "23 G ()",
       "text:text23"},
      {"GetMIMEVersion", [](D d) { return Text(d.GetMIMEVersion()); }, "24 G ()", "text:text24"},
      {"GetLastModified", [](D d) { return Text(d.GetLastModified()); }, "25 G ()",
       "text:text25"},
      {"GetReplyTo", [](D d) { return Text(d.GetReplyTo()); }, "26 G ()", "text:text26"},
      {"GetHttpFileIntoVar",
       [&](D d) {
         // The caller owns the returned VARIANT and the array in it, hence the VariantClear before
         // the return.
         VARIANT value = d.GetHttpFileIntoVar(s1, s2, s5, s6);
         std::string described = "vt:" + std::to_string(value.vt);
         if (value.vt == (VT_ARRAY | VT_UI1)) {
           void* data = nullptr;
           // Access locks the array, and a locked array cannot be destroyed, so it has to be
           // unlocked before VariantClear.
           SafeArrayAccessData(value.parray, &data);
           // The length is passed because the data is 'a', 0, 'z': built from the pointer alone,
           // the string would end after "a". The expected text is built with its length of 3 for
           // the same reason.
           described += " bytes:" + std::string(static_cast<char*>(data),
                                                value.parray->rgsabound[0].cElements);
           SafeArrayUnaccessData(value.parray);
         }
         VariantClear(&value);
         return described;
       },
       "27 M (BSTR:h\xC3\xA9st, BSTR:/src, BSTR:user, BSTR:pw)",
       "vt:" + std::to_string(VT_ARRAY | VT_UI1) + " bytes:" + std::string("a\0z", 3)},
      {"GetAllowRedirect", [](D d) { return Number(d.GetAllowRedirect()); }, "28 G ()",
       "int:128"},
      {"SetAllowRedirect", [](D d) { d.SetAllowRedirect(-7); return std::string(); },
       "28 P named=-3 (I4:-7)", ""},
      {"GetProxyDetails", [](D d) { return Text(d.GetProxyDetails()); }, "29 G ()",
       "text:text29"},
      {"SetProxyDetails", [](D d) { d.SetProxyDetails("10.0.0.1:3128"); return std::string(); },
       "29 P named=-3 (BSTR:10.0.0.1:3128)", ""},
      {"GetPort", [](D d) { return Number(d.GetPort()); }, "30 G ()", "int:130"},
      {"SetPort", [](D d) { d.SetPort(8080); return std::string(); }, "30 P named=-3 (I4:8080)",
       ""},
      {"GetAcceptEncoding", [](D d) { return Text(d.GetAcceptEncoding()); }, "32 G ()",
       "text:text32"},
      {"SetAcceptEncoding", [](D d) { d.SetAcceptEncoding("gzip"); return std::string(); },
       "32 P named=-3 (BSTR:gzip)", ""},
      {"GetAcceptLanguage", [](D d) { return Text(d.GetAcceptLanguage()); }, "33 G ()",
       "text:text33"},
      {"SetAcceptLanguage", [](D d) { d.SetAcceptLanguage("en"); return std::string(); },
       "33 P named=-3 (BSTR:en)", ""},
      {"GetUserAgent", [](D d) { return Text(d.GetUserAgent()); }, "35 G ()", "text:text35"},
      {"SetUserAgent", [](D d) { d.SetUserAgent("Dorvilta"); return std::string(); },
       "35 P named=-3 (BSTR:Dorvilta)", ""},
      {"GetHttpVersion (a number converted to text)",
       [](D d) { return Text(d.GetHttpVersion()); }, "36 G ()", "text:11"},
      {"SetHttpVersion", [](D d) { d.SetHttpVersion("HTTP/1.0"); return std::string(); },
       "36 P named=-3 (BSTR:HTTP/1.0)", ""},
      {"GetAuthorization (a result that is no text)",
       [](D d) { return Text(d.GetAuthorization()); }, "37 G ()",
       "error 0x80020005 Type mismatch."},
      {"SetAuthorization", [](D d) { d.SetAuthorization("me:pw"); return std::string(); },
       "37 P named=-3 (BSTR:me:pw)", ""},
      {"GetHttpFileIntoString", [&](D d) { return Text(d.GetHttpFileIntoString(s1, s2, s5, s6)); },
       "38 M (BSTR:h\xC3\xA9st, BSTR:/src, BSTR:user, BSTR:pw)", "text:text38"},
  };
  // Catches a row lost from the table. A new operation needs a new row and a new count here.
  EXPECT_EQ(cases.size(), 43u) << "one row per operation";

  HttpCompDriver driver;
  ASSERT_TRUE(driver.Bind("Dorvilta.FakeServer.1"));
  // Drops what earlier tests in this process left in the log, so that the first row sees its own
  // call alone.
  TakeServerLog();
  for (const OperationCase& row : cases) {
    SCOPED_TRACE(row.Name);
    std::string answer;
    try {
      answer = row.Call(driver);
    } catch (const AutomationError& error) {
      // The code is the one the object raised: for DeleteFile, Invoke returns DISP_E_EXCEPTION,
      // but the row expects the scode 0x80004005 from the EXCEPINFO. GetTitle fails without a
      // description and gets the text that belongs to its code.
      answer = "error " + Hex(error.Code()) + " " + error.Description();
    }
    EXPECT_EQ(answer, row.Answer);
    // Taken after each row and compared whole, so a second call made by the wrapper would show as
    // an extra line. GetAuthorization has its line too: the call succeeds, and what fails is
    // turning its VT_UNKNOWN into text.
    EXPECT_EQ(TakeServerLog(), std::string(row.Sent) + "\n");
  }
}

TEST_F(HttpCompDriverTest, BindAndReleaseOwnOneObject) {
  // Needs every earlier test in the process to have let go of its objects, as the count is shared.
  EXPECT_EQ(LiveObjects(), 0);
  {
    HttpCompDriver driver;
    EXPECT_FALSE(driver.IsBound());
    ASSERT_TRUE(driver.Bind("Dorvilta.FakeServer.1"));
    EXPECT_TRUE(driver.IsBound());
    EXPECT_EQ(LiveObjects(), 1);
    ASSERT_TRUE(driver.Bind("Dorvilta.FakeServer.1")) << "binding again drops the old object";
    EXPECT_EQ(LiveObjects(), 1);
    driver.Release();
    EXPECT_FALSE(driver.IsBound());
    EXPECT_EQ(LiveObjects(), 0);
    driver.Release();  // nothing to drop
    // Bound once more so that the destructor, at the closing brace, has an object to release.
    ASSERT_TRUE(driver.Bind("Dorvilta.FakeServer.1"));
  }
  EXPECT_EQ(LiveObjects(), 0) << "destroying the wrapper releases its object";
}

TEST_F(HttpCompDriverTest, BindingFailsWithoutClassDispatchOrRuntime) {
  HttpCompDriver driver;
  EXPECT_FALSE(driver.Bind("Dorvilta.Missing.1"));
  // The server does create an object here, but its QueryInterface refuses IID_IDispatch. The
  // factory then drops its own reference, which destroys the object, so the count below is zero
  // again.
  EXPECT_FALSE(driver.Bind("Dorvilta.Plain.1")) << "an object without IDispatch";
  EXPECT_FALSE(driver.IsBound());
  EXPECT_EQ(LiveObjects(), 0) << "a failed binding keeps nothing";
  // Undoes the CoInitialize of SetUp. The one at the end of this test restores it, so that
  // TearDown has something to undo.
  CoUninitialize();
  EXPECT_FALSE(driver.Bind("Dorvilta.FakeServer.1")) << "the runtime is not initialised";
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
}

TEST_F(HttpCompDriverTest, AnUnboundWrapperRaises) {
  HttpCompDriver driver;
  try {
    // An operation without an object must throw, not answer a default such as 0, which a caller
    // could take for a real port.
    driver.GetPort();
    ADD_FAILURE() << "no error raised";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.Code(), E_UNEXPECTED);
  }
}

// "DONE/TOTAL" for the record of a listener.
std::string Heard(double done, double total) {
  // Through an integer, since std::to_string of a double would give "150.000000".
  // FakeView::ShowProgress writes the same form.
  std::string text = std::to_string(static_cast<long long>(done));
  text += "/";
  text += std::to_string(static_cast<long long>(total));
  return text;
}

// Follows one sink from advising through replacement to release. The events object fires from
// inside Invoke, so no waiting is needed: when GetHttpFile returns, its three events have been
// heard.
TEST_F(HttpCompDriverTest, ProgressEventsReachTheListenerUntilTheObjectIsReleased) {
  HttpCompDriver driver;
  EXPECT_FALSE(driver.ListenToProgress([](double, double) {})) << "unbound";
  EXPECT_FALSE(driver.MakeCanceller()) << "unbound";
  ASSERT_TRUE(driver.Bind("Dorvilta.Events.1"));
  std::vector<std::string> heard;
  std::vector<std::thread::id> threads;
  ASSERT_TRUE(driver.ListenToProgress([&](double done, double total) {
    heard.push_back(Heard(done, total));
    threads.push_back(std::this_thread::get_id());
  }));
  EXPECT_EQ(LatestListened(), 1);
  EXPECT_EQ(driver.GetHttpFile("h", "/src", "/dst", "", ""), 0);
  EXPECT_EQ(heard, (std::vector<std::string>{"0/300", "150/300", "300/300"}))
      << "doubles and, coerced, 32-bit integers";
  // The listener runs on the thread that makes the call. In the dialog that is the worker, not the
  // window's thread.
  for (std::thread::id thread : threads) EXPECT_EQ(thread, std::this_thread::get_id());

  // A second listener takes the first one's place.
  std::vector<std::string> second;
  ASSERT_TRUE(driver.ListenToProgress(
      [&](double done, double total) { second.push_back(Heard(done, total)); }));
  EXPECT_EQ(driver.GetHttpFile("h", "/src", "/dst", "", ""), 0);
  // The second call fires three more events; had the first sink stayed advised, this would be six.
  EXPECT_EQ(heard.size(), 3u) << "the first sink was unadvised";
  EXPECT_EQ(second.size(), 3u);

  // Release unadvises before it drops the object: here a canceller keeps the object alive, and
  // no sink is advised on it any more.
  std::function<void()> canceller = driver.MakeCanceller();
  ASSERT_TRUE(canceller);
  driver.Release();
  EXPECT_EQ(LiveObjects(), 1) << "the canceller holds a reference of its own";
  EXPECT_EQ(LatestListened(), 0) << "the sink went before the object";
  canceller = nullptr;
  EXPECT_EQ(LiveObjects(), 0);
  // The canceller's reference was the last one, and the object clears the server's pointer to it
  // when it goes.
  EXPECT_EQ(LatestListened(), -1);
}

// The dispatch object has neither a connection-point container nor names: GetIDsOfNames fails
// because BorrowTypeInfo answers E_NOTIMPL. Both requests must come back empty without harming the
// wrapper.
TEST_F(HttpCompDriverTest, AnObjectWithoutEventsAndAbortGivesNeitherListenerNorCanceller) {
  HttpCompDriver driver;
  ASSERT_TRUE(driver.Bind("Dorvilta.FakeServer.1"));
  TakeServerLog();
  EXPECT_FALSE(driver.ListenToProgress([](double, double) {}));
  EXPECT_FALSE(driver.MakeCanceller()) << "the fake knows no names";
  EXPECT_EQ(TakeServerLog(), "") << "nothing was invoked";
  EXPECT_EQ(driver.GetPort(), 130) << "and the wrapper works as ever";
}

TEST_F(HttpCompDriverTest, TheCancellerCallsAbortFromAnotherThreadAndEndsTheRunningCall) {
  HttpCompDriver driver;
  ASSERT_TRUE(driver.Bind("Dorvilta.Events.1"));
  std::function<void()> canceller = driver.MakeCanceller();
  ASSERT_TRUE(canceller);
  TakeServerLog();
  canceller();
  // With no call waiting, the fake records the Abort and changes no state, so the call started
  // below is not stopped by it.
  EXPECT_EQ(TakeServerLog(), "60 M () with no call\n") << "between calls Abort finds nothing";

  // The call runs on a thread of its own, the canceller is called on this one.
  int32_t code = -1;
  // The worker initialises the runtime for itself and undoes that if it succeeded. Until the join
  // the test thread leaves driver and code alone and uses just the canceller, which has a
  // reference of its own.
  std::thread worker([&] {
    HRESULT initialised = CoInitialize(nullptr);
    code = driver.GetHttpFile("h", "/wait", "/dst", "", "");
    if (SUCCEEDED(initialised)) CoUninitialize();
  });
  // An Abort sent before the call waits would find nothing to stop, and the call would run out its
  // 30 s and answer 0. This is EXPECT because a fatal return here would destroy a thread not yet
  // joined, which ends the process.
  EXPECT_TRUE(WaitUntilCallWaits());
  canceller();
  worker.join();
  EXPECT_EQ(code, 48);
  EXPECT_EQ(TakeServerLog(), "1 M waits\n60 M () stopped the call from another thread\n");

  // The next call runs whole: nothing of the Abort stays.
  EXPECT_EQ(driver.GetHttpFile("h", "/src", "/dst", "", ""), 0);
  EXPECT_EQ(TakeServerLog(), "1 M\n");
}

// Three outcomes must stay distinct: an unbound wrapper throws, an object that does not know the
// name gives nullopt, and one that knows it gives its text, even when that is empty.
TEST_F(HttpCompDriverTest, ErrorDetailIsReadByNameAndLeftOutWhenTheObjectLacksIt) {
  HttpCompDriver driver;
  try {
    driver.GetErrorDetail();
    ADD_FAILURE() << "unbound: no error raised";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.Code(), E_UNEXPECTED);
  }
  ASSERT_TRUE(driver.Bind("Dorvilta.FakeServer.1"));
  TakeServerLog();
  EXPECT_EQ(driver.GetErrorDetail(), std::nullopt) << "the fake knows no names";
  EXPECT_EQ(TakeServerLog(), "") << "nothing was invoked";

  // Binding again swaps the object of the same wrapper, so the name must now be found on the new
  // one.
  ASSERT_TRUE(driver.Bind("Dorvilta.Events.1"));
  EXPECT_EQ(driver.GetHttpFile("h", "/refused", "/dst", "", ""), 12);
  EXPECT_EQ(driver.GetErrorDetail(),
            std::optional<std::string>("Connecting to 127.0.0.1:9 failed: Connection refused."));
  EXPECT_EQ(driver.GetHttpFile("h", "/src", "/dst", "", ""), 0);
  EXPECT_EQ(driver.GetErrorDetail(), std::optional<std::string>(""))
      << "empty after a success, and there";
  EXPECT_EQ(TakeServerLog(), "1 M refused\n61 G ()\n1 M\n61 G ()\n")
      << "a property read by the dispatch id the name gave";
}

// The dialog with the real runtime: the class is looked up under the dialog's own ProgID.
class DialogWithRuntimeTest : public HttpCompDriverTest {
 protected:
  // Clicks and runs the window's side until the click's operation has ended and its outcome has
  // been shown.
  void Run(void (DorviltaDlg::*click)()) {
    (dialog.*click)();
    // The test's thread plays the window's thread: it runs what was posted to the window until the
    // operation is over. A failed ASSERT returns from Run, not from the test.
    ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }))
        << "the operation did not end";
  }

  std::vector<std::string> log;
  // Declared after the log it refers to and before the dialog that uses it. Members are destroyed
  // in reverse order, so the dialog goes first.
  FakeView view{log};
  AutomationComponentAccess access;
  DorviltaDlg dialog{view, access};
};

TEST_F(DialogWithRuntimeTest, UnregisteredComponentShowsTheRegistrationBox) {
  // SetUp registers names beginning with Dorvilta and not the dialog's Tarnwick.HTTP.1, so the
  // lookup of the class fails.
  dialog.OnInitDialog();
  view.Answers = {true};
  Run(&DorviltaDlg::OnGetFile);
  EXPECT_EQ(log, std::vector<std::string>{
                     "Warning[Registration of component Failed|Tarnwick HTTP sample ]"});
}

// The rows build on one another: what a row registers stays for the next, which points the ProgID
// at another class. The row without registration must therefore come first.
TEST_F(DialogWithRuntimeTest, EveryBindingFailureShowsTheRegistrationBoxAndAsksNothing) {
  struct Row {
    const char* Name;
    const char* Clsid;    // what Tarnwick.HTTP.1 names; null: the ProgID stays unregistered
    const char* Library;  // the class's InprocServer32
  };
  // An id that the fake server does not implement; here it is tied to a library path that does not
  // exist.
  const char* const missingClass = "{6F1D3A52-0D6B-4E39-9A57-1F0C5A2B7E03}";
  const Row rows[] = {
      {"no class under the ProgID", nullptr, nullptr},
      {"an object without IDispatch", kPlainClass, DORVILTA_FAKE_SERVER_PATH},
      {"a server library that does not load", missingClass, "/nonexistent/libTarnwickHTTP.so"},
  };
  dialog.OnInitDialog();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    if (row.Clsid != nullptr) {
      ASSERT_EQ(TarnwickRegSetValue("Tarnwick.HTTP.1\\CLSID", nullptr, row.Clsid), S_OK);
      ASSERT_EQ(
          TarnwickRegSetValue((std::string("CLSID\\") + row.Clsid + "\\InprocServer32").c_str(),
                              nullptr, row.Library),
          S_OK);
    }
    log.clear();
    // Filled anew for each row. AskYesNo takes an answer from the queue, so one left over at the
    // end proves that no question came up.
    view.Answers = {true};
    Run(&DorviltaDlg::OnGetFile);
    EXPECT_EQ(log, std::vector<std::string>{
                       "Warning[Registration of component Failed|Tarnwick HTTP sample ]"});
    EXPECT_EQ(view.Answers.size(), 1u) << "no question is asked";
    EXPECT_EQ(LiveObjects(), 0) << "a failed binding keeps no object";
  }
}

TEST_F(DialogWithRuntimeTest, AutomationErrorIsShownAndTheObjectReleased) {
  // Puts the fake's class under the ProgID the dialog looks up, so its clicks reach the fake
  // server.
  Register("Tarnwick.HTTP.1", kDispatchClass);
  dialog.OnInitDialog();
  view.Texts[kHostAddressBox] = "host";
  view.Texts[kSourcePathBox] = "/gone";
  TakeServerLog();
  Run(&DorviltaDlg::OnDelete);
  EXPECT_EQ(log, std::vector<std::string>{
                     "Warning[The operation failed: Delete refused by the fake. (0x80004005).|"
                     "Tarnwick HTTP sample ]"});
  // A single line: after a raised error the dialog does not go on to read ShowErrorMessage. The
  // boxes for user and password are empty and arrive as empty strings, not as missing arguments.
  EXPECT_EQ(TakeServerLog(), "20 M (BSTR:host, BSTR:/gone, BSTR:, BSTR:)\n");
  EXPECT_EQ(LiveObjects(), 0);

  // The next click binds a fresh object and works.
  log.clear();
  // The answer No to the SetMakeOffLine question, which appears in the server's log as the put of
  // 0.
  view.Answers = {false};
  Run(&DorviltaDlg::OnGetFile);
  EXPECT_EQ(TakeServerLog(),
            "2 P named=-3 (I4:0)\n1 M (BSTR:host, BSTR:/gone, BSTR:, BSTR:, BSTR:)\n4 G ()\n")
      << "the code without a fixed text makes the dialog read ShowErrorMessage";
  // Fatal, because the next check reads log[1]. Entry 0 is the question, entry 1 the result box.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "Warning[Result code 101.|Tarnwick HTTP sample ]")
      << "101 has no fixed text and the object's ShowErrorMessage is empty";
  EXPECT_EQ(view.Details.back(), "") << "the object has no ErrorDetail";
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(DialogWithRuntimeTest, ProgressReachesTheWindowAndCancelStopsTheCallThroughAbort) {
  Register("Tarnwick.HTTP.1", kEventsClass);
  dialog.OnInitDialog();
  view.Texts[kHostAddressBox] = "host";
  view.Texts[kSourcePathBox] = "/wait";
  view.Answers = {false};
  TakeServerLog();
  // Called directly and not through Run, which would wait for the end of an operation that ends
  // here by Cancel.
  dialog.OnGetFile();
  ASSERT_TRUE(view.RunPostedUntil(
      [this] { return !view.Progress.empty() && view.Progress.back() == "150/300"; }));
  // Seeing 150/300 is not enough: the fake fires that event before it begins to wait. Without this
  // second wait, Cancel could send its Abort too early and stop nothing.
  EXPECT_TRUE(WaitUntilCallWaits());
  dialog.OnCancel();
  // The outcome of the stopped call still has to reach the window as posted tasks, so they are run
  // until the operation is over.
  ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }));
  const std::string question =
      "Ask[Do you want to make SetMakeOffLine (Yes/No)|Tarnwick HTTP sample: SetMakeOffLine]";
  EXPECT_EQ(log, (std::vector<std::string>{
                     question, "Box[The operation was cancelled.|Tarnwick HTTP sample ]"}));
  // The put for the question's answer leaves no line, since the events object accepts puts without
  // logging them.
  EXPECT_EQ(TakeServerLog(), "1 M waits\n60 M () stopped the call from another thread\n")
      << "Abort came from the window's thread while the worker's call waited";
  EXPECT_EQ(LiveObjects(), 0);

  // A call that is not stopped shows its progress to the end.
  log.clear();
  // Cleared so that the last entry checked below comes from the second call and not from the
  // stopped one.
  view.Progress.clear();
  view.Texts[kSourcePathBox] = "/src";
  view.Answers = {false};
  Run(&DorviltaDlg::OnGetFile);
  ASSERT_FALSE(view.Progress.empty());
  // This last event carries 32-bit integers, so it also shows that their conversion holds all the
  // way to the window.
  EXPECT_EQ(view.Progress.back(), "300/300");
  EXPECT_EQ(log, (std::vector<std::string>{question,
                                           "Box[GetFile SuccessFul|Tarnwick HTTP sample ]"}));
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(DialogWithRuntimeTest, AFailureBoxShowsTheObjectsErrorDetailBeneathItsText) {
  Register("Tarnwick.HTTP.1", kEventsClass);
  dialog.OnInitDialog();
  view.Texts[kHostAddressBox] = "host";
  view.Texts[kSourcePathBox] = "/refused";
  view.Answers = {false};
  TakeServerLog();
  Run(&DorviltaDlg::OnGetFile);
  // The box joins two texts with a line break: the dialog's own text for code 12 and the object's
  // ShowErrorMessage.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Ask[Do you want to make SetMakeOffLine (Yes/No)|Tarnwick HTTP sample: "
                     "SetMakeOffLine]",
                     "Warning[The attempt to connect was rejected.\nFailed to connect to the "
                     "remote server, Error code 12 occured.|Tarnwick HTTP sample ]"}));
  // One entry, though two boxes were shown: ShowMessage records a detail, AskYesNo does not.
  EXPECT_EQ(view.Details,
            std::vector<std::string>{"Connecting to 127.0.0.1:9 failed: Connection refused."})
      << "beneath the text: the object's ErrorDetail";
  EXPECT_EQ(TakeServerLog(), "1 M refused\n61 G ()\n");
  EXPECT_EQ(LiveObjects(), 0);
}

}  // namespace
}  // namespace dorvilta::test

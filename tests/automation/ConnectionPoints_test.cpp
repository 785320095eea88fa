// Connection points: advising and unadvising sinks with cookies, firing to them by dispatch id
// whatever they do inside their calls, the container's lookup and the enumerations, against a
// small event source object that embeds the runtime's container.
#include "platform/automation/ConnectionPoints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/Automation.h"

namespace {

using tarnwick::automation::Bstr;
using tarnwick::automation::ConnectionPointContainer;
using tarnwick::automation::DispatchConnectionPoint;
using tarnwick::automation::Utf8FromBstr;

// Source registers a point under this id and another under kIidAlarms. Sink::QueryInterface treats
// the two alike, so one sink class can be advised on either point.
constexpr IID kIidTicks = {
    0x8C1F4E0A, 0x5B2D, 0x4C47, {0x9E, 0x31, 0x0A, 0x6B, 0x72, 0xD4, 0x11, 0x5C}};
constexpr IID kIidAlarms = {
    0x3D90B7E2, 0x6F14, 0x4A0B, {0x8D, 0x5E, 0xC2, 0x47, 0x19, 0xA3, 0x6E, 0x02}};
// Source has no point under this id, so looking it up has to fail.
constexpr IID kIidUnrelated = {0x0BADF00D, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr DISPID kTick = 7;
// Source sets its limit from this and the limit test fills the point by it, so the two stay in
// step if the number changes.
constexpr ULONG kAlarmLimit = 2;

// Counts sinks constructed and not yet destroyed, across tests, so each test must bring it back to
// 0. It is atomic because in the race test the firing thread may destroy one sink while the test
// thread creates the next.
std::atomic<int> liveSinks{0};

// What every sink records, in call order: "name:id(arguments)".
using Log = std::vector<std::string>;

// Turns an argument into log text without taking ownership of it. A type with no case here becomes
// "vt" and its number, so an unexpected conversion shows up as a readable mismatch instead of
// passing.
std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_BSTR:
      return "'" + Utf8FromBstr(v.bstrVal) + "'";
    case VT_R8: {
      char text[32];
      // %g drops trailing zeros, so the double 1536.0 is logged as "1536" and -1.0 as "-1".
      std::snprintf(text, sizeof text, "%g", v.dblVal);
      return text;
    }
    case VT_EMPTY:
      return "empty";
    default:
      return "vt " + std::to_string(v.vt);
  }
}

// A host's sink: an IDispatch that logs each call and then runs what the test asks of it.
class Sink final : public IDispatch {
 public:
  // Which interfaces QueryInterface answers besides IUnknown.
  enum class Answers { OutgoingAndDispatch, DispatchOnly, OutgoingOnly, Nothing };

  // The log is borrowed and must outlive the sink. The new sink already has one reference, which
  // belongs to whoever created it and must be released by them.
  Sink(std::string name, Log* log, Answers answers = Answers::OutgoingAndDispatch)
      : name_(std::move(name)), log_(log), answers_(answers) {
    ++liveSinks;
  }

  // Runs inside each call after it is logged; its HRESULT is what Invoke returns.
  std::function<HRESULT(DISPPARAMS*, VARIANT*, EXCEPINFO*)> OnCall;

  ULONG References() const { return references_; }

  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    *object = nullptr;
    const bool outgoing = iid == kIidTicks || iid == kIidAlarms;
    // IUnknown is answered even for Answers::Nothing. Such a sink is still a valid COM object,
    // which lets the tests tell a refusal for lack of a usable interface from a refusal of a null
    // pointer.
    const bool answered =
        iid == IID_IUnknown ||
        (iid == IID_IDispatch &&
         (answers_ == Answers::OutgoingAndDispatch || answers_ == Answers::DispatchOnly)) ||
        (outgoing &&
         (answers_ == Answers::OutgoingAndDispatch || answers_ == Answers::OutgoingOnly));
    if (!answered) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() noexcept override { return ++references_; }
  // The new count is kept in a local because references_ must not be read once the object has
  // deleted itself.
  ULONG Release() noexcept override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Calls arrive with the dispatch id already chosen, so a sink needs neither type information nor
  // name lookup.
  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  // The entry is built and stored before OnCall runs, so a callback that overwrites its arguments
  // cannot change what was logged, and a nested Fire logs after the call that caused it.
  HRESULT Invoke(DISPID id, REFIID reserved, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT*) noexcept override {
    std::string entry = name_ + ":" + std::to_string(id) + "(";
    for (UINT n = 0; n < params->cArgs; ++n) {
      if (n > 0) entry += ", ";
      // Dispatch arguments are stored in reverse. For Tick(5, 'five') rgvarg holds {'five', 5}: n
      // = 0 reads rgvarg[1], which is 5, and n = 1 reads rgvarg[0], so the log shows the order the
      // caller used.
      entry += Describe(params->rgvarg[params->cArgs - 1 - n]);  // last first
    }
    entry += ")";
    // Departures from a plain method call are appended to the entry. An exact comparison with
    // "a:7(5, 'five')" therefore checks the flags, the reserved id and the absence of named
    // arguments as well.
    if (flags != DISPATCH_METHOD) entry += " flags " + std::to_string(flags);
    if (!(reserved == IID_NULL)) entry += " reserved not IID_NULL";
    if (params->cNamedArgs != 0) entry += " named arguments";
    log_->push_back(entry);
    return OnCall ? OnCall(params, result, excepInfo) : S_OK;
  }

 private:
  // Private, so that a sink can neither live on the stack nor be deleted directly; Release is the
  // one way out.
  ~Sink() { --liveSinks; }

  std::string name_;
  Log* log_;
  Answers answers_;
  std::atomic<ULONG> references_{1};
};

// An object that fires two outgoing interfaces: Ticks (no limit) and Alarms (two sinks at most).
class Source final : public IUnknown {
 public:
  // The container is given its owner, so references taken on the container or on a point are
  // counted on this object. The address of the first point is kept across the second Add, which
  // relies on the container not moving its points as it grows.
  explicit Source(bool* destroyed) : destroyed_(destroyed), points_(this) {
    ticks_ = &points_.Add(kIidTicks);
    alarms_ = &points_.Add(kIidAlarms, kAlarmLimit);
  }

  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(&points_);
    } else {
      return E_NOINTERFACE;
    }
    // The reference is taken through the pointer being handed out. For the container that is the
    // container's own AddRef, which lands on references_ here.
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
  }
  ULONG AddRef() noexcept override { return ++references_; }
  // The last reference may be dropped through the source, its container or one of its points,
  // since they share this count. Deleting the source destroys the embedded container, and the
  // sinks still advised are released with it.
  ULONG Release() noexcept override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  ULONG References() const { return references_; }
  // These accessors lend pointers and references without counting them, so callers must not
  // release what they get unless they first add a reference.
  DispatchConnectionPoint& Ticks() { return *ticks_; }
  DispatchConnectionPoint& Alarms() { return *alarms_; }
  IConnectionPointContainer* Container() { return &points_; }

 private:
  // The flag lives in the fixture and can be read after the object is gone. This body runs before
  // points_ is destroyed, so the flag is set slightly before the remaining sinks are released;
  // both have happened by the time Release returns.
  ~Source() { *destroyed_ = true; }

  bool* destroyed_;
  std::atomic<ULONG> references_{1};
  ConnectionPointContainer points_;
  DispatchConnectionPoint* ticks_;
  DispatchConnectionPoint* alarms_;
};

// A number owns no memory, so the result needs no VariantClear.
VARIANT I4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
VARIANT R8(DOUBLE value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

// Every test has one source; TearDown checks that the source and every sink are gone.
class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override { source_ = new Source(&sourceDestroyed_); }
  // The source is released before the counts are checked, because destroying it also releases
  // sinks left advised. A test that gives up the source itself must set source_ to null, or it
  // would be released twice.
  void TearDown() override {
    if (source_) source_->Release();
    EXPECT_TRUE(sourceDestroyed_) << "the test left a reference on the source";
    EXPECT_EQ(liveSinks.load(), 0) << "a sink was not released";
  }

  // A new sink, one reference (the test's).
  Sink* NewSink(const char* name, Sink::Answers answers = Sink::Answers::OutgoingAndDispatch) {
    return new Sink(name, &log_, answers);
  }
  // A failure is recorded but does not stop the test. The caller keeps its own reference to the
  // sink and still has to release it.
  DWORD Advise(DispatchConnectionPoint& point, Sink* sink) {
    DWORD cookie = 0;
    EXPECT_EQ(point.Advise(sink, &cookie), S_OK);
    return cookie;
  }
  // Fires Tick(5, 'five') on the ticks point.
  HRESULT Tick() {
    VARIANT args[2] = {I4(5), VARIANT{}};
    VariantInit(&args[1]);
    args[1].vt = VT_BSTR;
    // This string belongs to Tick until the VariantClear below. Fire only borrows the array.
    args[1].bstrVal = tarnwick::automation::BstrFromUtf8("five");
    HRESULT hr = source_->Ticks().Fire(kTick, args, 2);
    // Read back after the round to show that sinks worked on copies. Had Fire lent this array to
    // the sink that overwrites its arguments with I4(-1), the text here would be "-1 -1".
    EXPECT_EQ(Describe(args[0]) + " " + Describe(args[1]), "5 'five'")
        << "the caller's arguments are its own";
    VariantClear(&args[1]);
    return hr;
  }
  // Swapping leaves log_ empty, so each comparison covers just the calls made since the previous
  // one.
  Log TakeLog() {
    Log taken;
    taken.swap(log_);
    return taken;
  }

  bool sourceDestroyed_ = false;
  Source* source_ = nullptr;
  Log log_;
};

TEST_F(ConnectionPointTest, CookiesCountUpAndAreNeverGivenTwice) {
  Sink* a = NewSink("a");
  Sink* b = NewSink("b");
  const DWORD first = Advise(source_->Ticks(), a);
  const DWORD second = Advise(source_->Ticks(), b);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, first);
  // One reference is the test's and one is the connection's.
  EXPECT_EQ(a->References(), 2u) << "the point holds the sink while it is advised";
  EXPECT_EQ(source_->Ticks().Unadvise(first), S_OK);
  EXPECT_EQ(a->References(), 1u);
  const DWORD again = Advise(source_->Ticks(), a);
  EXPECT_NE(again, first) << "a cookie is never reused";
  EXPECT_NE(again, second);
  const DWORD twice = Advise(source_->Ticks(), a);
  EXPECT_NE(twice, again) << "one sink advised twice has two connections";
  // The test's reference plus one for each of the connections again and twice. The connection
  // under first has already given its reference back.
  EXPECT_EQ(a->References(), 3u);

  // The first cookie was valid once, while 0 and 0xFFFFFFFF were not given out here. All are
  // refused alike, and the live connections are left as they were.
  for (DWORD stale : {first, DWORD{0}, DWORD{0xFFFFFFFF}}) {
    EXPECT_EQ(source_->Ticks().Unadvise(stale), CONNECT_E_NOCONNECTION) << stale;
  }
  // The cookie is still live on the ticks point, as the successful Unadvise that follows shows.
  EXPECT_EQ(source_->Alarms().Unadvise(second), CONNECT_E_NOCONNECTION)
      << "a cookie names a connection of its own point only";
  EXPECT_EQ(source_->Ticks().Unadvise(second), S_OK);
  EXPECT_EQ(source_->Ticks().Unadvise(second), CONNECT_E_NOCONNECTION) << "already unadvised";
  EXPECT_EQ(source_->Ticks().Unadvise(again), S_OK);
  EXPECT_EQ(source_->Ticks().Unadvise(twice), S_OK);
  EXPECT_FALSE(source_->Ticks().HasConnections());
  a->Release();
  b->Release();
}

// Each row advises a fresh sink and checks the result, the cookie and the reference count
// together, since a refusal must leave no trace. Answering either IDispatch or the outgoing
// interface is enough to be accepted.
TEST_F(ConnectionPointTest, AdviseRefusesWhatCannotBeConnected) {
  struct Row {
    const char* name;
    Sink::Answers answers;
    bool nullSink;
    bool nullCookie;
    HRESULT expected;
  };
  const Row rows[] = {
      {"a sink of the outgoing interface", Sink::Answers::OutgoingAndDispatch, false, false, S_OK},
      {"a sink of IDispatch alone", Sink::Answers::DispatchOnly, false, false, S_OK},
      {"a sink of the outgoing interface alone", Sink::Answers::OutgoingOnly, false, false, S_OK},
      {"a sink of neither", Sink::Answers::Nothing, false, false, CONNECT_E_CANNOTCONNECT},
      {"a null sink", Sink::Answers::OutgoingAndDispatch, true, false, E_POINTER},
      {"a null cookie", Sink::Answers::OutgoingAndDispatch, false, true, E_POINTER},
  };
  for (const Row& row : rows) {
    // Created even for the row that passes null, so that the reference check at the end of the
    // loop holds for each row.
    Sink* sink = NewSink(row.name, row.answers);
    // Starts at a value other than 0, so that a failed Advise is seen to write the 0.
    DWORD cookie = 0xDEAD;
    HRESULT hr =
        source_->Ticks().Advise(row.nullSink ? nullptr : sink, row.nullCookie ? nullptr : &cookie);
    EXPECT_EQ(hr, row.expected) << row.name;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(sink->References(), 2u) << row.name;
      // Disconnects again, so the next row meets an empty point.
      EXPECT_EQ(source_->Ticks().Unadvise(cookie), S_OK) << row.name;
    } else {
      // With a null cookie pointer Advise has nowhere to write and the local keeps its starting
      // value, so the check would fail for no reason.
      if (!row.nullCookie) {
        EXPECT_EQ(cookie, 0u) << row.name << ": a failed Advise gives 0";
      }
      EXPECT_EQ(sink->References(), 1u) << row.name << ": a refused sink is not held";
    }
    sink->Release();
  }
}

TEST_F(ConnectionPointTest, APointTakesNoMoreThanItsLimit) {
  std::vector<Sink*> sinks;
  std::vector<DWORD> cookies;
  for (ULONG n = 0; n < kAlarmLimit; ++n) {
    sinks.push_back(NewSink("alarm"));
    cookies.push_back(Advise(source_->Alarms(), sinks.back()));
  }
  Sink* extra = NewSink("extra");
  DWORD cookie = 0xDEAD;
  // Both places are taken. The refusal has to clear the cookie and drop whatever references were
  // taken while looking at the sink.
  EXPECT_EQ(source_->Alarms().Advise(extra, &cookie), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(extra->References(), 1u);
  // Takes the point from two connections to one, which lets extra in as the second. The limit
  // counts current connections, not the number of times Advise was called.
  ASSERT_EQ(source_->Alarms().Unadvise(cookies[0]), S_OK);
  cookie = Advise(source_->Alarms(), extra);
  EXPECT_NE(cookie, 0u) << "a place came free";
  EXPECT_EQ(source_->Alarms().Unadvise(cookie), S_OK);
  EXPECT_EQ(source_->Alarms().Unadvise(cookies[1]), S_OK);
  extra->Release();
  for (Sink* sink : sinks) sink->Release();
}

TEST_F(ConnectionPointTest, FireCallsEverySinkInAdviseOrderByDispatchId) {
  EXPECT_FALSE(source_->Ticks().HasConnections());
  EXPECT_EQ(Tick(), S_OK) << "no sink: nothing to call";
  EXPECT_TRUE(TakeLog().empty());

  Sink* a = NewSink("a");
  // This sink refuses the outgoing interface's own id and must still get the same calls as a.
  Sink* b = NewSink("b", Sink::Answers::DispatchOnly);
  const DWORD cookieA = Advise(source_->Ticks(), a);
  const DWORD cookieB = Advise(source_->Ticks(), b);
  EXPECT_TRUE(source_->Ticks().HasConnections());
  EXPECT_FALSE(source_->Alarms().HasConnections());
  EXPECT_EQ(Tick(), S_OK);
  EXPECT_EQ(TakeLog(), (Log{"a:7(5, 'five')", "b:7(5, 'five')"}));

  VARIANT progress[2] = {R8(1536), R8(-1)};
  EXPECT_EQ(source_->Ticks().Fire(1, progress, 2), S_OK);
  EXPECT_EQ(source_->Ticks().Fire(2, nullptr, 0), S_OK);
  // A null array is accepted with a count of 0 but not with a count of 1. The refusal comes before
  // any sink is called, which is why the log below has no further entries.
  EXPECT_EQ(source_->Ticks().Fire(2, nullptr, 1), E_POINTER);
  EXPECT_EQ(TakeLog(), (Log{"a:1(1536, -1)", "b:1(1536, -1)", "a:2()", "b:2()"}));
  EXPECT_EQ(a->References(), 2u) << "Fire's own references are released again";

  EXPECT_EQ(source_->Ticks().Unadvise(cookieA), S_OK);
  EXPECT_EQ(Tick(), S_OK);
  EXPECT_EQ(TakeLog(), (Log{"b:7(5, 'five')"}));
  EXPECT_EQ(source_->Ticks().Unadvise(cookieB), S_OK);
  EXPECT_EQ(Tick(), S_OK);
  EXPECT_TRUE(TakeLog().empty());
  a->Release();
  b->Release();
}

TEST_F(ConnectionPointTest, WhatASinkDoesInItsCallNeverReachesTheCallerOrTheOtherSinks) {
  // The sinks before the last one misbehave in every way a sink can; each row's sink comes
  // first, a well-behaved one after it.
  struct Row {
    const char* name;
    // Runs as the sink's OnCall. The callbacks write through result and excepInfo without testing
    // them, so Fire must pass real storage for both.
    std::function<HRESULT(DISPPARAMS*, VARIANT*, EXCEPINFO*)> call;
  };
  const Row rows[] = {
      {"fails", [](DISPPARAMS*, VARIANT*, EXCEPINFO*) { return E_FAIL; }},
      {"raises an exception with texts",
       [](DISPPARAMS*, VARIANT*, EXCEPINFO* excepInfo) {
         // Once filled in, these strings belong to the caller of Invoke; the sink does not free
         // them.
         excepInfo->bstrSource = tarnwick::automation::BstrFromUtf8("sink");
         excepInfo->bstrDescription = tarnwick::automation::BstrFromUtf8("it went wrong");
         excepInfo->bstrHelpFile = tarnwick::automation::BstrFromUtf8("help.txt");
         excepInfo->scode = E_ABORT;
         return DISP_E_EXCEPTION;
       }},
      {"leaves error information",
       [](DISPPARAMS*, VARIANT*, EXCEPINFO*) {
         // Error information is kept for each thread, so this replaces what the caller set before
         // firing unless Fire puts it back.
         return TarnwickReportError(&kIidTicks, "sink", "the sink's own error", E_UNEXPECTED);
       }},
      {"returns a result nobody asked for",
       [](DISPPARAMS*, VARIANT* result, EXCEPINFO*) {
         result->vt = VT_BSTR;
         result->bstrVal = tarnwick::automation::BstrFromUtf8("unwanted");
         return S_OK;
       }},
      {"clears and overwrites its arguments",
       [](DISPPARAMS* params, VARIANT*, EXCEPINFO*) {
         for (UINT n = 0; n < params->cArgs; ++n) {
           // Clearing frees the string. If the sinks shared one set of arguments, the good sink
           // would log -1 twice instead of 5 and 'five'.
           VariantClear(&params->rgvarg[n]);
           params->rgvarg[n] = I4(-1);
         }
         return S_OK;
       }},
      {"returns a success code of its own",
       [](DISPPARAMS*, VARIANT*, EXCEPINFO*) { return S_FALSE; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sink* bad = NewSink("bad");
    bad->OnCall = row.call;
    // Advised second, so it is reached only if the round goes on after the bad sink's call.
    Sink* good = NewSink("good");
    const DWORD badCookie = Advise(source_->Ticks(), bad);
    const DWORD goodCookie = Advise(source_->Ticks(), good);
    // The caller's own error information survives the round.
    TarnwickReportError(nullptr, "caller", "the caller's error", E_FAIL);
    EXPECT_EQ(Tick(), S_OK);
    // The second round shows that misbehaving does not cost a sink its connection.
    EXPECT_EQ(Tick(), S_OK) << "and again";
    EXPECT_EQ(TakeLog(), (Log{"bad:7(5, 'five')", "good:7(5, 'five')", "bad:7(5, 'five')",
                              "good:7(5, 'five')"}));
    IErrorInfo* info = nullptr;
    // GetErrorInfo takes the error object off the thread, so it can be read once. It is called
    // after both rounds, and the next row starts by setting a new one.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    Bstr description;
    info->GetDescription(description.Out());
    info->Release();
    EXPECT_EQ(description.Utf8(), "the caller's error");
    EXPECT_EQ(source_->Ticks().Unadvise(badCookie), S_OK);
    EXPECT_EQ(source_->Ticks().Unadvise(goodCookie), S_OK);
    bad->Release();
    good->Release();
  }
  // Without error information of the caller's, none is left behind by a sink.
  Sink* reporter = NewSink("reporter");
  reporter->OnCall = [](DISPPARAMS*, VARIANT*, EXCEPINFO*) {
    return TarnwickReportError(nullptr, "sink", "left behind", E_FAIL);
  };
  const DWORD cookie = Advise(source_->Ticks(), reporter);
  // Empties the thread's slot first, so that S_FALSE below can only mean the sink's report was
  // removed.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(Tick(), S_OK);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(source_->Ticks().Unadvise(cookie), S_OK);
  reporter->Release();
  // Discards the reporter's entry.
  TakeLog();
}

TEST_F(ConnectionPointTest, ASinkThatUnadvisesItselfInItsCallStaysAliveUntilTheCallEnds) {
  Sink* a = NewSink("a");
  Sink* b = NewSink("b");
  DWORD cookieA = Advise(source_->Ticks(), a);
  const DWORD cookieB = Advise(source_->Ticks(), b);
  // The host lets go of a: the point's reference is the only one left.
  a->Release();
  // At this point a has two references, the connection's and the one Fire took for the call.
  // Unadvise drops the first, leaving 1. Without Fire's reference the sink and this very callback
  // would be destroyed while running.
  a->OnCall = [&](DISPPARAMS*, VARIANT*, EXCEPINFO*) {
    EXPECT_EQ(source_->Ticks().Unadvise(cookieA), S_OK);
    // Fire's own reference keeps a alive for the rest of its call.
    EXPECT_EQ(a->References(), 1u);
    EXPECT_EQ(liveSinks.load(), 2);
    return S_OK;
  };
  EXPECT_EQ(Tick(), S_OK);
  EXPECT_EQ(TakeLog(), (Log{"a:7(5, 'five')", "b:7(5, 'five')"})) << "b is still called";
  // The pointer a is dangling from here on, so the test neither touches nor releases it again.
  EXPECT_EQ(liveSinks.load(), 1) << "a went when Fire let go of it";
  EXPECT_EQ(Tick(), S_OK);
  EXPECT_EQ(TakeLog(), (Log{"b:7(5, 'five')"}));
  EXPECT_EQ(source_->Ticks().Unadvise(cookieB), S_OK);
  b->Release();
}

TEST_F(ConnectionPointTest, ChangesInsideACallTakeEffectForTheSinksAfterIt) {
  Sink* first = NewSink("first");
  Sink* second = NewSink("second");
  Sink* third = NewSink("third");
  Sink* late = NewSink("late");
  const DWORD firstCookie = Advise(source_->Ticks(), first);
  const DWORD secondCookie = Advise(source_->Ticks(), second);
  const DWORD thirdCookie = Advise(source_->Ticks(), third);
  DWORD lateCookie = 0;
  // The second sink unadvises the first (already called) and the third (not yet called), and
  // advises a late one.
  second->OnCall = [&](DISPPARAMS*, VARIANT*, EXCEPINFO*) {
    // The first sink has already had its call, so removing it changes nothing in this round. The
    // third has not, and Fire has to notice that its connection is gone before reaching it.
    EXPECT_EQ(source_->Ticks().Unadvise(firstCookie), S_OK);
    EXPECT_EQ(source_->Ticks().Unadvise(thirdCookie), S_OK);
    EXPECT_EQ(source_->Ticks().Advise(late, &lateCookie), S_OK);
    return S_OK;
  };
  EXPECT_EQ(Tick(), S_OK);
  EXPECT_EQ(TakeLog(), (Log{"first:7(5, 'five')", "second:7(5, 'five')"}))
      << "an unadvised sink is not called; a new one waits for the next round";
  // Without this the next round would run the callback again and its Unadvise calls would fail on
  // cookies already used up.
  second->OnCall = nullptr;
  EXPECT_EQ(Tick(), S_OK);
  EXPECT_EQ(TakeLog(), (Log{"second:7(5, 'five')", "late:7(5, 'five')"}));
  EXPECT_EQ(third->References(), 1u) << "the third sink was released";
  EXPECT_EQ(source_->Ticks().Unadvise(secondCookie), S_OK);
  EXPECT_EQ(source_->Ticks().Unadvise(lateCookie), S_OK);
  for (Sink* sink : {first, second, third, late}) sink->Release();
}

TEST_F(ConnectionPointTest, ASinkMayFireAgainInsideItsCall) {
  Sink* sink = NewSink("sink");
  const DWORD cookie = Advise(source_->Ticks(), sink);
  int depth = 0;
  sink->OnCall = [&](DISPPARAMS*, VARIANT*, EXCEPINFO*) {
    // The inner Fire reaches this same sink with depth 2, where the guard ends the recursion. A
    // point that held a non-recursive lock while calling its sinks would hang here.
    if (++depth == 1) source_->Ticks().Fire(8, nullptr, 0);
    return S_OK;
  };
  EXPECT_EQ(Tick(), S_OK);
  EXPECT_EQ(TakeLog(), (Log{"sink:7(5, 'five')", "sink:8()"}));
  EXPECT_EQ(source_->Ticks().Unadvise(cookie), S_OK);
  sink->Release();
}

TEST_F(ConnectionPointTest, AHostReleasedSinkLivesUntilItIsUnadvisedOrTheSourceGoes) {
  Sink* kept = NewSink("kept");
  Sink* forgotten = NewSink("forgotten");
  const DWORD keptCookie = Advise(source_->Ticks(), kept);
  // The cookie is dropped on purpose of the scenario: this connection lasts until the source goes.
  Advise(source_->Alarms(), forgotten);
  kept->Release();
  forgotten->Release();
  EXPECT_EQ(liveSinks.load(), 2) << "the points hold them";
  EXPECT_EQ(Tick(), S_OK);
  EXPECT_EQ(TakeLog(), (Log{"kept:7(5, 'five')"}));
  EXPECT_EQ(source_->Ticks().Unadvise(keptCookie), S_OK);
  EXPECT_EQ(liveSinks.load(), 1);
  // The source goes with a sink still advised: it releases it.
  source_->Release();
  // Cleared because the test's reference is spent and TearDown would release it again.
  source_ = nullptr;
  EXPECT_TRUE(sourceDestroyed_);
  EXPECT_EQ(liveSinks.load(), 0);
}

TEST_F(ConnectionPointTest, TheContainerFindsEachPointByItsInterface) {
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(
      source_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
      S_OK);
  struct Row {
    const char* name;
    const IID* iid;
    DispatchConnectionPoint* expected;
  };
  const Row rows[] = {{"ticks", &kIidTicks, &source_->Ticks()},
                      {"alarms", &kIidAlarms, &source_->Alarms()},
                      {"an unrelated interface", &kIidUnrelated, nullptr},
                      {"IDispatch", &IID_IDispatch, nullptr},
                      {"IID_NULL", &IID_NULL, nullptr}};
  for (const Row& row : rows) {
    // A non-null starting value shows that a failed lookup clears the pointer. It is never
    // dereferenced.
    IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(0x1);
    HRESULT hr = container->FindConnectionPoint(*row.iid, &point);
    if (!row.expected) {
      EXPECT_EQ(hr, CONNECT_E_NOCONNECTION) << row.name;
      EXPECT_EQ(point, nullptr) << row.name;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << row.name;
    EXPECT_EQ(point, static_cast<IConnectionPoint*>(row.expected)) << row.name;
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == *row.iid) << row.name;
    IConnectionPointContainer* back = nullptr;
    EXPECT_EQ(point->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, container) << row.name;
    // Both the container pointer and the point come with a reference. Each row gives its own back,
    // or the count checked after the loop would be above 2.
    if (back) back->Release();
    point->Release();
  }
  EXPECT_EQ(container->FindConnectionPoint(kIidTicks, nullptr), E_POINTER);
  EXPECT_EQ(source_->References(), 2u) << "only the test's and the container query's";
  container->Release();
}

TEST_F(ConnectionPointTest, APointIsAnObjectOfItsOwnCountedOnTheSource) {
  IConnectionPoint* point = &source_->Ticks();
  // The source starts with the test's one reference, and adding one through the point returns 2.
  // This extra reference is what keeps the source alive at the end of the test.
  EXPECT_EQ(point->AddRef(), 2u) << "the source's count";
  void* out = nullptr;
  ASSERT_EQ(point->QueryInterface(IID_IConnectionPoint, &out), S_OK);
  EXPECT_EQ(out, point);
  static_cast<IUnknown*>(out)->Release();
  ASSERT_EQ(point->QueryInterface(IID_IUnknown, &out), S_OK);
  // A point answers for itself and not for the source, so asking it for the container's interface
  // fails; GetConnectionPointContainer is the way back.
  EXPECT_EQ(out, static_cast<IUnknown*>(point)) << "the point's own identity";
  EXPECT_NE(out, static_cast<IUnknown*>(source_));
  static_cast<IUnknown*>(out)->Release();
  for (const IID* iid : {&IID_IConnectionPointContainer, &IID_IDispatch, &kIidTicks}) {
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(point->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(point->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(point->GetConnectionInterface(nullptr), E_POINTER);
  EXPECT_EQ(point->GetConnectionPointContainer(nullptr), E_POINTER);
  EXPECT_EQ(point->EnumConnections(nullptr), E_POINTER);
  // A host that holds only the point holds the source.
  source_->Release();
  EXPECT_FALSE(sourceDestroyed_);
  source_ = nullptr;
  point->Release();
  EXPECT_TRUE(sourceDestroyed_);
}

// Everything an enumeration hands out, fetched one at a time.
template <class Enumeration, class Item>
std::vector<Item> FetchAll(Enumeration* enumeration) {
  // Each item carries a reference that Next added, and the caller has to release it. The loop ends
  // on any result but S_OK, including a failure.
  std::vector<Item> items;
  Item item{};
  while (enumeration->Next(1, &item, nullptr) == S_OK) items.push_back(item);
  return items;
}

TEST_F(ConnectionPointTest, EnumConnectionPointsListsEveryPointAndHoldsTheSource) {
  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(source_->Container()->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* got[3] = {};
  ULONG fetched = 0;
  // Asking for three of two items gives S_FALSE but still fills in the two, so the count has to be
  // read and both references released.
  EXPECT_EQ(points->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], static_cast<IConnectionPoint*>(&source_->Ticks()));
  EXPECT_EQ(got[1], static_cast<IConnectionPoint*>(&source_->Alarms()));
  for (ULONG n = 0; n < fetched; ++n) got[n]->Release();
  EXPECT_EQ(points->Next(1, got, nullptr), S_FALSE) << "at the end";
  EXPECT_EQ(points->Next(2, got, nullptr), E_POINTER) << "fetched may be null for one only";
  EXPECT_EQ(points->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(points->Reset(), S_OK);
  // Reset returns to the ticks point and Skip(1) moves on to alarms. The clone copies that
  // position, so it lists alarms alone even after the original has been moved to the end.
  EXPECT_EQ(points->Skip(1), S_OK);
  IEnumConnectionPoints* clone = nullptr;
  ASSERT_EQ(points->Clone(&clone), S_OK);
  EXPECT_EQ(points->Skip(5), S_FALSE);
  EXPECT_EQ(points->Next(1, got, nullptr), S_FALSE);
  std::vector<IConnectionPoint*> rest = FetchAll<IEnumConnectionPoints, IConnectionPoint*>(clone);
  ASSERT_EQ(rest.size(), 1u) << "the clone starts where the original was";
  EXPECT_EQ(rest[0], static_cast<IConnectionPoint*>(&source_->Alarms()));
  rest[0]->Release();
  void* out = nullptr;
  EXPECT_EQ(points->QueryInterface(IID_IEnumConnectionPoints, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(points->QueryInterface(IID_IEnumConnections, &out), E_NOINTERFACE);
  EXPECT_EQ(source_->Container()->EnumConnectionPoints(nullptr), E_POINTER);

  // The enumerations hold the source alive, as a host holding them holds the server.
  source_->Release();
  source_ = nullptr;
  points->Release();
  EXPECT_FALSE(sourceDestroyed_);
  clone->Release();
  EXPECT_TRUE(sourceDestroyed_);
}

TEST_F(ConnectionPointTest, EnumConnectionsIsASnapshotOfSinksAndCookies) {
  Sink* a = NewSink("a");
  Sink* b = NewSink("b", Sink::Answers::DispatchOnly);
  const DWORD cookieA = Advise(source_->Ticks(), a);
  const DWORD cookieB = Advise(source_->Ticks(), b);
  IEnumConnections* connections = nullptr;
  ASSERT_EQ(source_->Ticks().EnumConnections(&connections), S_OK);
  EXPECT_EQ(a->References(), 3u) << "the test's, the point's and the enumeration's";
  // Unadvised after the snapshot: still listed, still alive.
  EXPECT_EQ(source_->Ticks().Unadvise(cookieA), S_OK);
  a->Release();
  CONNECTDATA got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0].pUnk, static_cast<IUnknown*>(a));
  EXPECT_EQ(got[0].dwCookie, cookieA);
  EXPECT_EQ(got[1].pUnk, static_cast<IUnknown*>(b));
  EXPECT_EQ(got[1].dwCookie, cookieB);
  for (ULONG n = 0; n < fetched; ++n) got[n].pUnk->Release();
  EXPECT_EQ(connections->Reset(), S_OK);
  EXPECT_EQ(connections->Skip(2), S_OK);
  EXPECT_EQ(connections->Skip(1), S_FALSE);
  // Asking for nothing succeeds even at the end of the list and reports 0 items.
  EXPECT_EQ(connections->Next(0, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  IEnumConnections* clone = nullptr;
  ASSERT_EQ(connections->Clone(&clone), S_OK);
  // The clone was taken at the end, so it has nothing to give until it is reset. The extra
  // parentheses keep the comma between the template arguments from splitting the macro's argument.
  EXPECT_TRUE((FetchAll<IEnumConnections, CONNECTDATA>(clone).empty()));
  EXPECT_EQ(clone->Reset(), S_OK);
  std::vector<CONNECTDATA> again = FetchAll<IEnumConnections, CONNECTDATA>(clone);
  ASSERT_EQ(again.size(), 2u);
  for (CONNECTDATA& item : again) item.pUnk->Release();
  // The clone has references of its own, so a survives this call and is destroyed by the clone's
  // release.
  connections->Release();
  clone->Release();
  EXPECT_EQ(liveSinks.load(), 1) << "a went with the last enumeration";

  // A point without sinks still yields an enumeration object, one that is at its end from the
  // start.
  IEnumConnections* empty = nullptr;
  ASSERT_EQ(source_->Alarms().EnumConnections(&empty), S_OK);
  EXPECT_EQ(empty->Next(1, got, nullptr), S_FALSE);
  empty->Release();
  EXPECT_EQ(source_->Ticks().Unadvise(cookieB), S_OK);
  b->Release();
}

// Advising and unadvising on one thread while another fires: no call reaches a sink that is
// gone (the sanitizer build would see it) and every reference is returned.
TEST_F(ConnectionPointTest, AdviseAndUnadviseMayRaceWithFire) {
  Log racers;  // written by the firing thread only
  std::atomic<bool> done{false};
  std::thread firer([&] {
    VARIANT args[2] = {R8(1), R8(2)};
    while (!done.load()) source_->Ticks().Fire(1, args, 2);
  });
  HRESULT failure = S_OK;
  // The first failure ends the loop and is checked after the join. An ASSERT in here could leave
  // the test while the thread is still joinable, and destroying such a std::thread terminates the
  // program.
  for (int round = 0; round < 2000 && SUCCEEDED(failure); ++round) {
    Sink* sink = new Sink("racer", &racers);
    DWORD cookie = 0;
    failure = source_->Ticks().Advise(sink, &cookie);
    // From here the connection holds the sink alone, unless a Fire under way has its own
    // reference. Whichever lets go last destroys the sink, on either thread.
    sink->Release();
    if (SUCCEEDED(failure)) failure = source_->Ticks().Unadvise(cookie);
  }
  // Must be set before the join, since the firing thread leaves its loop on nothing else.
  done = true;
  firer.join();
  EXPECT_EQ(failure, S_OK);
  // Meaningful only after the join: until then a round in progress may still hold a sink that was
  // already unadvised.
  EXPECT_EQ(liveSinks.load(), 0);
  EXPECT_FALSE(source_->Ticks().HasConnections());
  // The log may be empty, as nothing forces a Fire to meet a connected sink. What was logged must
  // be whole and correct.
  for (const std::string& entry : racers) ASSERT_EQ(entry, "racer:1(1, 2)");
}

}  // namespace

// Ctrl-C, SIGTERM and SIGHUP during a call, in process: each, while a CancelOnInterrupt lives,
// calls the object's Abort by name from the watcher's thread and is recorded, the same signal a
// second time has the default action, an object without Abort (or whose Abort fails) ends the
// program by the signal, and afterwards each is what it was before (also when it was ignored).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tools/tarnwick/Interrupt.h"

namespace {

using tarnwick::tools::CancelOnInterrupt;
using tarnwick::tools::EndBySignal;

constexpr DISPID kAbortId = 7;

// A late-bound object that knows the one name Abort (unless told otherwise) and records its
// calls. Lives on the test's stack: its count of references is not kept.
class CancellableObject final : public IDispatch {
 public:
  enum class Abort { Works, Fails, Missing };
  explicit CancellableObject(Abort abort = Abort::Works) : abort_(abort) {}

  // Waits (a bounded while) for the first call of Abort; true when it came.
  bool WaitForAbort() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return aborts_ > 0; });
  }
  int Aborts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return aborts_;
  }
  std::thread::id AbortThread() {
    std::lock_guard<std::mutex> guard(mutex_);
    return abortThread_;
  }

  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDispatch)) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG AddRef() noexcept override { return 2; }
  ULONG Release() noexcept override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) noexcept override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept override {
    const std::u16string name = count == 1 && names[0] ? std::u16string(names[0]) : u"";
    if (abort_ == Abort::Missing || name != u"Abort") {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = kAbortId;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    if (id != kAbortId || flags != DISPATCH_METHOD || params->cArgs != 0) {
      return DISP_E_MEMBERNOTFOUND;
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++aborts_;
      abortThread_ = std::this_thread::get_id();
    }
    changed_.notify_all();
    return abort_ == Abort::Fails ? E_FAIL : S_OK;
  }

 private:
  const Abort abort_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int aborts_ = 0;
  std::thread::id abortThread_;
};

std::atomic<int> handledBefore{0};
extern "C" void CountSignal(int) {
  ++handledBefore;
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(signal, &action, nullptr), 0);
}
void (*HandlerOf(int signal))(int) {
  struct sigaction action {};
  ::sigaction(signal, nullptr, &action);
  return action.sa_handler;
}
bool BlockedHere(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// SIGINT, SIGTERM and SIGHUP each: Abort from the watcher, the signal recorded, the same signal
// again has the default action; afterwards everything is as it was.
TEST(CancelOnInterrupt, EachSignalCallsAbortFromTheWatcherThenHasTheDefaultAction) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = strsignal(signal);
    SetHandler(signal, CountSignal);
    handledBefore = 0;
    CancellableObject object;
    {
      CancelOnInterrupt cancel(&object, "Abort");
      ASSERT_TRUE(cancel.Armed()) << name;
      EXPECT_EQ(cancel.Received(), 0) << name;
      for (const int each : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_TRUE(BlockedHere(each)) << name << ": the calling thread's system calls are not "
                                          "interrupted by " << strsignal(each);
      }
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      ASSERT_TRUE(object.WaitForAbort()) << name << " did not reach Abort";
      EXPECT_EQ(cancel.Received(), signal) << name;
      EXPECT_NE(object.AbortThread(), std::this_thread::get_id()) << name;
      EXPECT_EQ(HandlerOf(signal), SIG_DFL) << name << ": the same signal again ends the program";
    }
    EXPECT_EQ(object.Aborts(), 1) << name;
    EXPECT_EQ(HandlerOf(signal), &CountSignal) << name << ": the action before is restored";
    EXPECT_FALSE(BlockedHere(signal)) << name << ": the caller's mask is restored";
    EXPECT_EQ(handledBefore.load(), 0) << name;

    // Afterwards the signal is the program's own again; the object is not called.
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    EXPECT_EQ(handledBefore.load(), 1) << name << ": delivered to this thread before kill returns";
    EXPECT_EQ(object.Aborts(), 1) << name;
    SetHandler(signal, SIG_DFL);
  }
}

// An ignored signal (SIGINT of a background job, SIGHUP under nohup) stays ignored and open; the
// others still cancel.
TEST(CancelOnInterrupt, AnIgnoredSignalStaysIgnored) {
  for (const int ignored : {SIGINT, SIGHUP}) {
    const std::string name = strsignal(ignored);
    SetHandler(ignored, SIG_IGN);
    CancellableObject object;
    {
      CancelOnInterrupt cancel(&object, "Abort");
      EXPECT_TRUE(cancel.Armed()) << name << ": SIGTERM still cancels";
      EXPECT_EQ(HandlerOf(ignored), SIG_IGN) << name;
      EXPECT_FALSE(BlockedHere(ignored)) << name;
      EXPECT_TRUE(BlockedHere(SIGTERM)) << name;
      ASSERT_EQ(::kill(::getpid(), ignored), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(cancel.Received(), 0) << name;
    }
    EXPECT_EQ(HandlerOf(ignored), SIG_IGN) << name;
    EXPECT_EQ(object.Aborts(), 0) << name;
    SetHandler(ignored, SIG_DFL);
  }
  // All three ignored: nothing is installed at all.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) SetHandler(signal, SIG_IGN);
  {
    CancellableObject object;
    CancelOnInterrupt cancel(&object, "Abort");
    EXPECT_FALSE(cancel.Armed());
    EXPECT_FALSE(BlockedHere(SIGTERM));
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) SetHandler(signal, SIG_DFL);
}

// The program ends by the signal: without an Abort, when Abort fails, and at the same signal a
// second time while the object stops.
TEST(CancelOnInterruptDeathTest, SigintEndsTheProgramWhenAbortCannotStopTheCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* What;
    CancellableObject::Abort Abort;
    int Signals;
    int Signal;
  } rows[] = {
      {"an object without Abort", CancellableObject::Abort::Missing, 1, SIGINT},
      {"an Abort that fails", CancellableObject::Abort::Fails, 1, SIGINT},
      {"a second SIGINT", CancellableObject::Abort::Works, 2, SIGINT},
      {"SIGTERM to an object without Abort", CancellableObject::Abort::Missing, 1, SIGTERM},
      {"a second SIGHUP", CancellableObject::Abort::Works, 2, SIGHUP},
  };
  for (const auto& row : rows) {
    EXPECT_EXIT(
        {
          CancellableObject object(row.Abort);
          CancelOnInterrupt cancel(&object, "Abort");
          if (!cancel.Armed()) ::_exit(3);
          ::kill(::getpid(), row.Signal);
          if (row.Signals == 2) {
            if (!object.WaitForAbort()) ::_exit(4);
            ::kill(::getpid(), row.Signal);
          }
          // The call goes on (SIGINT is blocked on this thread): only the signal ends it.
          for (int n = 0; n < 200; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          ::_exit(5);
        },
        ::testing::KilledBySignal(row.Signal), "")
        << row.What;
  }
}

// EndBySignal ends the program by the signal, also where it was handled and blocked.
TEST(CancelOnInterruptDeathTest, EndBySignalEndsByThatSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          SetHandler(signal, CountSignal);
          sigset_t one;
          sigemptyset(&one);
          sigaddset(&one, signal);
          pthread_sigmask(SIG_BLOCK, &one, nullptr);
          EndBySignal(signal);
        },
        ::testing::KilledBySignal(signal), "")
        << strsignal(signal);
  }
}

}  // namespace

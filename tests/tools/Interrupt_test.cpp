// Ctrl-C during a call, in process: SIGINT while a CancelOnInterrupt lives calls the object's
// Abort by name from the watcher's thread, a second SIGINT has the default action, an object
// without Abort (or whose Abort fails) ends the program by the signal, and afterwards SIGINT is
// what it was before (also when it was ignored).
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

void SetSigint(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &action, nullptr), 0);
}
void (*SigintHandler())(int) {
  struct sigaction action {};
  ::sigaction(SIGINT, nullptr, &action);
  return action.sa_handler;
}
bool SigintBlockedHere() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1;
}

TEST(CancelOnInterrupt, SigintCallsAbortFromTheWatcherThenHasTheDefaultAction) {
  SetSigint(CountSignal);
  handledBefore = 0;
  CancellableObject object;
  {
    CancelOnInterrupt cancel(&object, "Abort");
    ASSERT_TRUE(cancel.Armed());
    EXPECT_TRUE(SigintBlockedHere()) << "the calling thread's system calls are not interrupted";
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(object.WaitForAbort()) << "SIGINT did not reach Abort";
    EXPECT_NE(object.AbortThread(), std::this_thread::get_id());
    EXPECT_EQ(SigintHandler(), SIG_DFL) << "a second Ctrl-C ends the program";
  }
  EXPECT_EQ(object.Aborts(), 1);
  EXPECT_EQ(SigintHandler(), &CountSignal) << "the action before is restored";
  EXPECT_FALSE(SigintBlockedHere()) << "the caller's mask is restored";
  EXPECT_EQ(handledBefore.load(), 0);

  // Afterwards SIGINT is the program's own again; the object is not called.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_EQ(handledBefore.load(), 1) << "delivered to this thread before kill returns";
  EXPECT_EQ(object.Aborts(), 1);
  SetSigint(SIG_DFL);
}

TEST(CancelOnInterrupt, AnIgnoredSigintStaysIgnored) {
  SetSigint(SIG_IGN);
  CancellableObject object;
  {
    CancelOnInterrupt cancel(&object, "Abort");
    EXPECT_FALSE(cancel.Armed());
    EXPECT_EQ(SigintHandler(), SIG_IGN);
    EXPECT_FALSE(SigintBlockedHere());
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  }
  EXPECT_EQ(SigintHandler(), SIG_IGN);
  EXPECT_EQ(object.Aborts(), 0);
  SetSigint(SIG_DFL);
}

// The program ends by SIGINT: without an Abort, when Abort fails, and at a second SIGINT while
// the object stops.
TEST(CancelOnInterruptDeathTest, SigintEndsTheProgramWhenAbortCannotStopTheCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* What;
    CancellableObject::Abort Abort;
    int Signals;
  } rows[] = {
      {"an object without Abort", CancellableObject::Abort::Missing, 1},
      {"an Abort that fails", CancellableObject::Abort::Fails, 1},
      {"a second SIGINT", CancellableObject::Abort::Works, 2},
  };
  for (const auto& row : rows) {
    EXPECT_EXIT(
        {
          CancellableObject object(row.Abort);
          CancelOnInterrupt cancel(&object, "Abort");
          if (!cancel.Armed()) ::_exit(3);
          ::kill(::getpid(), SIGINT);
          if (row.Signals == 2) {
            if (!object.WaitForAbort()) ::_exit(4);
            ::kill(::getpid(), SIGINT);
          }
          // The call goes on (SIGINT is blocked on this thread): only the signal ends it.
          for (int n = 0; n < 200; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          ::_exit(5);
        },
        ::testing::KilledBySignal(SIGINT), "")
        << row.What;
  }
}

}  // namespace

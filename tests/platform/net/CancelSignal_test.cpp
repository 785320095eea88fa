// CancelSignal on its own: a Cancel takes effect only between Arm and Disarm, once per
// operation, and its wake-up descriptor is readable exactly while a Cancel has taken effect.
// The waits of the streams that watch a signal are tested in StreamCancel_test.cpp.
#include "platform/net/CancelSignal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace tarnwick::net {
namespace {

bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(CancelSignal, TheDescriptorIsANonBlockingCloseOnExecWakeUp) {
  CancelSignal signal;
  const int fd = signal.Descriptor();
  ASSERT_GE(fd, 0);
  int statusFlags = ::fcntl(fd, F_GETFL);
  int descriptorFlags = ::fcntl(fd, F_GETFD);
  ASSERT_GE(statusFlags, 0);
  ASSERT_GE(descriptorFlags, 0);
  EXPECT_NE(statusFlags & O_NONBLOCK, 0);
  EXPECT_NE(descriptorFlags & FD_CLOEXEC, 0);
  EXPECT_FALSE(Readable(fd));
  // Taking a wake-up that is not there neither blocks nor changes errno.
  errno = EDOM;
  signal.ClearWakeup();
  EXPECT_EQ(errno, EDOM);
}

// One signal through two operations with Cancel calls before, during and after each.
TEST(CancelSignal, CancelTakesEffectOnlyWhileArmedAndOncePerOperation) {
  CancelSignal signal;
  EXPECT_FALSE(signal.IsArmed());
  EXPECT_FALSE(signal.IsCancelled());

  EXPECT_FALSE(signal.Cancel()) << "not armed yet";
  EXPECT_FALSE(signal.IsCancelled());
  EXPECT_FALSE(Readable(signal.Descriptor()));

  signal.Arm();
  EXPECT_TRUE(signal.IsArmed());
  EXPECT_FALSE(signal.IsCancelled()) << "a Cancel before Arm reached the operation";
  errno = EDOM;
  EXPECT_TRUE(signal.Cancel());
  EXPECT_EQ(errno, EDOM) << "Cancel must keep errno (it may run in a signal handler)";
  EXPECT_TRUE(signal.IsCancelled());
  EXPECT_TRUE(signal.IsArmed());
  EXPECT_TRUE(Readable(signal.Descriptor()));
  EXPECT_FALSE(signal.Cancel()) << "cancelled already";
  EXPECT_TRUE(signal.IsCancelled());
  EXPECT_TRUE(signal.Disarm()) << "the operation was cancelled";
  EXPECT_FALSE(signal.IsArmed());
  EXPECT_FALSE(signal.IsCancelled());

  EXPECT_FALSE(signal.Cancel()) << "disarmed";
  signal.Arm();
  EXPECT_FALSE(signal.IsCancelled()) << "a Cancel after Disarm reached the next operation";
  EXPECT_FALSE(Readable(signal.Descriptor())) << "the earlier wake-up is still there";
  EXPECT_FALSE(signal.Disarm()) << "nothing cancelled this operation";
}

// A wait that finds the descriptor readable clears it and then looks at the flag.
TEST(CancelSignal, ClearWakeupTakesTheWakeUpAndLeavesTheFlag) {
  CancelSignal signal;
  signal.Arm();
  ASSERT_TRUE(signal.Cancel());
  ASSERT_TRUE(Readable(signal.Descriptor()));
  signal.ClearWakeup();
  EXPECT_FALSE(Readable(signal.Descriptor()));
  EXPECT_TRUE(signal.IsCancelled());
  EXPECT_TRUE(signal.Disarm());
}

// What a wait that found the descriptor readable does with it while other waits watch it too:
// a Cancel's wake-up stays for them, a late one of an earlier operation goes.
TEST(CancelSignal, AWaitLeavesACancelsWakeUpForTheOtherWaits) {
  struct Row {
    const char* name;
    bool cancel;      // a Cancel took effect in this operation
    bool lateWakeup;  // a wake-up of an earlier operation arrived after Arm
    bool cancelled;   // what TakeLateWakeup says
    bool readable;    // the descriptor afterwards
  };
  const Row rows[] = {
      {"a Cancel of this operation", true, false, true, true},
      {"a Cancel and a late wake-up", true, true, true, true},
      {"a late wake-up alone", false, true, false, false},
  };
  for (const Row& row : rows) {
    CancelSignal signal;
    signal.Arm();
    if (row.lateWakeup) {
      const std::uint64_t one = 1;
      ASSERT_EQ(::write(signal.Descriptor(), &one, sizeof one), 8) << row.name;
    }
    if (row.cancel) {
      ASSERT_TRUE(signal.Cancel()) << row.name;
    }
    // Every wait on the signal asks in turn.
    for (int wait = 0; wait < 3; ++wait) {
      EXPECT_EQ(signal.TakeLateWakeup(), row.cancelled) << row.name << ", wait " << wait;
      EXPECT_EQ(Readable(signal.Descriptor()), row.readable) << row.name << ", wait " << wait;
    }
    EXPECT_EQ(signal.Disarm(), row.cancel) << row.name;
    EXPECT_FALSE(Readable(signal.Descriptor())) << row.name;
  }
}

TEST(CancelSignal, ScopeArmsForItsLifetime) {
  CancelSignal signal;
  {
    CancelSignal::Scope operation(signal);
    EXPECT_TRUE(signal.IsArmed());
    EXPECT_TRUE(signal.Cancel());
    EXPECT_TRUE(signal.IsCancelled());
  }
  EXPECT_FALSE(signal.IsArmed());
  EXPECT_FALSE(signal.IsCancelled());
  EXPECT_FALSE(signal.Cancel());
  {
    CancelSignal::Scope operation(signal);
    EXPECT_FALSE(signal.IsCancelled());
  }
}

// Several threads call Cancel without pause while the owner runs operation after operation:
// every operation is cancelled by exactly one of the calls, and nothing else is reported.
TEST(CancelSignal, ManyThreadsCancellingAtOnceCancelEachOperationExactlyOnce) {
  CancelSignal signal;
  constexpr int kOperations = 300;
  constexpr int kThreads = 4;
  std::atomic<bool> stop{false};
  std::atomic<long> effective{0};
  std::atomic<long> calls{0};
  std::vector<std::thread> cancellers;
  for (int i = 0; i < kThreads; ++i) {
    cancellers.emplace_back([&] {
      while (!stop.load()) {
        if (signal.Cancel()) effective.fetch_add(1);
        calls.fetch_add(1);
      }
    });
  }
  int cancelledOperations = 0;
  int unfinished = 0;
  for (int op = 0; op < kOperations; ++op) {
    signal.Arm();
    // Bounded, so that a lost Cancel fails the test instead of hanging it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!signal.IsCancelled() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    if (!signal.IsCancelled()) ++unfinished;
    if (signal.Disarm()) ++cancelledOperations;
  }
  // After the last operation the calls go on for a while; they must change nothing.
  const long callsBefore = calls.load();
  while (calls.load() < callsBefore + 1000) std::this_thread::yield();
  stop = true;
  for (std::thread& t : cancellers) t.join();

  EXPECT_EQ(unfinished, 0);
  EXPECT_EQ(cancelledOperations, kOperations);
  EXPECT_EQ(effective.load(), kOperations) << "a Cancel took effect twice or while disarmed";
  EXPECT_FALSE(signal.IsCancelled());
}

}  // namespace
}  // namespace tarnwick::net

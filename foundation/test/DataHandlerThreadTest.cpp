#include "foundation/DataHandlerThread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/test/TestFolder.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace foundation_data_handler_thread_test {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAreArray;

// Records what it handles; record `block_on` holds the worker until Release().
class Recorder : public JY_KV_Service::DataHandlerThread<int> {
 public:
  explicit Recorder(int block_on = -1) : block_on_(block_on) {}
  ~Recorder() override { Stop(); }

  using DataHandlerThread::HandleNext;

  void Release() { gate_.Set(); }
  bool WaitUntilBlocked(uint32_t timeout_ms = platform::kInfinite) { return blocked_.Wait(timeout_ms); }
  std::vector<int> Handled() {
    std::lock_guard lock(mutex_);
    return handled_;
  }
  // True once `count` records have been handled (false after `timeout_ms`).
  bool WaitUntilHandledCount(size_t count, uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    return handled_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return handled_.size() >= count; });
  }

 protected:
  void Handle(const int& record) override {
    if (record == block_on_) {
      blocked_.Set();
      gate_.Wait();
    }
    std::lock_guard lock(mutex_);
    handled_.push_back(record);
    handled_cv_.notify_all();
  }

 private:
  const int block_on_;
  platform::Event gate_{platform::Event::Mode::kManualReset};
  platform::Event blocked_;
  std::mutex mutex_;
  std::condition_variable handled_cv_;
  std::vector<int> handled_;
};

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(DataHandlerThreadTest, HandlesInOrderAndIgnoresPushesOutsideStartAndStop) {
  Recorder worker;
  worker.Push(-1);  // before Start: dropped
  ASSERT_EQ(worker.Start(), 0);
  for (int i = 0; i < 500; ++i) worker.Push(i);
  worker.Stop();
  worker.Push(-2);  // after Stop: dropped
  worker.Stop();    // twice: harmless
  EXPECT_EQ(worker.Handled(), Range(0, 500));
  EXPECT_FALSE(worker.IsRunning());
}

TEST(DataHandlerThreadTest, StartTwiceKeepsOneWorkerAndFailedStartLeavesItOff) {
  Recorder worker;
  ASSERT_EQ(worker.Start(), 0);
  platform::FailNextThreadStartsForTesting(1);  // a second thread would fail to start
  EXPECT_EQ(worker.Start(), 0);
  platform::FailNextThreadStartsForTesting(0);
  worker.Push(1);
  worker.Stop();
  EXPECT_EQ(worker.Handled(), std::vector<int>{1});

  Recorder refused;
  platform::FailNextThreadStartsForTesting(1);
  EXPECT_EQ(refused.Start(), -1);
  EXPECT_FALSE(refused.IsRunning());
  refused.Push(5);
  EXPECT_EQ(refused.QueuedCount(), 0u);
  refused.Stop();
}

TEST(DataHandlerThreadTest, ProducersBeyond64WaitAndAreAllReleasedTogether) {
  Recorder worker(/*block_on=*/0);
  ASSERT_EQ(worker.Start(), 0);
  worker.Push(0);
  worker.WaitUntilBlocked();  // record 0 is in Handle; the queue is empty again
  for (int i = 1; i <= 64; ++i) worker.Push(i);  // 64 waiting: nobody waits
  EXPECT_EQ(worker.QueuedCount(), 64u);

  constexpr int kProducers = 3;
  std::atomic<int> returned{0};
  platform::Event all_returned(platform::Event::Mode::kManualReset);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      worker.Push(100 + p);  // makes the queue 65, 66, 67 long: waits
      if (++returned == kProducers) all_returned.Set();
    });
  while (worker.QueuedCount() < 64u + kProducers) platform::SleepMs(0);
  EXPECT_FALSE(all_returned.Wait(20));
  EXPECT_EQ(returned.load(), 0);

  // The worker, once it has handled what it holds, must release every waiting
  // producer, not just one of them.
  worker.Release();
  EXPECT_TRUE(all_returned.Wait(10000));
  worker.Stop();  // also frees any producer left waiting by a fault
  for (auto& t : producers) t.join();
  const auto handled = worker.Handled();
  ASSERT_EQ(handled.size(), 65u + kProducers);
  EXPECT_EQ(std::vector<int>(handled.begin(), handled.begin() + 65), Range(0, 65));
}

TEST(DataHandlerThreadTest, StopReleasesWaitingProducersAndHandsOverTheRestInOrder) {
  testutil::TestFolder dir;
  ErrorLogImpl::Instance().StartLog(dir.path(), "stop.log");
  const std::string log_path = ErrorLogImpl::Instance().FilePath();
  {
    Recorder worker(/*block_on=*/0);
    ASSERT_EQ(worker.Start(), 0);
    worker.Push(0);
    worker.WaitUntilBlocked();
    for (int i = 1; i <= 64; ++i) worker.Push(i);
    std::thread producer([&] { worker.Push(65); });  // waits for space
    while (worker.QueuedCount() < 65u) platform::SleepMs(0);
    std::thread stopper([&] { worker.Stop(); });
    while (worker.IsRunning()) platform::SleepMs(0);  // Stop has begun
    worker.Release();
    stopper.join();
    producer.join();
    EXPECT_EQ(worker.Handled(), Range(0, 66));
  }
  ErrorLogImpl::Instance().StopLog();
  EXPECT_THAT(testutil::ReadFile(log_path), ContainsRegex("\\[[0-9]+\\]:remain data size:[0-9]+\n"));
}

// A batch queued held and ended with Push wakes the worker once; held records alone
// leave it asleep, and a held batch longer than 64 wakes it rather than leaving the
// producer waiting for room no one makes.
TEST(DataHandlerThreadTest, HeldRecordsWakeTheWorkerOncePerBatch) {
  Recorder worker(/*block_on=*/1000);
  ASSERT_EQ(worker.Start(), 0);
  for (int batch = 0; batch < 3; ++batch) {
    for (int i = 0; i < 11; ++i) worker.PushHeld(batch * 11 + i);
    EXPECT_EQ(worker.QueuedCount(), 11u);
    EXPECT_EQ(worker.WakeCount(), static_cast<uint64_t>(batch));  // still asleep
    worker.Push(1000);  // the batch's last record
    worker.WaitUntilBlocked();
    EXPECT_EQ(worker.WakeCount(), static_cast<uint64_t>(batch + 1));
    worker.Release();
    worker.Stop();
    ASSERT_EQ(worker.Start(), 0);
  }
  for (int i = 0; i < 200; ++i) worker.PushHeld(i);  // returns: the worker made room
  worker.Stop();
  const std::vector<int> handled = worker.Handled();
  ASSERT_EQ(handled.size(), 3u * 12u + 200u);
  EXPECT_EQ(std::vector<int>(handled.end() - 200, handled.end()), Range(0, 200));
}

// Frames of ten moving touches (a begin, ten moves, an end) queued held and ended with
// Push: the worker wakes once per frame, and a producer queueing a frame while the
// worker is inside Handle with the last one neither waits for it nor wakes it again.
TEST(DataHandlerThreadTest, TenTouchFramesWakeTheWorkerOncePerFrame) {
  constexpr int kBlockingEnd = 99999;
  Recorder worker(/*block_on=*/kBlockingEnd);
  ASSERT_EQ(worker.Start(), 0);
  constexpr int kFrames = 50;
  const auto push_frame = [&worker](int frame, int end_record) {
    worker.PushHeld(frame * 100);  // begin
    for (int touch = 1; touch <= 10; ++touch) worker.PushHeld(frame * 100 + touch);
    worker.Push(end_record);
  };
  for (int frame = 0; frame < kFrames; ++frame) {
    push_frame(frame, frame * 100 + 99);
    const size_t expected = static_cast<size_t>(frame + 1) * 12u;
    for (int i = 0; i < 20000 && worker.Handled().size() < expected; ++i) platform::SleepMs(0);
    ASSERT_EQ(worker.Handled().size(), expected);
    // At most one: a worker not yet back asleep takes the next frame without a wake-up.
    EXPECT_LE(worker.WakeCount(), static_cast<uint64_t>(frame + 1));
  }
  EXPECT_GE(worker.WakeCount(), 1u);
  // The worker is busy with a frame's end: the next frame is queued without a wait and
  // without a second wake-up; the worker takes it once it is done.
  push_frame(kFrames, kBlockingEnd);
  worker.WaitUntilBlocked();
  const uint64_t woken = worker.WakeCount();
  push_frame(kFrames + 1, (kFrames + 1) * 100 + 99);
  EXPECT_EQ(worker.QueuedCount(), 12u);  // the next frame, queued behind the end in hand
  worker.Release();
  worker.Stop();
  EXPECT_EQ(worker.WakeCount(), woken);
  const std::vector<int> handled = worker.Handled();
  ASSERT_EQ(handled.size(), static_cast<size_t>(kFrames + 2) * 12u);
  EXPECT_EQ(handled[static_cast<size_t>(kFrames) * 12u + 11u], kBlockingEnd);
  EXPECT_EQ(handled.back(), (kFrames + 1) * 100 + 99);
}

// Calls WaitUntilHandled on a thread of its own and notes what had been handled when
// it returned.
class Waiter {
 public:
  explicit Waiter(Recorder& worker)
      : worker_(worker), thread_([this] {
          result_ = worker_.WaitUntilHandled();
          handled_at_return_ = worker_.Handled();
          returned_.Set();
        }) {}
  // A wait that has not ended (a fault) is ended by a Stop, so the test fails instead
  // of hanging.
  ~Waiter() {
    if (!returned_.IsSet()) {
      worker_.Release();
      worker_.Stop();
    }
    thread_.join();
  }

  bool Returned(uint32_t timeout_ms) { return returned_.Wait(timeout_ms); }
  // Read once Returned was true.
  bool Result() const { return result_; }
  std::vector<int> HandledAtReturn() const { return handled_at_return_; }

 private:
  Recorder& worker_;
  platform::Event returned_{platform::Event::Mode::kManualReset};
  bool result_ = false;
  std::vector<int> handled_at_return_;
  std::thread thread_;
};

std::vector<int> Sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Records 0-5 are queued before the wait; record 0 is held in Handle until the test
// opens the gate. The wait must not return before every one of them has come back
// from Handle, whichever way it was queued and wherever it is handled.
TEST(DataHandlerThreadTest, WaitUntilHandledReturnsOnceEveryRecordQueuedBeforeIsHandled) {
  enum class First { kInWorkersHand, kBatchInWorkersHand, kInCallersHand, kHeldWorkerAsleep };
  struct Case {
    const char* name;
    First first;
    int taken_before;  // records handled with HandleNext on this thread before the wait
  };
  for (const Case& c : {Case{"pushed behind the record in the worker's hand", First::kInWorkersHand, 0},
                        Case{"some handled on the caller's thread first", First::kInWorkersHand, 2},
                        Case{"all taken in one batch by the worker", First::kBatchInWorkersHand, 0},
                        Case{"all held: only the wait wakes the worker", First::kHeldWorkerAsleep, 0},
                        Case{"held, the first in a caller's hand", First::kInCallersHand, 0}}) {
    SCOPED_TRACE(c.name);
    Recorder worker(/*block_on=*/0);
    ASSERT_EQ(worker.Start(), 0);
    std::thread caller;
    if (c.first == First::kInWorkersHand) {
      worker.Push(0);
      worker.WaitUntilBlocked();
      for (int i = 1; i <= 5; ++i) worker.Push(i);
      for (int i = 0; i < c.taken_before; ++i) ASSERT_TRUE(worker.HandleNext());
    } else if (c.first == First::kBatchInWorkersHand) {
      for (int i = 0; i < 5; ++i) worker.PushHeld(i);
      worker.Push(5);
      worker.WaitUntilBlocked();
    } else {
      for (int i = 0; i <= 5; ++i) worker.PushHeld(i);
      if (c.first == First::kInCallersHand) {
        caller = std::thread([&worker] { worker.HandleNext(); });
        worker.WaitUntilBlocked();
      }
    }
    {
      Waiter waiter(worker);
      if (c.first == First::kHeldWorkerAsleep) {
        EXPECT_TRUE(worker.WaitUntilBlocked(60000));  // woken by the wait: it is waiting
      } else if (c.first == First::kInCallersHand) {
        EXPECT_TRUE(worker.WaitUntilHandledCount(5, 60000));  // woken by the wait, done with 1-5
      }
      EXPECT_FALSE(waiter.Returned(20));  // record 0 is still in Handle
      worker.Release();
      if (waiter.Returned(60000)) {
        EXPECT_TRUE(waiter.Result());
        EXPECT_EQ(Sorted(waiter.HandledAtReturn()), Range(0, 6));
      } else {
        ADD_FAILURE() << "the wait did not end";
      }
    }
    if (caller.joinable()) caller.join();
    EXPECT_TRUE(worker.WaitUntilHandled());  // nothing waiting: at once
    worker.Stop();
  }
}

// The wait never outlasts the worker: at once when it does not run, and released by a
// Stop from another thread while a record is still held in Handle.
TEST(DataHandlerThreadTest, WaitUntilHandledEndsWithoutAWorker) {
  Recorder worker(/*block_on=*/0);
  EXPECT_FALSE(worker.WaitUntilHandled());  // never started
  ASSERT_EQ(worker.Start(), 0);
  for (int i = 0; i <= 3; ++i) worker.PushHeld(i);
  Waiter waiter(worker);
  ASSERT_TRUE(worker.WaitUntilBlocked(60000));  // woken by the wait: it is waiting
  std::thread stopper([&] { worker.Stop(); });
  // The gate is still closed: only the Stop can release the waiter.
  if (waiter.Returned(60000)) {
    EXPECT_FALSE(waiter.Result());
  } else {
    ADD_FAILURE() << "the Stop did not end the wait";
  }
  worker.Release();
  stopper.join();
  EXPECT_EQ(worker.Handled(), Range(0, 4));  // Stop handed the rest over
  EXPECT_FALSE(worker.WaitUntilHandled());   // stopped
}

}  // namespace
}  // namespace foundation_data_handler_thread_test

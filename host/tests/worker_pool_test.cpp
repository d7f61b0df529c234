/*
 * Tests that WorkerPool::Stop runs every queued job, refuses later submissions and is harmless
 * when repeated, including while several threads submit concurrently.
 */
#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace miravel;

TEST(WorkerPool, StopRunsWhatWasQueuedThenRefuses) {
  WorkerPool pool(2);
  std::atomic<int> ran{0};
  // Each true return means the job was accepted, so Stop must leave ran at exactly 200.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(pool.Submit([&] { ++ran; }));
  pool.Stop();
  EXPECT_EQ(ran, 200);
  EXPECT_FALSE(pool.Submit([&] { ++ran; }));
  pool.Stop();  // again, as the destructor will
  EXPECT_EQ(ran, 200);
}

// Submitters racing a stop: every accepted job runs, none is lost in between.
TEST(WorkerPool, AcceptedJobsAlwaysRunWhenStopRacesSubmit) {
  for (int round = 0; round < 20; ++round) {
    WorkerPool pool(3);
    std::atomic<int> accepted{0}, ran{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
      submitters.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 5000; ++i) {
          // A refusal ends this submitter, so accepted counts only jobs Submit returned true for.
          if (!pool.Submit([&] { ++ran; })) break;
          ++accepted;
        }
      });
    }
    go = true;
    // Delays of 0, 200, 400, 600 and 800 microseconds cycle so Stop lands at different points.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    pool.Stop();
    for (auto& s : submitters) s.join();
    // Compared after join, so accepted is final.
    EXPECT_EQ(ran.load(), accepted.load()) << "round " << round;
  }
}

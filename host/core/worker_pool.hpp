#pragma once
// A small fixed pool for blocking command work, off the main thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace miravel {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once the pool is stopping: the job is dropped unrun, so the caller
  // must answer whoever waits for it.
  [[nodiscard]] bool Submit(std::function<void()> job);

  // Refuses new jobs, runs the queued ones, joins the threads. Idempotent;
  // call it from the owner's thread, never from a job.
  void Stop();

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace miravel

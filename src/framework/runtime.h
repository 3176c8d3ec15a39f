// The task runtime: command tasks and other short background work.
//
// Every spawned task starts at once: when no worker is idle a new one is
// started, so a slow command never queues behind another. Long-blocking work
// (streams, downloads) belongs on its own thread (spawn_blocking), never here.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brevano::framework {

class TaskRuntime {
 public:
  explicit TaskRuntime(size_t max_workers = 64);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Exceptions escaping a task are printed and swallowed.
  void spawn(std::function<void()> task);
  // A detached thread of its own, for work that blocks for a long time.
  static void spawn_blocking(std::function<void()> task);

 private:
  void worker_loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  size_t max_workers_;
  bool stopping_ = false;
};

}  // namespace brevano::framework

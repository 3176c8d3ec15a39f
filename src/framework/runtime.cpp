/*
 * Runs short tasks on a pool of worker threads that grows on demand up to a cap, and long-blocking
 * tasks on detached threads. Both paths go through run_guarded, so an exception ends only that
 * task. Workers share one mutex-protected queue and an idle count, and spawn uses that count to
 * choose between starting a worker and waking one.
 */
#include "framework/runtime.h"

#include <cstdio>
#include <exception>

namespace brevano::framework {
namespace {

void run_guarded(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "background task failed\n");
  }
}

}  // namespace

// A cap below 2 is raised to 2, so 0 and 1 both give 2.
TaskRuntime::TaskRuntime(size_t max_workers) : max_workers_(max_workers < 2 ? 2 : max_workers) {}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Queued tasks that have not started are dropped, and workers return when they next check
    // stopping_, which is after any task they are running.
    tasks_.clear();
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // Example: with 1 idle worker and 2 queued tasks, 1 < 2, so a new thread starts as long as fewer
  // than max_workers_ exist.
  if (idle_ < tasks_.size() && workers_.size() < max_workers_) {
    workers_.emplace_back([this] { worker_loop(); });
  } else {
    wake_.notify_one();
  }
}

void TaskRuntime::spawn_blocking(std::function<void()> task) {
  std::thread([task = std::move(task)] { run_guarded(task); }).detach();
}

void TaskRuntime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // idle_ is changed only under the mutex around the wait, so spawn reads an exact count of
    // waiting workers.
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is dropped while the task runs, so spawn and other workers can proceed meanwhile.
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
}

}  // namespace brevano::framework

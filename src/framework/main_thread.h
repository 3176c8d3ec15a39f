// Posting work to the main thread, where GTK, WebKit and the clipboard live.
//
// Jobs run in the order they were posted, one per main-loop iteration, between
// the loop's other events. Code already on the main thread must not post and
// wait (it would wait for itself): run_on_main_wait runs such jobs inline.
#pragma once

#include <functional>
#include <future>
#include <stdexcept>
#include <type_traits>

namespace brevano::framework {

// Records the calling thread as the main thread and starts accepting jobs.
void start_main_thread_queue();
// Stops accepting jobs (the loop is ending); queued jobs are dropped.
void stop_main_thread_queue();
bool is_main_thread();

// Queues a job; returns false when the main loop no longer accepts jobs.
bool run_on_main(std::function<void()> job);

struct MainLoopGone : std::runtime_error {
  MainLoopGone() : std::runtime_error("the main event loop is no longer running") {}
};

// Runs `job` on the main thread and returns its result (or rethrows its
// exception). Inline when called on the main thread.
template <typename Job>
auto run_on_main_wait(Job job) -> std::invoke_result_t<Job> {
  using Result = std::invoke_result_t<Job>;
  if (is_main_thread()) return job();
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  bool queued = run_on_main([promise, job = std::move(job)]() mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        job();
        promise->set_value();
      } else {
        promise->set_value(job());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!queued) throw MainLoopGone();
  return future.get();
}

}  // namespace brevano::framework

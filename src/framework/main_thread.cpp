/*
 * Keeps one process-wide queue of jobs for the main thread, drained by a GLib idle source.
 * run_on_main appends a job and adds the idle source only when none is pending, tracked by
 * scheduled; run_one_job runs one job per call and keeps itself alive while jobs remain.
 * start_main_thread_queue must run on the main thread before any job is accepted.
 */
#include "framework/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace brevano::framework {
namespace {

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool accepting = false;
  bool scheduled = false;
  std::thread::id main_thread;
};

Queue& queue() {
  static Queue* q = new Queue;  // lives until exit; workers may post late
  return *q;
}

gboolean run_one_job(gpointer) noexcept {
  auto& q = queue();
  std::function<void()> job;
  {
    std::lock_guard lock(q.mutex);
    if (q.jobs.empty()) {
      q.scheduled = false;
      return G_SOURCE_REMOVE;
    }
    job = std::move(q.jobs.front());
    q.jobs.pop_front();
  }
  // The job runs outside the lock so it may post further jobs; a thrown exception is printed and
  // does not stop the queue.
  try {
    job();
  } catch (const std::exception& e) {
    g_printerr("main-thread job failed: %s\n", e.what());
  } catch (...) {
    g_printerr("main-thread job failed\n");
  }
  std::lock_guard lock(q.mutex);
  if (q.jobs.empty()) {
    q.scheduled = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_main_thread_queue() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.main_thread = std::this_thread::get_id();
  q.accepting = true;
}

void stop_main_thread_queue() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.accepting = false;
  q.jobs.clear();
}

// Before start_main_thread_queue the stored id names no thread, so this answers false on every
// thread.
bool is_main_thread() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  return q.main_thread == std::this_thread::get_id();
}

bool run_on_main(std::function<void()> job) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  if (!q.accepting) return false;
  q.jobs.push_back(std::move(job));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_one_job, nullptr, nullptr);
  }
  return true;
}

}  // namespace brevano::framework

/*
 * Runs submitted commands on two detached worker threads that share one FIFO queue guarded by a
 * mutex. Idle workers wait on the condition variable until a task is queued.
 */
#include "desktop/commands/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace marrowind {
namespace {

constexpr int kWorkers = 2;

class TaskPool {
 public:
  TaskPool() {
    // The threads are detached and the pool is never freed, so the `this` they capture stays valid
    // until the process exits.
    for (int i = 0; i < kWorkers; ++i) std::thread([this] { work(); }).detach();
  }

  void submit(std::function<void()> task) {
    {
      std::lock_guard guard(mutex_);
      queue_.push_back(std::move(task));
    }
    // Each submitted task wakes at most one waiting worker.
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // The task runs outside the lock, so the other worker can take the next task in the
      // meantime.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

void run_on_command_pool(std::function<void()> work) {
  static TaskPool* pool = new TaskPool();  // never destroyed: its threads run until exit
  pool->submit(std::move(work));
}

}  // namespace marrowind

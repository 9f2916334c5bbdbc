#include "app/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/thread.h"

namespace orvex {

struct TaskPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  size_t idle = 0;
  size_t workers = 0;
  std::chrono::milliseconds idle_limit{0};
};

namespace {

void worker_loop(const std::shared_ptr<TaskPool::Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->queue.empty()) {
      ++shared->idle;
      bool woken = shared->wake.wait_for(lock, shared->idle_limit, [&] { return !shared->queue.empty(); });
      --shared->idle;
      if (!woken) break;
    }
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    run_guarded(task, "a task");
    lock.lock();
  }
  --shared->workers;
}

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds idle_limit) : shared_(std::make_shared<Shared>()) {
  shared_->idle_limit = idle_limit;
}

TaskPool::~TaskPool() = default;

void TaskPool::submit(std::function<void()> task) {
  bool start_worker = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(std::move(task));
    // Every queued task beyond the idle workers gets a worker of its own.
    if (shared_->queue.size() > shared_->idle) {
      start_worker = true;
      ++shared_->workers;
    }
  }
  if (start_worker) {
    try {
      std::thread([shared = shared_] { worker_loop(shared); }).detach();
    } catch (...) {
      std::lock_guard lock(shared_->mutex);
      --shared_->workers;
      // Without a new worker the task waits for a busy one; with none at all it would never run.
      if (shared_->workers == 0) {
        shared_->queue.pop_back();
        throw;
      }
    }
  }
  shared_->wake.notify_one();
}

size_t TaskPool::workers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers;
}

TaskPool& task_pool() {
  // Never destroyed: detached workers may still be running at exit.
  static auto* pool = new TaskPool();
  return *pool;
}

}  // namespace orvex

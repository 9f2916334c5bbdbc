#pragma once
// The pool that runs the page's long commands. A task may block for minutes (a browser
// sign-in, an install), so the pool starts another worker whenever none is idle instead of
// queueing behind a fixed number; idle workers end after a while.

#include <chrono>
#include <functional>
#include <memory>

namespace orvex {

class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  // Workers finish the tasks already handed to them; the pool itself can go first.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker; it runs guarded (a throw ends at the crash hook).
  void submit(std::function<void()> task);

  // Workers alive now (idle or busy).
  size_t workers() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The process's pool.
TaskPool& task_pool();

}  // namespace orvex

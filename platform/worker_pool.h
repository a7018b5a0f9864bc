#pragma once
// WorkerPool is a TaskGroup whose threads wait for the next task once theirs
// has ended, for tasks that come and go by the thousand: a connection each,
// from a client that opens a new one per request. Starting and ending a
// thread (its stack, its thread-local state, the system's bookkeeping) then
// costs more than a short task itself; a waiting worker takes the next task
// instead.
//
// Bounds: a task runs at once, on the idle worker that ended its last task
// most recently (its stack still warm) or else on a new thread, so the pool
// never queues a task and holds no more threads than there are tasks
// running, plus at most max_idle waiting. A worker that ends its task with
// max_idle others already waiting exits; one left waiting for idle_for
// exits, so an idle program keeps none of them. What starts the tasks
// bounds how many run at once (a server's cap on its connections).
//
// Everything else is as TaskGroup (platform/task_group.h): Go gives false
// once the pool is closed or when no thread can be had (logged), a task's
// captures are destroyed before it counts as ended and never under the
// pool's lock, its cancel hook is dropped before them, and Wait returns only
// once no task runs and every worker's thread has exited (waiting workers
// are told to go), so thread-local clean-up has run by then.
//
// Thread-safety: every method may be called from any task, Go and Cancel
// also from inside one of the pool's tasks. A cancel hook runs under the
// pool's lock: it must be short, must not block and must not call the pool.
// Lifetime: the destructor waits as Wait does; a task must not destroy its
// own pool. The clock must outlive the pool.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace platform {

class WorkerPool {
 public:
  struct Options {
    // Workers kept waiting for a task at once.
    std::size_t max_idle = 8;
    // How long a worker waits for a task before it exits.
    Clock::Duration idle_for = std::chrono::seconds(10);
    // The idle time is measured on it; null: SystemClock().
    Clock* clock = nullptr;
  };

  explicit WorkerPool(Options opts);
  WorkerPool() : WorkerPool(Options{}) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Runs fn as a task named name, on a waiting worker or a new thread; see
  // above for when it gives false (fn and the hook are then dropped, the hook
  // never called).
  bool Go(std::string name, std::function<void()> fn, std::function<void()> cancel = {});
  // Refuses every later Go; the tasks already started run on, and workers
  // exit as their tasks end.
  void Close();
  // Closes the pool and calls the cancel hook of each task still running.
  void Cancel();
  // Tasks started and not yet ended.
  [[nodiscard]] std::size_t Running() const;
  // Workers waiting for a task.
  [[nodiscard]] std::size_t Idle() const;
  // Blocks until no task runs and every worker's thread has exited.
  void Wait();

  // Tests only: blocks until no task runs, leaving the waiting workers be.
  // Once it returns, each worker whose task ended is waiting or gone.
  void TEST_WaitNoTask() const;

  struct Core;

 private:
  // Shared with the idle timer, whose function may run while the pool goes.
  std::shared_ptr<Core> c_;
};

}  // namespace platform

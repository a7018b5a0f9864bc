#pragma once
// TaskGroup starts tasks and lets its owner wait until every one of them has
// ended, so an object whose tasks refer to it can be destroyed safely. Wait
// returns only once the tasks' threads have exited, thread-local clean-up
// included (a library's per-thread state is freed by then). A task that has
// ended is held only until the next Go or Wait joins its thread, which matters
// for a unit restarted again and again over months.
//
// A task may come with a cancel hook, which Cancel calls to wake the task from
// a call that does not watch a context (a blocking accept or read): close the
// socket, cancel the task's own context. The hook is dropped before the task's
// function and its captures are destroyed, so it never sees them half gone.
//
// Thread-safety: every method may be called from any task, Go and Cancel also
// from inside one of the group's tasks. A cancel hook runs under the group's
// lock: it must be short, must not block and must not call the group.
// Lifetime: the destructor waits for every task; a task must not destroy its
// own group.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Starts fn as a named task and gives true, or gives false and drops fn
  // (and the hook, never called) once the group is closed or when the system
  // gives no thread (logged; the group goes on as if never asked). What fn
  // captures is destroyed before the task counts as ended, and never under
  // the group's lock.
  bool Go(std::string name, std::function<void()> fn, std::function<void()> cancel = {});
  // Refuses every later Go; the tasks already started run on.
  void Close();
  // Closes the group and calls the cancel hook of each task still running.
  void Cancel();
  // Tasks started and not yet ended.
  [[nodiscard]] std::size_t Running() const;
  // Blocks until no task of the group is running and their threads are gone.
  void Wait();

 private:
  struct Task {
    std::jthread thread;
    std::function<void()> cancel;
  };
  using Threads = std::list<Task>;
  void ended(Threads::iterator self);
  // Drops a task's cancel hook once its function has returned.
  void disarm(Threads::iterator self);
  // Joins the threads of the tasks that have ended.
  void reap();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::size_t live_ = 0;
  bool closed_ = false;
  Threads running_;
  Threads ended_;  // their tasks have returned; the threads may still be exiting
};

}  // namespace platform

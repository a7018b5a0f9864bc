#pragma once
// TaskGroup starts tasks and lets its owner wait until every one of them has
// ended, so an object whose tasks refer to it can be destroyed safely. Wait
// returns only once the tasks' threads have exited, thread-local clean-up
// included (a library's per-thread state is freed by then). A task that has
// ended is held only until the next Go or Wait joins its thread, which matters
// for a unit restarted again and again over months.
//
// Thread-safety: Go and Wait may be called from any task, Go also from inside
// one of the group's tasks.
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
  // once the group is closed. What fn captures is destroyed before the task
  // counts as ended.
  bool Go(std::string name, std::function<void()> fn);
  // Refuses every later Go; the tasks already started run on.
  void Close();
  // Blocks until no task of the group is running and their threads are gone.
  void Wait();

 private:
  using Threads = std::list<std::jthread>;
  void ended(Threads::iterator self);
  // Joins the threads of the tasks that have ended.
  void reap();

  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::size_t live_ = 0;
  bool closed_ = false;
  Threads running_;
  Threads ended_;  // their tasks have returned; the threads may still be exiting
};

}  // namespace platform

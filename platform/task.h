#pragma once
// Go starts a task: a named thread that runs fn and turns anything thrown out
// of it into a logged error instead of ending the process. It is the primitive
// under platform::TaskGroup, which is how the program owns its tasks; a test
// may hold the jthread of a helper task of its own.
//
// Thread-safety: Go may be called from any task.
// Lifetime: the returned jthread joins when destroyed; keep it as long as the
// task may run.
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace platform {

[[nodiscard]] std::jthread Go(std::string name, std::function<void()> fn);

// Runs fn and returns the text of what it threw, or nothing.
[[nodiscard]] std::optional<std::string> CatchCrash(const std::function<void()>& fn);

}  // namespace platform

#pragma once
// Go starts a task: a named thread that runs fn and turns anything thrown out
// of it into a logged error instead of ending the process. It is the primitive
// under platform::TaskGroup, which is how the program owns its tasks; a test
// may hold the jthread of a helper task of its own.
//
// A thread the system cannot give (its thread limit, no memory) is never an
// exception: Go logs it and gives a jthread that is not joinable, fn dropped
// without running; TryGo gives the error and leaves fn with its caller.
//
// Thread-safety: Go and TryGo may be called from any task.
// Lifetime: the returned jthread joins when destroyed; keep it as long as the
// task may run.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error.h"

namespace platform {

[[nodiscard]] std::jthread Go(std::string name, std::function<void()> fn);

// As Go; when no thread starts, fn still holds what it held, so the caller
// chooses where its captures are destroyed.
[[nodiscard]] Result<std::jthread> TryGo(std::string name, std::function<void()>& fn);

// Runs fn and returns the text of what it threw, or nothing.
[[nodiscard]] std::optional<std::string> CatchCrash(const std::function<void()>& fn);

namespace testing {
// Tests only: the next n starts of a task whose name begins with prefix fail
// as when the system has no thread to give. n = 0 ends an earlier call.
void FailTaskStarts(int n, std::string_view prefix = "");
}  // namespace testing

}  // namespace platform

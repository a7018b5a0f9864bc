#pragma once
// Starting a child program: the one place that sets up posix_spawn, for the
// transcoder's ffmpeg and the outside request's child alike.
//
// Thread-safety: may be called from any task.
#include <sys/types.h>

#include <array>
#include <expected>
#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (looked up on PATH) with argv, this process's environment,
// no signal blocked and SIGPIPE at its default (this program ignores it; a
// child whose reader has gone should end on its next write). stdio[i], when
// not -1, becomes the child's descriptor i; with closeOthers every other
// descriptor from 3 up is closed in the child, so one some library opened
// without close-on-exec does not live on there. Gives the child's pid, or
// posix_spawn's error number.
[[nodiscard]] std::expected<pid_t, int> Spawn(const std::vector<std::string>& argv, std::array<int, 3> stdio,
                                              bool closeOthers);

}  // namespace platform

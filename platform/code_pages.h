#pragma once
// The resident pages of the program's code and of its libraries' code and
// read-only data. Starting a server runs (and reads) far more of them than
// the running server ever touches again: start-up code, parsers of files read
// once, set-up of every library; and the kernel maps each one in with its
// neighbours. They stay in this process's resident set until the system runs
// short of memory. ReleaseCodePages lets go of them: a page still in use
// comes back at its next touch from the page cache (a minor fault, no disk
// read), so only the pages really in use stay.
//
// Only mappings that hold nothing of this process's own are let go: the
// read-only mappings of files that the process also runs code from (its
// program and shared libraries), and of those only mappings without a page
// this process has written (such as relocated data): their contents are the
// file's, so dropping them loses nothing.
//
// Thread-safety: may be called from any task while others run.
// Errors: the system's error text when the process's mappings can't be read.
#include <cstddef>

#include "platform/error.h"

namespace platform {

// Lets go of the resident code pages described above; gives the size of the
// mappings let go (their resident part is less).
[[nodiscard]] Result<std::size_t> ReleaseCodePages();

}  // namespace platform

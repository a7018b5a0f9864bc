#pragma once
// Whole-file reads and writes for state files.
//
// WriteFileAtomic replaces a file so that a crash or a failed write leaves
// either the old file or the new one, never a torn mixture: the bytes go to a
// temporary file beside the target, are flushed, get their permissions, and
// are renamed over the target in one step; optionally the directory is flushed
// too, so the rename itself survives a power cut.
//
// Thread-safety: the functions keep no state; two writers of one path race
// like two renames (the last one wins, each file whole).
// Errors: the system's error text, with the operation and path in front
// ("write /x/.state-ab12: No space left on device"); ErrNotExist for a missing
// file from ReadFile.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/error.h"

namespace platform {

extern const Error ErrNotExist;  // a missing file
extern const Error ErrExist;     // a file that must not exist yet

struct AtomicOptions {
  // Permissions of the new file. Files holding keys, tokens or passwords
  // stay 0600 whatever the file they replace had.
  mode_t mode = 0600;
  // Name of the temporary file: prefix followed by a random suffix of
  // kTempSuffixLen letters and digits. A process killed mid-write leaves it
  // behind; RemoveStaleTemps finds it by this prefix.
  std::string temp_prefix = ".tmp-";
  // Flush the directory after the rename.
  bool sync_dir = false;
  // Give the new file this owner and group (the ones of the file it
  // replaces, when another user's process wrote it); none keeps the writer's.
  std::optional<std::pair<uid_t, gid_t>> owner{};
};

[[nodiscard]] Result<void> WriteFileAtomic(const std::string& path, std::string_view data,
                                           const AtomicOptions& opts = {});

// WriteFileNew creates path with data only if nothing is there yet, so two
// writers racing to create the same file never both win and no reader sees
// a half file: the bytes go to a temporary file beside it as with
// WriteFileAtomic, which is then linked in under path and removed. A path
// already there (a file, a folder, a link, even a dangling one) gives an
// error that Is ErrExist, and the file there is left as it is. On a file
// system without hard links the file is created in place with O_EXCL
// instead, where a crash mid-write can leave it short.
[[nodiscard]] Result<void> WriteFileNew(const std::string& path, std::string_view data, const AtomicOptions& opts = {});

// Creates dir and its missing parents owner-only (0700); folders that exist
// are kept as they are. A part that exists and is not a folder is an error.
[[nodiscard]] Result<void> MkdirAllPrivate(const std::string& dir);

// The length of the random suffix of WriteFileAtomic's temporary files.
inline constexpr std::size_t kTempSuffixLen = 6;

// Removes the temporary files that writers killed mid-write left in dir: the
// regular files named one of prefixes followed by exactly kTempSuffixLen
// letters and digits. Any other file is kept. Call it only while no writer
// of dir can be at work (at start), since a live writer's temporary looks the
// same. Gives the names removed; a missing dir is no error.
[[nodiscard]] Result<std::vector<std::string>> RemoveStaleTemps(const std::string& dir,
                                                                std::span<const std::string_view> prefixes);

[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Flushes a directory's entries to the disk; errors are returned for callers
// that care, most ignore them.
Result<void> SyncDir(const std::string& dir);

// The error of a failed system call: "<op> <path>: <strerror(errno)>", with
// ErrNotExist or ErrExist as cause for ENOENT and EEXIST.
[[nodiscard]] Error SysError(std::string_view op, std::string_view path, int err);

}  // namespace platform

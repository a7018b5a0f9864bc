#pragma once
// A snapshot is the state directory as one JSON document: every file a
// snapshot keeps (see kept.h), by its path, with its whole contents. Take
// reads one, Parse checks an uploaded one, Stage puts one aside for restore,
// and Apply, at the next start and before anything reads the directory,
// swaps the live files for the staged ones.
//
// A restore is crash-safe: its progress is recorded as marker files in the
// folder restore/, and Apply picks up wherever an interrupted restore
// stopped; it never removes a staging folder whose markers show that live
// files may already have moved. The files a restore replaces are kept in
// before-restore/ until the next restore begins.
//
// Thread-safety: Take, Stage, Unstage and Apply are serialised by one lock of
// the package; Parse reads one upload at a time under a lock of its own;
// Names, Fabrics, Staged and Encode take none. Other parts
// of the program may write the directory while Take reads it; each file is
// then taken as it was when read.
// Errors: texts meant for the user of the web page, as listed in each
// function; file-system failures carry the system's error.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/snapshot/root.h"
#include "platform/error.h"

namespace brivanta::snapshot {

inline constexpr std::string_view kFormat = "brivanta-helper-snapshot";
inline constexpr std::string_view kAppFormat = "brivanta-snapshot";
inline constexpr std::int64_t kVersion = 1;

inline constexpr std::size_t kMaxUpload = 30u << 20;   // an uploaded document
inline constexpr std::size_t kMaxFiles = 1024;
inline constexpr std::size_t kMaxContents = 16u << 20;  // all files together

struct Snapshot {
  std::string Format;
  std::int64_t Version = 0;
  std::string Name;    // left out of the document when empty
  std::string Helper;  // the version that took it; left out when empty
  std::chrono::system_clock::time_point Created;
  // Path relative to the state directory ("/" between folders) to the file's
  // bytes.
  std::map<std::string, std::string> Files;

  // The paths of Files in byte order.
  [[nodiscard]] std::vector<std::string> Names() const;
  // How many Matter homes the snapshot's state.json holds; 0 without one or
  // when it can't be read.
  [[nodiscard]] int Fabrics() const;
};

// Reads the state directory into a checked snapshot taken by `version` of the
// program named `name` at `now` (kept in UTC, whole seconds).
[[nodiscard]] platform::Result<Snapshot> Take(const std::string& dir, const std::string& name,
                                              const std::string& version,
                                              std::chrono::system_clock::time_point now);

// Checks an uploaded document: a helper snapshot, or the companion app's
// snapshot with a helper snapshot inside.
[[nodiscard]] platform::Result<Snapshot> Parse(std::string_view upload);

// The document as offered for download: indented by two blanks, files in
// path order, one line break at the end.
[[nodiscard]] std::string Encode(const Snapshot& s);

// Stages s for restore at the next start.
[[nodiscard]] platform::Result<void> Stage(const std::string& dir, const Snapshot& s);
// Whether a staged restore waits; any error gives false.
[[nodiscard]] bool Staged(const std::string& dir);
// Cancels a waiting restore; a restore that has begun can't be cancelled.
[[nodiscard]] platform::Result<void> Unstage(const std::string& dir);
// Finishes a staged restore; returns the restored paths in order, none when
// nothing was staged.
[[nodiscard]] platform::Result<std::vector<std::string>> Apply(const std::string& dir);

// Stage and Apply with every change of the directory first offered to hook,
// whose error stops the operation there, as a crash would.
[[nodiscard]] platform::Result<void> TEST_StageWith(const std::string& dir, const Snapshot& s, ChangeHook hook);
[[nodiscard]] platform::Result<std::vector<std::string>> TEST_ApplyWith(const std::string& dir, ChangeHook hook);

}  // namespace brivanta::snapshot

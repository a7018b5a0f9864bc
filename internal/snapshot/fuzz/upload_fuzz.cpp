// Feeds arbitrary bytes to the reader of an uploaded snapshot, as anyone
// signed in to the web page may send them. Beyond "no crash": an accepted
// upload writes out (as offered for download) to a document that reads back
// to the same snapshot; and it stages and restores into an empty state
// directory, after which the directory holds exactly the snapshot's files,
// all inside it. Directories are made in memory-backed /dev/shm when there is
// one, so the restore's flushes cost nothing, and removed after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/snapshot/snapshot.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool sameSnapshot(const brivanta::snapshot::Snapshot& a, const brivanta::snapshot::Snapshot& b) {
  return a.Format == b.Format && a.Version == b.Version && a.Name == b.Name && a.Helper == b.Helper &&
         a.Created == b.Created && a.Files == b.Files;
}

// Stages s in a new state directory below top, restores it and checks what
// the directory then holds; the directory is removed afterwards.
void restoreInto(const fs::path& top, const brivanta::snapshot::Snapshot& s) {
  namespace snap = brivanta::snapshot;
  const fs::path dir = top / "state";
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!fs::create_directory(dir, ec)) std::abort();
  if (!snap::Stage(dir.string(), s)) std::abort();
  auto restored = snap::Apply(dir.string());
  if (!restored || *restored != s.Names()) std::abort();
  auto taken = snap::Take(dir.string(), "", "", {});
  if (!taken || taken->Files != s.Files) std::abort();
  // Nothing was written beside the state directory.
  for (const auto& e : fs::directory_iterator(top)) {
    if (e.path() != dir) std::abort();
  }
  fs::remove_all(dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace snap = brivanta::snapshot;
  static const platform::testing::TempDir top("snapshot-fuzz", "/dev/shm");
  if (top.path().empty()) std::abort();
  auto s = snap::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s) return 0;
  const std::string doc = snap::Encode(*s);
  auto again = snap::Parse(doc);
  if (!again || !sameSnapshot(*again, *s) || snap::Encode(*again) != doc) std::abort();
  (void)s->Fabrics();
  restoreInto(fs::path(top.path()), *s);
  return 0;
}

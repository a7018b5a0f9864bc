// The snapshot document: its checks, reading an upload, writing it out, and
// taking one from the state directory.
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/snapshot/internal.h"
#include "internal/snapshot/kept.h"
#include "internal/snapshot/upload.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "platform/rfc3339.h"

namespace brivanta::snapshot {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Quote;
using platform::Result;

// Paths come in the iteration order of Files. Apply returns this list as its result, so a caller
// can compare the two directly.
std::vector<std::string> Snapshot::Names() const {
  std::vector<std::string> out;
  out.reserve(Files.size());
  for (const auto& [path, data] : Files) out.push_back(path);
  return out;
}

// A snapshot without state.json counts as zero fabrics, not as an error.
int Snapshot::Fabrics() const {
  auto it = Files.find("state.json");
  if (it == Files.end()) return 0;
  return countFabrics(it->second);
}

// Parse, readSnapshot and stageRestore all pass through here, so a downloaded, live or staged
// snapshot meets the same rules. Tests on the document as a whole come first, and the loop over
// the files runs only once their number is known to be within kMaxFiles.
Result<void> check(const Snapshot& s) {
  if (s.Format != kFormat) return Fail("that isn't a Brivanta Helper snapshot");
  if (s.Version <= 0) return Fail("invalid helper snapshot version");
  if (s.Version > kVersion) return Fail("that snapshot is from a newer helper; update this one first");
  if (s.Files.size() > kMaxFiles) return Fail("the snapshot has too many files");
  if (!s.Files.contains("setup.json")) return Fail("the snapshot has no setup.json, so it isn't a whole helper");
  // Leading parts seen so far, by their folded form, so that two paths a
  // case-insensitive file system would mix up are refused.
  std::map<std::string, std::string> seen;
  std::size_t total = 0;
  // With "Bridge/x.json" and "bridge/y.json", one file records its folder under the folded key and
  // the other finds a different spelling there, so the snapshot is refused. Two files in the same
  // folder, spelled alike, pass.
  for (const auto& [path, data] : s.Files) {
    if (!kept(path)) return Fail(Errorf("the snapshot names a file it can't hold: {}", Quote(path)));
    const auto parts = SplitPath(path);
    std::vector<std::string> prefixes;
    std::string prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      prefix += i == 0 ? parts[i] : "/" + parts[i];
      auto it = seen.find(Fold(prefix));
      if (it != seen.end() && it->second != prefix) return Fail("the snapshot has case-aliased paths");
      // Only leading parts are tested, not the full path, which is of course in Files itself.
      // "a.json" beside "a.json/b.json" fails here, because "a.json" can't be both a file and a
      // folder.
      if (i + 1 < parts.size() && s.Files.contains(prefix)) {
        return Fail("the snapshot has conflicting file and directory paths");
      }
      prefixes.push_back(prefix);
    }
    for (const std::string& p : prefixes) seen.emplace(Fold(p), p);
    total += data.size();
    // The sum is tested after each file, so exactly kMaxContents bytes still pass and one more
    // fails.
    if (total > kMaxContents) return Fail(Errorf("the snapshot's files are over {} MiB", kMaxContents >> 20));
    if (!json::Accept(data)) return Fail(Errorf("the snapshot's {} is damaged", path));
  }
  return {};
}

// Two document shapes are accepted: the helper's own, with its members at the top, and the app's,
// with the same members inside a helper part. Both end in decodeHelper and check, so nothing is
// returned that Stage would refuse for its content.
Result<Snapshot> Parse(std::string_view upload) {
  if (upload.size() > kMaxUpload) return Fail("the snapshot upload is too large");
  // What reading one holds is bounded by the upload; one at a time keeps
  // two uploads at once from holding twice that.
  static std::mutex one;
  // The size test comes before the lock, so an oversized upload is refused without waiting for
  // another one to finish.
  std::lock_guard lock(one);
  auto doc = readUpload(upload);
  std::string format;
  std::int64_t version = 0;
  if (!doc || !doc->object || !doc->top.format.Text(format) || !doc->top.version.Int(version)) {
    return Fail("that isn't a snapshot file");
  }
  // This points into doc, which must therefore stay alive and unchanged until decodeHelper has
  // run.
  const Members* helper = &doc->top;
  if (format == kAppFormat) {
    if (doc->helper.kind == JsonKind::kAbsent || doc->helper.kind == JsonKind::kNull) {
      return Fail("that Brivanta snapshot has no Brivanta Helper in it");
    }
    // This is the version of the enclosing app document. The version decoded into s is judged
    // separately by check.
    if (version != 1) return Fail("unsupported app snapshot version");
    if (doc->helper.kind != JsonKind::kObject) return Fail("the snapshot's helper part can't be read");
    helper = &doc->helper.members;
  } else if (format != kFormat) {
    return Fail("that isn't a Brivanta snapshot");
  }
  Snapshot s;
  if (!decodeHelper(*helper, s)) return Fail("the snapshot's helper part can't be read");
  if (auto r = check(s); !r) return Fail(r.error());
  return s;
}

// An empty name or helper version is left out instead of written as an empty text. What is written
// must read back through Parse to an equal snapshot, and encoding that again must give the same
// text.
std::string Encode(const Snapshot& s) {
  json::OrderedJson doc;
  doc["format"] = s.Format;
  doc["version"] = s.Version;
  if (!s.Name.empty()) doc["name"] = s.Name;
  if (!s.Helper.empty()) doc["helper_version"] = s.Helper;
  doc["created"] = platform::FormatRFC3339(s.Created);
  // Made as an object from the start, since a default JSON value would be null.
  json::OrderedJson files = json::OrderedJson::object();
  for (const auto& [path, data] : s.Files) {
    files[path] = json::Base64({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  }
  doc["files"] = std::move(files);
  return json::Marshal(doc, 2) + "\n";
}

// The lock is held for the whole reading, so a restore in this process can't move files halfway
// through. The name, version and time are filled in after readSnapshot has run check, so check
// doesn't see them.
Result<Snapshot> Take(const std::string& dir, const std::string& name, const std::string& version,
                      std::chrono::system_clock::time_point now) {
  std::lock_guard lock(packageLock());
  auto root = openState(dir);
  if (!root) return Fail(root.error());
  auto s = readSnapshot(*root, Mode::kLive);
  if (!s) return Fail(s.error());
  s->Name = name;
  s->Helper = version;
  // Fractions of a second are dropped: 12:00:05.9 becomes 12:00:05.
  s->Created = std::chrono::floor<std::chrono::seconds>(now);
  return s;
}

}  // namespace brivanta::snapshot

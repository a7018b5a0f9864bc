// The snapshot document: its checks, reading an upload, writing it out, and
// taking one from the state directory.
#include <map>

#include <nlohmann/json.hpp>

#include "internal/snapshot/internal.h"
#include "internal/snapshot/kept.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "platform/rfc3339.h"

namespace brivanta::snapshot {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Quote;
using platform::Result;

std::vector<std::string> Snapshot::Names() const {
  std::vector<std::string> out;
  out.reserve(Files.size());
  for (const auto& [path, data] : Files) out.push_back(path);
  return out;
}

int Snapshot::Fabrics() const {
  auto it = Files.find("state.json");
  if (it == Files.end()) return 0;
  auto doc = json::Parse(it->second);
  if (!doc) return 0;
  const json::Json* f = json::Find(*doc, "Fabrics");
  if (f == nullptr || !f->is_array()) return 0;
  return static_cast<int>(f->size());
}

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
  for (const auto& [path, data] : s.Files) {
    if (!kept(path)) return Fail(Errorf("the snapshot names a file it can't hold: {}", Quote(path)));
    const auto parts = SplitPath(path);
    std::vector<std::string> prefixes;
    std::string prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      prefix += i == 0 ? parts[i] : "/" + parts[i];
      auto it = seen.find(Fold(prefix));
      if (it != seen.end() && it->second != prefix) return Fail("the snapshot has case-aliased paths");
      if (i + 1 < parts.size() && s.Files.contains(prefix)) {
        return Fail("the snapshot has conflicting file and directory paths");
      }
      prefixes.push_back(prefix);
    }
    for (const std::string& p : prefixes) seen.emplace(Fold(p), p);
    total += data.size();
    if (total > kMaxContents) return Fail(Errorf("the snapshot's files are over {} MiB", kMaxContents >> 20));
    if (!json::Json::accept(data)) return Fail(Errorf("the snapshot's {} is damaged", path));
  }
  return {};
}

namespace {

// Reads an optional text member; null or absent leaves out as it is.
bool TextMember(const json::Json& obj, std::string_view key, std::string& out) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool IntMember(const json::Json& obj, std::string_view key, std::int64_t& out) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
    return true;
  }
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;
}

// Decodes a helper snapshot; false when any member has the wrong type.
bool DecodeHelper(const json::Json& doc, Snapshot& s) {
  if (!doc.is_object()) return false;
  if (!TextMember(doc, "format", s.Format) || !IntMember(doc, "version", s.Version) ||
      !TextMember(doc, "name", s.Name) || !TextMember(doc, "helper_version", s.Helper)) {
    return false;
  }
  std::string created;
  if (!TextMember(doc, "created", created)) return false;
  if (const json::Json* c = json::Find(doc, "created"); c != nullptr && c->is_string()) {
    auto t = platform::ParseRFC3339(created);
    if (!t) return false;
    s.Created = *t;
  }
  const json::Json* files = json::Find(doc, "files");
  if (files == nullptr || files->is_null()) return true;
  if (!files->is_object()) return false;
  for (const auto& [path, v] : files->items()) {
    if (v.is_null()) {
      s.Files[path] = "";
      continue;
    }
    if (!v.is_string()) return false;
    auto bytes = json::FromBase64(v.get_ref<const std::string&>());
    if (!bytes) return false;
    s.Files[path] = std::string(bytes->begin(), bytes->end());
  }
  return true;
}

}  // namespace

Result<Snapshot> Parse(std::string_view upload) {
  if (upload.size() > kMaxUpload) return Fail("the snapshot upload is too large");
  auto doc = json::Parse(upload);
  std::string format;
  std::int64_t version = 0;
  if (!doc || !doc->is_object() || !TextMember(*doc, "format", format) || !IntMember(*doc, "version", version)) {
    return Fail("that isn't a snapshot file");
  }
  const json::Json* helper = &*doc;
  if (format == kAppFormat) {
    helper = json::Find(*doc, "helper");
    if (helper == nullptr || helper->is_null()) return Fail("that Brivanta snapshot has no Brivanta Helper in it");
    if (version != 1) return Fail("unsupported app snapshot version");
  } else if (format != kFormat) {
    return Fail("that isn't a Brivanta snapshot");
  }
  Snapshot s;
  if (!DecodeHelper(*helper, s)) return Fail("the snapshot's helper part can't be read");
  if (auto r = check(s); !r) return Fail(r.error());
  return s;
}

std::string Encode(const Snapshot& s) {
  json::OrderedJson doc;
  doc["format"] = s.Format;
  doc["version"] = s.Version;
  if (!s.Name.empty()) doc["name"] = s.Name;
  if (!s.Helper.empty()) doc["helper_version"] = s.Helper;
  doc["created"] = platform::FormatRFC3339(s.Created);
  json::OrderedJson files = json::OrderedJson::object();
  for (const auto& [path, data] : s.Files) {
    files[path] = json::Base64({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  }
  doc["files"] = std::move(files);
  return json::Marshal(doc, 2) + "\n";
}

Result<Snapshot> Take(const std::string& dir, const std::string& name, const std::string& version,
                      std::chrono::system_clock::time_point now) {
  std::lock_guard lock(packageLock());
  auto root = openState(dir);
  if (!root) return Fail(root.error());
  auto s = readSnapshot(*root, Mode::kLive);
  if (!s) return Fail(s.error());
  s->Name = name;
  s->Helper = version;
  s->Created = std::chrono::floor<std::chrono::seconds>(now);
  return s;
}

}  // namespace brivanta::snapshot

// The bridge folder's editable JSON files: reading with the secrets hidden,
// saving with them put back where they were stored, removing.
#include "internal/ui/files.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <nlohmann/json.hpp>

#include "internal/ui/form.h"
#include "internal/ui/store.h"
#include "platform/file.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

constexpr std::string_view kPlaceholder = "(saved; leave this to keep it)";

bool secretSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The JSON decoder takes a NUL byte for the end of its input, so "{}" and
// anything after a NUL would pass; a NUL is never part of a JSON text.
bool wholeJSON(std::string_view text) {
  return text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
}

// One place where a secret key holds a string: `"key" : "value"`.
struct secretMatch {
  std::size_t valueAt = 0;     // the value's opening quote
  std::size_t end = 0;         // past the value's closing quote
  std::string_view raw;        // the value's content, escapes as written
};

// Every place where key holds a string, found by its text alone, left to
// right without overlaps: a double quote, the key as it stands, a double
// quote, optional white space, a colon, optional white space, then a string
// of characters other than a quote or backslash and of backslash pairs
// (a backslash before a line feed ends it). This finds the secret at any
// depth, in a file that is not valid JSON too.
std::vector<secretMatch> secretMatches(std::string_view text, std::string_view key) {
  std::vector<secretMatch> out;
  const std::string head = fmt::format("\"{}\"", key);
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(head, from);
    if (at == std::string_view::npos) return out;
    std::size_t i = at + head.size();
    while (i < text.size() && secretSpace(text[i])) ++i;
    bool ok = i < text.size() && text[i] == ':';
    if (ok) {
      ++i;
      while (i < text.size() && secretSpace(text[i])) ++i;
      ok = i < text.size() && text[i] == '"';
    }
    std::size_t j = i + 1;
    if (ok) {
      ok = false;
      while (j < text.size()) {
        if (text[j] == '"') {
          ok = true;
          break;
        }
        if (text[j] == '\\') {
          if (j + 1 >= text.size() || text[j + 1] == '\n') break;
          j += 2;
          continue;
        }
        ++j;
      }
    }
    if (!ok) {
      from = at + 1;
      continue;
    }
    out.push_back({i, j + 1, text.substr(i + 1, j - i - 1)});
    from = j + 1;
  }
}

// Where a member sits in the document: its object keys and array indexes
// from the top, each tagged so that key "0" and index 0 differ.
using secretPath = std::vector<std::string>;

std::string secretPathText(const secretPath& p) {
  std::string out;
  for (const std::string& c : p) {
    if (c.front() == '[') {
      out += c;
    } else {
      if (!out.empty()) out.push_back('.');
      out.append(c, 1);
    }
  }
  return out;
}

// For text that is valid JSON: the path of each object member whose value is
// a string opening at one of the offsets in wanted (sorted), by that offset.
// A secret's match is found by the value it hides, so a match that begins
// inside another key ("a\"token": "x") still has the place of the member it
// hides. The walk keeps one stack of the keys and indexes above the current
// value and copies it only for a wanted member, so a deep file costs its
// length, not its length times its depth. Fails for text that is not JSON
// ("not valid JSON"), and for a value deeper than the form reader takes
// ("json: nested too deeply").
platform::Result<std::map<std::size_t, secretPath>> stringMembers(std::string_view text,
                                                                  const std::vector<std::size_t>& wanted) {
  if (!wholeJSON(text)) return platform::Fail("not valid JSON");
  struct frame {
    bool array = false;
    std::size_t index = 0;
    std::string key;  // the member being read, tagged
    bool wantKey = false;
  };
  std::vector<frame> stack;
  std::map<std::size_t, secretPath> out;
  // A value opens here, one deeper than the innermost open container.
  auto tooDeep = [&] { return stack.size() > static_cast<std::size_t>(kFormMaxDepth); };
  const auto nested = [] { return platform::Fail("json: nested too deeply"); };
  auto here = [&] {
    secretPath p;
    p.reserve(stack.size());
    for (const frame& f : stack) p.push_back(f.array ? fmt::format("[{}]", f.index) : f.key);
    return p;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '{':
      case '[':
        if (tooDeep()) return nested();
        stack.push_back({c == '[', 0, {}, c == '{'});
        ++i;
        break;
      case '}':
      case ']':
        stack.pop_back();
        ++i;
        break;
      case ',':
        if (stack.back().array) ++stack.back().index;
        else stack.back().wantKey = true;
        ++i;
        break;
      case '"': {
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        end = std::min(end + 1, text.size());
        if (!stack.empty() && !stack.back().array && stack.back().wantKey) {
          frame& f = stack.back();
          f.key = fmt::format(".{}", nlohmann::json::parse(text.substr(i, end - i)).get<std::string>());
          f.wantKey = false;
        } else {
          if (tooDeep()) return nested();
          if (!stack.empty() && !stack.back().array && std::binary_search(wanted.begin(), wanted.end(), i)) {
            out.emplace(i, here());
          }
        }
        i = end;
        break;
      }
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ':':
        ++i;
        break;
      default:  // a number, true, false or null
        if (tooDeep()) return nested();
        ++i;
    }
  }
  return out;
}

// Which of k stored occurrences the text of a placeholder stands for (from
// 1), or 0 when it is no placeholder of k: the exact text secretPlaceholder
// gives, read without making every candidate, so a file of many secrets
// costs no more than its length.
std::size_t placeholderNumber(std::string_view raw, std::size_t k) {
  if (!raw.starts_with(kPlaceholder)) return 0;
  raw.remove_prefix(kPlaceholder.size());
  if (k == 1) return raw.empty() ? 1 : 0;
  if (!raw.starts_with(" #")) return 0;
  raw.remove_prefix(2);
  if (raw.empty() || raw.size() > 19 || raw.front() == '0') return 0;
  std::size_t n = 0;
  for (const char c : raw) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n <= k ? n : 0;
}

std::string fileJoin(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

}  // namespace

const platform::Error ErrFileChanged = platform::Error::Sentinel("the file changed since it was shown");

std::string fileFingerprint(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return platform::HexEncode(platform::Sha256Sum({p, bytes.size()}));
}

std::string secretPlaceholder(std::size_t i, std::size_t k) {
  if (k == 1) return std::string(kPlaceholder);
  return fmt::format("{} #{}", kPlaceholder, i);
}

std::string redact(std::string_view text, const std::vector<std::string>& keys) {
  std::string out(text);
  for (const std::string& key : keys) {
    const auto matches = secretMatches(out, key);
    std::string next;
    std::size_t copied = 0;
    for (std::size_t m = 0; m < matches.size(); ++m) {
      const secretMatch& s = matches[m];
      if (s.raw.empty()) continue;
      next.append(out, copied, s.valueAt - copied);
      next += fmt::format("\"{}\"", secretPlaceholder(m + 1, matches.size()));
      copied = s.end;
    }
    next.append(out, copied);
    out = std::move(next);
  }
  return out;
}

platform::Result<std::string> unredact(std::string_view edited, std::string_view disk,
                                       const std::vector<std::string>& keys) {
  if (!wholeJSON(edited)) return std::string(edited);
  std::string out(edited);
  for (const std::string& key : keys) {
    const auto stored = secretMatches(disk, key);
    if (stored.empty()) continue;
    // Each placeholder in the edited text, with the stored occurrence it
    // stands for.
    struct use {
      secretMatch at;
      std::size_t which;
    };
    std::vector<use> uses;
    for (const secretMatch& s : secretMatches(out, key)) {
      if (const std::size_t which = placeholderNumber(s.raw, stored.size()); which != 0) uses.push_back({s, which});
    }
    if (uses.empty()) continue;
    std::vector<std::size_t> nowAt, wasAt;
    for (const use& u : uses) {
      nowAt.push_back(u.at.valueAt);
      wasAt.push_back(stored[u.which - 1].valueAt);
    }
    std::sort(wasAt.begin(), wasAt.end());
    const auto editedPaths = stringMembers(out, nowAt);
    if (!editedPaths) return platform::Fail(editedPaths.error());
    const auto diskPaths = stringMembers(disk, wasAt);  // none for a stored file that is not JSON
    std::string next;
    std::size_t copied = 0;
    for (const use& u : uses) {
      const secretMatch& s = u.at;
      const secretPath* now = nullptr;
      if (const auto it = editedPaths->find(s.valueAt); it != editedPaths->end()) now = &it->second;
      const secretPath* was = nullptr;
      if (diskPaths) {
        if (const auto it = diskPaths->find(stored[u.which - 1].valueAt); it != diskPaths->end()) was = &it->second;
      }
      if (now == nullptr || was == nullptr || *now != *was) {
        return platform::Fail(
            fmt::format("a hidden secret moved; type it again at {}", now != nullptr ? secretPathText(*now) : key));
      }
      next.append(out, copied, s.valueAt - copied);
      next += "\"";
      next += stored[u.which - 1].raw;
      next += "\"";
      copied = s.end;
    }
    next.append(out, copied);
    out = std::move(next);
  }
  return out;
}

platform::Result<std::string> ConfigFile::readRaw(const std::string& dir) const {
  auto r = platform::ReadFile(fileJoin(dir, Name));
  if (!r && platform::Is(r.error(), platform::ErrNotExist)) return std::string();
  return r;
}

platform::Result<ConfigFile::Text> ConfigFile::read(const std::string& dir) const {
  auto r = platform::ReadFile(fileJoin(dir, Name));
  if (!r) {
    if (platform::Is(r.error(), platform::ErrNotExist)) return Text{.Fingerprint = fileFingerprint("")};
    return platform::Fail(r.error());
  }
  return Text{redact(*r, Secrets), true, fileFingerprint(*r)};
}

platform::Result<void> ConfigFile::save(const std::string& dir, std::string_view text,
                                        std::optional<std::string_view> shown) const {
  if (text.size() > kFileTextMax) return platform::Fail("the file is too big");
  auto write = [&]() -> platform::Result<void> {
    auto disk = readRaw(dir);
    if (!disk) return platform::Fail(disk.error());
    if (shown && *shown != fileFingerprint(*disk)) {
      return platform::Fail(platform::Error::Wrapping(
          fmt::format("{} changed since it was opened; reload it and make your change again", Name), ErrFileChanged));
    }
    auto restored = unredact(text, *disk, Secrets);
    if (!restored) return platform::Fail(restored.error());
    std::string clean;
    clean.reserve(restored->size() + 1);
    for (std::size_t i = 0; i < restored->size(); ++i) {
      if ((*restored)[i] == '\r' && i + 1 < restored->size() && (*restored)[i + 1] == '\n') continue;
      clean.push_back((*restored)[i]);
    }
    clean = platform::TrimSpace(clean);
    if (auto shape = stringMembers(clean, {}); !shape) return platform::Fail(shape.error());
    if (Check) {
      if (auto r = Check(clean); !r) return platform::Fail(r.error());
    }
    if (auto r = platform::MkdirAllPrivate(dir); !r) return platform::Fail(r.error());
    clean.push_back('\n');
    const std::string path = fileJoin(dir, Name);
    struct stat st {};
    const bool had = ::stat(path.c_str(), &st) == 0;
    return writeFileOwned(path, clean, had ? &st : nullptr);
  };
  return Guard ? Guard(write) : write();
}

platform::Result<void> ConfigFile::remove(const std::string& dir) const {
  const std::string path = fileJoin(dir, Name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return platform::Fail(platform::SysError("remove", path, errno));
  return {};
}

}  // namespace brivanta::ui

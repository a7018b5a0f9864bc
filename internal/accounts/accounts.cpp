#include "internal/accounts/accounts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/file.h"

namespace brivanta::accounts {

using platform::Fail;
using platform::Result;
using platform::json::OrderedJson;

namespace {

constexpr const char* kFile = "accounts.json";
constexpr const char* kLockFile = "accounts.lock";

// One lock for the whole process; the file lock extends it to other processes.
std::mutex& processLock() {
  static std::mutex mu;
  return mu;
}

std::string join(const std::string& dir, const char* name) { return (std::filesystem::path(dir) / name).string(); }


// One built-in list: its key in the file and how its elements are read and
// written.
struct builtinList {
  std::string key;
  recordCheck check;
};

// Added while the program starts, before any task; only read afterwards.
std::vector<builtinList>& builtinLists() {
  static std::vector<builtinList> lists;
  return lists;
}

// The value of a built-in list as its records write it; null when it holds
// none.
Result<OrderedJson> checkedList(const OrderedJson& v, const recordCheck& check) {
  if (v.is_null()) return OrderedJson();
  if (!v.is_array()) return Fail(platform::Error("json: cannot decode a non-list into a built-in list"));
  OrderedJson out = OrderedJson::array();
  for (const auto& e : v) {
    auto rec = check(e);
    if (!rec) return Fail(rec.error());
    out.push_back(std::move(*rec));
  }
  if (out.empty()) return OrderedJson();
  return out;
}

}  // namespace

void AddBuiltinList(std::string key, recordCheck check) {
  for (builtinList& l : builtinLists()) {
    if (l.key == key) {
      l.check = std::move(check);
      return;
    }
  }
  builtinLists().push_back({std::move(key), std::move(check)});
}

std::vector<std::string> Keys() {
  std::vector<std::string> k;
  for (const builtinList& l : builtinLists()) k.push_back(l.key);
  return k;
}

bool BuiltinKey(std::string_view key) {
  for (const builtinList& l : builtinLists()) {
    if (EqualFold(l.key, key)) return true;
  }
  return false;
}

Result<std::string> Marshal(const Accounts& a, int indent) {
  OrderedJson doc = OrderedJson::object();
  for (const builtinList& l : builtinLists()) {
    const auto it = a.Extra.find(l.key);
    if (it == a.Extra.end() || it->second.empty()) continue;
    auto v = platform::json::ParseOrdered(it->second);
    if (!v) return Fail(v.error());
    auto list = checkedList(*v, l.check);
    if (!list) return Fail(list.error());
    if (!list->is_null()) doc[l.key] = std::move(*list);
  }
  std::string out = platform::json::Marshal(doc);
  bool first = out == "{}";
  out.pop_back();
  for (const auto& [key, raw] : a.Extra) {
    if (raw.empty() || BuiltinKey(key)) continue;
    if (!platform::json::Accept(raw)) return Fail(platform::Errorf("json: the value of {} is not JSON", key));
    if (!first) out.push_back(',');
    first = false;
    platform::json::AppendQuoted(out, key);
    out.push_back(':');
    out += platform::json::Compact(raw);
  }
  out.push_back('}');
  if (indent > 0) return platform::json::Indent(out, indent);
  return out;
}

Result<void> Unmarshal(std::string_view text, Accounts& into) {
  auto doc = platform::json::ParseOrdered(text);
  if (!doc) return Fail(doc.error());
  Accounts got;
  if (doc->is_null()) {
    into = std::move(got);
    return {};
  }
  if (!doc->is_object()) {
    return Fail(platform::Errorf("json: cannot decode {} into the accounts record", doc->is_array() ? "array" : "value"));
  }
  // A later spelling of a built-in key wins over an earlier one.
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    for (const builtinList& l : builtinLists()) {
      if (!EqualFold(l.key, it.key())) continue;
      auto list = checkedList(it.value(), l.check);
      if (!list) return Fail(list.error());
      if (list->is_null()) {
        got.Extra.erase(l.key);
      } else {
        got.Extra[l.key] = platform::json::Marshal(*list);
      }
    }
  }
  auto members = platform::json::RawMembers(text);
  if (!members) return Fail(members.error());
  for (const auto& m : *members) {
    if (!BuiltinKey(m.key)) got.Extra[m.key] = std::string(m.value);
  }
  into = std::move(got);
  return {};
}

Result<Accounts> Load(const std::string& dir) {
  auto text = platform::ReadFile(join(dir, kFile));
  if (!text) {
    if (platform::Is(text.error(), platform::ErrNotExist)) return Accounts{};
    return Fail(text.error());
  }
  Accounts a;
  if (auto r = Unmarshal(*text, a); !r) return Fail(platform::Wrap(r.error(), kFile));
  return a;
}

Result<void> Save(const std::string& dir, const Accounts& a) {
  if (auto r = platform::MkdirAllPrivate(dir); !r) return r;
  auto text = Marshal(a, 2);
  if (!text) return Fail(text.error());
  text->push_back('\n');
  return platform::WriteFileAtomic(join(dir, kFile), *text, {.mode = 0600, .temp_prefix = ".accounts-"});
}

Result<Lock> Lock::Take(const std::string& dir) {
  std::unique_lock<std::mutex> mu(processLock());
  const std::string path = join(dir, kLockFile);
  for (;;) {
    std::vector<std::string> made;
    std::error_code ec;
    for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
      made.push_back(p.string());
      if (p == p.parent_path()) break;
    }
    if (auto r = platform::MkdirAllPrivate(dir); !r) return Fail(r.error());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(platform::SysError("open", path, errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Fail(platform::SysError("lock", path, e));
    }
    // A holder that took away an unused folder leaves this descriptor on a
    // file no longer at the path: take the lock again where it now is.
    struct stat held{}, named{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return Lock(std::move(mu), fd, dir, std::move(made));
    }
    ::close(fd);
  }
}

Lock::~Lock() {
  if (fd_ < 0) return;
  // Still holding the lock: a folder made for it that nothing was saved in
  // goes with the lock file (a folder holding anything else stays).
  std::error_code ec;
  if (!made_.empty() && !std::filesystem::exists(join(dir_, kFile), ec)) {
    ::unlink(join(dir_, kLockFile).c_str());
    for (const std::string& d : made_) {
      if (::rmdir(d.c_str()) != 0) break;
    }
  }
  // Closing the descriptor releases the file lock before the process lock.
  ::close(fd_);
}

namespace detail {

platform::Error listError(std::string_view driver, const platform::Error& cause) {
  return platform::Wrapf(cause, "{}: {}: {}", kFile, driver, cause.Text());
}

Result<std::vector<RawJSON>> rawList(std::string_view text) {
  if (auto j = platform::json::ParseOrdered(text); j && j->is_null()) return std::vector<RawJSON>{};
  auto elems = platform::json::RawElements(text);
  if (!elems) return Fail(elems.error());
  std::vector<RawJSON> out;
  out.reserve(elems->size());
  for (auto e : *elems) out.push_back(RawJSON{std::string(e)});
  return out;
}

std::string joinRaw(const std::vector<RawJSON>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += platform::json::Compact(list[i].text);
  }
  out.push_back(']');
  return out;
}

}  // namespace detail

void DropDriverEntry(Accounts& a, const std::string& driver, long index) {
  auto list = DriverList<RawJSON>(a, driver);
  if (!list || index < 0 || static_cast<std::size_t>(index) >= list->size()) return;
  list->erase(list->begin() + index);
  (void)SetDriverList<RawJSON>(a, driver, *list);
}

}  // namespace brivanta::accounts

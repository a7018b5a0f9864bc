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


template <typename T>
void encodeList(OrderedJson& doc, const char* key, const std::vector<T>& list) {
  if (list.empty()) return;
  OrderedJson arr = OrderedJson::array();
  for (const T& e : list) arr.push_back(e.toJSON());
  doc[key] = std::move(arr);
}

template <typename T>
Result<void> decodeList(const OrderedJson& v, std::vector<T>& out) {
  std::vector<T> got;
  if (v.is_array()) {
    for (const auto& e : v) {
      auto rec = T::fromJSON(e);
      if (!rec) return Fail(rec.error());
      got.push_back(std::move(*rec));
    }
  } else if (!v.is_null()) {
    return Fail(platform::Error("json: cannot decode a non-list into a built-in list"));
  }
  out = std::move(got);
  return {};
}

// One built-in list: its key in the file and how it is written and read.
struct builtinList {
  const char* key;
  void (*encode)(OrderedJson& doc, const char* key, const Accounts& a);
  Result<void> (*decode)(const OrderedJson& v, Accounts& a);
};

template <auto member>
constexpr builtinList list(const char* key) {
  return {key, [](OrderedJson& doc, const char* k, const Accounts& a) { encodeList(doc, k, a.*member); },
          [](const OrderedJson& v, Accounts& a) { return decodeList(v, a.*member); }};
}

// The built-in lists in the file's order.
constexpr builtinList kLists[] = {
    list<&Accounts::Virtual>("virtual"), list<&Accounts::RainBird>("rainbird"), list<&Accounts::VeSync>("vesync"),
    list<&Accounts::Ring>("ring"),       list<&Accounts::Flo>("flo"),           list<&Accounts::Reolink>("reolink"),
    list<&Accounts::SimpliSafe>("simplisafe"),
};

}  // namespace

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const builtinList& l : kLists) k.emplace_back(l.key);
    return k;
  }();
  return keys;
}

bool BuiltinKey(std::string_view key) {
  for (const auto& k : Keys()) {
    if (EqualFold(k, key)) return true;
  }
  return false;
}

Result<std::string> Marshal(const Accounts& a, int indent) {
  OrderedJson doc = OrderedJson::object();
  for (const builtinList& l : kLists) l.encode(doc, l.key, a);
  std::string out = platform::json::Marshal(doc);
  bool first = out == "{}";
  out.pop_back();
  for (const auto& [key, raw] : a.Extra) {
    if (raw.empty() || BuiltinKey(key)) continue;
    if (!nlohmann::json::accept(raw)) return Fail(platform::Errorf("json: the value of {} is not JSON", key));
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
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    for (const builtinList& l : kLists) {
      if (!EqualFold(l.key, it.key())) continue;
      if (auto r = l.decode(it.value(), got); !r) return Fail(r.error());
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
  if (auto r = platform::MkdirAllPrivate(dir); !r) return Fail(r.error());
  const std::string path = join(dir, kLockFile);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(platform::SysError("open", path, errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    return Fail(platform::SysError("lock", path, e));
  }
  return Lock(std::move(mu), fd);
}

Lock::~Lock() {
  // Closing the descriptor releases the file lock before the process lock.
  if (fd_ >= 0) ::close(fd_);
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

Result<void> UpdateRainBird(const std::string& dir, const std::string& serial,
                           const std::function<void(RainBirdAccount&)>& change) {
  auto lock = Lock::Take(dir);
  if (!lock) return Fail(lock.error());
  auto a = Load(dir);
  if (!a) return Fail(a.error());
  for (auto& c : a->RainBird) {
    if (c.Serial == serial) {
      change(c);
      return Save(dir, *a);
    }
  }
  return Fail(platform::Errorf("no Rain Bird {} in {}", serial, kFile));
}

}  // namespace brivanta::accounts

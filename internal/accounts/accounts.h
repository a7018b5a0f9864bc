#pragma once
// accounts.json: the one store of the accounts and devices the user has
// linked, in the bridge directory. Every maker has one list under its own
// name, kept as JSON text and decoded only for the maker that asks (its
// record type lives in its own package). A key no code knows survives every
// load and save.
//
// The makers the bridge starts itself have built-in lists (AddBuiltinList):
// their keys match in any case when the file is read, a load refuses one
// that is not a list of their records, and a save writes them first, in the
// order they were added, each record as its type writes it. A table-driven
// maker's list is kept as the exact text it was stored as.
//
// Every change is a load, a change of the record and a save under the
// accounts lock (Lock), which serialises the writers of this process
// and, through an advisory lock on "accounts.lock" beside the file, of every
// other process of the program (a subcommand run while the server serves).
// Readers that only load take no lock: a save replaces the file in one
// rename, so a reader sees the old or the new document, never a mixture.
//
// Thread-safety: the functions keep no state but the built-in lists, added
// before any task; records are plain values each caller owns. The lock is not re-entrant: a change function run under it
// must not take it again.
// Errors: loading a file that does not decode gives "accounts.json: <cause>"
// ("json: cannot decode a non-list into a built-in list" for a built-in key
// that holds no list);
// a driver's list that does not decode gives "accounts.json: <driver>:
// <cause>"; file errors are the system's, unchanged.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/accounts/types.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/json_raw.h"

namespace brivanta::accounts {

struct Accounts {
  // Every top-level key with the JSON text of its value; a maker's key is its
  // name and its value its list. A built-in list is under its key as added,
  // in that case.
  std::map<std::string, std::string> Extra;
};

// How one element of a built-in list is read and written: decoded into its
// record and encoded back, or the decoder's error.
using recordCheck = std::function<platform::Result<OrderedJson>(const OrderedJson&)>;

// The recordCheck of the record type T (T::fromJSON, T::toJSON).
template <typename T>
[[nodiscard]] recordCheck RecordOf() {
  return [](const OrderedJson& j) -> platform::Result<OrderedJson> {
    auto rec = T::fromJSON(j);
    if (!rec) return platform::Fail(rec.error());
    return rec->toJSON();
  };
}

// Makes key (lower-case) a built-in list whose elements check reads and
// writes, after those added before it; adding a key again replaces its check
// in its place. The program adds its built-in makers' lists once while it
// starts, before any load; afterwards they are only read.
void AddBuiltinList(std::string key, recordCheck check);
// The built-in keys in the file's order.
[[nodiscard]] std::vector<std::string> Keys();
// Whether key is a built-in key in any case.
[[nodiscard]] bool BuiltinKey(std::string_view key);

// The document's JSON text; indent 0 is compact, otherwise one member a line.
[[nodiscard]] platform::Result<std::string> Marshal(const Accounts& a, int indent);
// Replaces *into with the decoded text; on failure *into is unchanged.
[[nodiscard]] platform::Result<void> Unmarshal(std::string_view text, Accounts& into);

// A missing file is an empty record and no error.
[[nodiscard]] platform::Result<Accounts> Load(const std::string& dir);
// Writes the file owner-only through a temporary file and one rename, making
// the directory (0700) when needed. Requires: the caller holds the lock.
[[nodiscard]] platform::Result<void> Save(const std::string& dir, const Accounts& a);

// The accounts lock, held while the object lives. The folder it is taken in
// is made for it when missing, and taken away again with the lock file when
// the lock ends with nothing saved there: a change refused in a folder that
// was never used (a mistyped -dir) leaves no folder behind.
class Lock {
 public:
  // Waits for the lock; fails only when the lock file cannot be made.
  [[nodiscard]] static platform::Result<Lock> Take(const std::string& dir);
  Lock(Lock&& o) noexcept
      : mu_(std::move(o.mu_)), fd_(std::exchange(o.fd_, -1)), dir_(std::move(o.dir_)), made_(std::move(o.made_)) {}
  Lock& operator=(Lock&&) = delete;
  ~Lock();

 private:
  Lock(std::unique_lock<std::mutex> mu, int fd, std::string dir, std::vector<std::string> made)
      : mu_(std::move(mu)), fd_(fd), dir_(std::move(dir)), made_(std::move(made)) {}
  std::unique_lock<std::mutex> mu_;
  int fd_;
  std::string dir_;
  std::vector<std::string> made_;  // the folders Take made, deepest first
};

// One element of a driver's list kept as its exact JSON text, for operations
// that work on any driver's list without knowing its record type.
struct RawJSON {
  std::string text;
};

namespace detail {
[[nodiscard]] platform::Error listError(std::string_view driver, const platform::Error& cause);
[[nodiscard]] platform::Result<std::vector<RawJSON>> rawList(std::string_view text);
[[nodiscard]] std::string joinRaw(const std::vector<RawJSON>& list);
}  // namespace detail

// The driver's list decoded into records of type T (T::fromJSON); no entry,
// an empty value or JSON null give an empty list.
template <typename T>
[[nodiscard]] platform::Result<std::vector<T>> DriverList(const Accounts& a, const std::string& driver) {
  auto it = a.Extra.find(driver);
  if (it == a.Extra.end() || it->second.empty()) return std::vector<T>{};
  if constexpr (std::is_same_v<T, RawJSON>) {
    auto got = detail::rawList(it->second);
    if (!got) return platform::Fail(detail::listError(driver, got.error()));
    return got;
  } else {
    auto j = platform::json::ParseOrdered(it->second);
    if (!j) return platform::Fail(detail::listError(driver, j.error()));
    std::vector<T> out;
    if (j->is_null()) return out;
    if (!j->is_array()) {
      return platform::Fail(detail::listError(
          driver, platform::Errorf("json: cannot decode {} into a list", j->is_object() ? "object" : "value")));
    }
    for (const auto& e : *j) {
      auto rec = T::fromJSON(e);
      if (!rec) return platform::Fail(detail::listError(driver, rec.error()));
      out.push_back(std::move(*rec));
    }
    return out;
  }
}

// Stores the list under the driver's name; an empty list removes the key.
template <typename T>
[[nodiscard]] platform::Result<void> SetDriverList(Accounts& a, const std::string& driver, const std::vector<T>& list) {
  if (list.empty()) {
    a.Extra.erase(driver);
    return {};
  }
  if constexpr (std::is_same_v<T, RawJSON>) {
    a.Extra[driver] = detail::joinRaw(list);
  } else {
    platform::json::OrderedJson arr = platform::json::OrderedJson::array();
    for (const T& e : list) arr.push_back(e.toJSON());
    a.Extra[driver] = platform::json::Marshal(arr);
  }
  return {};
}

// Loads, changes and saves the driver's list under the accounts lock. A list
// that does not decode blocks every change until it is mended; a failing
// change function saves nothing.
template <typename T>
[[nodiscard]] platform::Result<void> UpdateDriverList(
    const std::string& dir, const std::string& driver,
    const std::function<platform::Result<std::vector<T>>(std::vector<T>)>& change) {
  auto lock = Lock::Take(dir);
  if (!lock) return platform::Fail(lock.error());
  auto a = Load(dir);
  if (!a) return platform::Fail(a.error());
  auto list = DriverList<T>(*a, driver);
  if (!list) return platform::Fail(list.error());
  auto changed = change(std::move(*list));
  if (!changed) return platform::Fail(changed.error());
  if (auto r = SetDriverList<T>(*a, driver, *changed); !r) return r;
  return Save(dir, *a);
}

// DriverList, with a list that does not decode read as none: for readers of
// a record already loaded, whose built-in lists the load has checked.
template <typename T>
[[nodiscard]] std::vector<T> ListOf(const Accounts& a, const std::string& driver) {
  auto list = DriverList<T>(a, driver);
  return list ? std::move(*list) : std::vector<T>{};
}

// Removes the element at index from the driver's list; an unreadable list or
// an index out of range changes nothing. The caller saves.
void DropDriverEntry(Accounts& a, const std::string& driver, long index);

}  // namespace brivanta::accounts

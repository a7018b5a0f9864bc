/*
 * Runs each change to the "virtual" list as one transaction: take the lock, load, edit the list in
 * memory, check the entry touched, put the list back and save. AddEntry and ChangeEntry differ
 * only in the callback they hand to savedUpdate, which returns early with a SaveError naming the
 * step that failed. virtualDelay stands apart: it parses a typed delay and touches no file.
 */
#include "internal/virtual/saved.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "internal/virtual/virtual.h"

namespace brivanta::virtualdev {

namespace {

// The one read-change-check-save of the "virtual" list: change gets the list
// and gives the entry it changed or added, or its failure.
std::expected<VirtualAccount, SaveError> savedUpdate(
    const std::string& dir,
    const std::function<std::expected<VirtualAccount*, SaveError>(std::vector<VirtualAccount>&)>&
        change) {
  // Held until this function returns, so it spans the load and the save. Released earlier, another
  // change could load the same list and its save would drop this one.
  auto lock = accounts::Lock::Take(dir);
  if (!lock) return std::unexpected(SaveError{SaveStep::kRead, lock.error()});
  auto a = accounts::Load(dir);
  if (!a) return std::unexpected(SaveError{SaveStep::kRead, a.error()});
  auto list = accounts::DriverList<VirtualAccount>(*a, "virtual");
  if (!list) return std::unexpected(SaveError{SaveStep::kRead, list.error()});
  auto changed = change(*list);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // Only the entry that change points at is checked, so another entry already breaking a rule does
  // not block this change.
  if (auto r = CheckEntry(**changed); !r) return std::unexpected(SaveError{SaveStep::kCheck, r.error()});
  VirtualAccount out = **changed;
  if (auto r = accounts::SetDriverList<VirtualAccount>(*a, "virtual", *list); !r) {
    return std::unexpected(SaveError{SaveStep::kWrite, r.error()});
  }
  if (auto r = accounts::Save(dir, *a); !r) return std::unexpected(SaveError{SaveStep::kWrite, r.error()});
  return out;
}

}  // namespace

std::optional<std::int64_t> virtualDelay(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use: "1.5" gives 1 with end at the dot, and
  // the end test refuses it. It skips no leading space either.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0 || n > kMaxAutoOffSeconds) {
    return std::nullopt;
  }
  return n;
}

platform::Result<void> CheckEntry(const VirtualAccount& e) {
  Config check;
  check.ID = e.ID;
  check.Name = e.Name;
  check.Kind = e.Kind;
  check.AutoOff = std::chrono::seconds(e.AutoOffSeconds);
  return check.Validate();
}

std::expected<void, SaveError> AddEntry(const std::string& dir, const VirtualAccount& e) {
  auto r = savedUpdate(dir, [&](std::vector<VirtualAccount>& list) {
    list.push_back(e);
    // The pointer is taken after push_back, which may move the elements, and stays good because
    // nothing else grows the list before savedUpdate is done with it.
    return std::expected<VirtualAccount*, SaveError>(&list.back());
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

std::expected<VirtualAccount, SaveError> ChangeEntry(
    const std::string& dir, const std::function<bool(const VirtualAccount&)>& which,
    const std::function<platform::Result<void>(VirtualAccount&)>& change) {
  return savedUpdate(
      dir, [&](std::vector<VirtualAccount>& list) -> std::expected<VirtualAccount*, SaveError> {
        const auto it = std::find_if(list.begin(), list.end(), which);
        if (it == list.end()) return std::unexpected(SaveError{SaveStep::kFind, platform::Error("no entry")});
        // The change is made on a copy: a refused one leaves the list as read.
        VirtualAccount edited = *it;
        if (auto r = change(edited); !r) return std::unexpected(SaveError{SaveStep::kChange, r.error()});
        *it = std::move(edited);
        return &*it;
      });
}

}  // namespace brivanta::virtualdev

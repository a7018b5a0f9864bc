#include "cmd/brivanta-server/status.h"

#include <fmt/format.h>

namespace brivanta {

namespace {

constexpr const char* kAccountNote =
    "Signing in to the same account again only updates its settings and devices; a different account is added "
    "beside it.";

template <typename T, typename F>
long sum(const std::vector<T>& list, F f) {
  long n = 0;
  for (const T& e : list) n += static_cast<long>(f(e));
  return n;
}

}  // namespace

std::string plural(long n, std::string_view singular, std::string_view pluralForm) {
  if (n == 1) return fmt::format("1 {}", singular);
  return fmt::format("{} {}", n, pluralForm);
}

std::function<std::string()> savedStatus(std::string bridgeDir, countFunc count, std::string note) {
  return [dir = std::move(bridgeDir), count = std::move(count), note = std::move(note)]() -> std::string {
    auto a = accounts::Load(dir);
    if (!a) return "";
    auto [n, summary] = count(std::move(*a));
    if (n == 0) return "";
    return fmt::format("Already set up: {}. {}", summary, note);
  };
}

countFunc accountStatus(tallyFunc tally) {
  return [tally = std::move(tally)](accounts::Accounts a) -> std::pair<long, std::string> {
    auto [n, m] = tally(a);
    std::string s = plural(n, "account", "accounts") + " linked";
    if (m > 0) s += ", with " + plural(m, "device", "devices");
    return {n, s};
  };
}

std::function<bool()> savedShown(std::string bridgeDir, std::function<bool(const accounts::Accounts&)> test) {
  return [dir = std::move(bridgeDir), test = std::move(test)] {
    auto a = accounts::Load(dir);
    if (!a) return true;
    return test(*a);
  };
}

std::pair<long, std::string> virtualStatus(accounts::Accounts a) {
  const long n = static_cast<long>(a.Virtual.size());
  return {n, plural(n, "virtual device", "virtual devices")};
}

std::pair<long, std::string> rainbirdStatus(accounts::Accounts a) {
  const long n = static_cast<long>(a.RainBird.size());
  return {n, plural(n, "controller", "controllers") + " in Home"};
}

std::pair<long, long> vesyncStatus(const accounts::Accounts& a) {
  return {static_cast<long>(a.VeSync.size()), sum(a.VeSync, [](const accounts::VeSyncAccount& v) { return v.Devices.size(); })};
}

std::pair<long, long> ringStatus(const accounts::Accounts& a) {
  return {static_cast<long>(a.Ring.size()), sum(a.Ring, [](const accounts::RingAccount& r) { return r.Items.size(); })};
}

std::pair<long, long> simplisafeStatus(const accounts::Accounts& a) {
  return {static_cast<long>(a.SimpliSafe.size()), sum(a.SimpliSafe, [](const accounts::SimpliSafeAccount& s) {
            return sum(s.Systems, [](const platform::json::OrderedJson& sys) { return 1 + accounts::SimpliSafeAccount::sensorCount(sys); });
          })};
}

std::pair<long, long> floStatus(const accounts::Accounts& a) {
  return {static_cast<long>(a.Flo.size()), sum(a.Flo, [](const accounts::FloAccount& f) { return f.Devices.size(); })};
}

std::function<std::string()> builtinCardStatus(std::string_view cardID, const std::string& bridgeDir) {
  if (cardID == "virtual") {
    return savedStatus(bridgeDir, virtualStatus,
                       "Making one here always adds a new device; Edit a virtual device changes one, and Remove "
                       "devices takes one away.");
  }
  if (cardID == "rainbird") {
    return savedStatus(bridgeDir, rainbirdStatus, "Controllers already saved are skipped; looking again only adds a new one.");
  }
  tallyFunc tally;
  if (cardID == "flo") tally = floStatus;
  if (cardID == "ring") tally = ringStatus;
  if (cardID == "simplisafe") tally = simplisafeStatus;
  if (cardID == "vesync") tally = vesyncStatus;
  if (!tally) return nullptr;
  return savedStatus(bridgeDir, accountStatus(std::move(tally)), kAccountNote);
}

countFunc listCount(std::string driver, std::string singular, std::string pluralForm, std::string suffix) {
  return [=](accounts::Accounts a) -> std::pair<long, std::string> {
    auto list = accounts::DriverList<accounts::RawJSON>(a, driver);
    const long n = list ? static_cast<long>(list->size()) : 0;
    return {n, plural(n, singular, pluralForm) + suffix};
  };
}

}  // namespace brivanta

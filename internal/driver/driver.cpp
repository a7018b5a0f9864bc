#include "internal/driver/driver.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "internal/discover/text.h"
#include "internal/driver/builtin.h"
#include "platform/strings.h"

namespace brivanta::driver {

namespace {

bool goodName(std::string_view n) {
  if (n.size() < 2 || n.size() > 24 || n[0] < 'a' || n[0] > 'z') return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string tempPrefix(std::string_view file) { return "." + std::string(file) + "-"; }

driverTables::driverTables() {
  for (const builtinName& b : builtinNames()) {
    if (!b.Bridged) continue;
    KnownDrivers.push_back(b.Name);
    if (!b.Vendor.empty()) Vendors.emplace(b.Name, b.Vendor);
  }
}

const driver* driverTables::row(std::string_view name) const {
  for (const driver& d : rows) {
    if (d.Name == name) return &d;
  }
  return nullptr;
}

const driver* driverTables::keyDriver(std::string_view key) const {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return nullptr;
  const driver* d = row(key.substr(0, colon));
  return d && d->Devices ? d : nullptr;
}

std::vector<std::string> reservedCommands() {
  std::vector<std::string> w{"bridge", "discover", "update", "ui", "demo", "help"};
  for (const builtinName& b : builtinNames()) w.push_back(b.Name);
  return w;
}

platform::Result<void> addDriver(driverTables& t, driver row) {
  if (!goodName(row.Name)) {
    return platform::Fail(platform::Errorf("driver {}: a name is 2 to 24 lower-case letters and digits",
                                           platform::Quote(row.Name)));
  }
  if (platform::TrimSpace(row.Brand).empty()) return platform::Fail(platform::Errorf("driver {}: no brand", row.Name));
  auto has = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), row.Name) != list.end();
  };
  if (accounts::BuiltinKey(row.Name) || has(t.KnownDrivers) || has(reservedCommands()) || t.row(row.Name)) {
    return platform::Fail(platform::Errorf("driver {}: the name is taken", row.Name));
  }
  addDiscovery(t, row);
  if (!has(t.KnownDrivers)) t.KnownDrivers.push_back(row.Name);
  t.Vendors.try_emplace(row.Name, row.Brand);
  t.rows.push_back(std::move(row));
  std::stable_sort(t.rows.begin(), t.rows.end(),
                   [](const driver& a, const driver& b) { return discover::lower(a.Brand) < discover::lower(b.Brand); });
  return {};
}

void addDiscovery(driverTables& t, const driver& row) {
  for (const auto& p : row.MACs) t.discovery->AddBrand(p, row.Brand, row.Name, row.Found);
  for (const auto& s : row.Services) t.discovery->AddService(s, row.Brand, row.Name, row.Found);
}

driverTables& programDrivers() {
  static driverTables t;
  return t;
}

void registerDriver(driver row) {
  if (auto r = addDriver(programDrivers(), std::move(row)); !r) {
    // Only a wrong row in the program itself gets here; it cannot run so.
    std::fprintf(stderr, "brivanta-server: %s\n", r.error().Text().c_str());
    std::exit(2);
  }
}

driverRun startDriver(const driver& row, driverEnv& env) {
  std::string what;
  try {
    return row.Start(env);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  if (env.Logger) {
    env.Logger(fmt::format("{}: couldn't start: {}; its devices aren't in Home until the next start", row.Name, what));
  }
  return {};
}

}  // namespace brivanta::driver

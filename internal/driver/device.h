#pragma once
// What the glue of a maker with polled accessories shares: its start over
// its saved list, each entry's device under the health registry, and the
// rules its polls follow on the accessories (a value that has not changed
// is not stored again, Status Fault follows the last poll).
//
//   driver::driverRun run;
//   for (const Config& c : driver::savedList<Config>(env, "acme")) {
//     auto dev = NewDevice(...);
//     if (!dev) { driver::logTo(env)(fmt::format("acme: {}: {}", c.Name, dev.error().Text())); continue; }
//     driver::supervise(env, run, "acme", "Acme " + c.Name, *dev, {(*dev)->Accessory});
//   }
//
// A device for supervise has `Report` (where its polls' results go, a
// driver::reportFunc) and `Run(const platform::Context&)` (its poll loop).
//
// Thread-safety: savedList and supervise run on the bridge start's task;
// setIfChanged and showFault on whichever task polls (a characteristic
// guards its value).
// Lifetime: the health registry outlives the devices it runs, so the unit a
// device reports to outlives its Report.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/driver/driver.h"
#include "internal/health/registry.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/log.h"

namespace brivanta::driver {

// env's logger, or one that drops the line when env has none.
[[nodiscard]] platform::LogFunc logTo(const driverEnv& env);

// maker's saved list in the accounts env was started with; one that can't be
// read is logged ("<maker>: <error>") and gives none.
template <typename Config>
[[nodiscard]] std::vector<Config> savedList(const driverEnv& env, const std::string& maker) {
  auto list = accounts::DriverList<Config>(env.Accounts, maker);
  if (list) return std::move(*list);
  logTo(env)(maker + ": " + list.error().Text());
  return {};
}

// Brings dev's accessories into Home through run and, where env has a
// health registry, runs dev's poll loop as its unit label of maker, whose
// state follows the polls' reports.
template <typename Device>
void supervise(driverEnv& env, driverRun& run, const std::string& maker, const std::string& label,
               const std::shared_ptr<Device>& dev, const std::vector<std::shared_ptr<pellow::hap::Accessory>>& accs) {
  run.Accessories.insert(run.Accessories.end(), accs.begin(), accs.end());
  if (env.Health == nullptr) return;
  std::vector<pellow::hap::Accessory*> raw;
  for (const auto& a : accs) raw.push_back(a.get());
  health::Driver& unit = env.Health->Add(maker, label, std::move(raw));
  dev->Report = [&unit](const std::optional<platform::Error>& err) { unit.Report(err); };
  unit.Go(env.Ctx, [dev](platform::Context ctx) { dev->Run(ctx); });
}

// Stores v unless c holds it already, so that an unchanged poll sends Home
// no event (and a write's answer racing the poll is not taken for a change).
void setIfChanged(pellow::hap::Characteristic& c, const pellow::hap::Input& v);

// The firmware text Home shows: the text itself when three dotted whole
// numbers can be read from its start, else "1.0.0".
[[nodiscard]] std::string dottedFirmware(std::string_view text);

// A poll's outcome on its accessory's Status Fault: 1 after a failed poll,
// 0 after a good one, stored only when it changes. Gives ok.
bool showFault(pellow::hap::Characteristic& fault, bool ok);

}  // namespace brivanta::driver

// The camera settings of the Reolink accessory's web page, each read or
// change a one-off session of its own.
#include <utility>

#include "internal/drivers/reolink/accessory.h"

namespace brivanta::drivers::reolink {

platform::Result<std::vector<rl::Setting>> Accessory::Settings(const platform::Context& ctx) {
  std::vector<rl::Setting> got;
  auto r = session(ctx, [&](rl::Conn& c) -> platform::Result<void> {
    auto s = c.Settings();
    if (!s) return platform::Fail(s.error());
    got = std::move(*s);
    return {};
  });
  if (!r) return platform::Fail(r.error());
  return got;
}

platform::Result<SettingsChange> Accessory::SetSettings(const platform::Context& ctx,
                                                        const std::map<std::string, std::string>& want,
                                                        std::chrono::system_clock::time_point now) {
  SettingsChange got;
  // A transport error ending the change carries the problem lines gathered
  // before it (rl::SettingProblems), and is returned as it came.
  auto r = session(ctx, [&](rl::Conn& c) -> platform::Result<void> {
    auto s = c.SetSettings(want, now);
    if (!s) return platform::Fail(s.error());
    got.Settings = std::move(s->Settings);
    got.Problems = std::move(s->Problems);
    return {};
  });
  if (!r) return platform::Fail(r.error());
  return got;
}

}  // namespace brivanta::drivers::reolink

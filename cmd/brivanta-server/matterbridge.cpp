#include "cmd/brivanta-server/matterbridge.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/driver/driver.h"
#include "internal/matterbridge/bridge.h"
#include "internal/matterbridge/config.h"
#include "platform/plural.h"
#include "tandrel/node/node.h"

namespace brivanta {

platform::Result<void> startMatterBridge(const std::filesystem::path& dir, std::vector<matterbridge::Source> sources,
                                         const platform::Context& ctx, tandrel::node::Node& node,
                                         platform::TaskGroup& tasks, const platform::LogFunc& logf) {
  const driver::driverTables& table = driver::programDrivers();
  auto cfg = matterbridge::Load(dir, table.KnownDrivers);
  if (!cfg) return platform::Fail(cfg.error());
  if (!*cfg) return {};
  matterbridge::Options opts;
  opts.Vendors = table.Vendors;
  auto b = matterbridge::Bridge::New(dir, **cfg, std::move(sources), logf, std::move(opts));
  if (!b) return platform::Fail(b.error());
  auto add = [&node](const tandrel::dm::Endpoint& ep, std::vector<std::shared_ptr<tandrel::dm::Cluster>> cs) {
    return node.AddEndpoint(ep, std::move(cs));
  };
  auto groups = [d = &node.Device()](std::function<bool()> identifying) { return d->Groups(std::move(identifying)); };
  if (auto r = (*b)->Add(add, 1, groups); !r) return platform::Fail(r.error());
  const std::size_t n = (*b)->Devices().size();
  // The bridge lives in its task: without one, nothing would keep the
  // endpoints in step with HomeKit.
  if (!tasks.Go("matter bridge", [b = *b, ctx] { b->Run(ctx); })) {
    return platform::Fail("no task could be started to keep the bridged devices in step");
  }
  if (logf) {
    logf(fmt::format("matter: {} from [{}]", platform::Plural(static_cast<long long>(n), "bridged device", "bridged devices"),
                     fmt::join((*cfg)->Drivers, " ")));
  }
  return {};
}

}  // namespace brivanta

/*
 * Presents HAP services as bridged Matter endpoints. New builds a device for each service it can
 * map and numbers it with the help of the stored IDs; Add wires the clusters' callbacks and hands
 * each endpoint to the caller's function; Run then calls Sync at a steady pace until its context
 * ends. Requests reach the bridge through the callbacks, which store a wanted value under mu_
 * where there is one to keep and then call changed or lockRequest.
 */
#include "internal/matterbridge/bridge.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "internal/matterbridge/convert.h"
#include "internal/matterbridge/ids.h"
#include "tandrel/cluster/identify.h"

namespace brivanta::matterbridge {

namespace {

// Null when the accessory lacks the "3E" service; otherwise a borrowed pointer, to be used only
// while the accessory holds the characteristic.
const pellow::hap::Characteristic* infoChar(const pellow::hap::Accessory& a, std::string_view type) {
  auto s = a.Service("3E");
  return s ? s->Char(type).get() : nullptr;
}

}  // namespace

Bridge::Bridge(platform::LogFunc logf, Options opts)
    : logf_(std::move(logf)), opts_(std::move(opts)), clock_(opts_.Clock ? opts_.Clock : &platform::SystemClock()) {}

Bridge::~Bridge() {
  tasks_.Close();
  tasks_.Wait();
}

platform::Result<std::shared_ptr<Bridge>> Bridge::New(const std::filesystem::path& dir, const Config& cfg,
                                                      std::vector<Source> sources, platform::LogFunc logf,
                                                      Options opts) {
  std::shared_ptr<Bridge> b(new Bridge(std::move(logf), std::move(opts)));
  std::vector<std::unique_ptr<device>> devs;
  for (const Source& src : sources) {
    if (!src.Acc || std::find(cfg.Drivers.begin(), cfg.Drivers.end(), src.Driver) == cfg.Drivers.end()) continue;
    const pellow::hap::Accessory& acc = *src.Acc;
    const std::string name = text(infoChar(acc, "23"));
    const std::string model = text(infoChar(acc, "21"));
    auto vendor = b->opts_.Vendors.find(src.Driver);
    for (const auto& svc : acc.Services) {
      if (!svc) continue;
      auto d = newDevice(*svc, *b->clock_);
      if (!d) continue;
      d->acc = src.Acc;
      d->bridge = src.Bridge;
      d->aid = acc.AID;
      d->iid = svc->IID;
      d->key = fmt::format("{}/{}/{}", src.Bridge, acc.AID, svc->IID);
      std::string label = text(svc->Char("23").get());
      if (label.empty()) label = name;
      d->info = tandrel::cluster::NewBridgedDeviceBasicInformation(
          cut32(vendor == b->opts_.Vendors.end() ? std::string() : vendor->second), cut32(model), "", cut32(label));
      devs.push_back(std::move(d));
    }
  }

  std::sort(devs.begin(), devs.end(), [](const auto& x, const auto& y) {
    return std::tie(x->bridge, x->aid, x->iid) < std::tie(y->bridge, y->aid, y->iid);
  });
  // Equal keys have equal bridge, aid and iid, so the sort has put them side by side and comparing
  // neighbours is enough.
  for (std::size_t i = 1; i < devs.size(); ++i) {
    if (devs[i]->key == devs[i - 1]->key) {
      return platform::Fail(
          fmt::format("matter: two devices are both {}: give each bridge its own name", devs[i]->key));
    }
  }

  // The file is read only after the duplicate check and written only if number reports a change,
  // so a clash of names leaves it untouched.
  auto file = readIDs(dir);
  if (!file) return platform::Fail(file.error());
  std::vector<wanted> want;
  want.reserve(devs.size());
  for (const auto& d : devs) want.push_back({d->key, d->kind.ID});
  bool changed = false;
  auto eps = number(*file, want, b->logf_, changed);
  if (!eps) return platform::Fail(eps.error());
  // eps is matched to devs by index through want, so the devices must keep their order until this
  // loop has ended; the sort by endpoint has to come after it.
  for (std::size_t i = 0; i < devs.size(); ++i) {
    devs[i]->ep = (*eps)[i].ep;
    devs[i]->info->UniqueID = uniqueID(devs[i]->key, devs[i]->ep, (*eps)[i].retired);
  }
  if (changed) {
    if (auto w = writeIDs(dir, *file); !w) return platform::Fail(w.error());
  }
  std::sort(devs.begin(), devs.end(), [](const auto& x, const auto& y) { return x->ep < y->ep; });
  b->devices_ = std::move(devs);
  return b;
}

// A Go supplied in the options always counts as accepted, and its tasks are not among those
// tasks_.Wait waits for.
bool Bridge::go(std::function<void()> task) {
  if (opts_.Go) {
    opts_.Go(std::move(task));
    return true;
  }
  return tasks_.Go("matter write", std::move(task));
}

bool Bridge::Writing(const device& d) {
  std::lock_guard lock(mu_);
  return writing_.count(const_cast<device*>(&d)) > 0;
}

// Points the clusters' callbacks at the bridge.
void Bridge::wire(device& d) {
  // Weak, because the bridge owns the devices and through them these callbacks; a strong reference
  // would keep it alive for ever. Add shares the clusters, so they may outlive the bridge: lock
  // then fails and p is not touched. The bridge must already belong to a shared_ptr, or w is empty
  // and the callbacks do nothing.
  std::weak_ptr<Bridge> w = weak_from_this();
  device* p = &d;
  auto onChange = [w, p] {
    if (auto b = w.lock()) b->changed(*p);
  };
  if (d.onoff) d.onoff->OnChange = [onChange](bool) { onChange(); };
  if (d.level) d.level->OnChange = [onChange](std::uint8_t) { onChange(); };
  if (d.color) d.color->OnChange = [onChange](const tandrel::cluster::Color&) { onChange(); };
  if (d.valve) {
    d.valve->OnOpen = [onChange](std::optional<std::uint32_t>) { onChange(); };
    d.valve->OnClose = onChange;
    d.valve->OnDefault = [w, p](std::optional<std::uint32_t> seconds) {
      auto b = w.lock();
      if (!b) return;
      {
        // The value is stored before changed is called, and the block ends the lock first.
        // wantDurSet tells a default that was set to nothing from one that was not set.
        std::lock_guard lock(b->mu_);
        p->wantDur = seconds;
        p->wantDurSet = true;
      }
      b->changed(*p);
    };
  }
  if (d.lock) {
    d.lock->OnLock = [w, p](tandrel::cluster::Requester) {
      if (auto b = w.lock()) b->lockRequest(*p, 1);
    };
    d.lock->OnUnlock = [w, p](tandrel::cluster::Requester) {
      if (auto b = w.lock()) b->lockRequest(*p, 0);
    };
  }
  if (d.th) {
    d.th->OnMode = [w, p](tandrel::cluster::SystemMode mode) {
      auto b = w.lock();
      if (!b) return;
      {
        std::lock_guard lock(b->mu_);
        p->wantMode = mode;
      }
      b->changed(*p);
    };
    d.th->OnSetpoint = [w, p](bool, std::int16_t value) {
      auto b = w.lock();
      if (!b) return;
      {
        std::lock_guard lock(b->mu_);
        p->wantTemp = value;
      }
      b->changed(*p);
    };
  }
}

platform::Result<void> Bridge::Add(const AddFunc& add, std::uint16_t parent, const GroupsFunc& groups) {
  for (const auto& dp : devices_) {
    device& d = *dp;
    auto identify = std::make_shared<tandrel::cluster::Identify>();
    identify->clock = clock_;
    std::vector<std::shared_ptr<tandrel::dm::Cluster>> cs{identify, d.info};
    // Wired before add, so the callbacks are in place when the clusters are handed out.
    wire(d);
    if (d.bs) {
      cs.push_back(d.bs);
    } else if (d.occ) {
      cs.push_back(d.occ);
    } else if (d.temp) {
      copyTemp(d);
      cs.push_back(d.temp);
    } else if (d.rh) {
      copyHumidity(d);
      cs.push_back(d.rh);
    } else if (d.valve) {
      copyValve(d);
      settleValve(d);
      cs.push_back(d.valve);
    } else if (d.lock) {
      cs.push_back(d.lock);
    } else if (d.th) {
      copyThermostat(d);
      cs.push_back(d.th);
    } else if (d.onoff) {
      if (groups) {
        // The lambda shares ownership of identify, so it stays valid however long the group
        // cluster keeps it; a null result adds no cluster.
        if (auto g = groups([identify] { return identify->Identifying() > 0; })) cs.push_back(std::move(g));
      }
      cs.push_back(d.onoff);
      if (d.level) cs.push_back(d.level);
      if (d.color) cs.push_back(d.color);
    }
    tandrel::dm::Endpoint ep;
    ep.ID = d.ep;
    ep.DeviceTypes = {d.kind, {kBridgedNode, 3}};
    ep.Parent = parent;
    // The first failure ends the loop; endpoints added before it are not taken back here.
    if (auto r = add(ep, std::move(cs)); !r) {
      return platform::Fail(platform::Wrapf(r.error(), "matter endpoint {} ({}): {}", d.ep, d.key, r.error().Text()));
    }
    d.info->SetReachable(d.acc->Reachable());
  }
  return {};
}

void Bridge::Run(const platform::Context& ctx) {
  platform::Clock::Time next = clock_->Now() + kSyncEvery;
  while (clock_->SleepUntil(ctx, next)) {
    Sync();
    // Counts from the planned time, not from now, so the length of a pass does not shift the
    // rhythm: with a period of 5, a pass begun at 10 and done at 11 is followed by one at 15.
    next += kSyncEvery;
    // A pass that overran skips the ticks it missed, as a ticker does.
    if (platform::Clock::Time now = clock_->Now(); next <= now) next = now + kSyncEvery;
  }
  // The write tasks end here, on the Run task, so that whoever drops the last
  // reference to the bridge never waits for a task from inside one of them.
  tasks_.Close();
  tasks_.Wait();
}

}  // namespace brivanta::matterbridge

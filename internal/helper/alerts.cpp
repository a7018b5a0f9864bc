#include "internal/helper/alerts.h"

#include <fmt/format.h>

#include <tuple>

#include "internal/helper/layout.h"
#include "platform/strings.h"
#include "tandrel/cluster/args.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

constexpr std::size_t kAlertBytes = 256;

}  // namespace

AlertKind::AlertKind(Core& core) : core_(core), noticeCtx_(platform::Context::Background()) {
  std::tie(noticeCtx_, endNotices_) = platform::WithCancel(platform::Context::Background());
  for (std::int64_t n = 1; n <= core_.Cfg().Alerts; ++n) {
    endpoints& ep = eps_.emplace_back();
    ep.fire = cluster::NewOnOff(false);
    ep.sensor = cluster::NewBooleanState(true);
    ep.set = std::make_shared<settings>(*this, n);
  }
}

std::string AlertKind::Message(std::int64_t n) { return core_.Stored(&State::Alerts, n).Message; }

platform::Result<void> AlertKind::SetMessage(std::int64_t n, const std::string& text) {
  if (n < 1 || n > core_.Cfg().Alerts) return platform::Fail(platform::Errorf("no alert {}", n));
  if (text.size() > kAlertBytes) return platform::Fail(platform::Errorf("message is over {} bytes", kAlertBytes));
  platform::Result<void> saved;
  {
    Change c(core_);
    c.State().Alerts[n].Message = text;
    c.Save();
    saved = c.Done();
  }
  eps_[n - 1].set->Changed({0x0001});
  return saved;
}

bool AlertKind::isShowing(std::int64_t n) {
  Change c(core_);
  return showing_.contains(n);
}

void AlertKind::onSwitch(std::int64_t n, bool on) {
  endpoints& ep = eps_[n - 1];
  if (!on || ep.own) return;
  ep.changed = true;
  FireAlert(n, core_.Now());
}

void AlertKind::onCommand(std::int64_t n, bool on) {
  endpoints& ep = eps_[n - 1];
  // The change callback fired it already for this command.
  if (ep.changed.exchange(false)) return;
  if (on && !ep.own) FireAlert(n, core_.Now());
}

AlertKind::~AlertKind() {
  notices_.Cancel();
  notices_.Wait();
  endNotices_();
}

void AlertKind::FireAlert(std::int64_t n, Time now) {
  const Config& cfg = core_.Cfg();
  if (n < 1 || n > cfg.Alerts) return;
  std::string message;
  {
    Change c(core_);
    showing_[n] = now + std::chrono::duration_cast<Time::duration>(cfg.AlertHold);
    helper::Alert& a = c.State().Alerts[n];
    a.Fired = now;
    message = a.Message;
    c.Save();
  }
  core_.Logf("alert {}: {}", n, platform::Quote(message));
  endpoints& ep = eps_[n - 1];
  ep.own = true;
  ep.fire->Set(true);
  ep.own = false;
  ep.sensor->Set(false);

  const std::string text = message.empty() ? "A Brivanta rule ran." : message;
  // Notices run on their own short tasks: only the helper's end waits for
  // them, and cuts them short; a failure is logged, never retried.
  if (cfg.Notify) {
    (void)notices_.Go(
        fmt::format("alert {} ntfy", n),
        [notify = cfg.Notify, logf = cfg.Logf, ctx = noticeCtx_, n, text] {
          if (auto r = notify(ctx, text); !r) logf(fmt::format("alert {}: notify: {}", n, r.error()));
        },
        endNotices_);
  }
  if (cfg.Push) {
    (void)notices_.Go(
        fmt::format("alert {} push", n),
        [push = cfg.Push, logf = cfg.Logf, ctx = noticeCtx_, n, text, now] {
      auto r = push(ctx, text, now);
      if (!r) {
        logf(fmt::format("alert {}: {}", n, r.error()));
      } else if (*r) {
        logf(fmt::format("alert {}: its schedule sends the notification", n));
      }
        },
        endNotices_);
  }
}

Action AlertKind::holdEnd(std::int64_t n) {
  return [this, n] {
    // A fire after the tick looked keeps the alert on.
    if (isShowing(n)) return;
    endpoints& ep = eps_[n - 1];
    ep.fire->Set(false);
    ep.sensor->Set(true);
    if (isShowing(n)) {
      // It fired while the switch went off: show it again.
      ep.own = true;
      ep.fire->Set(true);
      ep.own = false;
      ep.sensor->Set(false);
    }
  };
}

platform::Result<void> AlertKind::Add(const AddFunc& add, Time) {
  for (std::int64_t n = 1; n <= core_.Cfg().Alerts; ++n) {
    endpoints& ep = eps_[n - 1];
    ep.fire->OnChange = [this, n](bool on) { onSwitch(n, on); };
    ep.fire->OnCommand = [this, n](bool on) { onCommand(n, on); };
    if (auto r = add(endpoint(200 + 2 * n, {kPlugIn, kBridgedNode}, 1),
                     core_.WithIdentify(true, {ep.fire, core_.Info("Alert", n), ep.set}));
        !r) {
      return r;
    }
    if (auto r = add(endpoint(201 + 2 * n, {kContactSensor}, 200 + 2 * n), {Core::NewIdentify(), ep.sensor}); !r) {
      return r;
    }
  }
  return {};
}

void AlertKind::TickLocked(Change& c, Time now) {
  for (auto it = showing_.begin(); it != showing_.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    c.Then(holdEnd(it->first));
    it = showing_.erase(it);
  }
}

void AlertKind::SnapshotLocked(Change&, helper::Snapshot& s, Time) {
  for (const auto& [n, end] : showing_) s.Showing.push_back(n);
}

ManifestKind AlertKind::Manifest() const {
  const Config& cfg = core_.Cfg();
  const auto hold = std::chrono::duration_cast<std::chrono::seconds>(cfg.AlertHold).count();
  return {"alert", "Brivanta Alert", "Alerts", cfg.Alerts, 49, "-alerts", 202, 2,
          {manifestPart("fire", 0, "power"), manifestPart("showing", 1, "contact", "open")},
          {ManifestSetting{.Role = "message", .Attribute = 0x01, .Type = "string", .MaxBytes = 256}},
          hold};
}

const dm::Info& AlertKind::SettingsInfo() const {
  static const dm::Info info = settingsInfo({rwSetting(0x0001)});
  return info;
}

platform::Result<void> AlertKind::ReadSetting(std::int64_t n, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  if (attribute == 0x0001) {
    w.String(tag, Message(n));
    return {};
  }
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> AlertKind::WriteSetting(std::int64_t n, std::uint32_t, const dm::WriteValue& v) {
  auto s = cluster::WriteString(v, 256);
  if (!s) return platform::Fail(s.error());
  return asFailure(SetMessage(n, *s));
}

}  // namespace brivanta::helper

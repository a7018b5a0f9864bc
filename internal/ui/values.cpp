// The settings the next start will use: read from config.json over the
// running ones, written back key by key, and shown on the update card.
#include "internal/ui/server.h"

namespace brivanta::ui {

std::pair<Values, bool> Server::next() const {
  // Stamped before it is read: a change while reading moves the stamp
  // again, and the next call reads once more.
  const fileStamp stamp = nextStamp_.now();
  if (auto kept = next_.get(stamp)) return *std::move(kept);
  std::pair<Values, bool> out{cfg_.Running, false};
  if (auto s = LoadSettings(nextStamp_.path())) {
    const Values v = s->Apply(cfg_.Locked, cfg_.Running);
    Values a = v;
    a.CheckUpdates = cfg_.Running.CheckUpdates;  // a change of it takes effect without a restart
    out = {v, a != cfg_.Running};
  }
  next_.put(stamp, out);
  return out;
}

platform::Result<void> Server::saveValues(const std::vector<std::string>& names, const Values& v) const {
  return SaveKeys(cfg_.Dir, cfg_.Locked, names, v);
}

UpdateInfo Server::updateInfo(const std::function<UpdateInfo()>& op) const { return updateInfo(op, next().first); }

UpdateInfo Server::updateInfo(const std::function<UpdateInfo()>& op, const Values& next) const {
  UpdateInfo u = op();
  // A just-saved change of the daily look shows at once.
  u.On = next.CheckUpdates;
  // The button asks for an installation, which only StartUpdate can do.
  u.Button = u.Button && static_cast<bool>(cfg_.StartUpdate);
  return u;
}

}  // namespace brivanta::ui

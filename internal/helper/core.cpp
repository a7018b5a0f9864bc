#include "internal/helper/core.h"

#include <fmt/format.h>

#include "internal/helper/kind.h"
#include "tandrel/cluster/basic_information.h"

namespace brivanta::helper {

namespace dm = tandrel::dm;
namespace cluster = tandrel::cluster;

const platform::Error ErrNotSaved = platform::Error::Sentinel("state not saved");

Change::Change(Core& core) : core_(core), lock_(core.mu_) {}

helper::State& Change::State() { return core_.state_; }

void Change::Then(Actions as) {
  then_.insert(then_.end(), std::make_move_iterator(as.begin()), std::make_move_iterator(as.end()));
}

platform::Result<void> Change::Done() {
  if (!lock_.owns_lock()) return {};
  std::uint64_t seq = 0;
  std::optional<helper::State> copy;
  if (save_ && core_.cfg_.OnSave) {
    seq = ++core_.changes_;
    copy = core_.state_;
  }
  lock_.unlock();
  platform::Result<void> saved;
  if (copy) saved = core_.write(seq, std::move(*copy));
  Actions then = std::move(then_);
  then_.clear();
  Core::Run(then);
  return saved;
}

Core::Core(Config cfg, helper::State state) : cfg_(std::move(cfg)), state_(std::move(state)) {}

platform::Result<void> Core::write(std::uint64_t seq, helper::State s) {
  std::lock_guard lock(saveMu_);
  // A newer state, this change included, has been written already: this
  // change is saved exactly when that state is.
  if (seq <= written_) return wrote_;
  written_ = seq;
  wrote_ = cfg_.OnSave(std::move(s));
  if (!wrote_) {
    wrote_ = platform::Fail(
        platform::Error::Wrapping(fmt::format("{}: {}", ErrNotSaved.Text(), wrote_.error().Text()), ErrNotSaved));
  }
  return wrote_;
}

void Core::Run(const Actions& actions) {
  for (const Action& a : actions) a();
}

std::shared_ptr<cluster::Identify> Core::NewIdentify() { return std::make_shared<cluster::Identify>(); }

std::vector<std::shared_ptr<dm::Cluster>> Core::WithIdentify(bool groups,
                                                             std::vector<std::shared_ptr<dm::Cluster>> rest) const {
  auto identify = NewIdentify();
  std::vector<std::shared_ptr<dm::Cluster>> cs{identify};
  if (groups && cfg_.Groups) cs.push_back(cfg_.Groups([identify] { return identify->Identifying() > 0; }));
  cs.insert(cs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return cs;
}

std::shared_ptr<dm::Cluster> Core::Info(const char* kind, std::int64_t n) const {
  return cluster::NewBridgedDeviceBasicInformation("Brivanta", fmt::format("Brivanta {}", kind),
                                                   fmt::format("{}-{}-{}", cfg_.UniqueID, kind, n),
                                                   fmt::format("Brivanta {} {}", kind, n));
}

void Kind::StartLocked(Change&, Time) {}
void Kind::TickLocked(Change&, Time) {}
void Kind::SnapshotLocked(Change&, helper::Snapshot&, Time) {}

}  // namespace brivanta::helper

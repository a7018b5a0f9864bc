/*
 * Keeps the committed fabrics apart from changes still pending under the fail-safe, and turns
 * state changes into work that runs once the device lock is free. A fabric added or updated under
 * the fail-safe lives in fs_, where lookups already see it; commit moves it into fabrics_ and
 * queues a save, while revert drops it. Methods that change state expect mu_ to be held and only
 * append to the note, save and call queues, which unlock empties after letting go of mu_. restore
 * rebuilds the same tables from a saved State before the device is handed out.
 */
#include "tandrel/device/device.h"

#include <algorithm>

#include "platform/random.h"
#include "tandrel/attest/operational.h"
#include "tandrel/cert/chain.h"
#include "tandrel/device/clusters.h"

namespace tandrel::device {
namespace {

// The fail-safe never lasts longer than this after its first arming.
constexpr auto kMaxFailSafe = std::chrono::seconds(900);

// Default key exporter, put into exportKey_ by the constructor; save calls it for each fabric that
// has a key.
platform::Result<platform::EcScalar> scalarOf(const platform::EcPrivateKey& key) { return key.Scalar(); }

// Writes line to logf, or to the default logger when there is none.
void deviceLog(const platform::LogFunc& logf, const std::string& line) {
  if (logf) {
    logf(line);
  } else {
    platform::DefaultLogger().Print(line);
  }
}

}  // namespace

void rootCluster::Bind(dm::Notifier n) {
  // notify copies the notifier out of this slot when a note is queued, so a later Bind does not
  // redirect notes already waiting.
  std::lock_guard lock(d_->mu_);
  d_->notifiers_[static_cast<std::size_t>(v_)] = n;
}

// cfg_ is declared before clock_, so it already holds the moved configuration when clock_ reads
// it. The parameter cfg is moved from by then and must not be used here.
Device::Device(passkey, Config cfg)
    : cfg_(std::move(cfg)),
      clock_(cfg_.clock != nullptr ? *cfg_.clock : platform::SystemClock()),
      exportKey_(scalarOf) {
  if (cfg_.SupportedFabrics == 0) cfg_.SupportedFabrics = 5;
  if (!cfg_.NewKey) cfg_.NewKey = attest::NewOperationalKey;
  // Opened by the device itself: no discriminator, no time limit.
  win_.open = cfg_.Commissionable;
}

Device::~Device() {
  fs_.timer.Stop();
  win_.timer.Stop();
}

platform::Result<std::shared_ptr<Device>> Device::New(const std::optional<State>& state, Config cfg) {
  // The device must be owned by a shared_ptr, because arm gives its timer a weak_from_this and
  // Clusters calls shared_from_this.
  auto d = std::make_shared<Device>(passkey{}, std::move(cfg));
  if (state) {
    // Nobody else can reach the device yet; the lock is taken because restore and its helpers
    // expect mu_ to be held. A failed restore may leave tables half filled, which does not matter
    // since the device is discarded.
    std::lock_guard lock(d->mu_);
    if (auto r = d->restore(*state); !r) return platform::Fail(r.error());
  }
  return d;
}

std::vector<std::shared_ptr<dm::Cluster>> Device::Clusters() {
  auto self = shared_from_this();
  return {newAccessControl(self), newGeneralCommissioning(self), newAdminCommissioning(self), newOpCreds(self),
          newGroupKeys(self)};
}

std::shared_ptr<dm::Cluster> Device::Groups(std::function<bool()> identifying) {
  return std::make_shared<groupsCluster>(shared_from_this(), std::move(identifying));
}

void Device::TEST_SetKeyExport(
    std::function<platform::Result<platform::EcScalar>(const platform::EcPrivateKey&)> f) {
  std::lock_guard lock(mu_);
  exportKey_ = std::move(f);
}

// Queues and their delivery.

void Device::notify(view v, std::vector<std::uint32_t> attributes) {
  notes_.push_back({notifiers_[static_cast<std::size_t>(v)], std::move(attributes)});
}

void Device::later(std::function<void()> call) { calls_.push_back(std::move(call)); }

void Device::logLater(std::string line) {
  // Captures a copy of the log function instead of the device, so the queued line does not depend
  // on the device when it runs.
  later([logf = cfg_.Logf, line = std::move(line)] { deviceLog(logf, line); });
}

// The queues are swapped out while mu_ is still held. Callbacks may then take the lock and queue
// new work without disturbing the vectors being walked here. The results are read last, because a
// save fills in its result only when it runs; with no save queued the answer is true. Calls run
// even when a save failed.
bool Device::unlock(std::unique_lock<std::mutex>& lk) {
  auto notes = std::exchange(notes_, {});
  auto saves = std::exchange(saves_, {});
  auto results = std::exchange(saveResults_, {});
  auto calls = std::exchange(calls_, {});
  lk.unlock();
  for (const note& n : notes) n.n.Changed(n.attributes);
  for (const auto& s : saves) s();
  for (const auto& call : calls) call();
  return std::none_of(results.begin(), results.end(), [](const saveResult& r) { return r->has_value(); });
}

// The fabric table.

std::vector<const Device::fabric*> Device::fabricView() const {
  std::vector<const fabric*> out;
  out.reserve(fabrics_.size() + 1);
  for (const fabric& f : fabrics_) {
    // The pointers lead into fabrics_ and fs_, so they hold only while mu_ is held and neither is
    // changed. With fabrics 1 and 2 committed, an update pending for 2 and 3 added, the view is 1,
    // the pending 2, then 3.
    out.push_back(fs_.updated && fs_.updated->index() == f.index() ? &*fs_.updated : &f);
  }
  if (fs_.added) out.push_back(&*fs_.added);
  return out;
}

Device::fabric* Device::findFabric(std::uint8_t index) {
  // Casting const away is sound because this overload runs on a non-const device. While an update
  // is pending, the caller gets the pending copy, so edits made through it take effect at commit
  // and vanish on revert.
  return const_cast<fabric*>(std::as_const(*this).findFabric(index));
}

const Device::fabric* Device::findFabric(std::uint8_t index) const {
  // Index 0 means no fabric, so it never matches a record.
  if (index == 0) return nullptr;
  for (const fabric* f : fabricView()) {
    if (f->index() == index) return f;
  }
  return nullptr;
}

bool Device::inUse(std::uint8_t index) const { return findFabric(index) != nullptr; }

bool Device::committed(std::uint8_t index) const {
  // Looks at fabrics_ alone, so a fabric added under the fail-safe does not count here although
  // inUse reports it.
  return std::any_of(fabrics_.begin(), fabrics_.end(), [index](const fabric& f) { return f.index() == index; });
}

std::uint8_t Device::freeIndex() const {
  // nextIndex_ is 0 until a restore or commit sets it; following(0) then begins the search at 1.
  if (nextIndex_ != 0 && !inUse(nextIndex_)) return nextIndex_;
  return following(nextIndex_);
}

std::uint8_t Device::following(std::uint8_t index) const {
  // Runs 1, 2, ... 254 and wraps from 254 to 1; 255 is never given.
  unsigned i = index;
  for (int step = 0; step < 254; ++step) {
    // For example 0 gives 1, 253 gives 254 and 254 gives 1. After 254 steps the start index itself
    // has been tried last, so 0 is returned only when all 254 are taken.
    i = i % 254 + 1;
    if (!inUse(static_cast<std::uint8_t>(i))) return static_cast<std::uint8_t>(i);
  }
  return 0;
}

platform::Result<Device::fabric> Device::newFabric(std::span<const std::uint8_t> root,
                                                   std::optional<std::span<const std::uint8_t>> icac,
                                                   std::span<const std::uint8_t> noc,
                                                   const platform::EcPrivateKey& key, const KeySet& ipk) const {
  // front() below needs at least one epoch key. The caller still has to set the index, vendor and
  // label of the returned record, as restore does.
  if (ipk.EpochKeys.empty()) return platform::Fail("no IPK");
  auto id = sigma::NewFabric(root, icac, noc, key, ipk.EpochKeys.front());
  if (!id) return platform::Fail(id.error());
  auto cfid = cert::CompressedFabricID(id->Root.PublicKey, id->FabricID);
  if (!cfid) return platform::Fail(cfid.error());
  fabric f;
  f.id = std::move(*id);
  f.root.assign(root.begin(), root.end());
  f.ipk = ipk;
  f.cfid = *cfid;
  return f;
}

platform::Result<void> Device::restore(const State& s) {
  for (const FabricState& fs : s.Fabrics) {
    // Comparing with the fabrics restored so far also refuses an index that appears twice in the
    // saved state.
    if (fs.Index == 0 || fs.Index == 255 ||
        std::any_of(fabrics_.begin(), fabrics_.end(), [&](const fabric& f) { return f.index() == fs.Index; })) {
      return platform::Fail(platform::Errorf("device: bad fabric index {}", fs.Index));
    }
    auto key = platform::EcPrivateKey::FromScalar(fs.Key);
    if (!key) return platform::Fail(platform::Wrapf(key.error(), "device: fabric {}: {}", fs.Index, key.error()));
    if (fs.IPK.EpochKeys.empty()) return platform::Fail(platform::Errorf("device: fabric {} has no IPK", fs.Index));
    std::optional<std::span<const std::uint8_t>> icac;
    if (fs.ICAC) icac = *fs.ICAC;
    auto f = newFabric(fs.Root, icac, fs.NOC, *key, fs.IPK);
    if (!f) return platform::Fail(platform::Wrapf(f.error(), "device: fabric {}: {}", fs.Index, f.error()));
    f->id.Index = fs.Index;
    f->vendor = fs.VendorID;
    f->label = fs.Label;
    fabrics_.push_back(std::move(*f));
    // A fabric without group state gets no entry in groups_.
    if (!fs.GroupKeySets.empty() || !fs.GroupKeyMap.empty() || !fs.Groups.empty()) {
      if (fs.GroupKeySets.size() > kMaxKeySets || fs.GroupKeyMap.size() > kMaxKeyMap ||
          fs.Groups.size() > kMaxGroups) {
        return platform::Fail(platform::Errorf("device: fabric {} has too many groups or key sets", fs.Index));
      }
      groups_[fs.Index] = groupData{fs.GroupKeySets, fs.GroupKeyMap, fs.Groups};
    }
  }
  // The rest of the code keeps fabrics_ sorted by index, and the fallback for nextIndex_ below
  // takes back() as the highest one.
  std::sort(fabrics_.begin(), fabrics_.end(), [](const fabric& a, const fabric& b) { return a.index() < b.index(); });
  for (const ACLEntry& e : s.ACL) {
    // Fabrics must be restored first, since an entry may only name a committed index.
    if (!committed(e.FabricIndex)) {
      return platform::Fail(platform::Errorf("device: ACL entry for unknown fabric {}", e.FabricIndex));
    }
    entries_.push_back(e);
  }
  // An empty country marks regulatory settings that were not saved, so both defaults stay.
  if (!s.Country.empty()) {
    regulatory_ = s.Regulatory;
    country_ = s.Country;
  }
  if (s.NextIndex == 255) return platform::Fail(platform::Errorf("device: bad next fabric index {}", s.NextIndex));
  if (s.NextIndex != 0) {
    nextIndex_ = s.NextIndex;
  } else if (!fabrics_.empty()) {
    // Saved fabrics 3 and 1 with no next index are sorted to 1, 3, and following(3) gives 4.
    nextIndex_ = following(fabrics_.back().index());
  }
  return {};
}

// Public queries.

std::vector<sigma::Fabric> Device::Fabrics() const {
  // mu_ is not recursive, so the public queries must not be called by code that already holds it;
  // such code uses the private helpers.
  std::lock_guard lock(mu_);
  std::vector<sigma::Fabric> out;
  for (const fabric* f : fabricView()) out.push_back(f->id);
  return out;
}

bool Device::Commissioned() const {
  std::lock_guard lock(mu_);
  return !fabrics_.empty();
}

bool Device::Committed(std::uint8_t index) const {
  std::lock_guard lock(mu_);
  return committed(index);
}

WindowInfo Device::Window() const {
  std::lock_guard lock(mu_);
  return {win_.open, win_.open && win_.viaCluster, win_.viaCluster ? win_.discriminator : std::uint16_t{0}};
}

bool Device::Allowed(const dm::Subject& s, std::uint16_t endpoint, std::uint32_t cluster, dm::Privilege p) const {
  std::lock_guard lock(mu_);
  return allowed(s, endpoint, cluster, p);
}

// The fail-safe.

void Device::arm(std::uint8_t fabric, std::chrono::nanoseconds duration) {
  const auto now = clock_.Now();
  // Arming again keeps the original fabric and start time; only the timer is replaced.
  if (!fs_.armed) {
    fs_.armed = true;
    fs_.fabric = fabric;
    fs_.first = now;
  }
  // What is left of the limit, counted from the first arming. Armed at 0 s and again at 880 s for
  // 60 s, the timer gets only 20 s. Past the limit the budget is clamped to zero.
  auto budget = std::chrono::duration_cast<std::chrono::nanoseconds>(fs_.first + kMaxFailSafe - now);
  if (budget < std::chrono::nanoseconds::zero()) budget = std::chrono::nanoseconds::zero();
  fs_.timer.Stop();
  // Stopping a timer may come too late for a callback already waiting for mu_. The new number
  // makes that callback's gen stale, so expire ignores it.
  const std::uint64_t gen = ++fsGen_;
  std::weak_ptr<Device> self = weak_from_this();
  fs_.timer = clock_.AfterFunc(std::min(duration, budget), [self, gen] {
    if (auto d = self.lock()) d->expire(gen);
  });
}

void Device::expire(std::uint64_t gen) {
  locked l(*this);
  // commit and revert also advance fsGen_, so a late timer cannot undo a finished commissioning or
  // a newer fail-safe.
  if (fs_.armed && gen == fsGen_) revert();
}

void Device::revert() {
  fs_.timer.Stop();
  // Resetting fs_ first disarms the fail-safe, which checkUncommissioned relies on at the end. A
  // pending root, key or certificate update disappears with old; fabrics_ was never touched by it.
  // No save is needed, as save writes committed fabrics only.
  failSafe old = std::exchange(fs_, failSafe{});
  ++fsGen_;
  if (old.added) {
    // dropFabric looks for the pending record, so give it back for the drop.
    const std::uint8_t index = old.added->index();
    fs_.added = std::move(old.added);
    dropFabric(index);
  }
  if (old.root || old.noc) notify(view::kOC, {0x0000, 0x0001, 0x0003, 0x0004});
  if (breadcrumb_ != 0) {
    breadcrumb_ = 0;
    notify(view::kGC, {0x0000});
  }
  if (cfg_.OnFailSafeExpired) later(cfg_.OnFailSafeExpired);
  checkUncommissioned();
}

Device::saveResult Device::commit() {
  fs_.timer.Stop();
  failSafe old = std::exchange(fs_, failSafe{});
  ++fsGen_;
  if (old.added) {
    const std::uint8_t index = old.added->index();
    fabrics_.push_back(std::move(*old.added));
    std::sort(fabrics_.begin(), fabrics_.end(),
              [](const fabric& a, const fabric& b) { return a.index() < b.index(); });
    // The search starts after the new index, so an index just freed is not handed out again at
    // once: after adding 3 the next is 4 if free, even when 2 is unused.
    nextIndex_ = following(index);
  }
  // Replaces the whole record, including edits made to the pending copy through findFabric.
  if (old.updated) {
    for (fabric& f : fabrics_) {
      if (f.index() == old.updated->index()) f = std::move(*old.updated);
    }
  }
  return save();
}

// Clears what is held under this index, so that a later fabric given the same index inherits no
// access entries or groups. It neither saves nor stops the fail-safe timer; that is left to the
// caller.
void Device::dropFabric(std::uint8_t index) {
  std::erase_if(fabrics_, [index](const fabric& f) { return f.index() == index; });
  if (fs_.added && fs_.added->index() == index) fs_.added.reset();
  if (fs_.updated && fs_.updated->index() == index) fs_.updated.reset();
  if (std::erase_if(entries_, [index](const ACLEntry& e) { return e.FabricIndex == index; }) > 0) {
    notify(view::kACL, {0x0000});
  }
  // Only the record of who opened the window is cleared; the window itself stays as it is.
  if (win_.adminFabric == index) {
    win_.adminFabric = 0;
    notify(view::kAC, {0x0001});
  }
  notify(view::kOC, {0x0000, 0x0001, 0x0003, 0x0004});
  groups_.erase(index);
  notify(view::kGKM, {0x0000, 0x0001});
  if (cfg_.OnFabricRemoved) later([cb = cfg_.OnFabricRemoved, index] { cb(index); });
}

void Device::checkUncommissioned() {
  // Callers must have finished changing fabrics_, fs_ and win_ before this, because the condition
  // is tested now while the callback runs after unlock.
  if (fabrics_.empty() && !fs_.armed && !win_.open && cfg_.OnUncommissioned) later(cfg_.OnUncommissioned);
}

Device::saveResult Device::save() {
  if (!cfg_.OnChange) return nullptr;
  auto result = std::make_shared<std::optional<platform::Error>>();
  // Registered before any key is exported, so unlock reports a failed export too, although no save
  // is queued in that case.
  saveResults_.push_back(result);
  State s;
  s.Regulatory = regulatory_;
  s.Country = country_;
  s.NextIndex = nextIndex_;
  for (const fabric& f : fabrics_) {
    // A fabric left out of the saved state would be gone at the next start:
    // rather keep the previous state whole and say why.
    auto key = f.id.Key ? exportKey_(*f.id.Key) : platform::Result<platform::EcScalar>(
                                                       platform::Fail("no operational key"));
    if (!key) {
      logLater(fmt::format("device: state not saved: fabric {}: key cannot be exported: {}", f.index(),
                           key.error()));
      *result = platform::Wrap(key.error(), "device: state not saved");
      return result;
    }
    FabricState fs;
    fs.Index = f.index();
    fs.Root = f.root;
    fs.ICAC = f.id.ICAC;
    fs.NOC = f.id.NOC;
    fs.Key.assign(key->begin(), key->end());
    // The scalar now lives in fs.Key, so the temporary copy is erased.
    platform::Wipe(*key);
    fs.VendorID = f.vendor;
    fs.Label = f.label;
    fs.IPK = f.ipk;
    if (auto g = groups_.find(f.index()); g != groups_.end()) {
      fs.GroupKeySets = g->second.keySets;
      fs.GroupKeyMap = g->second.keyMap;
      fs.Groups = g->second.table;
    }
    s.Fabrics.push_back(std::move(fs));
  }
  for (const ACLEntry& e : entries_) {
    // Entries of a pending fabric are left out, since restore would refuse the whole state over an
    // entry whose fabric is not in it.
    if (committed(e.FabricIndex)) s.ACL.push_back(e);
  }
  // The owner keeps its own copy; this one's keys are wiped once handed over.
  saves_.push_back([this, seq = ++saveSeq_, cb = cfg_.OnChange, s = std::move(s), result,
                    logf = cfg_.Logf]() mutable {
    // Held across the callback, so snapshots are written one at a time.
    std::lock_guard<std::mutex> lk(saveMu_);
    // If snapshot 8 is written before 7, then 7 is skipped and its result stays empty, which
    // counts as success.
    if (seq < savedSeq_) {
      // A snapshot taken later, which holds this change too, is on disk.
      for (FabricState& f : s.Fabrics) platform::Wipe(f.Key);
      return;
    }
    if (auto r = cb(s); !r) {
      *result = r.error();
      deviceLog(logf, fmt::format("device: state not saved: {}", r.error()));
    } else {
      // Advanced only on success: if snapshot 8 fails, an older 7 arriving afterwards is still
      // written.
      savedSeq_ = seq;
    }
    for (FabricState& f : s.Fabrics) platform::Wipe(f.Key);
  });
  return result;
}

}  // namespace tandrel::device

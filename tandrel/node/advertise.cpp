// The node's reaction to what the device reports: the DNS-SD advertisement
// kept in step with the window and the fabric table, PASE opened and closed
// on the transport, sessions closed when they lose their reason to exist,
// the pairing window on the owner's request, and staged endpoints.
#include "platform/strings.h"
#include "tandrel/cert/chain.h"
#include "tandrel/node/node.h"

namespace tandrel::node {

using platform::Fail;
using platform::Result;

namespace {

constexpr auto kStageDelay = std::chrono::seconds(90);

}  // namespace

void Node::kick() {
  {
    // The flag is set under the lock so that the wake-up can't fall between the waiting task's
    // check and its sleep.
    std::lock_guard lk(kickMu_);
    kicked_ = true;
  }
  kickCv_.notify_all();
}

void Node::setPASE(pase p) {
  {
    std::lock_guard lk(kickMu_);
    pase_ = std::move(p);
    kicked_ = true;
  }
  kickCv_.notify_all();
}

// Runs until done_ ends. Any number of kicks during one pass lead to just one more, and because
// the flag is cleared before the work, a change that arrives while publishing isn't lost.
void Node::advertise() {
  // Makes the first pass run at once, without waiting for a change.
  kick();
  for (;;) {
    std::optional<pase> p;
    {
      std::unique_lock lk(kickMu_);
      kickCv_.wait(lk, [&] { return kicked_ || done_.Done(); });
      if (done_.Done()) return;
      kicked_ = false;
      // Empties pase_, so each set of parameters is applied once. Only the latest survives: a
      // window opened and closed before this task wakes leaves just the closing one.
      p.swap(pase_);
    }
    if (p) (void)transport_->SetPASE(std::move(p->verifier), std::move(p->salt), p->iterations);
    if (cfg_.Advertiser) publish();
  }
}

void Node::publish() {
  const device::WindowInfo w = device_->Window();
  std::optional<mdns::Commissioning> comm;
  // A window opened through the cluster brings its own discriminator; any other is advertised with
  // the one from the settings.
  if (w.Open) comm = w.ViaCluster ? mdns::Commissioning{2, w.Discriminator} : mdns::Commissioning{1, cfg_.Discriminator};
  std::vector<mdns::Operational> ops;
  for (const auto& f : device_->Fabrics()) {
    auto cfid = cert::CompressedFabricID(f.Root.PublicKey, f.FabricID);
    // A fabric without a computable ID is left out, and the rest are still advertised.
    if (!cfid) continue;
    ops.push_back({*cfid, f.NodeID});
  }
  if (auto r = cfg_.Advertiser(comm, ops); !r) logf("node: advertise: {}", r.error().Text());
}

Result<void> Node::onChange(const device::State& s) {
  // Held until the end, so groups and advertisement follow the new state even when saving it
  // failed.
  Result<void> saved;
  if (cfg_.SaveState) {
    saved = cfg_.SaveState(s);
  } else if (cfg_.OnState) {
    cfg_.OnState(s);
  }
  // New creates the device before the transport, so there may be none yet.
  if (transport_) refreshGroups();
  kick();
  return saved;
}

void Node::onCommissioned(std::uint8_t fabric) {
  logf("node: commissioned on fabric {}", fabric);
  closeSessions([](const transport::Session& s) { return !s.CASE; });
  kick();
  if (!cfg_.Staged) return;
  {
    std::lock_guard lk(stageMu_);
    if (!staging_.contains(fabric)) return;
  }
  const auto delay = cfg_.StageDelay > std::chrono::nanoseconds::zero()
                         ? cfg_.StageDelay
                         : std::chrono::duration_cast<std::chrono::nanoseconds>(kStageDelay);
  // The wait is a courtesy to the commissioner: with no task for it the
  // endpoints show at once rather than never.
  if (!go("node stage", [this, fabric, delay] {
        if (clock_.Sleep(done_, delay)) unstage(fabric);
      })) {
    unstage(fabric);
  }
}

void Node::onFabricAdded(std::uint8_t fabric) {
  // A fabric that is already committed isn't staged, so it doesn't lose sight of endpoints.
  if (cfg_.Staged && !device_->Committed(fabric)) {
    std::lock_guard lk(stageMu_);
    staging_.insert(fabric);
  }
  kick();
}

void Node::onFailSafeExpired() {
  logf("node: fail-safe expired");
  closeSessions([](const transport::Session& s) { return !s.CASE; });
  kick();
}

void Node::onFabricRemoved(std::uint8_t fabric) {
  logf("node: fabric {} removed", fabric);
  if (cfg_.Staged) {
    std::lock_guard lk(stageMu_);
    staging_.erase(fabric);
  }
  srv_->DropFabric(fabric);
  transport_->ForgetFabric(fabric);
  closeSessions([fabric](const transport::Session& s) { return s.FabricIndex() == fabric; });
  kick();
}

void Node::onUncommissioned() {
  if (!cfg_.Verifier) {
    logf("node: no fabrics left, and no passcode to open a window on");
    return;
  }
  auto r = device_->OpenInitialWindow(*cfg_.Verifier, cfg_.Salt, cfg_.Iterations, cfg_.Discriminator);
  if (!r) {
    logf("node: no fabrics left, and the window didn't open: {}", r.error().Text());
  } else {
    logf("node: no fabrics left: commissionable again");
  }
}

Result<void> Node::OpenPairingWindow(std::chrono::nanoseconds duration) {
  if (!cfg_.Verifier) return Fail("node: no passcode verifier");
  auto r = device_->OpenBasicWindow(duration, *cfg_.Verifier, cfg_.Salt, cfg_.Iterations, cfg_.Discriminator);
  if (!r) return r;
  logf("node: pairing window open for {}", platform::FormatDuration(duration));
  return {};
}

bool Node::hidden(const dm::Subject& s, const dm::Endpoint& ep) const {
  // Called without a check, because New installs this test only when Staged is set.
  if (!cfg_.Staged(ep)) return false;
  // Staged endpoints stay hidden over PASE whatever staging_ holds.
  if (s.AuthMode == dm::AuthMode::kPASE) return true;
  std::lock_guard lk(stageMu_);
  return s.FabricIndex != 0 && staging_.contains(s.FabricIndex);
}

void Node::unstage(std::uint8_t fabric) {
  {
    std::lock_guard lk(stageMu_);
    // The fabric was removed during the delay, or its endpoints are already shown.
    if (staging_.erase(fabric) == 0) return;
  }
  std::vector<std::uint16_t> ids;
  for (const auto& ep : *dm_.Endpoints()) {
    if (cfg_.Staged(*ep)) ids.push_back(ep->ID);
  }
  logf("node: fabric {} sees {} more endpoints", fabric, ids.size());
  // Comes after the erase and outside stageMu_, since hidden takes that mutex and would still hide
  // the endpoints from the fabric while its entry stood.
  dm_.Touch(ids);
}

}  // namespace tandrel::node

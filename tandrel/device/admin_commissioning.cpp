// The commissioning window: the Administrator Commissioning cluster, through
// which an administrator lets another one join, and the windows the node
// itself opens.
#include "platform/strings.h"
#include "tandrel/cluster/args.h"
#include "tandrel/device/clusters.h"

namespace tandrel::device {
namespace {

// Cluster status codes of FAILURE.
constexpr std::uint8_t kBusy = 2, kPAKEParameterError = 3, kWindowNotOpen = 4;

// Both bounds are inclusive and apply to windows opened by command and by OpenBasicWindow alike. A
// window from OpenInitialWindow has no time limit.
constexpr auto kMinWindow = std::chrono::seconds(180);
constexpr auto kMaxWindow = std::chrono::seconds(900);

const dm::Info kAdminCommissioningInfo{
    .ID = adminCommissioning::kID,
    .Revision = 1,
    .FeatureMap = 0,
    .Attributes = {{.ID = 0x0000}, {.ID = 0x0001}, {.ID = 0x0002}},
    .Commands = {{.ID = 0x00, .Privilege = dm::Privilege::kAdminister, .Timed = true},
                 {.ID = 0x02, .Privilege = dm::Privilege::kAdminister, .Timed = true}},
    .Generated = {},
    .Events = {},
};

}  // namespace

// Handlers for the two commands. Each takes the device lock itself, so Invoke calls them without
// holding it.
template <>
struct adminCommissioning::commands {
  [[nodiscard]] static platform::Result<dm::Response> open(Device& d, const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> revoke(Device& d);
};

template <>
const dm::Info& adminCommissioning::Info() const { return kAdminCommissioningInfo; }

template <>
platform::Result<void> adminCommissioning::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(d_->mu_);
  const auto& win = d_->win_;
  // Only a window opened through this cluster shows in the attributes. While the node's own window
  // is open, they read 0, null and null, as if there were none.
  const bool enhanced = win.open && win.viaCluster;
  switch (attribute) {
    case 0x0000:
      w.Uint(tag, enhanced ? 1 : 0);
      return {};
    case 0x0001:
      // Fabric index 0 stands for no fabric and reads as null, while the vendor stays readable.
      if (enhanced && win.adminFabric != 0) {
        w.Uint(tag, win.adminFabric);
      } else {
        w.Null(tag);
      }
      return {};
    case 0x0002:
      if (enhanced) {
        w.Uint(tag, win.adminVendor);
      } else {
        w.Null(tag);
      }
      return {};
  }
  return refuse(im::Status::kUnsupportedAttribute);
}

template <>
platform::Result<void> adminCommissioning::Write(const dm::Ctx&, std::uint32_t, const dm::WriteValue&) {
  return refuse(im::Status::kUnsupportedWrite);
}

template <>
platform::Result<dm::Response> adminCommissioning::Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                          const tlv::Node& fields) {
  switch (command) {
    case 0x00:
      return commands::open(*d_, ctx, fields);
    case 0x02:
      return commands::revoke(*d_);
  }
  return refuse(im::Status::kUnsupportedCommand);
}

platform::Result<dm::Response> adminCommissioning::commands::open(Device& d, const dm::Ctx& ctx,
                                                                  const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto timeout = std::chrono::seconds(a.Uint(0, 0xFFFF));
  const auto verifierBytes = a.Bytes(1, 0, 256);
  const auto discriminator = a.Uint(2, 0xFFFF);
  const auto iterations = a.Uint(3, 0xFFFFFFFF);
  const auto salt = a.Bytes(4, 0, 256);
  // The arguments may be used only after this check, because a field that fails to decode shows up
  // here and not where it is read.
  if (a.Err()) return platform::Fail(*a.Err());

  locked l(d);
  // The order of the checks decides which status is returned: with a window already open the
  // answer is busy, even if the salt is also wrong.
  const Device::fabric* f = d.findFabric(ctx.Subject.FabricIndex);
  if (f == nullptr) return platform::Fail(dm::Failure(kPAKEParameterError));
  if (d.fs_.armed || d.win_.open) return platform::Fail(dm::Failure(kBusy));
  if (iterations < 1000 || iterations > 100000 || salt.size() < 16 || salt.size() > 32) {
    return platform::Fail(dm::Failure(kPAKEParameterError));
  }
  // Unlike the PAKE parameters, a bad timeout or discriminator gives a general status. 180 s and
  // 900 s pass, 179 s does not.
  if (timeout < kMinWindow || timeout > kMaxWindow || discriminator > 4095) {
    return refuse(im::Status::kInvalidCommand);
  }
  spake2p::Verifier verifier;
  // The length is compared first, so UnmarshalBinary sees only input of 97 bytes.
  if (verifierBytes.size() != 97 || !verifier.UnmarshalBinary(verifierBytes)) {
    return platform::Fail(dm::Failure(kPAKEParameterError));
  }
  // The window is opened before win_ changes, so a failure leaves the device's state as it was.
  // The range checks above make both casts lossless.
  if (!d.cfg_.Window ||
      !d.cfg_.Window->Open(verifier, salt, static_cast<std::uint32_t>(iterations),
                           static_cast<std::uint16_t>(discriminator))) {
    return refuse(im::Status::kFailure);
  }
  d.win_ = Device::window{.open = true,
                          .viaCluster = true,
                          .discriminator = static_cast<std::uint16_t>(discriminator),
                          .adminFabric = f->index(),
                          .adminVendor = f->vendor,
                          .timer = {}};
  // Has to follow the assignment to win_, which would otherwise overwrite the new timer.
  d.startWindowTimer(timeout);
  d.notify(Device::view::kAC, {0x0000, 0x0001, 0x0002});
  return dm::Response{};
}

platform::Result<dm::Response> adminCommissioning::commands::revoke(Device& d) {
  locked l(d);
  // Closes any open window, including one the node opened itself.
  if (!d.win_.open) return platform::Fail(dm::Failure(kWindowNotOpen));
  // Comes before closeWindow, so its final check sees the state after the revert.
  if (d.fs_.armed) d.revert();
  d.closeWindow();
  return dm::Response{};
}

void Device::startWindowTimer(std::chrono::nanoseconds duration) {
  // The number ties the callback to this window, and the weak pointer keeps a running timer from
  // holding the device alive.
  const std::uint64_t gen = ++winGen_;
  std::weak_ptr<Device> self = weak_from_this();
  win_.timer = clock_.AfterFunc(duration, [self, gen] {
    if (auto d = self.lock()) d->windowExpired(gen);
  });
}

void Device::windowExpired(std::uint64_t gen) {
  locked l(*this);
  // Stop can come too late for a callback that is already on its way. If window 5 is closed (6)
  // and another opened (7), the late callback still carries 5 and leaves the new window open.
  if (win_.open && gen == winGen_) closeWindow();
}

// The caller holds the device lock. viaCluster is read before win_ is reset, because the reset
// clears it.
void Device::closeWindow() {
  win_.timer.Stop();
  const bool viaCluster = win_.viaCluster;
  win_ = window{};
  ++winGen_;
  if (cfg_.Window) cfg_.Window->Close();
  if (viaCluster) notify(view::kAC, {0x0000, 0x0001, 0x0002});
  checkUncommissioned();
}

// Replaces a window the node opened earlier, but not one that an administrator opened through the
// cluster.
platform::Result<void> Device::OpenBasicWindow(std::chrono::nanoseconds duration, const spake2p::Verifier& verifier,
                                               std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                               std::uint16_t discriminator) {
  if (duration < kMinWindow || duration > kMaxWindow) {
    return platform::Fail(platform::Errorf("device: a window lasts {} to {}", platform::FormatDuration(kMinWindow),
                                           platform::FormatDuration(kMaxWindow)));
  }
  locked l(*this);
  if (fs_.armed || (win_.open && win_.viaCluster)) return platform::Fail("device: commissioning is under way");
  if (!cfg_.Window) return platform::Fail("device: no commissioning window");
  if (auto r = cfg_.Window->Open(verifier, salt, iterations, discriminator); !r) return platform::Fail(r.error());
  // Only now the old window's limit goes: a failed open leaves it running.
  win_.timer.Stop();
  // viaCluster stays false, so the cluster's attributes don't change and nothing is notified.
  win_ = window{};
  win_.open = true;
  startWindowTimer(duration);
  return {};
}

// Works only while the node has no fabric and no other window is open. It starts no timer, so the
// window stays until something closes it.
platform::Result<void> Device::OpenInitialWindow(const spake2p::Verifier& verifier, std::span<const std::uint8_t> salt,
                                                 std::uint32_t iterations, std::uint16_t discriminator) {
  locked l(*this);
  if (!fabrics_.empty()) return platform::Fail("device: the node has fabrics");
  if (fs_.armed || win_.open) return platform::Fail("device: commissioning is under way");
  if (!cfg_.Window) return platform::Fail("device: no commissioning window");
  if (auto r = cfg_.Window->Open(verifier, salt, iterations, discriminator); !r) return platform::Fail(r.error());
  win_ = window{};
  win_.open = true;
  // Makes callbacks of earlier windows stale, so that none of them can close this one.
  ++winGen_;
  return {};
}

std::shared_ptr<dm::Cluster> newAdminCommissioning(std::shared_ptr<Device> d) { return std::make_shared<adminCommissioning>(std::move(d)); }

}  // namespace tandrel::device

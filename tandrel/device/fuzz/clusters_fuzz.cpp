// Feeds each input to one root cluster of a device, or to a Groups cluster,
// as a controller's invoke, write, append or read: the first byte picks the
// cluster, the second the operation, the third the command or attribute, the
// fourth the requester (PASE or CASE, and its fabric index); the rest is the
// TLV value. The device's state carries over between inputs, as it would
// between requests; its timers never fire.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "tandrel/device/device.h"
#include "tandrel/tlv/node.h"

namespace {

using namespace tandrel;

class fixedSession final : public dm::Session {
 public:
  [[nodiscard]] std::vector<std::uint8_t> AttestationChallenge() const override {
    return std::vector<std::uint8_t>(16, 0xC5);
  }
  void BindFabric(std::uint8_t) override {}
};

struct target {
  std::shared_ptr<device::Device> dev;
  std::vector<std::shared_ptr<dm::Cluster>> clusters;
};

target& Target() {
  static target t = [] {
    // Never advanced: the device's timers never fire.
    static platform::testing::FakeClock clock;
    device::Config cfg;
    cfg.clock = &clock;
    if (auto creds = attest::Development()) cfg.Attestation = *creds;
    cfg.Commissionable = true;
    auto d = device::Device::New(std::nullopt, std::move(cfg));
    if (!d) std::abort();
    target out{*d, (*d)->Clusters()};
    out.clusters.push_back((*d)->Groups([] { return true; }));
    return out;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  target& t = Target();
  dm::Cluster& c = *t.clusters[data[0] % t.clusters.size()];
  fixedSession session;
  dm::Ctx ctx;
  ctx.Subject.AuthMode = (data[3] & 1) != 0 ? dm::AuthMode::kCASE : dm::AuthMode::kPASE;
  ctx.Subject.FabricIndex = static_cast<std::uint8_t>(data[3] >> 5);
  ctx.Subject.NodeID = 0x1111;
  ctx.Endpoint = 1;
  ctx.FabricFiltered = (data[3] & 2) != 0;
  ctx.Session = &session;
  const std::uint32_t id = data[2];
  const tlv::ByteView value(data + 4, size - 4);
  switch (data[1] % 4) {
    case 0:
      if (auto fields = tlv::DecodeStruct(value)) (void)c.Invoke(ctx, id, *fields);
      break;
    case 1:
    case 2:
      if (auto v = tlv::Decode(value)) (void)c.Write(ctx, id, dm::WriteValue{*v, data[1] % 4 == 2});
      break;
    default: {
      tlv::Writer w;
      (void)c.Read(ctx, id, w, tlv::Tag{});
      (void)std::move(w).Finish();
    }
  }
  return 0;
}

// Feeds arbitrary bytes, as WebSocket messages cut at the input's first
// byte, to the MQTT link's reader. Beyond "no crash": every error is one of
// the link's own or the end of the input, and a packet parsed complete never
// claims more bytes than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "internal/drivers/hatch/mqtt.h"
#include "platform/testing/fuzz.h"

namespace hatch = brivanta::drivers::hatch;

namespace {

class once final : public hatch::Transport {
 public:
  once(const std::uint8_t* d, std::size_t n) : data_(d, d + n) {}
  platform::Result<void> Close() override { return {}; }
  platform::Result<std::pair<std::uint8_t, hatch::Bytes>> Read() override {
    if (data_.empty()) return platform::Fail(platform::Error("end of input"));
    const std::size_t cut = std::min<std::size_t>(data_.size(), 1 + data_[0] % 64);
    hatch::Bytes m(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(cut));
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(cut));
    return std::pair<std::uint8_t, hatch::Bytes>{static_cast<std::uint8_t>(m[0] % 4), std::move(m)};
  }
  platform::Result<void> WriteBinary(std::span<const std::uint8_t>) override { return {}; }

 private:
  hatch::Bytes data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto p = hatch::parse({data, size}); p && p->complete && p->size > size) std::abort();
  hatch::MQTT m(std::make_unique<once>(data, size));
  for (;;) {
    auto r = m.Next();
    if (r) continue;
    const std::string e = r.error().Text();
    if (e != "end of input" && !e.starts_with("hatch: mqtt: ")) std::abort();
    break;
  }
  return 0;
}

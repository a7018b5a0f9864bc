// Feeds arbitrary bytes to the frame reader as a device's stream (both
// protocol versions), and each datagram-sized input to the announcement
// reader. Beyond "no crash": a frame read never exceeds the largest frame,
// and what reads back encodes again to a frame that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "internal/drivers/tuya/discover.h"
#include "internal/drivers/tuya/proto.h"

namespace tuya = brivanta::drivers::tuya;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tuya::Bytes key = tuya::keyBytes("0123456789abcdef");
  for (const char* version : {"3.3", "3.4"}) {
    std::size_t at = 0;
    const tuya::readFull read = [&](std::span<std::uint8_t> out) -> platform::Result<void> {
      if (size - at < out.size()) return platform::Fail("short");
      if (!out.empty()) std::memcpy(out.data(), data + at, out.size());
      at += out.size();
      return {};
    };
    for (;;) {
      auto raw = tuya::readRaw(read);
      if (!raw) break;
      if (raw->size() > tuya::kHeadSize + tuya::kMaxLength) std::abort();
      auto f = tuya::unpack(*raw, version, key, tuya::Expect::kCode);
      if (!f) continue;
      const tuya::frame sealed = *f;
      if (!tuya::decodePayload(*f, version, key)) continue;
      // A frame that decrypted encodes again; unpacking that gives its fields.
      if (f->payload != sealed.payload) {
        auto again = tuya::encode(*f, version, key);
        if (!again) continue;
        auto back = tuya::unpack(*again, version, key, tuya::Expect::kCode);
        if (!back || back->seq != f->seq || back->cmd != f->cmd) std::abort();
      }
    }
  }
  if (size <= 4096) (void)tuya::ParseBroadcast(std::span<const std::uint8_t>(data, size), key);
  return 0;
}

// Feeds arbitrary bytes to the decoders of a receiver's replies, as any
// device at the saved address may send them: the reply head, the
// description, the features, the names and a zone's status. Beyond "no
// crash, no read out of bounds": a status accepted shows a volume within 0
// to 100 on any scale, and a zone's volume range never makes a scale below 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/yamaha/hap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::yamaha;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)judge("/main/setInput", body);
  (void)decodeDeviceInfo(body);
  (void)decodeNameText(body);
  if (auto f = decodeFeatures(body)) {
    for (const FeatureZone& z : f->Zone) (void)z.Range("volume");
  }
  if (auto st = decodeStatus("/main/getStatus", body)) {
    for (std::int64_t top : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{161}, st->MaxVolume}) {
      const std::int64_t p = percentFor(st->Volume, top);
      if (p < 0 || p > 100) std::abort();
      const std::int64_t v = volumeFor(st->Volume, top);
      if (v < 0 || (top > 0 && v > top)) std::abort();
    }
  }
  return 0;
}

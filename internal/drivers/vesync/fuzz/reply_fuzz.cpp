// Feeds arbitrary bytes to the decoders of the VeSync cloud's replies: the
// envelope, then the device list and a humidifier's status (both
// families) inside its result. Beyond "no crash": every
// listed device has an identity unless the reply gave it none at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/vesync/client.h"
#include "internal/drivers/vesync/humidifier.h"

namespace vesync = brivanta::drivers::vesync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto env = vesync::decodeEnvelope(in);
  if (!env || !env->Result) return 0;
  (void)vesync::DecodeStatus(1, *env->Result);
  (void)vesync::DecodeStatus(2, *env->Result);
  if (auto list = vesync::decodeDeviceList(*env->Result)) {
    for (const auto& d : *list) {
      if (d.CID.empty() && (!d.UUID.empty() || !d.MAC.empty())) std::abort();
      (void)vesync::Device::fromJSON(d.toJSON());
    }
  }
  return 0;
}

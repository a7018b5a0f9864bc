// Feeds arbitrary bytes to the device-record decoder as a cloud answer.
// Beyond "no crash": a record that decodes is saved, and the saved record
// reads back the same; its values for Home are all computed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/flo/device.h"

namespace flo = brivanta::drivers::flo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto info = flo::ParseInfo(in);
  if (!info) return 0;
  const flo::Device d = flo::Saved(*info);
  auto back = flo::Device::fromJSON(d.toJSON());
  if (!back || !(*back == d)) std::abort();
  (void)flo::Kind(*info);
  (void)flo::Celsius(*info);
  (void)flo::TargetOpen(*info);
  (void)flo::Alert(*info);
  (void)flo::Water(*info);
  (void)flo::LowBattery(*info);
  return 0;
}

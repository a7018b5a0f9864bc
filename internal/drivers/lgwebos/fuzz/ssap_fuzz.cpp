// Feeds arbitrary bytes to the SSAP message decoder, as any host answering
// on the TV's ports may send them. Beyond "no crash": a decoded message
// encodes again, and decodes to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/lgwebos/ssap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::lgwebos;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = DecodeMessage(text);
  if (!m) return 0;
  auto again = EncodeMessage(*m);
  if (!again) std::abort();
  auto back = DecodeMessage(*again);
  if (!back || back->Payload != m->Payload) std::abort();
  if (!m->Type.empty() && back->Type != m->Type) std::abort();
  return 0;
}

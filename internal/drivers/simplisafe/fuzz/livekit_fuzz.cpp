// Feeds arbitrary bytes to the reader of LiveKit's server messages, as a
// room would send them. Beyond "no crash": the bytes taken as an SDP come
// back unchanged through an answer written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/drivers/simplisafe/livekit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ss = brivanta::drivers::simplisafe;
  (void)ss::parseSignal(ss::ByteView(data, size));
  const std::string sdp(reinterpret_cast<const char*>(data), size);
  const auto msg = ss::answerMsg(sdp);
  auto back = ss::parseSignal(msg);
  if (!back || back->answer != sdp) std::abort();
  return 0;
}

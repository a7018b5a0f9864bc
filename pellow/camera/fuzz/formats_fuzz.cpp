// Feeds arbitrary bytes to every parser of what Home writes to a camera:
// setup endpoints, the selected live-view and recording configurations, and
// the secure-video streaming control. Beyond "no crash, no read out of bounds": a request that parses
// must come back the same through the reply the accessory would write (the
// address unmapped and without its zone, as the reply writes it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pellow/camera/formats.h"
#include "pellow/camera/recording.h"
#include "pellow/camera/secure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellow::camera;
  const std::span<const std::uint8_t> in(data, size);

  if (auto e = ParseSetup(in)) {
    Endpoints want = *e;
    want.Addr = want.Addr.Unmap().WithZone("");
    auto back = ParseSetup(e->Response(kSetupSuccess, 0x11223344, 0x55667788));
    if (!back || !(*back == want)) std::abort();
  }

  (void)ParseSelected(in);
  (void)ParseRecording(in);
  (void)ParseStreamingControl(in);
  return 0;
}

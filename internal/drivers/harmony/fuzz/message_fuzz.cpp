// Feeds arbitrary bytes to the decoders of the hub's answers: provisioning,
// a WebSocket message, and the config and current-activity data read from a
// message. Beyond "no crash": a decoded remote ID is never empty, a reply
// always names its call, every activity listed has an ID, and a failing
// reply's error names the hub.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/drivers/harmony/client.h"
#include "platform/testing/fuzz.h"

namespace harmony = brivanta::drivers::harmony;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  if (auto h = harmony::decodeProvision(text); h && h->RemoteID.empty()) std::abort();
  if (auto m = harmony::decodeMessage(text)) {
    if (!m->notification && m->id.empty()) std::abort();
    if (m->err && !m->err->Text().starts_with("harmony: hub said ")) std::abort();
    if (auto list = harmony::decodeActivities(m->data)) {
      for (const harmony::Activity& a : *list) {
        if (a.ID.empty()) std::abort();
      }
    }
    (void)harmony::decodeCurrent(m->data);
    (void)harmony::digestActivity(m->data);
  }
  return 0;
}

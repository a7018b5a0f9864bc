// Feeds arbitrary bytes to the decoders of the cloud's replies (home screen,
// clips, commands, tier, token) and of the sign-in page. Beyond "no crash":
// a tier taken is one the REST host may be named after, a token taken is
// not empty, and every camera of All has its kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/blink/client.h"
#include "platform/testing/fuzz.h"

namespace blink = brivanta::drivers::blink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  if (auto h = blink::decodeHome(text)) {
    for (const blink::Camera& c : h->All()) {
      if (c.Kind.empty()) std::abort();
      (void)c.Online();
      (void)c.Saved();
      (void)blink::thumbTime(c.Thumbnail);
    }
  }
  if (auto m = blink::decodeMedia(text)) {
    for (const blink::Media& x : *m) (void)x.Motion();
  }
  (void)blink::decodeCommand(text);
  (void)blink::decodeCommandStatus(text);
  if (auto t = blink::decodeTier(text)) {
    if (t->Tier.empty() || t->Tier.size() > 32 || t->AccountID == 0) std::abort();
    for (char c : t->Tier) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) std::abort();
    }
  }
  if (auto t = blink::decodeToken(text); t && t->Access.empty()) std::abort();
  if (auto c = blink::csrfFromPage(text); c && c->empty()) std::abort();
  (void)blink::thumbTime(text);
  return 0;
}

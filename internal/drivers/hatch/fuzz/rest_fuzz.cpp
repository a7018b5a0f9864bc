// Feeds arbitrary bytes, read as JSON, to the decoders of the cloud's REST
// payloads and Cognito's reply. Beyond "no crash": routines come back in
// display order and each kept one is a favourite or a ring routine, a token
// that decodes has an endpoint and region of the allowed form, and
// credentials that decode have a key ID and secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/drivers/hatch/client.h"
#include "platform/testing/fuzz.h"

namespace hatch = brivanta::drivers::hatch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return 0;
  (void)hatch::decodeDevices(doc);
  if (auto r = hatch::decodeRoutines(doc)) {
    for (std::size_t i = 0; i < r->size(); ++i) {
      if ((*r)[i].Type != "favorite" && !(*r)[i].Button0) std::abort();
      if (i > 0 && (*r)[i - 1].DisplayOrder > (*r)[i].DisplayOrder) std::abort();
    }
  }
  if (auto t = hatch::decodeToken(doc); t && (t->Region.empty() || t->Endpoint.empty())) std::abort();
  if (auto c = hatch::decodeCreds(doc); c && (c->AccessKeyID.empty() || c->SecretKey.empty())) std::abort();
  return 0;
}

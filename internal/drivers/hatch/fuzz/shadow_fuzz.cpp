// Feeds arbitrary bytes, read as JSON, to the shadow's merge and decoder.
// Beyond "no crash": merging a document into an empty one and decoding it
// agrees with decoding it directly, and a decoded brightness is a
// percentage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/drivers/hatch/shadow.h"
#include "platform/testing/fuzz.h"

namespace hatch = brivanta::drivers::hatch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return 0;
  nlohmann::json merged = nlohmann::json::object();
  hatch::Merge(merged, doc);
  auto a = hatch::Decode(doc);
  auto b = hatch::Decode(merged);
  if (a.has_value() != b.has_value()) std::abort();
  if (a) {
    const int pct = a->Brightness();
    if (pct < 0 || pct > 100) std::abort();
  }
  return 0;
}

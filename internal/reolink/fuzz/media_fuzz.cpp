// Cuts arbitrary bytes into media packets, whole and in two pieces, and
// checks the splitter never holds more than its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "internal/reolink/media.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::reolink;
  const std::span<const std::uint8_t> in(data, size);
  (void)detail::parseMedia(in);
  (void)detail::isMedia(in);
  detail::mediaReader r;
  std::size_t total = 0;
  auto f = [&](Media m) { total += m.Data.size(); };
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  (void)r.add(in.first(cut), f);
  (void)r.add(in.subspan(cut), f);
  if (r.held() > detail::kMaxHeld || total > size) std::abort();
  return 0;
}

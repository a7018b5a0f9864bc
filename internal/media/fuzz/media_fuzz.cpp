// Feeds arbitrary bytes to the ADTS reader, the AudioSpecificConfig reader
// and the Annex B splitter. Checks: an accepted ADTS frame lies inside the
// input and, when the writer can carry it, is written back and read again to
// the same header; a configuration survives its own bytes; every NAL unit is
// a view inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/media/aac.h"
#include "internal/media/adts.h"
#include "internal/media/annexb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::media;
  const ByteView in(data, size);
  if (auto h = ParseADTS(in)) {
    if (h->FrameLen > size || h->Payload(in).data() + h->Payload(in).size() > data + size) std::abort();
    std::vector<std::uint8_t> out;
    if (WriteADTSHeader(*h, out)) {
      auto back = ParseADTSHeader(out);
      if (!back || !(*back == *h)) std::abort();
    }
  }
  if (auto c = ParseASC(in)) {
    auto back = ParseASC(c->ASC());
    if (!back || !(*back == *c)) std::abort();
  }
  for (ByteView u : SplitAnnexB(in)) {
    if (!u.empty() && (u.data() < data || u.data() + u.size() > data + size)) std::abort();
  }
  return 0;
}

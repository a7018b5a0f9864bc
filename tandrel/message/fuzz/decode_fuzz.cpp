// Feeds arbitrary bytes to the message and protocol header decoders and to
// the message cipher. Beyond "no crash, no read out of bounds": a header that
// decodes writes again to bytes that decode to the same length and write to
// the same bytes once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tandrel/message/cipher.h"
#include "tandrel/message/header.h"

namespace {

using namespace tandrel;

template <typename H>
void Stable(const H& h) {
  std::vector<std::uint8_t> once, twice;
  if (!h.AppendTo(once)) std::abort();
  auto back = [&] {
    if constexpr (std::is_same_v<H, message::Header>) {
      return message::DecodeHeader(once);
    } else {
      return message::DecodeProtocolHeader(once);
    }
  }();
  if (!back || back->second != once.size()) std::abort();
  if (!back->first.AppendTo(twice) || twice != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const message::ByteView in(data, size);
  if (auto h = message::DecodeHeader(in)) {
    if (h->second > size) std::abort();
    Stable(h->first);
  }
  if (auto p = message::DecodeProtocolHeader(in)) {
    if (p->second > size) std::abort();
    Stable(p->first);
  }

  static const std::vector<std::uint8_t> key(16, 0x42);
  auto cipher = message::NewCipher(key);
  if (!cipher) std::abort();
  std::vector<std::uint8_t> buf(in.begin(), in.end());
  (void)cipher->Open(buf, 1);
  buf.assign(in.begin(), in.end());
  (void)cipher->OpenGroup(buf);
  return 0;
}

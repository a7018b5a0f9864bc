// Feeds arbitrary bytes to the element reader and the tree decoder. Beyond
// "no crash, no read out of bounds" it checks that whatever decodes and can be
// written again is stable: decoding the re-encoding gives the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tandrel/tlv/node.h"
#include "tandrel/tlv/reader.h"
#include "tandrel/tlv/writer.h"

namespace {

using namespace tandrel;

platform::Result<tlv::Bytes> reencode(const tlv::Node& n) {
  tlv::Writer w;
  n.Write(w, n.Tag);
  return std::move(w).Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tlv::ByteView in(data, size);

  tlv::Reader r = tlv::NewReader(in);
  for (;;) {
    auto e = r.Next();
    if (!e) break;
    if (r.Offset() > size) std::abort();
  }

  auto n = tlv::Decode(in);
  if (!n) return 0;
  if (n->Raw.size() != size) std::abort();
  for (std::uint8_t tag = 0; tag < 4; ++tag) {
    (void)n->Uint(tag, 0xFFFF);
    (void)n->Int(tag);
    (void)n->Bool(tag);
    (void)n->Bytes(tag, 1, 16);
    (void)n->Str(tag, 32);
  }
  auto once = reencode(*n);
  if (!once) return 0;  // legal to read, not to write (an anonymous member of a structure)
  auto again = tlv::Decode(*once);
  if (!again) std::abort();
  auto twice = reencode(*again);
  if (!twice || *twice != *once) std::abort();
  return 0;
}

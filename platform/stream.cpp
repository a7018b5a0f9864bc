#include "platform/stream.h"

namespace platform {

const Error ErrEOF = Error::Sentinel("EOF");
const Error ErrUnexpectedEOF = Error::Sentinel("unexpected EOF");

Result<void> ReadFull(const Context& ctx, Stream& s, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = s.Read(ctx, buf.subspan(got));
    if (!n) {
      if (Is(n.error(), ErrEOF) && got > 0) return Fail(ErrUnexpectedEOF);
      return Fail(n.error());
    }
    got += *n;
  }
  return {};
}

}  // namespace platform

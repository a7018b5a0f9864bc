#include "internal/media/annexb.h"

namespace brivanta::media {

namespace {
// The offset of the next 00 00 01 at or after from, or b.size().
std::size_t nextStartCode(ByteView b, std::size_t from) {
  for (std::size_t i = from; i + 3 <= b.size(); ++i) {
    if (b[i + 2] > 1) {
      i += 2;  // none of the three bytes ending here can start a code
      continue;
    }
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
  }
  return b.size();
}
}  // namespace

std::vector<ByteView> SplitAnnexB(ByteView b) {
  std::vector<ByteView> out;
  std::size_t sc = nextStartCode(b, 0);
  while (sc < b.size()) {
    const std::size_t begin = sc + 3;
    const std::size_t next = nextStartCode(b, begin);
    if (next >= b.size()) {
      out.push_back(b.subspan(begin));
      break;
    }
    std::size_t end = next;
    while (end > begin && b[end - 1] == 0) --end;
    out.push_back(b.subspan(begin, end - begin));
    sc = next;
  }
  return out;
}

std::vector<std::uint8_t> JoinAnnexB(const std::vector<ByteView>& nalus) {
  std::size_t n = 0;
  for (ByteView u : nalus) n += 4 + u.size();
  std::vector<std::uint8_t> out;
  out.reserve(n);
  for (ByteView u : nalus) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

}  // namespace brivanta::media

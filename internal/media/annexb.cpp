#include "internal/media/annexb.h"

#include <cstring>

namespace brivanta::media {

std::size_t FindStartCode(ByteView b, std::size_t from) {
  const std::size_t n = b.size();
  if (n < 3 || from > n - 3) return n;
  const std::uint8_t* p = b.data();
  // A code beginning at from ends at from + 2. A 01 byte is rare in coded
  // pictures, so memchr's wide compares skip most of the bytes; each 01 it
  // stops at is checked for the two zeros before it.
  for (std::size_t i = from + 2; i < n;) {
    const void* hit = std::memchr(p + i, 1, n - i);
    if (hit == nullptr) break;
    const std::size_t j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
    if (p[j - 1] == 0 && p[j - 2] == 0) return j - 2;
    i = j + 1;
  }
  return n;
}

std::vector<ByteView> SplitAnnexB(ByteView b) {
  std::vector<ByteView> out;
  std::size_t sc = FindStartCode(b, 0);
  while (sc < b.size()) {
    const std::size_t begin = sc + 3;
    const std::size_t next = FindStartCode(b, begin);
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

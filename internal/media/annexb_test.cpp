// The Annex B splitter and joiner.
#include "internal/media/annexb.h"

#include <gtest/gtest.h>

#include "platform/hex.h"

namespace brivanta::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> units(ByteView in) {
  std::vector<std::string> out;
  for (ByteView u : SplitAnnexB(in)) {
    // Every unit is a view inside the input.
    EXPECT_TRUE(u.empty() || (u.data() >= in.data() && u.data() + u.size() <= in.data() + in.size()));
    out.push_back(platform::HexEncode(u));
  }
  return out;
}

TEST(MediaAnnexB, Split) {
  struct Case {
    const char* name;
    const char* hex;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"no start code", "6742001f0000", {}},
      {"a start code cut short", "0000", {}},
      {"three-byte start code", "00000167", {"67"}},
      {"four-byte start code taken whole", "0000000167420000000168ce", {"6742", "68ce"}},
      {"bytes before the first start code ignored", "aabb000001650000000141", {"65", "41"}},
      {"zero bytes ending a unit dropped", "0000016588000000000001419a", {"6588", "419a"}},
      {"the last unit keeps its trailing zeros", "00000165880000", {"65880000"}},
      {"two start codes in a row give an empty unit", "000001000001419a", {"", "419a"}},
      {"a start code at the very end gives an empty unit", "00000165000001", {"65", ""}},
      {"00 00 02 and 00 00 03 are not start codes", "00000165000002000003", {"65000002000003"}},
      // The skip over bytes above 1 must not jump past a code right after.
      {"code after a high byte", "00000165ff00000141", {"65ff", "41"}},
      {"code right after a high byte pair", "000001ffff00000141", {"ffff", "41"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes in = platform::HexDecode(c.hex).value();
    EXPECT_EQ(units(in), c.want);
  }
}

TEST(MediaAnnexB, EveryTruncationStaysInside) {
  const Bytes full = platform::HexDecode("000000016742001f0000000168ce3c80000001658884").value();
  for (std::size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    (void)units(cut);  // checks every view; the sanitizer sees any over-read
  }
}

TEST(MediaAnnexB, JoinThenSplit) {
  const Bytes sps = {0x67, 0x42, 0x00, 0x1f}, pps = {0x68, 0xce, 0x3c, 0x80}, idr = {0x65, 0x88, 0x84, 0x00, 0x10};
  const Bytes joined = JoinAnnexB({sps, pps, idr});
  // Each unit behind 00 00 00 01.
  EXPECT_EQ(platform::HexEncode(joined), "000000016742001f0000000168ce3c80000000016588840010");
  EXPECT_EQ(units(joined), (std::vector<std::string>{"6742001f", "68ce3c80", "6588840010"}));
  EXPECT_TRUE(JoinAnnexB({}).empty());
}

}  // namespace
}  // namespace brivanta::media

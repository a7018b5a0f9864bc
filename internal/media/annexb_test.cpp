// The Annex B splitter and joiner.
#include "internal/media/annexb.h"

#include <gtest/gtest.h>

#include "platform/hex.h"

namespace brivanta::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Splits the input and copies each unit out as a hex string, so that a wanted list can be written
// as text and the result does not depend on the input's lifetime. The bounds check sits here, so
// every test that calls it checks the views too.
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
  // In the four-byte case the second code is found at offset 7, its second zero; cutting the zeros
  // back from there ends the first unit at 6 and leaves 67 42. Only a unit with a code after it is
  // cut back like this, which is why the last one keeps its zeros.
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

TEST(MediaAnnexB, FindStartCode) {
  struct Case {
    const char* name;
    const char* hex;
    std::size_t from;
    std::size_t want;  // the input's size for none
  };
  // The offsets near the end guard the unsigned bound: with 5 bytes, from 3 is past 5 - 3 = 2, so
  // the size comes back before a byte is read.
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"shorter than a code", "0000", 0, 2},
      {"a code alone", "000001", 0, 0},
      {"a code ending the input", "6588000001", 0, 2},
      {"a code cut at the end", "65880000", 0, 4},
      {"four-byte code: at its second zero", "0000000167", 0, 1},
      {"a code behind a long run of zeros", "ff00000000000001", 0, 5},
      {"emulation prevention is no code", "6500000300000201", 0, 8},
      {"01 too near the start for two zeros", "0001ff", 0, 3},
      {"01 after a single zero", "ff0001000001", 0, 3},
      {"from on the code", "000001650000010a", 3, 4},
      {"from past a code's first zero", "aa000001", 2, 4},
      {"from at a code", "aa000001", 1, 1},
      {"from past the end", "000001", 5, 3},
      {"from leaving less than a code", "0000010000", 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes in = platform::HexDecode(c.hex).value();
    EXPECT_EQ(FindStartCode(in, c.from), c.want);
  }
}

// Against the plain byte-by-byte search, on bytes made mostly of 00 and 01
// (so codes, near misses and runs of zeros are everywhere), from every
// offset of every length up to 64 bytes.
TEST(MediaAnnexB, FindStartCodeMatchesAPlainSearch) {
  // The reference search. Writing the bound as i + 3 <= size keeps it from wrapping below zero on
  // inputs shorter than a code.
  const auto plain = [](const Bytes& b, std::size_t from) {
    for (std::size_t i = from; i + 3 <= b.size(); ++i) {
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
    }
    return b.size();
  };
  std::uint32_t seed = 12345;  // a fixed linear congruential sequence
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The high half is used because the low bits of such a sequence repeat after short periods.
    return seed >> 16;
  };
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 64.
    Bytes b(next() % 65);
    for (auto& x : b) {
      const std::uint32_t r = next() % 8;
      // Of eight equal draws, five give 00, two give 01 and one gives an arbitrary byte, which may
      // itself be 00 or 01.
      x = r < 5 ? 0 : r < 7 ? 1 : static_cast<std::uint8_t>(next());
    }
    // Going one past the size covers from at the end and beyond it, where both searches must give
    // the size.
    for (std::size_t from = 0; from <= b.size() + 1; ++from) {
      ASSERT_EQ(FindStartCode(b, from), plain(b, from)) << platform::HexEncode(b) << " from " << from;
    }
  }
}

TEST(MediaAnnexB, EveryTruncationStaysInside) {
  const Bytes full = platform::HexDecode("000000016742001f0000000168ce3c80000001658884").value();
  for (std::size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    // The prefix gets a buffer of its own: a view into full would have valid bytes after the cut,
    // and an over-read would go unnoticed.
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    (void)units(cut);  // checks every view; the sanitizer sees any over-read
  }
}

TEST(MediaAnnexB, JoinThenSplit) {
  // The zeros lie inside the units, not at their ends: a unit before the last that ended in 00
  // would come back shorter, since the splitter cannot tell that zero from the next code's.
  const Bytes sps = {0x67, 0x42, 0x00, 0x1f}, pps = {0x68, 0xce, 0x3c, 0x80}, idr = {0x65, 0x88, 0x84, 0x00, 0x10};
  const Bytes joined = JoinAnnexB({sps, pps, idr});
  // Each unit behind 00 00 00 01.
  EXPECT_EQ(platform::HexEncode(joined), "000000016742001f0000000168ce3c80000000016588840010");
  EXPECT_EQ(units(joined), (std::vector<std::string>{"6742001f", "68ce3c80", "6588840010"}));
  EXPECT_TRUE(JoinAnnexB({}).empty());
}

}  // namespace
}  // namespace brivanta::media

#include "platform/unicode_space.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(UnicodeSpace, CodePoints) {
  for (std::uint32_t cp : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u,
                           0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(IsUnicodeSpace(cp)) << std::hex << cp;
  }
  // Neighbours and look-alikes that are no White_Space: zero-width space and
  // joiners, the byte-order mark, Mongolian vowel separator, control bytes.
  for (std::uint32_t cp : {0x00u, 0x08u, 0x0Eu, 0x1Fu, 0x21u, 0x84u, 0x86u, 0x9Fu, 0xA1u, 0x180Eu, 0x1FFFu, 0x200Bu,
                           0x200Du, 0x2027u, 0x202Au, 0x2060u, 0x2FFFu, 0x3001u, 0xFEFFu, 0x10FFFFu}) {
    EXPECT_FALSE(IsUnicodeSpace(cp)) << std::hex << cp;
  }
}

TEST(UnicodeSpace, LengthAtAPosition) {
  struct Case {
    std::string s;
    std::size_t i;
    std::size_t want;
  };
  const Case cases[] = {
      {"a b", 1, 1},
      {"a b", 0, 0},
      {"\xC2\xA0x", 0, 2},          // no-break space
      {"x\xE3\x80\x80", 1, 3},      // ideographic space
      {"\xE2\x80\x8A", 0, 3},       // hair space
      {"\xE2\x80\x8B", 0, 0},       // zero-width space
      {"\xE3\x80", 0, 0},           // cut off by the end
      {"\xC2", 0, 0},               // a lone lead byte
      {"\xE0\x80\xA0", 0, 0},       // an overlong form of a space
      {"\xA0", 0, 0},               // a stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodeSpaceAt(c.s, c.i), c.want) << c.s << " at " << c.i;
}

TEST(UnicodeSpace, Trim) {
  struct Case {
    std::string s, want;
  };
  const Case cases[] = {
      {" \t\v\f\r\n", ""},
      {"\va b\f", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                // no-break and ideographic space
      {"\xC2\x85x\xE2\x80\xA8", "x"},                // next line and line separator
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is no space
      {" \xA0 ", "\xA0"},                            // a stray byte stays
      {" x\xC2", "x\xC2"},                           // so does a lone lead byte at the end
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimUnicodeSpace(c.s), c.want) << c.s;
}

}  // namespace
}  // namespace platform

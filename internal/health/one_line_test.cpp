/*
 * Runs oneLine over a table of inputs and compares whole results byte for byte. The rows go from
 * white-space folding and trimming to the 300-byte limit, where a padding of 'a' sets a multi-byte
 * or malformed character before or across the cut.
 */
#include "internal/health/one_line.h"

#include <gtest/gtest.h>

#include <string>

namespace brivanta::health {
namespace {

// Three bytes in UTF-8, added after the cut, so a shortened result can reach 303 bytes.
const std::string kEllipsis = "\u2026";

TEST(OneLine, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::string a300(300, 'a');
  // With 299 'a', a two-byte character and 'z', byte 300 is the character's tail, so the cut steps
  // back to 299. With 298 'a' and three stray tails, stepping back finds only an 'a', so the cut
  // stays at 300 and two tails remain.
  const Case cases[] = {
      {"empty", "", ""},
      {"only white space", " \t\r\n ", ""},
      {"plain", "dial tcp: timeout", "dial tcp: timeout"},
      {"runs of blanks, tabs and line breaks fold to one blank", "a \t b\r\n\n c\vd\fe", "a b c d e"},
      {"ends are trimmed", "\n  x y  \n", "x y"},
      // U+00A0, U+2003, U+3000 and U+0085 are white space; U+200B is not.
      {"unicode spaces", "a\u00a0b\u2003c\u3000d\u0085e\u200bf", "a b c d e\u200bf"},
      {"non-space multi-byte kept", "temp 21\u00b0C", "temp 21\u00b0C"},
      {"exactly 300 bytes", a300, a300},
      {"301 bytes cut to 300", a300 + "b", a300 + kEllipsis},
      {"cut after folding, not before", std::string(150, 'a') + "\n\n\n\n" + std::string(149, 'b'),
       std::string(150, 'a') + " " + std::string(149, 'b')},
      // A character that would straddle byte 300 is left out whole.
      {"two-byte character across the cut", std::string(299, 'a') + "\u00e9z", std::string(299, 'a') + kEllipsis},
      {"two-byte character ending at the cut", std::string(298, 'a') + "\u00e9z",
       std::string(298, 'a') + "\u00e9" + kEllipsis},
      {"three-byte character across the cut", std::string(298, 'a') + "\u20acz", std::string(298, 'a') + kEllipsis},
      {"four-byte character across the cut", std::string(297, 'a') + "\U0001F600z",
       std::string(297, 'a') + kEllipsis},
      {"four-byte character one byte over", std::string(299, 'a') + "\U0001F600",
       std::string(299, 'a') + kEllipsis},
      // Malformed text: stray continuation bytes are characters of their own.
      {"stray continuation bytes", std::string(298, 'a') + "\x80\x80\x80z", std::string(298, 'a') + "\x80\x80" +
                                                                                  kEllipsis},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, as EXPECT_EQ carries on to the next.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oneLine(c.in), c.want);
  }
}

}  // namespace
}  // namespace brivanta::health

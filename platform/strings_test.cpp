#include "platform/strings.h"

#include <gtest/gtest.h>

#include "platform/plural.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Only ASCII letters change case: UTF-8 bytes and other characters stay.
TEST(Strings, ASCIICase) {
  EXPECT_EQ(ToLowerASCII("Content-TYPE \xc3\x84@[`{"), "content-type \xc3\x84@[`{");
  EXPECT_EQ(ToUpperASCII("abc-Z\xc3\xa4"), "ABC-Z\xc3\xa4");
  EXPECT_TRUE(EqualFoldASCII("Upgrade", "uPGRADE"));
  EXPECT_FALSE(EqualFoldASCII("@", "`"));
  EXPECT_FALSE(EqualFoldASCII("ab", "abc"));
  EXPECT_TRUE(HasPrefixFoldASCII("Bearer xyz", "bearer "));
  EXPECT_FALSE(HasPrefixFoldASCII("Bear", "bearer"));
}

// An address pasted from a browser loses its scheme whatever its case; other
// schemes and a scheme elsewhere stay.
TEST(Strings, WithoutHTTPScheme) {
  EXPECT_EQ(WithoutHTTPScheme("HTTPS://10.0.0.5/protect"), "10.0.0.5/protect");
  EXPECT_EQ(WithoutHTTPScheme("http://envoy.local"), "envoy.local");
  EXPECT_EQ(WithoutHTTPScheme("Http://"), "");
  EXPECT_EQ(WithoutHTTPScheme("ftp://host"), "ftp://host");
  EXPECT_EQ(WithoutHTTPScheme("host/https://x"), "host/https://x");
  EXPECT_EQ(WithoutHTTPScheme("https:/host"), "https:/host");
}

TEST(Strings, FormatDuration) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  const Case cases[] = {{0s, "0s"},        {30s, "30s"},      {90s, "1m30s"},       {2h, "2h0m0s"},
                        {1500ms, "1.5s"},  {250ms, "250ms"},  {1500ns, "1.5\xC2\xB5s"}, {-5s, "-5s"},
                        {200ms, "200ms"},  {10min, "10m0s"},  {1050ms, "1.05s"},    {61001ms, "1m1.001s"},
                        {-1500us, "-1.5ms"}, {999ns, "999ns"}, {-26h, "-26h0m0s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Strings, Plural) {
  struct Case {
    long long n;
    const char* want;
  };
  const Case cases[] = {{1, "1 device"}, {0, "0 devices"}, {2, "2 devices"}, {-1, "-1 devices"}, {11, "11 devices"}};
  for (const auto& c : cases) EXPECT_EQ(Plural(c.n, "device", "devices"), c.want);
}

TEST(Strings, CutUTF8NeverSplitsACharacter) {
  const std::string s = "ab\xE2\x80\xA6";  // "ab…"
  EXPECT_EQ(CutUTF8(s, 4), "ab");
  EXPECT_EQ(CutUTF8(s, 5), s);
  EXPECT_EQ(CutUTF8(s, 2), "ab");
  EXPECT_EQ(Quote("a\"b\n\x01"), "\"a\\\"b\\n\\x01\"");
  EXPECT_EQ(TrimSpace("  x y\n"), "x y");
}

TEST(Strings, DecodeUTF8) {
  struct Case {
    const char* name;
    std::string_view in;
    std::size_t n;  // 0: not well formed
    std::uint32_t cp;
  };
  const Case cases[] = {
      {"ASCII", "A", 1, 0x41},
      {"two bytes", "\xC3\xA9", 2, 0xE9},
      {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
      {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"overlong two bytes", "\xC0\x80", 0, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 0},
      {"a surrogate", "\xED\xA0\x80", 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"a lone continuation byte", "\x80", 0, 0},
      {"a five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0},
      {"cut off by the end", "\xE2\x82", 0, 0},
      {"a missing continuation byte", "\xE2\x41\xAC", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t cp = 0;
    EXPECT_EQ(DecodeUTF8(c.in, 0, cp), c.n);
    if (c.n != 0) {
      EXPECT_EQ(cp, c.cp);
    }
    EXPECT_EQ(ValidUTF8(c.in), c.n != 0);
  }
  EXPECT_TRUE(ValidUTF8(""));
  EXPECT_TRUE(ValidUTF8("caf\xC3\xA9 \xE2\x82\xAC" "5"));
  EXPECT_FALSE(ValidUTF8("caf\xC3"));
  std::uint32_t cp = 0;
  EXPECT_EQ(DecodeUTF8("a\xC3\xA9", 1, cp), 2u);  // decodes at an offset
  EXPECT_EQ(cp, 0xE9u);
}

// What a hostile device name would do to a terminal, and what reaches it.
TEST(Strings, Printable) {
  struct Case {
    const char* name;
    std::string in;
    std::string want, wantKept;  // LineEnds::kEscape, LineEnds::kKeep
  };
  const Case cases[] = {
      {"plain and UTF-8 text stays", "Küche – 21°C", "Küche – 21°C", "Küche – 21°C"},
      {"title, bell and clear", std::string("Desk\0\x1b]0;pwned\x07\x1b[2J", 19),
       R"(Desk\x00\x1b]0;pwned\x07\x1b[2J)", R"(Desk\x00\x1b]0;pwned\x07\x1b[2J)"},
      {"a forged log line", "a\n2026/01/01 00:00:00 b\r", R"(a\x0a2026/01/01 00:00:00 b\x0d)",
       "a\n2026/01/01 00:00:00 b\\x0d"},
      {"tab and DEL", "a\tb\x7f", R"(a\x09b\x7f)", "a\tb\\x7f"},
      {"C1 CSI as UTF-8, and the first character past C1", "\xc2\x9b" "2J\xc2\xa0", R"(\xc2\x9b2J)" "\xc2\xa0",
       R"(\xc2\x9b2J)" "\xc2\xa0"},
      {"a lone CSI byte and a cut character", "\x9b" "2J\xe2\x80", R"(\x9b2J\xe2\x80)", R"(\x9b2J\xe2\x80)"},
      {"a backslash stays as it is", R"(C:\x)", R"(C:\x)", R"(C:\x)"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Printable(c.in), c.want);
    EXPECT_EQ(Printable(c.in, LineEnds::kKeep), c.wantKept);
  }
}

TEST(Strings, DropInvalidUTF8) {
  EXPECT_EQ(DropInvalidUTF8(""), "");
  EXPECT_EQ(DropInvalidUTF8("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
  // A stray continuation byte goes alone; a cut character's lead byte goes
  // and the byte after it stays when it starts a character of its own.
  EXPECT_EQ(DropInvalidUTF8("a\x80" "b"), "ab");
  EXPECT_EQ(DropInvalidUTF8("\xE2\x41\xAC" "c"), "Ac");
  EXPECT_EQ(DropInvalidUTF8("x\xED\xA0\x80y"), "xy");  // a surrogate's three bytes
  EXPECT_EQ(DropInvalidUTF8("end\xC3"), "end");
}

}  // namespace
}  // namespace platform

#include "internal/qr/code.h"

#include <gtest/gtest.h>

#include "internal/qr/png.h"

namespace brivanta::qr {
namespace {

// Characters of a text, counting each UTF-8 sequence once.
std::size_t Runes(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t nl = s.find('\n', at);
    if (nl == std::string::npos) {
      out.push_back(s.substr(at));
      break;
    }
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Character capacities of versions 1 to 10 at L, M, Q, H, ISO/IEC 18004 table 7.
constexpr int kAlnumCapacity[10][4] = {
    {25, 20, 16, 10},    {47, 38, 29, 20},    {77, 61, 47, 35},     {114, 90, 67, 50},    {154, 122, 87, 64},
    {195, 154, 108, 84}, {224, 178, 125, 93}, {279, 221, 157, 122}, {335, 262, 189, 143}, {395, 311, 221, 174},
};
constexpr int kByteCapacity[10][4] = {
    {17, 14, 11, 7},    {32, 26, 20, 14},   {53, 42, 32, 24},    {78, 62, 46, 34},    {106, 84, 60, 44},
    {134, 106, 74, 58}, {154, 122, 86, 64}, {192, 152, 108, 84}, {230, 180, 130, 98}, {271, 213, 151, 119},
};

TEST(Encode, FullTextsGetTheirVersionAndLevel) {
  // A text of exactly a version's capacity at a level fits nowhere smaller
  // and at no higher level of that version; one character more needs a
  // larger version, and past version 10 does not fit at all.
  for (int v = 1; v <= 10; ++v) {
    for (int l = 0; l < 4; ++l) {
      for (bool alnum : {true, false}) {
        const int cap = alnum ? kAlnumCapacity[v - 1][l] : kByteCapacity[v - 1][l];
        const std::string text(cap, alnum ? 'A' : 'a');
        SCOPED_TRACE(testing::Message() << "version " << v << " level " << l << (alnum ? " alnum" : " byte"));
        auto code = Encode(text, static_cast<Level>(l));
        ASSERT_TRUE(code) << code.error().Text();
        EXPECT_EQ(code->Version(), v);
        EXPECT_EQ(code->Level(), static_cast<Level>(l));
        EXPECT_EQ(code->Size(), 17 + 4 * v);
        auto over = Encode(text + text[0], static_cast<Level>(l));
        if (v == 10) {
          ASSERT_FALSE(over);
          EXPECT_EQ(over.error().Text(), "qr: text too long");
        } else {
          ASSERT_TRUE(over);
          EXPECT_GT(over->Version(), v);
        }
      }
    }
  }
}

TEST(Encode, ChoosesModeVersionAndLevel) {
  struct Case {
    const char* name;
    std::string text;
    Level asked;
    int version;
    Level got;
  };
  const Case cases[] = {
      // 4 + 9 + 121 = 134 bits: over 1-M (128), within 2-Q (176), over 2-H (128).
      {"matter payload", "MT:Y.K90AFN00KA0648G00", Level::kM, 2, Level::kQ},
      // One lower-case letter makes 22 bytes: 188 bits, over 2-Q, within 2-M (224).
      {"lower case switches to byte mode", "MT:Y.K90AFN00KA0648G0o", Level::kM, 2, Level::kM},
      {"empty text", "", Level::kL, 1, Level::kH},
      {"level raised while it fits", "HELLO WORLD", Level::kL, 1, Level::kQ},
      {"256 bytes need version 10's 16-bit count", std::string(256, 'a'), Level::kL, 10, Level::kL},
      {"255 bytes do not fit version 9", std::string(255, 'a'), Level::kL, 10, Level::kL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto code = Encode(c.text, c.asked);
    ASSERT_TRUE(code) << code.error().Text();
    EXPECT_EQ(code->Version(), c.version);
    EXPECT_EQ(code->Level(), c.got);
    EXPECT_GE(code->Mask(), 0);
    EXPECT_LE(code->Mask(), 7);
  }
}

TEST(Encode, Errors) {
  struct Case {
    const char* name;
    std::string text;
    int level;
    const char* want;
  };
  const Case cases[] = {
      {"level 4", "A", 4, "qr: bad level"},
      {"level -1", "A", -1, "qr: bad level"},
      {"300 bytes at L need 2420 bits of 2192", std::string(300, 'a'), 0, "qr: text too long"},
      {"396 alphanumerics at L", std::string(396, 'A'), 0, "qr: text too long"},
      {"65536 bytes overflow even the count field", std::string(65536, 'a'), 0, "qr: text too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto code = Encode(c.text, static_cast<Level>(c.level));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().Text(), c.want);
  }
}

TEST(Code, TextRendering) {
  auto code = Encode("MT:Y.K90AFN00KA0648G00", Level::kM);
  ASSERT_TRUE(code);
  ASSERT_EQ(code->Size(), 25);

  // Quiet zone 4 around 25 modules: 33 rows in 17 lines of 33 characters;
  // the last line pairs row 28 with a light row past the end.
  const auto lines = Lines(code->TextString(4, false));
  ASSERT_EQ(lines.size(), 17u);
  for (const auto& line : lines) EXPECT_EQ(Runes(line), 33u);
  EXPECT_EQ(lines.back(), std::string(33, ' '));

  // Every character shows its two modules.
  for (int quiet : {0, 1}) {
    SCOPED_TRACE(quiet);
    const auto ls = Lines(code->TextString(quiet, false));
    ASSERT_EQ(ls.size(), static_cast<std::size_t>((25 + 2 * quiet + 1) / 2));
    for (std::size_t li = 0; li < ls.size(); ++li) {
      const int row = -quiet + 2 * static_cast<int>(li);
      std::string want;
      for (int col = -quiet; col < 25 + quiet; ++col) {
        const bool up = code->Dark(row, col), down = row + 1 < 25 + quiet && code->Dark(row + 1, col);
        want += up && down ? "\u2588" : up ? "\u2580" : down ? "\u2584" : " ";
      }
      EXPECT_EQ(ls[li], want) << "line " << li;
    }
  }
  // With quiet zone 0 and 25 rows, the last line has only an upper row.
  const auto last = Lines(code->TextString(0, false)).back();
  EXPECT_EQ(last.find("\u2584"), std::string::npos);
  EXPECT_EQ(last.find("\u2588"), std::string::npos);

  // Colour wraps every line.
  const auto coloured = Lines(code->TextString(4, true));
  ASSERT_EQ(coloured.size(), 17u);
  for (std::size_t i = 0; i < coloured.size(); ++i) {
    EXPECT_EQ(coloured[i], "\x1b[30;107m" + lines[i] + "\x1b[0m");
  }
  EXPECT_EQ(code->TextString(-3, false), code->TextString(0, false));
}

TEST(Code, TextWritesOnceAndReturnsTheWritersError) {
  auto code = Encode("A", Level::kM);
  ASSERT_TRUE(code);
  std::vector<std::string> writes;
  auto ok = code->Text(
      [&](std::string_view s) -> platform::Result<void> {
        writes.emplace_back(s);
        return {};
      },
      4, true);
  ASSERT_TRUE(ok);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], code->TextString(4, true));

  auto failed = code->Text(
      [](std::string_view) -> platform::Result<void> { return platform::Fail("write: broken pipe"); }, 4, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "write: broken pipe");
}

TEST(Code, ImageRendering) {
  auto code = Encode("HELLO WORLD", Level::kM);
  ASSERT_TRUE(code);
  const int scale = 3, quiet = 2, size = code->Size();
  const GrayImage img = code->Image(scale, quiet);
  ASSERT_EQ(img.Width, scale * (size + 2 * quiet));
  ASSERT_EQ(img.Height, img.Width);
  ASSERT_EQ(img.Pix.size(), static_cast<std::size_t>(img.Width * img.Height));
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) {
      const bool dark = code->Dark(y / scale - quiet, x / scale - quiet);
      ASSERT_EQ(img.At(x, y), dark ? 0 : 255) << x << "," << y;
    }
  }
  // The top-left finder's corner module sits right after the quiet zone.
  EXPECT_EQ(img.At(quiet * scale, quiet * scale), 0);
  EXPECT_EQ(img.At(quiet * scale - 1, quiet * scale), 255);

  for (int s : {0, -2}) {
    const GrayImage empty = code->Image(s, 4);
    EXPECT_EQ(empty.Width, 0);
    EXPECT_EQ(empty.Height, 0);
    EXPECT_TRUE(empty.Pix.empty());
  }
}

TEST(EncodePNG, MakesAPNGAndRefusesBadImages) {
  auto code = Encode("A", Level::kM);
  ASSERT_TRUE(code);
  auto png = EncodePNG(code->Image(2, 4));
  ASSERT_TRUE(png) << png.error().Text();
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GT(png->size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));

  auto empty = EncodePNG(code->Image(0, 4));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "qr: empty image");

  GrayImage torn{4, 4, std::vector<std::uint8_t>(15, 255)};
  auto bad = EncodePNG(torn);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "qr: image of 4x4 has 15 pixels");
}

}  // namespace
}  // namespace brivanta::qr

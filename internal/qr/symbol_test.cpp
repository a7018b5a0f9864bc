// Tests of the encoder's inner steps against the standard's published values.
#include <gtest/gtest.h>

#include "internal/qr/code.h"
#include "internal/qr/codewords.h"
#include "internal/qr/reed_solomon.h"
#include "internal/qr/symbol.h"
#include "internal/qr/tables.h"

namespace brivanta::qr::detail {
namespace {

TEST(Codewords, HelloWorldAtOneM) {
  // The worked example of "HELLO WORLD" as a 1-M symbol from the standard's
  // tutorial literature: 16 data codewords and 10 error-correction codewords.
  const std::vector<std::uint8_t> want_data = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
  const std::vector<std::uint8_t> want_ecc = {196, 35, 39, 119, 235, 215, 231, 226, 93, 23};
  const auto data = DataBits("HELLO WORLD", true, 1, Level::kM);
  EXPECT_EQ(data, want_data);
  EXPECT_EQ(RSRemainder(data, 10), want_ecc);
  // One block: interleaving only appends the error correction.
  std::vector<std::uint8_t> all = want_data;
  all.insert(all.end(), want_ecc.begin(), want_ecc.end());
  EXPECT_EQ(Interleave(data, 1, Level::kM), all);
}

TEST(Codewords, TerminatorAndPadding) {
  struct Case {
    const char* name;
    std::string text;
    bool alnum;
    int version;
    Level level;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      // 0100 00000001 01100001, then 0000 terminator: 0x40 0x16 0x10, pads.
      {"one byte", "a", false, 1, Level::kH, {0x40, 0x16, 0x10, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11}},
      // 0010 000000001 010100 (K = 20), terminator 0000, two more 0 bits.
      {"one alphanumeric", "K", true, 1, Level::kH, {0x20, 0x0A, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11}},
      // Exactly full: 4 + 8 + 7 × 8 = 68 bits of 72; the terminator is cut to 4.
      {"terminator fills the last byte",
       "abcdefg",
       false,
       1,
       Level::kH,
       {0x40, 0x76, 0x16, 0x26, 0x36, 0x46, 0x56, 0x66, 0x70}},
      {"version 10 byte count has 16 bits", "a", false, 10, Level::kL, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DataBits(c.text, c.alnum, c.version, c.level);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(DataCodewords(c.version, c.level)));
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
    }
  }
  // 0100, count 0x0001 in 16 bits, 'a', terminator: 40 00 16 10 then pads.
  auto v10 = DataBits("a", false, 10, Level::kL);
  EXPECT_EQ((std::vector<std::uint8_t>(v10.begin(), v10.begin() + 6)),
            (std::vector<std::uint8_t>{0x40, 0x00, 0x16, 0x10, 0xEC, 0x11}));
}

TEST(Codewords, IsAlnum) {
  EXPECT_TRUE(IsAlnum("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"));
  EXPECT_TRUE(IsAlnum(""));
  for (const char* s : {"a", "MT:y", "A#", "A\n", "x-hm://0", "\xC3\x89"}) EXPECT_FALSE(IsAlnum(s)) << s;
  EXPECT_FALSE(IsAlnum(std::string_view("A\0B", 3)));
}

TEST(Tables, CodewordsFillTheSymbol) {
  // Total codewords and leftover bits per version, ISO/IEC 18004 table 1.
  const int total[] = {26, 44, 70, 100, 134, 172, 196, 242, 292, 346};
  const int remainder[] = {0, 7, 7, 7, 7, 7, 0, 0, 0, 0};
  for (int v = 1; v <= kMaxVersion; ++v) {
    SCOPED_TRACE(v);
    Symbol s(v);
    FunctionPatterns(s, v);
    DrawFormat(s, Level::kL, 0);
    int free_modules = 0;
    for (auto f : s.function) free_modules += f == 0;
    EXPECT_EQ(free_modules, 8 * total[v - 1] + remainder[v - 1]);
    for (int l = 0; l < 4; ++l) {
      const Blocks& b = BlocksFor(v, static_cast<Level>(l));
      EXPECT_EQ(DataCodewords(v, static_cast<Level>(l)) + b.ec_per_block * (b.g1_blocks + b.g2_blocks), total[v - 1]);
    }
  }
}

TEST(Symbol, FormatAndVersionBits) {
  // ISO/IEC 18004 annex C tables.
  struct Format {
    Level level;
    int mask;
    int want;
  };
  const Format formats[] = {
      {Level::kM, 0, 0b101010000010010}, {Level::kL, 0, 0b111011111000100}, {Level::kL, 7, 0b110100101110110},
      {Level::kQ, 0, 0b011010101011111}, {Level::kH, 0, 0b001011010001001}, {Level::kL, 4, 0b110011000101111},
  };
  for (const auto& f : formats) EXPECT_EQ(FormatBits(f.level, f.mask), f.want) << static_cast<int>(f.level) << f.mask;
  const int versions[][2] = {{7, 0x07C94}, {8, 0x085BC}, {9, 0x09A99}, {10, 0x0A4D3}};
  for (const auto& v : versions) EXPECT_EQ(VersionBits(v[0]), v[1]) << v[0];
}

TEST(Symbol, VersionInformationOnlyFromVersionSeven) {
  for (int v = 1; v <= kMaxVersion; ++v) {
    SCOPED_TRACE(v);
    Symbol s(v);
    FunctionPatterns(s, v);
    // Top-right block: rows 0-5, columns Size-11 to Size-9; bottom-left mirrored.
    int marked = 0;
    for (int i = 0; i < 18; ++i) {
      marked += s.Function(i / 3, s.size - 11 + i % 3);
      marked += s.Function(s.size - 11 + i % 3, i / 3);
    }
    EXPECT_EQ(marked, v >= 7 ? 36 : 0);
    if (v >= 7) {
      const int bits = VersionBits(v);
      for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(s.Dark(i / 3, s.size - 11 + i % 3), ((bits >> i) & 1) != 0) << i;
        EXPECT_EQ(s.Dark(s.size - 11 + i % 3, i / 3), ((bits >> i) & 1) != 0) << i;
      }
    }
  }
}

TEST(Symbol, Penalty) {
  struct Case {
    const char* name;
    bool (*dark)(int row, int col);
    int want;
  };
  // Scores worked out by hand for a 21 × 21 symbol.
  const Case cases[] = {
      // Rule 1: 42 lines with one run of 21 (3 + 16 each) = 798; rule 2: all
      // 400 blocks = 1200; rule 4: D = 0 gives 10 × (441 × 10 / 441) = 100.
      {"all light", [](int, int) { return false; }, 2098},
      // No runs, no blocks; 221 dark of 441: |442 − 441| × 10 / 441 = 0.
      {"checkerboard", [](int r, int c) { return (r + c) % 2 == 0; }, 0},
      // One finder-like row at the left edge of row 10 (light beyond the edge
      // and light after it, counted once): rule 1 776, rule 2 386 blocks ×
      // 3 = 1158, rule 3 40, rule 4 10 × (431 × 10 / 441) = 90.
      {"one finder-like run",
       [](int r, int c) {
         static constexpr bool kRow[7] = {true, false, true, true, true, false, true};
         return r == 10 && c < 7 && kRow[c];
       },
       2064},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Symbol s(1);
    for (int r = 0; r < s.size; ++r) {
      for (int col = 0; col < s.size; ++col) s.dark[r * s.size + col] = c.dark(r, col);
    }
    EXPECT_EQ(Penalty(s), c.want);
  }
}

TEST(Symbol, EncodeUsesTheFirstMaskWithTheLowestPenalty) {
  const char* texts[] = {"MT:Y.K90AFN00KA0648G00", "HELLO WORLD", "a", "X-HM://0023ISYWY1234", ""};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto code = Encode(text, Level::kM);
    ASSERT_TRUE(code);
    const int v = code->Version();
    const Level level = code->Level();
    Symbol base(v);
    FunctionPatterns(base, v);
    DrawFormat(base, level, 0);
    Place(base, Interleave(DataBits(text, IsAlnum(text), v, level), v, level));
    int best = -1, best_score = 0;
    for (int mask = 0; mask < 8; ++mask) {
      Symbol s = base;
      ApplyMask(s, mask);
      DrawFormat(s, level, mask);
      const int score = Penalty(s);
      if (best < 0 || score < best_score) best = mask, best_score = score;
      if (mask != code->Mask()) continue;
      for (int r = 0; r < s.size; ++r) {
        for (int c = 0; c < s.size; ++c) ASSERT_EQ(code->Dark(r, c), s.Dark(r, c)) << r << "," << c;
      }
    }
    EXPECT_EQ(code->Mask(), best);
  }
}

}  // namespace
}  // namespace brivanta::qr::detail

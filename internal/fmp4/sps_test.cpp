#include "internal/fmp4/sps.h"

#include <gtest/gtest.h>

#include "internal/fmp4/testdata/bitwriter.h"

namespace brivanta::fmp4 {
namespace {

using testing::BitWriter;

struct H264 {
  std::uint8_t profile = 66;
  std::uint32_t chroma = 1;   // high profiles only
  bool scaling = false;       // high profiles only: list 0 present with deltas
  std::vector<std::int32_t> deltas;
  std::uint32_t pocType = 0;
  std::uint32_t widthMbs = 119;   // minus 1
  std::uint32_t heightMaps = 67;  // minus 1
  bool frameMbsOnly = true;
  bool crop = false;
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
  bool cutAfterWidth = false;

  std::vector<std::uint8_t> Build() const {
    BitWriter w;
    w.ue(0);
    if (profile == 100) {
      w.ue(chroma);
      if (chroma == 3) w.bit(0);
      w.ue(0).ue(0).bit(0).bit(scaling);
      if (scaling) {
        w.bit(1);  // list 0 present
        for (std::int32_t d : deltas) w.se(d);
        for (int i = 1; i < (chroma == 3 ? 12 : 8); ++i) w.bit(0);
      }
    }
    w.ue(0).ue(pocType);
    if (pocType == 0) w.ue(2);
    if (pocType == 1) {
      w.bit(0).se(-1).se(2).ue(3).se(1).se(-1).se(4);
    }
    w.ue(1).bit(0).ue(widthMbs);
    if (cutAfterWidth) {
      auto b = w.rbsp();
      b.pop_back();  // drop the stop bit's byte and what follows
      std::vector<std::uint8_t> out{0x67, profile, 0, 40};
      out.insert(out.end(), b.begin(), b.end());
      return out;
    }
    w.ue(heightMaps).bit(frameMbsOnly);
    if (!frameMbsOnly) w.bit(0);
    w.bit(1).bit(crop);
    if (crop) w.ue(left).ue(right).ue(top).ue(bottom);
    w.bit(0);  // no VUI
    return w.nal({0x67, profile, 0x00, 40});
  }
};

// A table row: the parameter set, and the picture size it gives or the error.
template <class In>
struct spsCase {
  const char* name;
  In in;
  std::int64_t w, h;  // 0 for an error
  const platform::Error* err;
};

// Checks a parse against the row's error or size; true when it parsed as the
// row expects, so the caller can check the other fields.
template <class Info, class In>
bool parsedAs(const platform::Result<Info>& got, const spsCase<In>& c) {
  if (c.err) {
    EXPECT_FALSE(got);
    if (got) return false;
    EXPECT_TRUE(platform::Is(got.error(), *c.err)) << got.error().Text();
    return false;
  }
  EXPECT_TRUE(got) << got.error().Text();
  if (!got) return false;
  EXPECT_EQ(got->Width, c.w);
  EXPECT_EQ(got->Height, c.h);
  return true;
}

TEST(Fmp4ParseSPS, Table) {
  using Case = spsCase<H264>;
  H264 base;
  H264 crop1080 = base;
  crop1080.crop = true;
  crop1080.bottom = 4;
  H264 high = crop1080;
  high.profile = 100;
  high.scaling = true;
  // 8 + (-8) reaches 0 after the first entry: the other 15 are not read, so
  // the fields after the list must still line up.
  high.deltas = {-8};
  H264 highFull = crop1080;
  highFull.profile = 100;
  highFull.scaling = true;
  highFull.deltas = std::vector<std::int32_t>(16, 1);
  H264 field = base;
  field.frameMbsOnly = false;
  field.heightMaps = 33;
  H264 poc1 = crop1080;
  poc1.pocType = 1;
  H264 tooWide = base;
  tooWide.widthMbs = 1025;
  H264 cropAll = base;
  cropAll.crop = true;
  cropAll.left = 960;
  H264 cut = base;
  cut.cutAfterWidth = true;
  H264 chroma444 = base;
  chroma444.profile = 100;
  chroma444.chroma = 3;
  chroma444.crop = true;
  chroma444.right = 3;

  const Case cases[] = {
      {"baseline 1920x1088, bottom crop 4", crop1080, 1920, 1080, nullptr},
      {"uncropped", base, 1920, 1088, nullptr},
      {"high, scaling list cut short by next = 0", high, 1920, 1080, nullptr},
      {"high, full scaling list", highFull, 1920, 1080, nullptr},
      {"field coded doubles map units", field, 1920, 1088, nullptr},
      {"picture order count type 1", poc1, 1920, 1080, nullptr},
      {"4:4:4 crops in whole samples", chroma444, 1917, 1088, nullptr},
      {"width 1026 macroblocks", tooWide, 0, 0, &ErrNotSPS},
      {"cropping removes the whole width", cropAll, 0, 0, &ErrNotSPS},
      {"cut after the width", cut, 0, 0, &ErrSPSCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto nal = c.in.Build();
    auto got = ParseSPS(nal);
    if (!parsedAs(got, c)) continue;
    EXPECT_EQ(got->Profile, c.in.profile);
    EXPECT_EQ(got->Level, 40);
  }
}

TEST(Fmp4ParseSPS, RejectsShortAndOtherTypes) {
  EXPECT_EQ(ParseSPS(std::vector<std::uint8_t>{0x67, 66, 0}).error().Text(), "fmp4: not an SPS this reads");
  EXPECT_TRUE(platform::Is(ParseSPS(std::vector<std::uint8_t>{0x68, 66, 0, 40, 0xFF}).error(), ErrNotSPS));
  // 32 leading zero bits in an Exp-Golomb code.
  EXPECT_TRUE(platform::Is(ParseSPS(std::vector<std::uint8_t>{0x67, 66, 0, 40, 0, 0, 0, 0, 0x80}).error(), ErrNotSPS));
}

TEST(Fmp4ParseSPS, EmulationPreventionAndHeaderBytes) {
  // The header bytes 00 00 03 are taken as they are; inside the payload an
  // escaped 00 00 03 01 reads as 00 00 01.
  EXPECT_EQ(internal::unescape(std::vector<std::uint8_t>{0, 0, 3, 1, 0, 0, 3, 3}),
            (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 3}));
  H264 in;
  in.widthMbs = 0;  // ue(0) fields in a row give zero bytes that need escaping
  in.heightMaps = 0;
  auto nal = in.Build();
  nal[1] = 0;
  nal[2] = 0;
  nal[3] = 3;  // profile 0, compat 0, level 3: not unescaped
  auto got = ParseSPS(nal);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Level, 3);
  EXPECT_EQ(got->Width, 16);
}

TEST(Fmp4ParseSPS, EveryTruncationFailsCleanly) {
  H264 in;
  in.profile = 100;
  in.scaling = true;
  in.deltas = std::vector<std::int32_t>(16, 1);
  in.crop = true;
  in.bottom = 4;
  const auto nal = in.Build();
  for (std::size_t n = 0; n < nal.size(); ++n) {
    std::vector<std::uint8_t> cut(nal.begin(), nal.begin() + static_cast<std::ptrdiff_t>(n));
    auto got = ParseSPS(cut);
    // A cut inside the trailing VUI flag and stop bit still reads every field.
    if (got) {
      EXPECT_GE(n, nal.size() - 1);
    }
  }
}

struct H265 {
  unsigned subLayersMinus1 = 0;
  bool nested = true;
  unsigned profileFlags = 0, levelFlags = 0;  // bit i for sub-layer i
  std::uint32_t chroma = 1;
  std::uint32_t width = 1920, height = 1088;
  std::uint32_t bottom = 0;
  std::uint32_t depth = 0;

  std::vector<std::uint8_t> Build() const {
    BitWriter w;
    w.u(4, 0).u(3, subLayersMinus1).bit(nested);
    // general profile_tier_level: Main profile, level 4.1
    w.u(2, 0).bit(0).u(5, 1).u(32, 0x60000000).u(48, 0x900000000000ULL).u(8, 123);
    for (unsigned i = 0; i < subLayersMinus1; ++i) w.bit((profileFlags >> i) & 1).bit((levelFlags >> i) & 1);
    if (subLayersMinus1 > 0) {
      for (unsigned i = subLayersMinus1; i < 8; ++i) w.u(2, 0);
    }
    for (unsigned i = 0; i < subLayersMinus1; ++i) {
      if ((profileFlags >> i) & 1) w.u(32, 0xFFFFFFFF).u(32, 0xFFFFFFFF).u(24, 0xFFFFFF);
      if ((levelFlags >> i) & 1) w.u(8, 0xAA);
    }
    w.ue(0).ue(chroma);
    if (chroma == 3) w.bit(0);
    w.ue(width).ue(height).bit(bottom != 0);
    if (bottom != 0) w.ue(0).ue(0).ue(0).ue(bottom);
    w.ue(depth).ue(depth).ue(4);
    return w.nal({0x42, 0x01});
  }
};

TEST(Fmp4ParseHEVCSPS, Table) {
  using Case = spsCase<H265>;
  H265 base;
  H265 crop = base;
  crop.bottom = 4;
  H265 sub2 = crop;
  sub2.subLayersMinus1 = 2;
  sub2.profileFlags = 0b01;
  sub2.levelFlags = 0b11;
  H265 sub7 = crop;
  sub7.subLayersMinus1 = 7;
  sub7.profileFlags = 0x7F;
  sub7.levelFlags = 0x55;
  H265 wide = base;
  wide.width = 16385;
  H265 deep = base;
  deep.depth = 9;
  H265 mono = base;
  mono.chroma = 0;
  mono.bottom = 4;
  const Case cases[] = {
      {"1920x1088 in 4:2:0, bottom offset 4", crop, 1920, 1080, nullptr},
      {"no conformance window", base, 1920, 1088, nullptr},
      {"two sub-layers with profile and level data", sub2, 1920, 1080, nullptr},
      {"eight sub-layers", sub7, 1920, 1080, nullptr},
      {"monochrome offsets count single rows", mono, 1920, 1084, nullptr},
      {"width 16385", wide, 0, 0, &ErrNotHEVCSPS},
      {"bit depth minus 8 of 9", deep, 0, 0, &ErrNotHEVCSPS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseHEVCSPS(c.in.Build());
    if (!parsedAs(got, c)) continue;
    EXPECT_EQ(got->SubLayers, c.in.subLayersMinus1 + 1);
    EXPECT_TRUE(got->Nested);
    EXPECT_EQ(got->PTL[0], 0x01);
    EXPECT_EQ(got->PTL[11], 123);
  }
}

TEST(Fmp4ParseHEVCSPS, ShortInput) {
  EXPECT_TRUE(platform::Is(ParseHEVCSPS(std::vector<std::uint8_t>{0x42, 0x01}).error(), ErrNotHEVCSPS));
  EXPECT_TRUE(platform::Is(ParseHEVCSPS(std::vector<std::uint8_t>{0x40, 0x01, 0, 0}).error(), ErrNotHEVCSPS));
  std::vector<std::uint8_t> twelve(14, 0x11);
  twelve[0] = 0x42;
  twelve[1] = 0x01;
  EXPECT_TRUE(platform::Is(ParseHEVCSPS(twelve).error(), ErrSPSCutShort));
  const auto nal = H265{}.Build();
  for (std::size_t n = 3; n + 1 < nal.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> cut(nal.begin(), nal.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(ParseHEVCSPS(cut));
  }
}

TEST(Fmp4HEVCInfo, DecoderConfigurationRecord) {
  HEVCInfo info;
  info.PTL = {1, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 123};
  info.Chroma = 1;
  info.DepthLuma = 2;
  info.DepthChroma = 2;
  info.SubLayers = 1;
  info.Nested = true;
  const std::vector<std::uint8_t> vps{0x40, 0x01, 0xAA}, sps{0x42, 0x01, 0xBB, 0xCC}, pps{0x44, 0x01};
  const Bytes rec = info.hvcC(vps, sps, pps);
  ASSERT_EQ(rec.size(), 23u + 3 * 5 + 3 + 4 + 2);
  EXPECT_EQ(rec[0], 1);
  EXPECT_EQ(rec[12], 123);
  EXPECT_EQ((std::vector<std::uint8_t>(rec.begin() + 13, rec.begin() + 23)),
            (std::vector<std::uint8_t>{0xF0, 0x00, 0xFC, 0xFD, 0xFA, 0xFA, 0, 0, 0x0F, 3}));
  EXPECT_EQ((std::vector<std::uint8_t>(rec.begin() + 23, rec.begin() + 31)),
            (std::vector<std::uint8_t>{0xA0, 0, 1, 0, 3, 0x40, 0x01, 0xAA}));
  EXPECT_EQ(rec[31], 0xA1);
  EXPECT_EQ(rec[40], 0xA2);
  info.SubLayers = 8;
  EXPECT_EQ(info.hvcC(vps, sps, pps)[21], 0x07);
  info.Nested = false;
  EXPECT_EQ(info.hvcC(vps, sps, pps)[21], 0x03);
}

TEST(Fmp4Bits, ExpGolomb) {
  // 1 -> 0; 010 -> 1; 011 -> 2; 00100 -> 3 (se: -1... for ue 3 the se is 2)
  const std::vector<std::uint8_t> b{0b10100110, 0b01000000};
  internal::bits r(b);
  EXPECT_EQ(*r.ue(), 0u);
  EXPECT_EQ(*r.ue(), 1u);
  EXPECT_EQ(*r.ue(), 2u);
  EXPECT_EQ(*r.se(), 2);
  EXPECT_TRUE(platform::Is(r.ue().error(), ErrSPSCutShort));
}

}  // namespace
}  // namespace brivanta::fmp4

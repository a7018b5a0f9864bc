#include "internal/flv/flv.h"

#include <gtest/gtest.h>

#include "platform/testing/chunk_stream.h"

namespace brivanta::flv {
namespace {

using platform::testing::ChunkStream;

Bytes header(std::uint32_t offset = 9) {
  Bytes h{'F', 'L', 'V', 1, 5, static_cast<std::uint8_t>(offset >> 24), static_cast<std::uint8_t>(offset >> 16),
          static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)};
  if (offset > 9 && offset < 2000) h.resize(offset, 0);
  h.insert(h.end(), {0, 0, 0, 0});
  return h;
}

Bytes tag(std::uint8_t type, std::uint32_t time, const Bytes& body, std::uint32_t size = UINT32_MAX) {
  if (size == UINT32_MAX) size = static_cast<std::uint32_t>(body.size());
  Bytes t{type, static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size),
          static_cast<std::uint8_t>(time >> 16), static_cast<std::uint8_t>(time >> 8), static_cast<std::uint8_t>(time),
          static_cast<std::uint8_t>(time >> 24), 0, 0, 0};
  t.insert(t.end(), body.begin(), body.end());
  const std::uint32_t prev = 11 + size;
  t.insert(t.end(), {static_cast<std::uint8_t>(prev >> 24), static_cast<std::uint8_t>(prev >> 16),
                     static_cast<std::uint8_t>(prev >> 8), static_cast<std::uint8_t>(prev)});
  return t;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kSPS{0x67, 0x64, 0x00, 0x1F, 0xAC};
const Bytes kPPS{0x68, 0xEE, 0x3C};

Bytes avcConfig(std::uint8_t lengthMinus1 = 3) {
  return cat({{0x17, 0, 0, 0, 0, 1, 0x64, 0x00, 0x1F, static_cast<std::uint8_t>(0xFC | lengthMinus1), 0xE1, 0, 5},
              kSPS,
              {1, 0, 3},
              kPPS,
              {0xFD, 0xF8, 0xF8, 0}});
}

platform::Result<std::vector<Frame>> all(const Bytes& stream, std::size_t chunk = 4096) {
  ChunkStream s(stream, chunk);
  Demuxer d = NewDemuxer(platform::Context::Background(), s);
  std::vector<Frame> out;
  for (;;) {
    auto f = d.Next();
    if (!f) {
      if (f.error().Text() == "EOF" && platform::Is(f.error(), platform::ErrEOF)) return out;
      return platform::Fail(f.error());
    }
    out.push_back(std::move(*f));
  }
}

TEST(FlvDemuxer, VideoAndSound) {
  const Bytes stream = cat({header(),
                            tag(18, 0, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'}),
                            tag(9, 0, {0x27, 1, 0, 0, 0, 0, 0, 0, 2, 0x41, 0}),  // before any configuration
                            tag(9, 0, avcConfig()),
                            tag(8, 0, {0xAF, 0, 0x12, 0x10}),
                            tag(9, 33, {0x17, 1, 0xFF, 0xFF, 0xF6, 0, 0, 0, 3, 0x65, 1, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0x06, 5}),
                            tag(8, 40, {0xAF, 1, 0x21, 0x22}),
                            tag(8, 41, {0xAF, 1}),                       // no frame bytes
                            tag(8, 42, {0x2F, 1, 1}),                    // not AAC
                            tag(9, 0x01000005, {0x27, 1, 0, 0, 0x10, 0, 0, 0, 1, 0x41})});
  for (std::size_t chunk : {1u, 5u, 4096u}) {
    SCOPED_TRACE(chunk);
    auto frames = all(stream, chunk);
    ASSERT_TRUE(frames) << frames.error().Text();
    ASSERT_EQ(frames->size(), 3u);
    const Frame& v = (*frames)[0];
    EXPECT_TRUE(v.Video);
    EXPECT_TRUE(v.Key);
    EXPECT_EQ(v.Time, 33u);
    EXPECT_EQ(v.Composition, -10);
    ASSERT_EQ(v.NALUs.size(), 2u) << "the empty unit is skipped";
    EXPECT_EQ(Bytes(v.NALUs[0].begin(), v.NALUs[0].end()), (Bytes{0x65, 1, 2}));
    const Frame& a = (*frames)[1];
    EXPECT_FALSE(a.Video);
    EXPECT_EQ(Bytes(a.AAC.begin(), a.AAC.end()), (Bytes{0x21, 0x22}));
    const Frame& late = (*frames)[2];
    EXPECT_EQ(late.Time, 16777221u);
    EXPECT_FALSE(late.Key);
    EXPECT_EQ(late.Composition, 16);
  }
  ChunkStream s(stream, 4096);
  Demuxer d = NewDemuxer(platform::Context::Background(), s);
  Frame kept;
  {
    auto f = d.Next();
    ASSERT_TRUE(f);
    kept = *f;  // the copy keeps the tag body alive
  }
  (void)d.Next();
  EXPECT_EQ(kept.NALUs[1][0], 0x06);
  EXPECT_EQ(d.SeqParams, std::vector<Bytes>{kSPS});
  EXPECT_EQ(d.PicParams, std::vector<Bytes>{kPPS});
  EXPECT_EQ(d.AudioConfig, (Bytes{0x12, 0x10}));
}

TEST(FlvDemuxer, OneByteLengths) {
  auto frames = all(cat({header(), tag(9, 0, avcConfig(0)), tag(9, 1, {0x17, 1, 0, 0, 0, 2, 0x65, 9, 1, 0x06})}));
  ASSERT_TRUE(frames) << frames.error().Text();
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ((*frames)[0].NALUs.size(), 2u);
}

TEST(FlvReader, Errors) {
  struct Case {
    const char* name;
    Bytes in;
    std::string err;
  };
  Bytes badConfig = avcConfig();
  badConfig.resize(12);
  const Case cases[] = {
      {"empty stream", {}, "flv: header: EOF"},
      {"short header", {'F', 'L', 'V', 1}, "flv: header: unexpected EOF"},
      {"not FLV", {'F', 'L', 'X', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0}, "flv: not an FLV stream"},
      {"header size 8", header(8), "flv: header size 8"},
      {"header size 2000", header(2000), "flv: header size 2000"},
      {"header ends before PreviousTagSize0", {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0}, "flv: header: unexpected EOF"},
      {"end inside a tag header", cat({header(), {9, 0, 0}}), "flv: tag: unexpected EOF"},
      {"end inside a body", cat({header(), {9, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 1, 2}}),
       "flv: tag: unexpected EOF"},
      {"end after a tag header", cat({header(), {9, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0}}), "flv: tag: unexpected EOF"},
      {"end before PreviousTagSize", cat({header(), {18, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7}}),
       "flv: tag: unexpected EOF"},
      {"tag of 4 MiB + 1", cat({header(), {9, 0x40, 0, 1, 0, 0, 0, 0, 0, 0, 0}}), "flv: tag of 4194305 bytes"},
      {"length size 3", cat({header(), tag(9, 0, avcConfig(2))}), "flv: AVC length size 3"},
      {"configuration cut in the SPS", cat({header(), tag(9, 0, badConfig)}), "flv: bad AVC configuration"},
      {"configuration version 0", cat({header(), tag(9, 0, {0x17, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6})}), "flv: bad AVC configuration"},
      {"NAL unit longer than the tag", cat({header(), tag(9, 0, avcConfig()), tag(9, 0, cat({{0x17, 1, 0, 0, 0, 0, 0, 0x03, 0xE8}, Bytes(10, 1)}))}),
       "flv: NAL unit of 1000 bytes in 10"},
      {"short length", cat({header(), tag(9, 0, avcConfig()), tag(9, 0, {0x17, 1, 0, 0, 0, 0, 0})}), "flv: short NAL unit length"},
      {"short AudioSpecificConfig", cat({header(), tag(8, 0, {0xAF, 0, 0x12})}), "flv: bad AudioSpecificConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = all(c.in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.err);
  }
  // The plain end after a whole tag is ErrEOF itself.
  auto ok = all(cat({header(), tag(18, 0, {1})}));
  EXPECT_TRUE(ok);
}

TEST(FlvADTS, Header) {
  auto h = ADTS(Bytes{0x12, 0x10}, Bytes(100, 0));
  ASSERT_TRUE(h);
  EXPECT_EQ(Bytes(h->begin(), h->begin() + 7), (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC}));
  EXPECT_EQ(h->size(), 107u);
  EXPECT_EQ(ADTS(Bytes{0x2A, 0x10}, Bytes(10, 0)).error().Text(), "flv: AAC object 5, rate index 4, channels 2");
  EXPECT_EQ(ADTS(Bytes{0x12}, Bytes(10, 0)).error().Text(), "flv: short AudioSpecificConfig");
  EXPECT_EQ(ADTS(Bytes{0x12, 0x10}, Bytes(8185, 0)).error().Text(), "flv: AAC frame of 8185 bytes");
  EXPECT_TRUE(ADTS(Bytes{0x12, 0x10}, Bytes(8184, 0)));
}

TEST(FlvAnnexB, Joins) {
  const Bytes a{1, 2, 3}, b{4, 5, 6, 7, 8};
  EXPECT_EQ(AnnexB({a, b}), (Bytes{0, 0, 0, 1, 1, 2, 3, 0, 0, 0, 1, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace brivanta::flv

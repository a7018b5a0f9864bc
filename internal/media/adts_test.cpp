// The ADTS header reader and writer: known headers from ffmpeg, every
// truncation of a frame, each refusal in its order, and the writer's output
// read back for every value each field can take.
#include "internal/media/adts.h"

#include <gtest/gtest.h>

#include "platform/hex.h"

namespace brivanta::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string& h) { return platform::HexDecode(h).value(); }

// A frame of the given length: the header, then zero bytes.
Bytes frame(const std::string& header, std::size_t length) {
  Bytes b = hex(header);
  b.resize(length, 0);
  return b;
}

// The first header of `ffmpeg -f lavfi -i sine=sample_rate=16000 -c:a aac -ac 1
// -f adts` and of the same at 44100 Hz with -ac 2.
const char kMono16k[] = "fff16040413ffc";    // LC, index 8, 1 channel, 521 bytes
const char kStereo44k[] = "fff150802b3ffc";  // LC, index 4, 2 channels, 345 bytes

TEST(MediaADTS, FfmpegHeaders) {
  struct Case {
    const char* name;
    const char* hex;
    ADTSHeader want;
  };
  const Case cases[] = {
      {"mono 16 kHz", kMono16k, {.Config = {2, 8, 1}, .CRC = false, .Blocks = 1, .FrameLen = 521}},
      {"stereo 44.1 kHz", kStereo44k, {.Config = {2, 4, 2}, .CRC = false, .Blocks = 1, .FrameLen = 345}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes f = frame(c.hex, c.want.FrameLen);
    auto got = ParseADTS(f);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(got->HeaderLen(), 7u);
    EXPECT_EQ(got->Payload(f).data(), f.data() + 7);
    EXPECT_EQ(got->Payload(f).size(), c.want.FrameLen - 7);
    // The writer gives ffmpeg's header byte for byte.
    Bytes out;
    ASSERT_TRUE(WriteADTSHeader(c.want, out).has_value());
    EXPECT_EQ(platform::HexEncode(out), c.hex);
  }
}

TEST(MediaADTS, EveryTruncationRefused) {
  struct Case {
    const char* name;
    Bytes frame;
  };
  const Case cases[] = {
      {"plain header", frame(kMono16k, 521)},
      // CRC and three blocks: 9 + 2 × 2 = 13 header bytes, frame length 16.
      {"CRC header with three blocks", frame("fff04c40020002", 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ParseADTS(c.frame).has_value());
    for (std::size_t n = 0; n < c.frame.size(); ++n) {
      SCOPED_TRACE(n);
      // A copy of exactly n bytes, so the sanitizer sees any read past it.
      const Bytes cut(c.frame.begin(), c.frame.begin() + static_cast<std::ptrdiff_t>(n));
      auto got = ParseADTS(cut);
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(platform::Is(got.error(), n < 7 ? ErrADTSShort : ErrADTSCut)) << got.error().Text();
    }
  }
}

TEST(MediaADTS, Refusals) {
  struct Case {
    const char* name;
    std::string hex;
    std::size_t size;  // the input: the header padded with zero bytes to this
    const platform::Error* want;
  };
  const Case cases[] = {
      {"sync byte wrong", "7ff16040010000", 8, &ErrADTSSync},
      {"sync nibble wrong", "ffe16040010000", 8, &ErrADTSSync},
      {"layer 1", "fff36040010000", 8, &ErrADTSSync},
      {"layer 2", "fff56040010000", 8, &ErrADTSSync},
      // Sync is checked before the input is known to hold the whole header.
      {"six bytes of nothing", "000000000000", 6, &ErrADTSShort},
      {"frame length 4", "fff16040008000", 7, &ErrADTSLength},
      {"frame length 0", "fff16040000000", 7, &ErrADTSLength},
      // With CRC the header is 9 bytes; the length is checked before the input.
      {"CRC header in an 8-byte frame", "fff06040010000", 7, &ErrADTSLength},
      {"three CRC'd blocks in a 12-byte frame", "fff04c40018002", 12, &ErrADTSLength},
      {"frame one byte past the input", "fff16040012000", 8, &ErrADTSCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = hex(c.hex);
    in.resize(c.size, 0);
    auto got = ParseADTS(in);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), *c.want)) << got.error().Text();
  }
}

TEST(MediaADTS, FieldsAsWritten) {
  // The reader leaves judging the stream to its caller: reserved indices, the
  // MPEG-2 bit, any profile and channel configuration 0 all come back as
  // written.
  struct Case {
    const char* name;
    std::string hex;
    ADTSHeader want;
  };
  const Case cases[] = {
      {"MPEG-2 version bit", "fff96040010000", {{2, 8, 1}, false, 1, 8}},
      {"reserved index 13, channel configuration 0", "fff1b400010000", {{3, 13, 0}, false, 1, 8}},
      {"index 15, 7 channels, Main", "fff13dc0010000", {{1, 15, 7}, false, 1, 8}},
      {"four blocks, longest frame", "fff1c07fffe003", {{4, 0, 1}, false, 4, 8191}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseADTSHeader(hex(c.hex));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(MediaADTS, WriterRoundTripsEveryField) {
  for (std::uint8_t object = 1; object <= 4; ++object) {
    for (std::uint8_t index = 0; index <= 12; ++index) {
      for (std::uint8_t channels = 0; channels <= 7; ++channels) {
        for (const bool crc : {false, true}) {
          for (int blocks = 1; blocks <= 4; ++blocks) {
            ADTSHeader h{.Config = {object, index, channels}, .CRC = crc, .Blocks = blocks, .FrameLen = 0};
            for (const std::size_t len : {h.HeaderLen(), h.HeaderLen() + 1, std::size_t{0x555}, kADTSMaxFrame}) {
              h.FrameLen = len;
              Bytes out = {0xAB};  // the writer appends
              ASSERT_TRUE(WriteADTSHeader(h, out).has_value());
              ASSERT_EQ(out.size(), 1 + h.HeaderLen());
              ASSERT_EQ(out[0], 0xAB);
              out.erase(out.begin());
              auto back = ParseADTSHeader(out);
              ASSERT_TRUE(back.has_value());
              ASSERT_EQ(*back, h) << int{object} << " " << int{index} << " " << int{channels} << " " << crc << " "
                                  << blocks << " " << len;
            }
          }
        }
      }
    }
  }
}

TEST(MediaADTS, WriterRefusals) {
  const ADTSHeader good{.Config = {2, 8, 1}, .CRC = false, .Blocks = 1, .FrameLen = 100};
  struct Case {
    const char* name;
    ADTSHeader h;
    const platform::Error* want;
  };
  const auto with = [&](auto edit) {
    ADTSHeader h = good;
    edit(h);
    return h;
  };
  const Case cases[] = {
      {"object 0", with([](ADTSHeader& h) { h.Config.Object = 0; }), &ErrADTSField},
      {"object 5", with([](ADTSHeader& h) { h.Config.Object = 5; }), &ErrADTSField},
      {"reserved index 13", with([](ADTSHeader& h) { h.Config.RateIdx = 13; }), &ErrADTSField},
      {"index 15", with([](ADTSHeader& h) { h.Config.RateIdx = 15; }), &ErrADTSField},
      {"8 channels", with([](ADTSHeader& h) { h.Config.Channels = 8; }), &ErrADTSField},
      {"no block", with([](ADTSHeader& h) { h.Blocks = 0; }), &ErrADTSField},
      {"five blocks", with([](ADTSHeader& h) { h.Blocks = 5; }), &ErrADTSField},
      {"frame shorter than its header", with([](ADTSHeader& h) { h.FrameLen = 6; }), &ErrADTSLength},
      {"CRC header longer than the frame", with([](ADTSHeader& h) {
         h.CRC = true;
         h.FrameLen = 8;
       }),
       &ErrADTSLength},
      {"frame of 8192 bytes", with([](ADTSHeader& h) { h.FrameLen = 8192; }), &ErrADTSTooLong},
      // A field is judged before the length.
      {"object 0 and too long", with([](ADTSHeader& h) {
         h.Config.Object = 0;
         h.FrameLen = 9000;
       }),
       &ErrADTSField},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out = {1, 2, 3};
    auto got = WriteADTSHeader(c.h, out);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), *c.want)) << got.error().Text();
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
  }
}

}  // namespace
}  // namespace brivanta::media

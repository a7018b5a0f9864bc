/*
 * Checks the exact ffmpeg argument lists and the parsers that cut ffmpeg's output, on byte
 * sequences built in place; no test starts a transcoder. The two stream parsers read through a
 * ChunkStream, whose second argument sets the read size, so a start code or a page header can fall
 * across two reads and must still give the same units. The tests share only the small builders
 * joined, cat and page, and don't depend on their order.
 */
#include "internal/transcode/transcode.h"

#include <gtest/gtest.h>

#include "internal/transcode/audio.h"
#include "platform/testing/chunk_stream.h"

namespace brivanta::transcode {
namespace {

using platform::testing::ChunkStream;

// The joined text can't show where one argument ends and the next begins, so the tests compare the
// number of arguments as well.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& a : v) s += (s.empty() ? "" : " ") + a;
  return s;
}

TEST(TranscodeArgs, Table) {
  const auto h265 = Args("H265", 0, 0, 0, 0);
  ASSERT_EQ(h265.size(), 46u);
  EXPECT_EQ(joined(h265),
            "-hide_banner -loglevel error -nostdin -flags low_delay -probesize 32 -f hevc -framerate 15 -i pipe:0 -an "
            "-vf scale=1920:1080:force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuv420p "
            "-fps_mode passthrough -c:v libx264 -preset veryfast -tune zerolatency -profile:v high -level:v 4.0 -bf 0 "
            "-g 60 -b:v 2000k -maxrate 2000k -bufsize 2000k -x264-params aud=1:repeat-headers=1 -flush_packets 1 "
            "-f h264 pipe:1");
  const auto h264 = Args("H264", 20, 1280, 720, 1500);
  EXPECT_EQ(h264[9], "h264");
  EXPECT_EQ(h264[11], "20");
  EXPECT_EQ(h264[16], "scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuv420p");
  // Index 32 is the value after -g, which follows the frame rate: 60 at 15 fps and 80 at 20 fps,
  // four seconds between key frames in both cases.
  EXPECT_EQ(h264[32], "80");
  EXPECT_EQ(h264[34], "1500k");
  EXPECT_EQ(h264[36], "1500k");
  EXPECT_EQ(h264[38], "1500k");
  EXPECT_EQ(Args("h265", 0, 0, 0, 0)[9], "h264") << "only the exact name means H.265";

  EXPECT_EQ(AudioArgs().size(), 28u);
  EXPECT_EQ(joined(AudioArgs()),
            "-hide_banner -loglevel error -nostdin -probesize 32 -f aac -i pipe:0 -vn -ac 1 -c:a libopus "
            "-application voip -b:a 24k -frame_duration 20 -page_duration 20000 -flush_packets 1 -f ogg pipe:1");
  EXPECT_EQ(PictureArgs().size(), 17u);
  EXPECT_EQ(joined(PictureArgs()),
            "-hide_banner -loglevel error -nostdin -f h264 -i pipe:0 -frames:v 1 -f image2 -c:v mjpeg -q:v 5 pipe:1");
}

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TranscodeStripAUD, Table) {
  struct Case {
    const char* name;
    Bytes in, want;
  };
  const Case cases[] = {
      {"four-byte codes", {0, 0, 0, 1, 9, 0xF0, 0, 0, 0, 1, 0x67, 1}, {0, 0, 0, 1, 0x67, 1}},
      {"three-byte codes", {0, 0, 1, 9, 0xF0, 0, 0, 1, 0x41, 2}, {0, 0, 1, 0x41, 2}},
      {"delimiter not at the start", {7, 7, 0, 0, 1, 9, 0xF0, 0, 0, 1, 0x41}, {7, 7, 0, 0, 1, 9, 0xF0, 0, 0, 1, 0x41}},
      {"no delimiter", {0, 0, 1, 0x41, 1}, {0, 0, 1, 0x41, 1}},
      {"nothing after the delimiter", {0, 0, 0, 1, 9, 0xF0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = internal::stripAUD(c.in);
    EXPECT_EQ(Bytes(got.begin(), got.end()), c.want);
  }
}

TEST(TranscodeSplitAUs, AnyReadSizeGivesTheSameUnits) {
  const Bytes aud4{0, 0, 0, 1, 9, 0xF0}, aud3{0, 0, 1, 9, 0xF0};
  const Bytes key = cat({{0, 0, 0, 1, 0x67, 1, 2}, {0, 0, 0, 1, 0x68, 3}, {0, 0, 1, 0x65, 4, 5, 6}});
  const Bytes slice{0, 0, 1, 0x41, 7, 8};
  // The key unit holds three NAL units and must stay whole, because only type 9 cuts. Where slice
  // is followed by aud4 the bytes run 7, 8, 0, 0, 0, 1, 9: the first zero belongs to the
  // delimiter's four-byte code, so the unit must end at 8.
  const Bytes stream = cat({aud4, key, aud3, slice, aud4, aud4, slice});
  const std::vector<Bytes> want{key, slice, slice};
  // Reads of 1 or 2 bytes split every start code; 4096 is more than the whole stream.
  for (std::size_t chunk : {1u, 2u, 3u, 5u, 4096u}) {
    SCOPED_TRACE(chunk);
    ChunkStream s(stream, chunk);
    std::vector<Bytes> got;
    ASSERT_TRUE(internal::splitAUs(s, [&](Bytes u) { got.push_back(std::move(u)); }));
    EXPECT_EQ(got, want) << "the empty unit between two delimiters is skipped";
  }
  // Leading bytes before the first delimiter are a unit of their own, and a
  // read error ends the cut after what was pending.
  ChunkStream s(cat({{0, 0, 1, 0x41, 1}, aud3, slice}), 3);
  s.EndWith = platform::Error("boom");
  std::vector<Bytes> got;
  auto r = internal::splitAUs(s, [&](Bytes u) { got.push_back(std::move(u)); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "boom");
  EXPECT_EQ(got, (std::vector<Bytes>{{0, 0, 1, 0x41, 1}, slice}));
}

TEST(TranscodeTail, KeepsTheLastLineOfTheLast512Bytes) {
  Tail t;
  EXPECT_EQ(t.last(), "");
  t.Write(std::string_view("  \n\t "));
  EXPECT_EQ(t.last(), "");
  Tail u;
  const std::string early(100, 'a');
  // This is 100 + 1 + 400 + 1 + 12 = 514 bytes, so the first two fall out of the kept 512. The
  // spaces and line feed at the end must be trimmed before the last line is looked for, or the
  // result would be empty.
  u.Write(early + "\n" + std::string(400, 'b') + "\nlast line  \n");
  EXPECT_EQ(u.last(), ": last line");
  Tail v;
  v.Write(std::string(600, 'x'));  // no line feed in the kept 512 bytes
  EXPECT_EQ(v.last(), ": " + std::string(512, 'x'));
}

// An Ogg page with these lacing values and body, and the given flags.
Bytes page(std::uint8_t flags, const std::vector<std::uint8_t>& lacing, const Bytes& body) {
  Bytes p{'O', 'g', 'g', 'S', 0, flags};
  // Bytes 6 to 25, in Ogg the granule position, serial number, sequence number and checksum, stay
  // zero, so these pages only suit a reader that doesn't verify the checksum.
  p.resize(26, 0);
  p.push_back(static_cast<std::uint8_t>(lacing.size()));
  p.insert(p.end(), lacing.begin(), lacing.end());
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

TEST(TranscodeOggOpus, Packets) {
  const Bytes head = cat({{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'}, Bytes(11, 1)});
  const Bytes tags = cat({{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'}, Bytes(8, 0)});
  const Bytes p300(300, 0x33), p255(255, 0x55), p10(10, 0x10);
  // A lacing value below 255 ends a packet: 255 + 45 gives p300, 255 + 0 gives p255, and 10 gives
  // p10. The 0x77 packet spans two pages, 255 + 255 + 5 = 515 bytes. The 0x88 packet is dropped,
  // as it is never finished. The head and tags packets are not handed on, which leaves five.
  const Bytes stream = cat({
      page(0x02, {19}, head),
      page(0, {16}, tags),
      page(0, {255, 45, 255, 0, 10}, cat({p300, p255, p10})),
      page(0, {255}, Bytes(255, 0x77)),                // continues on the next page...
      page(0x01, {255, 5}, cat({Bytes(255, 0x77), Bytes(5, 0x77)})),  // ...which has the flag
      page(0, {255}, Bytes(255, 0x88)),                // continues, but...
      page(0, {3}, {1, 2, 3}),                         // ...the next page lacks the flag
  });
  struct Case {
    const char* name;
    Bytes in;
    bool ok;
  };
  ChunkStream s(stream, 7);
  std::vector<Bytes> got;
  ASSERT_TRUE(OggOpus(s, [&](Bytes p) { got.push_back(std::move(p)); }));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], p300);
  EXPECT_EQ(got[1], p255);
  EXPECT_EQ(got[2], p10);
  EXPECT_EQ(got[3], Bytes(515, 0x77));
  EXPECT_EQ(got[4], (Bytes{1, 2, 3}));

  // The header still announces two lacing values while only one is left.
  Bytes cutLacing = page(0, {2, 2}, {});
  cutLacing.pop_back();
  // The inputs in a wrong format are longer than the 27-byte page header, so they fail for their
  // content and not for being cut short.
  const Case cases[] = {
      {"ends between pages", page(0, {2}, {1, 2}), true},
      {"ends inside a page header", cat({page(0, {2}, {1, 2}), {'O', 'g', 'g'}}), false},
      {"ends inside the lacing values", cutLacing, false},
      {"ends inside a packet", page(0, {4}, {1, 2}), false},
      {"not Ogg", cat({{'R', 'I', 'F', 'F'}, Bytes(40, 0)}), false},
      {"version 1", cat({{'O', 'g', 'g', 'S', 1}, Bytes(40, 0)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkStream cs(c.in, 1 << 20);
    auto r = OggOpus(cs, [](Bytes) {});
    EXPECT_EQ(r.has_value(), c.ok);
  }
  ChunkStream bad(cat({{'R', 'I', 'F', 'F'}, Bytes(40, 0)}), 1 << 20);
  EXPECT_TRUE(platform::Is(OggOpus(bad, [](Bytes) {}).error(), ErrNotOgg));
}

}  // namespace
}  // namespace brivanta::transcode

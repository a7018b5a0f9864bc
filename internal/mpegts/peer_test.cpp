// A transport stream made by Debian's ffmpeg (H.264 and 48 kHz AAC), read in
// pieces the size of a camera's messages, against ffprobe's packet list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "internal/mpegts/demuxer.h"
#include "platform/testing/shell.h"

namespace brivanta::mpegts {
namespace {

namespace fs = std::filesystem;

struct Packet {
  bool video;
  bool key;
  std::int64_t pts;
};

TEST(MpegtsPeer, FFmpegStreamMatchesFFprobe) {
  if (platform::testing::Run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  }
  const fs::path file = fs::temp_directory_path() / ("mpegts-peer-" + std::to_string(::getpid()) + ".ts");
  const auto made = platform::testing::Run(
      "ffmpeg -hide_banner -loglevel error -y -t 1 -f lavfi -i testsrc2=size=320x240:rate=15 -t 1 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -c:v libx264 -preset veryfast -bf 0 -g 8 -c:a aac -ac 1 -f mpegts " +
      file.string() + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  const auto probed = platform::testing::Run(
      "ffprobe -v error -show_entries packet=codec_type,pts,flags -of json " + file.string());
  ASSERT_EQ(probed.status, 0) << probed.out;
  std::vector<Packet> want;
  const auto packets = nlohmann::json::parse(probed.out);
  for (const auto& p : packets["packets"]) {
    want.push_back({p["codec_type"] == "video", p["flags"].get<std::string>()[0] == 'K', p["pts"].get<std::int64_t>()});
  }

  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> ts{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Demuxer d;
  std::vector<Packet> got;
  std::size_t adtsOK = 0;
  d.OnFrame = [&](bool video, bool key, std::uint32_t pts, ByteView data) {
    got.push_back({video, key, pts});
    if (!video && data.size() >= 7 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0) ++adtsOK;
  };
  for (std::size_t i = 0; i < ts.size(); i += 1316) d.Write(ByteView(ts).subspan(i, std::min<std::size_t>(1316, ts.size() - i)));

  const auto split = [](const std::vector<Packet>& all, bool video) {
    std::vector<Packet> out;
    for (const Packet& p : all) {
      if (p.video == video) out.push_back(p);
    }
    return out;
  };
  const auto wantV = split(want, true), gotV = split(got, true);
  const auto wantA = split(want, false), gotA = split(got, false);
  ASSERT_EQ(wantV.size(), 15u);
  ASSERT_EQ(gotV.size(), wantV.size() - 1) << "the stream's last picture is never finished";
  for (std::size_t i = 0; i < gotV.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gotV[i].pts, wantV[i].pts);
    EXPECT_EQ(gotV[i].key, wantV[i].key);
  }
  // The last PES packet of sound (several ADTS frames) is not finished either.
  ASSERT_GT(gotA.size(), wantA.size() / 2);
  ASSERT_LT(gotA.size(), wantA.size());
  EXPECT_EQ(adtsOK, gotA.size());
  for (std::size_t i = 0; i < gotA.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gotA[i].pts, wantA[i].pts);
  }
  fs::remove(file);
}

}  // namespace
}  // namespace brivanta::mpegts

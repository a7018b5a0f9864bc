// An FLV stream made by Debian's ffmpeg (H.264 with B-frames and AAC), read
// through the demuxer and checked against ffprobe; the frames turned back into
// an Annex B stream and an ADTS stream must decode cleanly in ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "internal/flv/flv.h"
#include "platform/testing/chunk_stream.h"
#include "platform/testing/shell.h"

namespace brivanta::flv {
namespace {

namespace fs = std::filesystem;
// The shell's status and output (testing::Test has a Run of its own).
platform::testing::Ran sh(const std::string& cmd) { return platform::testing::Run(cmd); }

void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(FlvPeer, FFmpegStreamMatchesFFprobe) {
  if (sh("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  }
  const fs::path dir = fs::temp_directory_path() / ("flv-peer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto made = sh("ffmpeg -hide_banner -loglevel error -y -t 1 -f lavfi -i testsrc2=size=320x240:rate=15 -t 1 "
                        "-f lavfi -i sine=frequency=440:sample_rate=44100 -c:v libx264 -preset veryfast -bf 2 -g 8 "
                        "-c:a aac -ac 2 -f flv " + (dir / "in.flv").string() + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  const auto probed = sh("ffprobe -v error -show_entries packet=codec_type,pts,dts,flags -of json " +
                          (dir / "in.flv").string());
  ASSERT_EQ(probed.status, 0) << probed.out;
  struct Want {
    std::int64_t pts, dts;
    bool key;
  };
  std::vector<Want> video;
  std::size_t sound = 0;
  const auto packets = nlohmann::json::parse(probed.out);
  for (const auto& p : packets["packets"]) {
    if (p["codec_type"] == "video") {
      video.push_back({p["pts"].get<std::int64_t>(), p["dts"].get<std::int64_t>(), p["flags"].get<std::string>()[0] == 'K'});
    } else {
      ++sound;
    }
  }

  std::ifstream in(dir / "in.flv", std::ios::binary);
  platform::testing::ChunkStream s({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, 1000);
  Demuxer d = NewDemuxer(platform::Context::Background(), s);
  Bytes annexB, adts;
  std::size_t v = 0, a = 0;
  for (;;) {
    auto f = d.Next();
    if (!f) {
      ASSERT_TRUE(platform::Is(f.error(), platform::ErrEOF)) << f.error().Text();
      break;
    }
    if (f->Video) {
      ASSERT_LT(v, video.size());
      EXPECT_EQ(f->Time, video[v].dts) << v;
      EXPECT_EQ(std::int64_t{f->Time} + f->Composition, video[v].pts) << v;
      EXPECT_EQ(f->Key, video[v].key) << v;
      std::vector<ByteView> units;
      if (f->Key) {
        for (const Bytes& p : d.SeqParams) units.push_back(p);
        for (const Bytes& p : d.PicParams) units.push_back(p);
      }
      units.insert(units.end(), f->NALUs.begin(), f->NALUs.end());
      const Bytes au = AnnexB(units);
      annexB.insert(annexB.end(), au.begin(), au.end());
      ++v;
    } else {
      auto frame = ADTS(d.AudioConfig, f->AAC);
      ASSERT_TRUE(frame) << frame.error().Text();
      adts.insert(adts.end(), frame->begin(), frame->end());
      ++a;
    }
  }
  EXPECT_EQ(v, video.size());
  EXPECT_EQ(v, 15u);
  EXPECT_EQ(a, sound);
  ASSERT_GE(d.AudioConfig.size(), 2u);
  EXPECT_EQ(Bytes(d.AudioConfig.begin(), d.AudioConfig.begin() + 2), (Bytes{0x12, 0x10})) << "AAC-LC, 44.1 kHz, stereo";

  writeFile(dir / "out.h264", annexB);
  writeFile(dir / "out.aac", adts);
  const auto decoded = sh("ffmpeg -v error -xerror -f h264 -i " + (dir / "out.h264").string() +
                           " -f null - 2>&1 && ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
                           "csv=p=0 " + (dir / "out.h264").string() + " && ffprobe -v error -count_packets "
                           "-show_entries stream=nb_read_packets,sample_rate,channels -of csv=p=0 " +
                           (dir / "out.aac").string() + " 2>&1");
  EXPECT_EQ(decoded.status, 0) << decoded.out;
  EXPECT_EQ(decoded.out, "15\n44100,2," + std::to_string(sound) + "\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brivanta::flv

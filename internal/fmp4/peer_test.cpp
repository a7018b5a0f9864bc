// Recordings written from streams that Debian's ffmpeg makes, checked by
// independent readers: ffprobe's packet list, a full decode by ffmpeg, and the
// mp4box parser from npm (tests/mp4-parser) as a black box.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "internal/fmp4/h264.h"
#include "internal/fmp4/hevc.h"
#include "internal/fmp4/mp4.h"
#include "internal/fmp4/reorder.h"
#include "internal/fmp4/testdata/media.h"
#include "platform/testing/node_peer.h"
#include "platform/testing/shell.h"

namespace brivanta::fmp4 {
namespace {

namespace fs = std::filesystem;
// The shell's status and output (testing::Test has a Run of its own).
platform::testing::Ran sh(const std::string& cmd) { return platform::testing::Run(cmd); }

bool haveFFmpeg() { return sh("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1").status == 0; }

// What ffprobe reads: per stream "codec,width,height" (video) or
// "codec,rate,channels" (sound) and its number of packets.
struct Probed {
  std::vector<std::string> streams;
  std::vector<int> packets;
};

Probed probe(const fs::path& file) {
  const auto r = sh("ffprobe -v error -show_entries packet=stream_index:stream=codec_type,codec_name,width,height,"
                    "sample_rate,channels -of json " + file.string());
  Probed p;
  if (r.status != 0) {
    ADD_FAILURE() << "ffprobe: " << r.out;
    return p;
  }
  const auto j = nlohmann::json::parse(r.out);
  for (const auto& s : j["streams"]) {
    if (s["codec_type"] == "video") {
      p.streams.push_back(fmt::format("{},{},{}", s["codec_name"].get<std::string>(), s["width"].get<int>(),
                                      s["height"].get<int>()));
    } else {
      p.streams.push_back(fmt::format("{},{},{}", s["codec_name"].get<std::string>(),
                                      s["sample_rate"].get<std::string>(), s["channels"].get<int>()));
    }
    p.packets.push_back(0);
  }
  for (const auto& k : j["packets"]) ++p.packets.at(k["stream_index"].get<std::size_t>());
  return p;
}

// Decodes the whole file; the errors ffmpeg printed, or empty.
std::string decodeErrors(const fs::path& file) {
  const auto r = sh("ffmpeg -v error -xerror -i " + file.string() + " -f null - 2>&1");
  return r.status == 0 ? r.out : "status " + std::to_string(r.status) + ": " + r.out;
}

// What mp4box makes of the file; a null value when it failed.
nlohmann::json parseWithMp4box(const fs::path& file, std::string& skip) {
  const std::string dir = BRIVANTA_MP4_PARSER_BUILD;
  auto ready = platform::testing::InstallNodePeer(BRIVANTA_MP4_PARSER_DIR, dir, {BRIVANTA_MP4_PARSER_DIR "/parse.js"},
                                                  "mp4box");
  if (!ready) {
    ADD_FAILURE() << ready.error().Text();
    return nullptr;
  }
  if (!*ready) {
    skip = "node and npm are not installed";
    return nullptr;
  }
  const auto r = sh("node " + dir + "/parse.js " + file.string() + " 2>&1");
  if (r.status != 0) {
    ADD_FAILURE() << "mp4box: " << r.out;
    return nullptr;
  }
  return nlohmann::json::parse(r.out);
}

// One RTP packet from the wire (RFC 3550 header, CSRCs and extension skipped).
std::optional<RtpPacket> parseRTP(const std::uint8_t* b, std::size_t n) {
  if (n < 12 || (b[0] >> 6) != 2) return std::nullopt;
  std::size_t at = 12 + 4 * std::size_t{b[0] & 0x0Fu};
  if (b[0] & 0x10) {
    if (n < at + 4) return std::nullopt;
    at += 4 + 4 * ((std::size_t{b[at + 2]} << 8) | b[at + 3]);
  }
  if (n < at) return std::nullopt;
  RtpPacket p;
  p.Marker = (b[1] & 0x80) != 0;
  p.PayloadType = b[1] & 0x7F;
  p.SequenceNumber = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
  p.Timestamp = (std::uint32_t{b[4]} << 24) | (std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) | b[7];
  p.SSRC = (std::uint32_t{b[8]} << 24) | (std::uint32_t{b[9]} << 16) | (std::uint32_t{b[10]} << 8) | b[11];
  p.Payload.assign(b + at, b + n);
  return p;
}

// Every RTP packet ffmpeg sends to a loopback port while cmd runs.
std::vector<RtpPacket> receiveRTP(const std::string& cmdWithPort) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_GE(fd, 0);
  int rcv = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof rcv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string cmd = cmdWithPort + std::to_string(ntohs(a.sin_port)) + "?pkt_size=1000 2>&1";
  std::atomic<bool> done = false;
  platform::testing::Ran ran;
  std::thread sender([&] {
    ran = sh(cmd);
    done = true;
  });
  std::vector<RtpPacket> out;
  std::uint8_t buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const bool finished = done.load();
    if (::poll(&p, 1, 200) <= 0) {
      if (finished) break;
      continue;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) continue;
    if (auto pkt = parseRTP(buf, static_cast<std::size_t>(n))) out.push_back(std::move(*pkt));
  }
  sender.join();
  ::close(fd);
  EXPECT_EQ(ran.status, 0) << ran.out;
  return out;
}

struct Recording {
  std::vector<std::uint8_t> bytes;
  std::size_t units = 0, keys = 0;
};

// Fragments of units, each starting at a key unit, written by m.
void writeFragments(Muxer& m, const std::vector<AccessUnit>& units, Recording& rec,
                    const std::function<std::vector<ByteView>(std::uint32_t, std::uint32_t)>& sound = {}) {
  std::size_t i = 0;
  while (i < units.size()) {
    std::size_t j = i + 1;
    while (j < units.size() && !units[j].Key) ++j;
    const std::vector<AccessUnit> gop(units.begin() + static_cast<std::ptrdiff_t>(i),
                                       units.begin() + static_cast<std::ptrdiff_t>(j));
    const std::uint32_t next = j < units.size() ? units[j].Time : 0;
    const std::vector<ByteView> frames = sound ? sound(gop.front().Time, next) : std::vector<ByteView>{};
    const Bytes f = m.Fragment(gop, next, frames);
    rec.bytes.insert(rec.bytes.end(), f.begin(), f.end());
    i = j;
  }
}

TEST(Fmp4Peer, H264OverRTPBecomesAPlayableRecording) {
  if (!haveFFmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const auto packets = receiveRTP(
      "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=320x240:rate=15 -t 1 -c:v libx264 "
      "-preset veryfast -profile:v high -bf 0 -g 8 -x264-params repeat-headers=1 -f rtp rtp://127.0.0.1:");
  ASSERT_GT(packets.size(), 30u);

  // Swap neighbours so the reorder buffer has work to do.
  std::vector<RtpPacket> shuffled = packets;
  for (std::size_t i = 0; i + 1 < shuffled.size(); i += 7) std::swap(shuffled[i], shuffled[i + 1]);
  Reorder reorder;
  Depacketizer depack;
  std::vector<AccessUnit> units;
  std::vector<std::uint8_t> sps, pps;
  for (RtpPacket& p : shuffled) {
    reorder.Push(std::move(p), [&](RtpPacket&& q) {
      if (auto u = depack.Push(q)) {
        if (units.empty() && !u->Key) return;  // a recording starts at a key unit
        if (sps.empty()) {
          sps = depack.SPS;
          pps = depack.PPS;
        }
        units.push_back(std::move(*u));
      }
    });
  }
  ASSERT_EQ(units.size(), 15u) << "each picture ends on its marker bit";
  ASSERT_FALSE(sps.empty());
  const auto info = ParseSPS(sps);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Width, 320);
  EXPECT_EQ(info->Height, 240);
  EXPECT_EQ(info->Profile, 100);

  auto m = NewMuxer(sps, pps);
  ASSERT_TRUE(m) << m.error().Text();
  Recording rec;
  rec.bytes = m->Init();
  writeFragments(*m, units, rec);
  EXPECT_EQ(m->Seq(), 2u) << "one fragment per group of pictures";
  const fs::path dir = testing::FreshDir("fmp4-rtp-");
  const fs::path file = dir / "rtp.mp4";
  testing::WriteFile(file, rec.bytes);

  const Probed probed = probe(file);
  EXPECT_EQ(probed.streams, std::vector<std::string>{"h264,320,240"});
  EXPECT_EQ(probed.packets, std::vector<int>{15});
  EXPECT_EQ(decodeErrors(file), "");
  std::string skip;
  const auto parsed = parseWithMp4box(file, skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(parsed.is_null());
  EXPECT_TRUE(parsed["fragmented"].get<bool>());
  ASSERT_EQ(parsed["tracks"].size(), 1u);
  const auto& t = parsed["tracks"][0];
  EXPECT_EQ(t["codec"].get<std::string>().substr(0, 7), "avc1.64");
  EXPECT_EQ(t["timescale"], 90000);
  EXPECT_EQ(t["width"], 320);
  EXPECT_EQ(t["height"], 240);
  ASSERT_EQ(t["samples"].size(), 15u);
  std::uint64_t dts = 0;
  for (std::size_t i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    const auto& s = t["samples"][i];
    EXPECT_EQ(s["dts"].get<std::uint64_t>(), dts);
    EXPECT_EQ(s["duration"], 6000);
    EXPECT_EQ(s["sync"].get<bool>(), units[i].Key);
    std::size_t size = 0;
    for (const auto& n : units[i].NALs) size += 4 + n.size();
    EXPECT_EQ(s["size"].get<std::size_t>(), size);
    dts += 6000;
  }
  fs::remove_all(dir);
}

TEST(Fmp4Peer, H265FramesWithAACSound) {
  if (!haveFFmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const fs::path dir = testing::FreshDir("fmp4-hevc-");
  const auto made = sh("cd " + dir.string() +
                        " && ffmpeg -hide_banner -loglevel error -t 1 -f lavfi -i testsrc2=size=320x240:rate=15 "
                        "-t 1 -f lavfi -i sine=frequency=440:sample_rate=48000 -map 0:v "
                        "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=8:min-keyint=8:bframes=0:aud=1:"
                        "repeat-headers=1 -f hevc video.hevc -map 1:a -ac 1 -c:a aac -f adts sound.aac 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;

  HEVCFrames frames;
  std::vector<AccessUnit> units;
  std::uint32_t t = 0xFFFF0000u;  // the camera clock wraps inside the recording
  for (const auto& f : testing::Frames(testing::ReadFile(dir / "video.hevc"), true)) {
    AccessUnit u = frames.Unit(f, t);
    t += 6000;
    if (!u.NALs.empty()) units.push_back(std::move(u));
  }
  ASSERT_EQ(units.size(), 15u);
  ASSERT_TRUE(units[0].Key);
  auto m = NewHEVCMuxer(frames.VPS, frames.SPS, frames.PPS);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->HEVC->Width, 320);
  EXPECT_EQ(m->HEVC->Height, 240);

  const auto sound = testing::ReadFile(dir / "sound.aac");
  std::vector<ByteView> payloads;
  for (std::size_t at = 0; at < sound.size();) {
    auto f = ParseADTS(ByteView(sound).subspan(at));
    ASSERT_TRUE(f) << "at " << at;
    if (!m->Audio) m->Audio = f->Config;
    payloads.push_back(f->Payload);
    at = static_cast<std::size_t>(f->Payload.data() + f->Payload.size() - sound.data());
  }
  ASSERT_EQ(m->Audio->Rate(), 48000u);
  m->AudioStart(units[0].Time, units[0].Time);

  // Each fragment takes the sound frames that start before its end (frame k
  // starts at k x 1024 / 48000 s after the first picture).
  std::size_t nextFrame = 0;
  const std::uint32_t t0 = units[0].Time;
  Recording rec;
  rec.bytes = m->Init();
  writeFragments(*m, units, rec, [&](std::uint32_t, std::uint32_t next) {
    std::vector<ByteView> out;
    while (nextFrame < payloads.size() &&
           (next == 0 || std::uint64_t{nextFrame} * 1024 * 90000 / 48000 < std::uint32_t(next - t0))) {
      out.push_back(payloads[nextFrame++]);
    }
    return out;
  });
  EXPECT_EQ(nextFrame, payloads.size());
  const fs::path file = dir / "hevc.mp4";
  testing::WriteFile(file, rec.bytes);

  const Probed probed = probe(file);
  EXPECT_EQ(probed.streams, (std::vector<std::string>{"hevc,320,240", "aac,48000,1"}));
  EXPECT_EQ(probed.packets, (std::vector<int>{15, static_cast<int>(payloads.size())}));
  EXPECT_EQ(decodeErrors(file), "");

  std::string skip;
  const auto parsed = parseWithMp4box(file, skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(parsed.is_null());
  ASSERT_EQ(parsed["tracks"].size(), 2u);
  EXPECT_EQ(parsed["tracks"][0]["codec"].get<std::string>().substr(0, 4), "hvc1");
  EXPECT_EQ(parsed["tracks"][0]["samples"].size(), 15u);
  EXPECT_EQ(parsed["tracks"][1]["codec"], "mp4a.40.2");
  EXPECT_EQ(parsed["tracks"][1]["timescale"], 48000);
  EXPECT_EQ(parsed["tracks"][1]["sampleRate"], 48000);
  EXPECT_EQ(parsed["tracks"][1]["channels"], 1);
  ASSERT_EQ(parsed["tracks"][1]["samples"].size(), payloads.size());
  EXPECT_EQ(parsed["tracks"][1]["samples"][1]["dts"], 1024);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brivanta::fmp4

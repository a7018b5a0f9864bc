// Our peer against a real browser: headless Chromium, driven by the
// puppeteer-core pinned in tests/webrtc-browser, answers our offer of an
// H.264 and an Opus track with RTCPeerConnection on 127.0.0.1, and its
// getStats() must count the bytes we send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/spawn.h"
#include "platform/testing/node_peer.h"
#include "platform/webrtc/peer.h"

namespace platform::webrtc {
namespace peer_browser_test {
namespace {

using namespace std::chrono_literals;

// Bounds the browser's start and each step, so a fault fails the test
// instead of hanging it.
constexpr auto kBound = 60s;

// node viewer.mjs as a child, its standard input and output piped to us.
class Viewer {
 public:
  ~Viewer() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (out_ >= 0) ::close(out_);
  }

  bool Start(const std::string& script, const std::string& chrome) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    auto pid = Spawn({"node", script, chrome}, {in[0], out[1], 2}, true);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (!pid) return false;
    pid_ = *pid;
    return true;
  }

  bool Say(const nlohmann::json& j) {
    const std::string line = j.dump() + "\n";
    return ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  // The next line the script writes, parsed; null when none came in time.
  nlohmann::json Next() {
    const auto until = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        auto j = nlohmann::json::parse(buf_.substr(0, nl), nullptr, false);
        buf_.erase(0, nl + 1);
        return j.is_discarded() ? nlohmann::json() : j;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{.fd = out_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

TEST(WebRTCBrowser, ChromiumCountsTheBytesWeSend) {
  const char* env = std::getenv("CHROMIUM");
  const std::string chrome = env != nullptr ? env : "/usr/bin/chromium";
  if (::access(chrome.c_str(), X_OK) != 0) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
  const std::string src = BRIVANTA_WEBRTC_BROWSER_DIR, dir = BRIVANTA_WEBRTC_BROWSER_BUILD;
  auto ready = testing::InstallNodePeer(src, dir, {src + "/viewer.mjs"}, "puppeteer-core");
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node and npm are not installed: the browser test needs them";

  const Codec h264{.MimeType = "video/H264", .ClockRate = 90000, .Channels = 0, .PayloadType = 96,
                   .Fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                   .Feedback = {"nack", "nack pli"}};
  const Codec opus{.MimeType = "audio/opus", .ClockRate = 48000, .Channels = 2, .PayloadType = 111,
                   .Fmtp = "minptime=10;useinbandfec=1", .Feedback = {}};
  auto pc = NewPeerConnection({.STUNServers = {}, .Codecs = {h264, opus}, .LocalAddresses = {"127.0.0.1"}});
  ASSERT_TRUE(pc.has_value()) << pc.error().Text();
  auto video = (*pc)->AddTrack({.Codec = h264, .ID = "video", .StreamID = "s"});
  auto audio = (*pc)->AddTrack({.Codec = opus, .ID = "audio", .StreamID = "s"});
  ASSERT_TRUE(video && audio);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<PeerState> states;
  (*pc)->OnConnectionStateChange([&](PeerState s) {
    std::lock_guard lk(mu);
    states.push_back(s);
    cv.notify_all();
  });
  auto offer = (*pc)->CreateOffer();
  ASSERT_TRUE(offer.has_value()) << offer.error().Text();
  ASSERT_TRUE((*pc)->SetLocalDescription(SDPType::kOffer, *offer).has_value());
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), kBound);
    ASSERT_TRUE((*pc)->WaitGatheringComplete(ctx));
  }

  Viewer viewer;
  ASSERT_TRUE(viewer.Start(dir + "/viewer.mjs", chrome));
  ASSERT_TRUE(viewer.Say({{"offer", (*pc)->LocalDescription()}}));
  auto answer = viewer.Next();
  ASSERT_TRUE(answer.contains("answer")) << "no answer from the page: " << answer.dump();
  auto applied = (*pc)->SetRemoteDescription(SDPType::kAnswer, answer["answer"].get<std::string>());
  ASSERT_TRUE(applied.has_value()) << applied.error().Text() << "\n" << answer["answer"].get<std::string>();
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, kBound, [&] {
      return std::find(states.begin(), states.end(), PeerState::kConnected) != states.end() ||
             std::find(states.begin(), states.end(), PeerState::kFailed) != states.end();
    }));
    ASSERT_EQ(states.back(), PeerState::kConnected);
  }

  // The viewer's RTCP about the video comes through SRTCP to its sender.
  Result<std::vector<rtp::RTCPPacket>> feedback = Fail(Error("no RTCP yet"));
  bool fed = false;
  std::thread reader([&, sender = video->Sender] {
    auto got = sender->ReadRTCP();
    std::lock_guard lk(mu);
    feedback = std::move(got);
    fed = true;
    cv.notify_all();
  });

  // A stream at 50 packets a second on each track until the page has
  // counted what came.
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    std::uint16_t seq = 1;
    std::uint32_t ts = 0;
    std::unique_lock lk(mu);
    while (!cv.wait_for(lk, 20ms, [&] { return stop.load(); })) {
      rtp::RtpPacket v{.Marker = true, .PayloadType = 0, .SequenceNumber = seq, .Timestamp = ts * 90, .SSRC = 0,
                       .Payload = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF}};
      rtp::RtpPacket a{.Marker = false, .PayloadType = 0, .SequenceNumber = seq, .Timestamp = ts * 48, .SSRC = 0,
                       .Payload = {0xFC, 0xFF, 0xFE}};
      EXPECT_TRUE(video->Track->WriteRTP(v).has_value());
      EXPECT_TRUE(audio->Track->WriteRTP(a).has_value());
      ++seq;
      ts += 20;
    }
  });
  auto stats = viewer.Next();
  {
    std::lock_guard lk(mu);
    stop = true;
    cv.notify_all();
  }
  writer.join();
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, kBound, [&] { return fed; })) << "no RTCP from the page";
  }
  (*pc)->Close();  // wakes the reader when nothing came
  reader.join();

  ASSERT_TRUE(stats.contains("bytes")) << stats.dump();
  EXPECT_EQ(stats["state"], "connected") << stats.dump();
  std::uint64_t bytes = 0;
  for (const auto& [kind, n] : stats["bytes"].items()) bytes += n.get<std::uint64_t>();
  EXPECT_GT(bytes, 0u) << stats.dump();
  std::cout << "chromium received " << stats["bytes"].dump() << "\n";
  ASSERT_TRUE(feedback.has_value()) << feedback.error().Text();
  EXPECT_FALSE(feedback->empty());
}

}  // namespace
}  // namespace peer_browser_test
}  // namespace platform::webrtc

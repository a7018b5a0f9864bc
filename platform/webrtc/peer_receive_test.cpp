// The receive side against a sender made of the layer's own parts: an
// offerer with a send-and-receive Opus track and a receive-only video
// section, answered by a second peer that sends H.264 and Opus.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <map>
#include <mutex>

#include "platform/webrtc/peer.h"
#include "platform/webrtc/sdp.h"

namespace platform::webrtc {
namespace peer_receive_test {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;  // bounds waits that should end at once

const Codec kOpus{.MimeType = "audio/opus", .ClockRate = 48000, .Channels = 2, .PayloadType = 111,
                  .Fmtp = "minptime=10;useinbandfec=1", .Feedback = {}};
const Codec kH264{.MimeType = "video/H264", .ClockRate = 90000, .Channels = 0, .PayloadType = 102,
                  .Fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640029",
                  .Feedback = {"nack", "nack pli"}};
const Codec kPCMU{.MimeType = "audio/PCMU", .ClockRate = 8000, .Channels = 0, .PayloadType = 0, .Fmtp = "",
                  .Feedback = {}};
const Codec kRTX{.MimeType = "video/rtx", .ClockRate = 90000, .Channels = 0, .PayloadType = 103, .Fmtp = "apt=102",
                 .Feedback = {}};

// What the offerer received, by kind.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, RemoteTrack> tracks;
  std::map<std::string, std::vector<rtp::RtpPacket>> packets;

  bool WaitFor(const std::string& kind, std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, kBound, [&] { return packets[kind].size() >= n; });
  }
};

void connect(PeerConnection& offerer, PeerConnection& answerer) {
  auto offer = offerer.CreateOffer();
  ASSERT_TRUE(offer) << offer.error().Text();
  ASSERT_TRUE(offerer.SetLocalDescription(SDPType::kOffer, *offer));
  ASSERT_TRUE(offerer.WaitGatheringComplete(Context::Background()));
  ASSERT_TRUE(answerer.SetRemoteDescription(SDPType::kOffer, offerer.LocalDescription()));
  auto answer = answerer.CreateAnswer();
  ASSERT_TRUE(answer) << answer.error().Text();
  ASSERT_TRUE(answerer.SetLocalDescription(SDPType::kAnswer, *answer));
  ASSERT_TRUE(answerer.WaitGatheringComplete(Context::Background()));
  auto r = offerer.SetRemoteDescription(SDPType::kAnswer, answerer.LocalDescription());
  ASSERT_TRUE(r) << r.error().Text();
}

TEST(PeerConnectionOffer, OfferedSectionsTakeTheirDirections) {
  auto pc = NewPeerConnection(
      {.STUNServers = {}, .Codecs = {kOpus, kPCMU, kH264, kRTX}, .LocalAddresses = {"127.0.0.1"}});
  ASSERT_TRUE(pc);
  ASSERT_TRUE((*pc)->AddTrack({.Codec = kOpus, .ID = "audio", .StreamID = "s", .Direction = Direction::kSendRecv}));
  auto sendOnly = NewPeerConnection({.STUNServers = {}, .Codecs = {kOpus, kPCMU}, .LocalAddresses = {"127.0.0.1"}});
  ASSERT_TRUE(sendOnly);
  ASSERT_TRUE((*sendOnly)->AddTrack({.Codec = kOpus, .ID = "audio", .StreamID = "s"}));
  ASSERT_TRUE((*pc)->AddRecvOnly("video"));
  EXPECT_FALSE((*pc)->AddRecvOnly("text")) << "no codec of that kind";
  auto offer = (*pc)->CreateOffer();
  ASSERT_TRUE(offer);
  auto d = sdp::Parse(*offer);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Media.size(), 2u);
  const auto& audio = d->Media[0];
  const auto& video = d->Media[1];
  EXPECT_EQ(audio.Kind, "audio");
  EXPECT_TRUE(sdp::Find(audio.Attributes, "sendrecv"));
  EXPECT_TRUE(sdp::Find(audio.Attributes, "ssrc"));
  // A section that receives offers the engine's other codecs of its kind
  // after the track's own; one that only sends, its own alone.
  EXPECT_EQ(audio.Formats, (std::vector<std::string>{"111", "0"}));
  std::vector<std::string> maps;
  for (const auto& a : audio.Attributes) {
    if (a.Key == "rtpmap") maps.push_back(a.Value);
  }
  EXPECT_EQ(maps, (std::vector<std::string>{"111 opus/48000/2", "0 PCMU/8000"}));
  auto sent = (*sendOnly)->CreateOffer();
  ASSERT_TRUE(sent);
  auto sd = sdp::Parse(*sent);
  ASSERT_TRUE(sd);
  EXPECT_EQ(sd->Media.at(0).Formats, (std::vector<std::string>{"111"}));
  EXPECT_EQ(video.Kind, "video");
  EXPECT_TRUE(sdp::Find(video.Attributes, "recvonly"));
  EXPECT_FALSE(sdp::Find(video.Attributes, "ssrc")) << "a receive-only section names no sender";
  EXPECT_FALSE(sdp::Find(video.Attributes, "msid"));
  EXPECT_EQ(video.Formats, (std::vector<std::string>{"102", "103"}));
  std::vector<std::string> lines;
  for (const auto& a : video.Attributes) {
    if (a.Key == "rtpmap" || a.Key == "fmtp" || a.Key == "rtcp-fb") lines.push_back(a.Key + ":" + a.Value);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "rtpmap:102 H264/90000",
                       "fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640029",
                       "rtcp-fb:102 nack", "rtcp-fb:102 nack pli", "rtpmap:103 rtx/90000", "fmtp:103 apt=102"}));
  EXPECT_FALSE((*pc)->AddRecvOnly("audio")) << "sections are fixed by the first offer";
}

// The camera's sound in Opus, or in PCMU, which the offer lists after Opus
// on the send-and-receive section: its track says which it is.
class PeerConnectionReceive : public ::testing::TestWithParam<Codec> {};

INSTANTIATE_TEST_SUITE_P(CameraAudio, PeerConnectionReceive, ::testing::Values(kOpus, kPCMU),
                         [](const ::testing::TestParamInfo<Codec>& p) { return p.param.PayloadType == 0 ? "PCMU" : "Opus"; });

TEST_P(PeerConnectionReceive, HandsEachTrackItsPacketsAndSendsPictureLoss) {
  const Codec& camCodec = GetParam();
  // Declared before the peers, whose callbacks use them until they close.
  Received got;
  std::mutex mu;
  std::condition_variable cv;
  bool up = false;
  auto offerer =
      NewPeerConnection({.STUNServers = {}, .Codecs = {kOpus, kPCMU, kH264, kRTX}, .LocalAddresses = {"127.0.0.1"}});
  auto answerer = NewPeerConnection({.STUNServers = {}, .Codecs = {camCodec, kH264}, .LocalAddresses = {"127.0.0.1"}});
  ASSERT_TRUE(offerer && answerer);
  PeerConnection& us = **offerer;
  PeerConnection& camera = **answerer;
  ASSERT_TRUE(us.AddTrack({.Codec = kOpus, .ID = "audio", .StreamID = "s", .Direction = Direction::kSendRecv}));
  ASSERT_TRUE(us.AddRecvOnly("video"));
  auto camAudio = camera.AddTrack({.Codec = camCodec, .ID = "a", .StreamID = "cam"});
  auto camVideo = camera.AddTrack({.Codec = kH264, .ID = "v", .StreamID = "cam"});
  ASSERT_TRUE(camAudio && camVideo);

  us.OnTrack([&](const RemoteTrack& t) -> RTPFunc {
    {
      std::lock_guard lk(got.mu);
      got.tracks[t.Kind] = t;
    }
    if (t.Kind == "video") {
      // Asked for from inside the callback, as a live view does.
      EXPECT_TRUE(us.WriteRTCP({rtp::PictureLoss{.Sender = 0, .Media = t.SSRC}}));
    }
    return [&got, kind = t.Kind](const rtp::RtpPacket& p) {
      std::lock_guard lk(got.mu);
      got.packets[kind].push_back(p);
      got.cv.notify_all();
    };
  });
  camera.OnConnectionStateChange([&](PeerState s) {
    std::lock_guard lk(mu);
    up = up || s == PeerState::kConnected;
    cv.notify_all();
  });
  ASSERT_NO_FATAL_FAILURE(connect(us, camera));
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, kBound, [&] { return up; }));
  }

  // The camera sends until the receiver has some of each: the first packets
  // may go before the receiver's keys are in place.
  std::jthread sender([&](const std::stop_token& stop) {
    for (std::uint16_t seq = 1; !stop.stop_requested(); ++seq) {
      rtp::RtpPacket v{.Marker = true, .PayloadType = 0, .SequenceNumber = seq, .Timestamp = seq * 3000u,
                       .SSRC = 0, .Payload = {0x65, static_cast<std::uint8_t>(seq), 0xaa}};
      rtp::RtpPacket a{.Marker = false, .PayloadType = 0, .SequenceNumber = seq, .Timestamp = seq * 960u,
                       .SSRC = 0, .Payload = {0xfc, static_cast<std::uint8_t>(seq)}};
      (void)camVideo->Track->WriteRTP(v);
      (void)camAudio->Track->WriteRTP(a);
      std::this_thread::sleep_for(5ms);  // pacing, as a camera's frames come
    }
  });
  ASSERT_TRUE(got.WaitFor("video", 5));
  ASSERT_TRUE(got.WaitFor("audio", 5));
  sender.request_stop();
  sender.join();
  {
    std::lock_guard lk(got.mu);
    EXPECT_EQ(got.tracks["video"].SSRC, camVideo->Sender->SSRC());
    EXPECT_EQ(got.tracks["video"].Codec.PayloadType, 102);
    EXPECT_EQ(got.tracks["video"].Mid, "1");
    EXPECT_EQ(got.tracks["audio"].SSRC, camAudio->Sender->SSRC());
    EXPECT_EQ(got.tracks["audio"].Mid, "0");
    EXPECT_EQ(got.tracks["audio"].Codec.MimeType, camCodec.MimeType);
    EXPECT_EQ(got.tracks["audio"].Codec.PayloadType, camCodec.PayloadType);
    for (const auto& p : got.packets["video"]) {
      EXPECT_EQ(p.PayloadType, 102);
      ASSERT_EQ(p.Payload.size(), 3u);
      EXPECT_EQ(p.Payload[1], static_cast<std::uint8_t>(p.SequenceNumber));
    }
    for (const auto& p : got.packets["audio"]) EXPECT_EQ(p.PayloadType, camCodec.PayloadType);
  }

  // The picture loss asked for reaches the camera's video sender.
  bool pli = false;
  while (!pli) {
    auto batch = camVideo->Sender->ReadRTCP();
    ASSERT_TRUE(batch);
    for (const auto& p : *batch) {
      if (const auto* x = std::get_if<rtp::PictureLoss>(&p)) pli = x->Media == camVideo->Sender->SSRC();
    }
  }
  us.Close();
  EXPECT_FALSE(us.WriteRTCP({rtp::PictureLoss{.Sender = 0, .Media = 1}})) << "nothing goes after Close";
}

// Receiving as the answerer: the remote offers what it sends (a room's
// subscriber connection); receive-only sections of ours take them, answered
// recvonly, and the remote's packets reach OnTrack.
TEST(PeerConnectionReceive, AnswererReceivesWhatTheOfferSends) {
  Received got;
  auto offerer = NewPeerConnection({.STUNServers = {}, .Codecs = {kOpus, kH264}, .LocalAddresses = {"127.0.0.1"}});
  auto answerer = NewPeerConnection({.STUNServers = {}, .Codecs = {kH264, kOpus}, .LocalAddresses = {"127.0.0.1"}});
  ASSERT_TRUE(offerer && answerer);
  PeerConnection& room = **offerer;
  PeerConnection& us = **answerer;
  auto video = room.AddTrack({.Codec = kH264, .ID = "v", .StreamID = "cam"});
  auto audio = room.AddTrack({.Codec = kOpus, .ID = "a", .StreamID = "cam"});
  ASSERT_TRUE(video && audio);
  ASSERT_TRUE(us.AddRecvOnly("video"));
  ASSERT_TRUE(us.AddRecvOnly("audio"));
  us.OnTrack([&](const RemoteTrack& t) -> RTPFunc {
    {
      std::lock_guard lk(got.mu);
      got.tracks[t.Kind] = t;
    }
    return [&got, kind = t.Kind](const rtp::RtpPacket& p) {
      std::lock_guard lk(got.mu);
      got.packets[kind].push_back(p);
      got.cv.notify_all();
    };
  });
  ASSERT_NO_FATAL_FAILURE(connect(room, us));
  auto answer = sdp::Parse(us.LocalDescription());
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Media.size(), 2u);
  for (const auto& m : answer->Media) {
    EXPECT_NE(m.Port, 0) << m.Kind;
    EXPECT_TRUE(sdp::Find(m.Attributes, "recvonly")) << m.Kind;
    EXPECT_FALSE(sdp::Find(m.Attributes, "ssrc")) << m.Kind;
  }
  std::jthread sender([&](const std::stop_token& stop) {
    for (std::uint16_t seq = 1; !stop.stop_requested(); ++seq) {
      (void)video->Track->WriteRTP({.Marker = true, .PayloadType = 0, .SequenceNumber = seq,
                                    .Timestamp = seq * 3000u, .SSRC = 0, .Payload = {0x65, 0x01}});
      (void)audio->Track->WriteRTP({.Marker = false, .PayloadType = 0, .SequenceNumber = seq,
                                    .Timestamp = seq * 960u, .SSRC = 0, .Payload = {0xfc}});
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_TRUE(got.WaitFor("video", 5));
  EXPECT_TRUE(got.WaitFor("audio", 5));
  sender.request_stop();
  sender.join();
  std::lock_guard lk(got.mu);
  EXPECT_EQ(got.tracks["video"].SSRC, video->Sender->SSRC());
  EXPECT_EQ(got.tracks["video"].Mid, "0");
  EXPECT_EQ(got.tracks["audio"].Mid, "1");
}

}  // namespace
}  // namespace peer_receive_test
}  // namespace platform::webrtc

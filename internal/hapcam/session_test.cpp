/*
 * Drives live views end to end through setupView and selectView, with a fake camera source on one
 * side and a FakeHome with its own sockets on the other. Packets pushed into the source's sinks
 * come out at FakeHome, and what FakeHome sends comes back as talk-back, key frame requests or
 * signs of life. A view's task runs beside the test, so the tests wait on the log, the stream or
 * the fake clock's pending timers before they check an outcome. A view has to be set up before it
 * can be started, and a camera runs one started view at a time.
 */
#include "internal/hapcam/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "internal/hapcam/camera.h"
#include "internal/hapcam/rtp.h"
#include "internal/hapcam/testdata/home.h"
#include "pellow/camera/formats.h"
#include "pellow/hap/status.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::hapcam {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Bytes;
using testing::FakeHome;
using testing::Selection;
namespace hap = pellow::hap;
namespace pc = pellow::camera;

std::int64_t statusOf(const platform::Error& e) { return hap::toStatus(e).Code; }

class LiveViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = std::make_shared<testing::FakeSource>();
    cam = Camera::New(src, {}, log.Func(), &clock);
    cam->Name = "Porch";
  }
  void TearDown() override {
    cam->Close();
    // A view's task may still hold the camera for a moment after Close; the
    // clock and the log it uses go with the fixture.
    EXPECT_TRUE(testing::dropCamera(cam)) << "a view's task still holds the camera";
  }

  // A refused setup still gives a reply, with a status other than 0, so a refusal passes the
  // checks here and is left to the caller. A failed check does not stop the test; the caller then
  // gets an empty Reply.
  testing::Reply setup(FakeHome& home) {
    auto r = setupView(cam, testing::written(home.SetupValue()));
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    auto rep = testing::parseReply(*r);
    EXPECT_TRUE(rep.has_value());
    return rep.value_or(testing::Reply{});
  }
  platform::Result<hap::Input> select(FakeHome& home, const Selection& s = {}) {
    return selectView(cam, testing::written(home.SelectedValue(s)));
  }
  // Sets up and starts a view; gives the reply and the camera's stream.
  std::pair<testing::Reply, std::shared_ptr<testing::FakeStream>> live(FakeHome& home, const Selection& s = {}) {
    auto rep = setup(home);
    EXPECT_EQ(rep.status, 0);
    EXPECT_TRUE(select(home, s).has_value());
    auto stream = src->WaitLive();
    EXPECT_NE(stream, nullptr);
    // The view's task has asked for its first key frame and waits on the clock.
    EXPECT_TRUE(stream && stream->WaitKeyFrames(1));
    // Two pending timers mean that the view's task has gone back to waiting, and tick relies on
    // the same count. Moving the clock sooner could pass a moment before the task had set its
    // timer for it.
    EXPECT_TRUE(clock.WaitForTimers(2));
    return {rep, stream};
  }
  // Moves the clock in 500 ms ticks, letting the view's task catch up each
  // time: it waits on the clock again, or the tick ended the view. Moving on
  // before either would let the task see two ticks at once.
  void tick(int n) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(500ms);
      // The limit is in real time, as the fake clock moves only when told to. It keeps a stuck
      // view from hanging the test: after 20 s the loop gives up and leaves the verdict to the
      // test's own checks.
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (clock.Pending() < 2 && !viewsEmpty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
    }
  }
  void video(std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc = 0xCAFE, bool marker = true) {
    // The third payload byte is the low byte of seq, so a packet can be recognised after
    // renumbering: 40000 is 0x9C40 and gives 0x40. The payload is 3 bytes long, which the sender
    // report test counts on.
    src->Sinks().Video(RtpPacket{.Marker = marker, .PayloadType = 96, .SequenceNumber = seq, .Timestamp = ts,
                                 .SSRC = ssrc, .Payload = {0x41, 0x9A, static_cast<std::uint8_t>(seq)}});
  }
  // Empty while no summary has been logged for this camera name, which is how the tests show that
  // a view still runs or never started.
  std::string summaryLine() { return log.Line("camera " + cam->Name + ": live view ended"); }
  bool viewsEmpty() {
    // The views' tasks change the table too, so it is read under views.mu; the caller must not
    // hold that lock already.
    std::lock_guard lk(cam->views.mu);
    return cam->views.table.empty();
  }

  // Members are destroyed in reverse order, so the camera goes first, and the log and the clock it
  // was given go last.
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  std::shared_ptr<testing::FakeSource> src;
  std::shared_ptr<Camera> cam;
};

TEST_F(LiveViewTest, SetupStartForwardAndEnd) {
  FakeHome home;
  auto [rep, stream] = live(home);
  EXPECT_EQ(rep.addr, "127.0.0.1");
  EXPECT_NE(rep.vport, 0);
  EXPECT_NE(rep.aport, 0);
  // Both SSRCs have the low bit set, so an accepted setup never gives 0, the value that a refused
  // one carries in vSSRC.
  EXPECT_EQ(rep.vSSRC & 1u, 1u);
  EXPECT_EQ(rep.aSSRC & 1u, 1u);
  EXPECT_EQ(cam->status->Value(), hap::normalize("tlv8", pc::Status(pc::kStreamInUse)));
  const Sink sink = src->Sinks();
  EXPECT_EQ(sink.Width, 1280);
  EXPECT_EQ(sink.Height, 720);
  EXPECT_EQ(sink.Kbps, 2000);

  // The first packet goes out as number 1 with the camera's own time stamp.
  video(40000, 123456);
  auto p = home.NextRTP(true);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->SequenceNumber, 1);
  EXPECT_EQ(p->Timestamp, 123456u);
  EXPECT_EQ(p->SSRC, rep.vSSRC);
  EXPECT_EQ(p->PayloadType, testing::kVideoPT);
  EXPECT_TRUE(p->Marker);
  EXPECT_EQ(p->Payload, (Bytes{0x41, 0x9A, 0x40}));
  EXPECT_EQ(home.from.port, rep.vport);

  // A new camera SSRC continues the numbering and the time stamps 3000 on.
  video(7, 5000, 0xBEEF);
  p = home.NextRTP(true);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->SequenceNumber, 2);
  // The new stream's own 7 and 5000 are not used: the number after 1 is 2, and 123456 + 3000 gives
  // 126456, one frame at 30 fps on RTP's 90 kHz video clock.
  EXPECT_EQ(p->Timestamp, 123456u + 3000u);

  const Bytes end = home.SelectedValue({.command = pc::kCommandEnd, .video = false, .audio = false});
  auto r = selectView(cam, testing::written(end));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(hap::normalize("tlv8", *r), testing::written(end)) << "the reply is the written value";
  ASSERT_TRUE(log.WaitFor("camera Porch: live view ended after 0s (Home closed it); Home asked for 1280x720 at 30 fps, "
                          "2000 kbit/s, MTU 1378; the camera sent "));
  EXPECT_TRUE(viewsEmpty());
  EXPECT_EQ(cam->status->Value(), hap::normalize("tlv8", pc::Status(pc::kStreamAvailable)));
  EXPECT_TRUE(src->liveCtx.Wait(5s)) << "the camera's context ends with the view";
  cam->Close();
  EXPECT_TRUE(stream->closed);
}

// The first number seen becomes 1 and later ones keep their distance from it, so gaps and
// reordering stay visible to Home. With 10 first, 13 becomes 4 and the late 12 becomes 3. The 12
// counts as missing when 13 arrives and as late when it comes itself; it is not taken off the
// missing count again.
TEST_F(LiveViewTest, VideoSequenceRewriting) {
  // With 100 first, 99 would fall before number 1, so it is dropped but still counted as late.
  // Across the 16-bit wrap, 65534, 65535, 0 and 1 are 0, 1, 2 and 3 steps from the first, so
  // nothing counts as missing or late.
  struct Case {
    const char* name;
    std::vector<std::uint16_t> in;
    std::vector<std::uint16_t> out;  // the outgoing numbers, in order; dropped packets leave none
    const char* counts;
  } cases[] = {
      {"gap then the late packet", {10, 11, 13, 12, 14}, {1, 2, 4, 3, 5}, "1 packets missing from the camera, 1 late"},
      {"older than the first is dropped", {100, 99, 101}, {1, 2}, "0 packets missing from the camera, 1 late"},
      {"a repeat is sent again", {100, 100, 101}, {1, 1, 2}, "0 packets missing from the camera, 1 late"},
      {"wrap around", {65534, 65535, 0, 1}, {1, 2, 3, 4}, "0 packets missing from the camera, 0 late"},
  };
  // Gives each round its own view identifier and camera name. The log keeps the lines of earlier
  // rounds, so under an unchanged name the wait for the summary would match an old line.
  std::uint8_t idByte = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cam->Name = fmt::format("cam{}", idByte);
    // Plain RTP: Home's own SRTP would drop the repeated packet as a replay.
    FakeHome home(pc::kSuiteNone, idByte++);
    auto [rep, stream] = live(home);
    for (auto seq : c.in) video(seq, 9000);
    for (auto want : c.out) {
      auto p = home.NextRTP(true);
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(p->SequenceNumber, want);
    }
    // A dropped packet shows only as silence, so this waits 100 ms for a packet that must not
    // come.
    EXPECT_FALSE(home.Next(true, false, 100ms).has_value()) << "nothing else was sent";
    ASSERT_TRUE(select(home, {.command = pc::kCommandEnd, .video = false, .audio = false}).has_value());
    ASSERT_TRUE(log.WaitFor("camera " + cam->Name + ": live view ended"));
    EXPECT_THAT(summaryLine(), HasSubstr(c.counts));
    // A started view still in the table would make the next round's setup busy.
    cam->Close();
  }
}

TEST_F(LiveViewTest, AudioGoesOutAtTheSelectedRateAndMuteHoldsIt) {
  FakeHome home;
  auto [rep, stream] = live(home);
  const Sink sink = src->Sinks();
  std::uint32_t base = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    sink.Audio(RtpPacket{.PayloadType = 111, .SequenceNumber = static_cast<std::uint16_t>(500 + i),
                         .Timestamp = 960 * i, .SSRC = 77, .Payload = {0x78, 0x01, 0x02}});
    auto p = home.NextRTP(false);
    ASSERT_TRUE(p.has_value());
    if (i == 0) base = p->Timestamp;
    // The camera's audio counts 48 kHz ticks and Home takes 16 kHz, so 960 ticks, which are 20 ms,
    // go out as 320. The starting value is the view's own: the camera's first time stamp is 0,
    // while base is odd.
    EXPECT_EQ(p->Timestamp, base + 320 * i);
    EXPECT_EQ(p->SSRC, rep.aSSRC);
    EXPECT_EQ(p->PayloadType, testing::kAudioPT);
    EXPECT_EQ(p->Payload, (Bytes{0x78, 0x01, 0x02}));
  }
  EXPECT_EQ(base & 1u, 1u);
  cam->micOff = true;
  sink.Audio(RtpPacket{.SequenceNumber = 503, .Timestamp = 2880, .SSRC = 77, .Payload = {0x78, 0x09}});
  EXPECT_FALSE(home.Next(false, false, 100ms).has_value());
  cam->micOff = false;
  // A new audio SSRC continues one packet time after the last.
  sink.Audio(RtpPacket{.SequenceNumber = 1, .Timestamp = 4000000, .SSRC = 78, .Payload = {0x78, 0x03}});
  auto p = home.NextRTP(false);
  ASSERT_TRUE(p.has_value());
  // The last packet sent was at base + 640. The muted one at 2880 would have gone out at base +
  // 960, and the new SSRC's packet gets just that value, so a muted packet takes up no time.
  EXPECT_EQ(p->Timestamp, base + 640 + 320);
}

TEST_F(LiveViewTest, TalkBackReachesTheStreamAt48kHz) {
  FakeHome home;
  auto [rep, stream] = live(home);
  auto talk = [&](std::uint16_t seq, std::uint32_t ts, std::uint8_t b) {
    home.Send(false, marshal(RtpPacket{.PayloadType = 110, .SequenceNumber = seq, .Timestamp = ts, .SSRC = 5,
                                       .Payload = {0x78, b}}),
              rep.aport);
  };
  talk(1, 1000, 0xA1);
  // The first packet must have arrived before the speaker is turned off, or the mute could catch
  // it as well.
  ASSERT_TRUE(stream->WaitTalk(1));
  cam->spkOff = true;
  talk(2, 1320, 0xA2);
  // RTP on the video socket is not talk-back.
  home.Send(true, marshal(RtpPacket{.SequenceNumber = 9, .Timestamp = 1, .SSRC = 5, .Payload = {0x78, 0xEE}}),
            rep.vport);
  // The reader takes its socket's datagrams in order: once this picture loss
  // has asked for a key frame, the muted packet has been read.
  home.Send(false, marshal(PictureLoss{.Sender = 5, .Media = rep.vSSRC}), rep.aport);
  home.Send(true, marshal(PictureLoss{.Sender = 5, .Media = rep.vSSRC}), rep.vport);
  // One request at the start and one for each socket's picture loss make 3, so both readers are
  // past the packets sent before. Turning the speaker on sooner could let the muted packet
  // through.
  ASSERT_TRUE(stream->WaitKeyFrames(3));
  cam->spkOff = false;
  talk(3, 1640, 0xA3);
  ASSERT_TRUE(stream->WaitTalk(2));
  auto got = stream->Talked();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Payload, (Bytes{0x78, 0xA1}));
  EXPECT_EQ(got[1].Payload, (Bytes{0x78, 0xA3}));
  EXPECT_EQ(got[0].Timestamp & 1u, 1u);
  // The muted packet leaves its gap in the time: 1640 - 1000 is 640 ticks, and three times that is
  // 1920. This differs from the microphone's mute, after which the time stamps close up.
  EXPECT_EQ(got[1].Timestamp - got[0].Timestamp, 1920u) << "640 ticks at 16 kHz are 1920 at 48 kHz";
}

TEST_F(LiveViewTest, RTCPFromHomeKeepsTheViewAndAsksForKeyFrames) {
  FakeHome home;
  auto [rep, stream] = live(home);
  video(1, 100);
  ASSERT_TRUE(home.NextRTP(true).has_value());

  // A sender report every tick, on both sockets, through SRTCP.
  tick(1);
  auto sr = home.Next(true, true);
  ASSERT_TRUE(sr.has_value());
  auto pkts = parseRTCP(*sr);
  ASSERT_TRUE(pkts.has_value());
  const auto& report = std::get<SenderReport>(pkts->at(0));
  EXPECT_EQ(report.SSRC, rep.vSSRC);
  EXPECT_EQ(report.Packets, 1u);
  // Counts payload bytes alone, without the RTP header. The RTP time below is that of the last
  // packet sent, not moved on by the 500 ms since.
  EXPECT_EQ(report.Octets, 3u);
  EXPECT_EQ(report.RTPTime, 100u);
  // The upper 32 bits of an NTP time are seconds since 1900, and 2208988800 s lie between 1900 and
  // 1970, where Unix time begins.
  EXPECT_EQ(report.NTPTime >> 32, 2208988800ull + 1768496400ull) << "NTP seconds of the fake clock's wall time";
  auto asr = home.Next(false, true);
  ASSERT_TRUE(asr.has_value());
  EXPECT_EQ(std::get<SenderReport>(parseRTCP(*asr)->at(0)).SSRC, rep.aSSRC);

  // Home's receiver report with a picture loss: a key frame at once, and the loss noted.
  const int before = stream->KeyFrames();
  auto rr = marshal(ReceiverReport{.SSRC = 9, .Reports = {{.SSRC = rep.vSSRC, .TotalLost = 7}}});
  // Both RTCP packets travel in one datagram, so the view has to read on after the receiver report
  // to find the picture loss.
  for (auto b : marshal(PictureLoss{.Sender = 9, .Media = rep.vSSRC})) rr.push_back(b);
  tick(27);  // 14 s in
  home.Send(true, rr, rep.vport);
  ASSERT_TRUE(stream->WaitKeyFrames(before + 2)) << "one at 10 s, one for the picture loss";
  // Silence from the start would have ended the view at this tick, so a view that still runs shows
  // that Home's answer at 14 s was taken.
  tick(3);  // 15.5 s: Home answered 1.5 s ago
  EXPECT_EQ(summaryLine(), "");
  // At 19.0 s the silence is exactly 5 s and the view lives on; at 19.5 s it is 5.5 s and the view
  // ends. The summary rounds 19.5 s up to 20s, so an end one tick earlier would show as 19s.
  tick(8);  // 19.5 s: more than 5 s of silence
  ASSERT_TRUE(log.WaitFor("camera: no RTCP from Home for 5s; stopping"));
  ASSERT_TRUE(log.WaitFor("camera Porch: live view ended after 20s (Home stopped answering)"));
  EXPECT_THAT(summaryLine(), HasSubstr("; Home lost 7"));
}

TEST_F(LiveViewTest, SilentHomeEndsTheViewAtTheFirstTickAfter15s) {
  FakeHome home;
  auto [rep, stream] = live(home);
  // 30 ticks are 15.0 s, still within the limit; the 31st makes 15.5 s, which the summary shows as
  // 16s.
  tick(30);
  EXPECT_EQ(summaryLine(), "");
  tick(1);
  ASSERT_TRUE(log.WaitFor("camera Porch: live view ended after 16s (Home stopped answering)")) << log.All();
  EXPECT_THAT(summaryLine(), HasSubstr("; no video from the camera"));
  EXPECT_TRUE(viewsEmpty());
}

TEST_F(LiveViewTest, KeyFramesEvery10sAndAfterLoss) {
  FakeHome home;
  auto [rep, stream] = live(home);
  // 19 ticks are 9.5 s, one tick short of the regular request. The count can be read directly, as
  // tick returns once the view's task is waiting again.
  tick(19);
  EXPECT_EQ(stream->KeyFrames(), 1) << "at start";
  tick(1);
  EXPECT_TRUE(stream->WaitKeyFrames(2)) << "at 10 s";
  tick(4);
  video(1, 0);
  video(5, 0);  // three packets missing
  tick(1);      // 12.5 s: loss grew, 2.5 s after the last request
  EXPECT_TRUE(stream->WaitKeyFrames(3));
  video(9, 0);  // more loss, but within 2 s of the last request
  // At 13.0 s the last request is 0.5 s old, so the newly missing 6, 7 and 8 do not lead to
  // another one yet.
  tick(1);
  EXPECT_EQ(stream->KeyFrames(), 3);
}

TEST_F(LiveViewTest, SetupNeverStartedEndsAfter30sWithoutASummary) {
  FakeHome home;
  EXPECT_EQ(setup(home).status, 0);
  // A view counts as streaming from its setup on, although the driver has not been asked for
  // video.
  EXPECT_TRUE(cam->streaming());
  // The view has no task before its start, so the clock is moved directly and not through tick,
  // which waits for a task's timers. The 30 s limit has done its work by the time Advance returns.
  clock.Advance(29s);
  EXPECT_FALSE(viewsEmpty());
  clock.Advance(1s);
  EXPECT_TRUE(viewsEmpty());
  EXPECT_EQ(summaryLine(), "");
  EXPECT_EQ(src->lives, 0);
}

TEST_F(LiveViewTest, FirstStartWinsAndBusySetupsAreRefused) {
  FakeHome a(pc::kSuiteAES128, 1), b(pc::kSuiteAES128, 2), c(pc::kSuiteAES128, 3);
  EXPECT_EQ(setup(a).status, 0);
  EXPECT_EQ(setup(b).status, 0);
  ASSERT_TRUE(select(a).has_value());
  // Both setups were accepted because neither view had started. Starting a removed b's view, yet b
  // is told that the camera is busy, not that its view is unknown, which would be kInvalidValue.
  auto lost = select(b);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(statusOf(lost.error()), hap::kBusy);
  {
    std::lock_guard lk(cam->views.mu);
    EXPECT_EQ(cam->views.table.size(), 1u);
    EXPECT_EQ(cam->views.table.count(a.id), 1u);
  }
  EXPECT_EQ(setup(c).status, pc::kSetupBusy);
  // A second start of the running view changes nothing.
  ASSERT_NE(src->WaitLive(), nullptr);
  EXPECT_TRUE(select(a).has_value());
  EXPECT_EQ(src->lives, 1);
}

TEST_F(LiveViewTest, AStartWithNoTaskForItsViewIsRefused) {
  FakeHome home;
  EXPECT_EQ(setup(home).status, 0);
  // Makes one start of a task with this name fail; the call with 0 lifts that again, so later
  // tasks are not affected.
  platform::testing::FailTaskStarts(1, "camera live view");
  auto r = select(home);
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(r.has_value()) << "Home is told the view did not start";
  EXPECT_EQ(statusOf(r.error()), hap::kOutOfResources);
  EXPECT_TRUE(viewsEmpty());
  EXPECT_EQ(src->lives, 0);
}

TEST_F(LiveViewTest, AViewWithNoTaskToReadFromHomeEndsBeforeTheCameraStarts) {
  const char* tasks[] = {"camera video reader", "camera audio reader"};
  for (std::size_t i = 0; i < std::size(tasks); ++i) {
    const char* task = tasks[i];
    SCOPED_TRACE(task);
    FakeHome home;
    EXPECT_EQ(setup(home).status, 0);
    platform::testing::FailTaskStarts(1, task);
    // Succeeds because the view's own task did start. The missing reader comes to light inside
    // that task, so it shows in the log and not in the answer to Home.
    ASSERT_TRUE(select(home).has_value());
    // Each round logs the same summary and the log keeps the earlier ones, so round i waits for
    // appearance i + 1.
    ASSERT_TRUE(log.WaitFor("camera Porch: live view ended after 0s (no task could read from Home)", i + 1))
        << log.All();
    platform::testing::FailTaskStarts(0);
    EXPECT_TRUE(log.Has("camera live view: no task could be started to read from Home"));
    cam->Close();
    EXPECT_TRUE(viewsEmpty());
    EXPECT_EQ(src->lives, 0);
  }
}

TEST_F(LiveViewTest, SetupAgainUnderTheSameIdentifierReplacesTheRunningView) {
  FakeHome home;
  auto [rep, stream] = live(home);
  const auto again = setup(home);
  EXPECT_EQ(again.status, 0) << "the running view under the same identifier does not make it busy";
  EXPECT_NE(again.vport, rep.vport) << "a new view with its own sockets";
  // Read without waiting, as setup has ended the old view, summary included, before it returns.
  EXPECT_THAT(summaryLine(), HasSubstr("live view ended after 0s (Home started it again)")) << log.All();
  EXPECT_EQ(cam->status->Value(), hap::normalize("tlv8", pc::Status(pc::kStreamAvailable)));
  ASSERT_TRUE(select(home).has_value()) << "the new view starts: the old one no longer counts";
  EXPECT_EQ(cam->status->Value(), hap::normalize("tlv8", pc::Status(pc::kStreamInUse)));
}

TEST_F(LiveViewTest, StreamingOffRefusesSetupAndStart) {
  FakeHome home;
  EXPECT_EQ(setup(home).status, 0);
  bool off = true;
  cam->homeOff = [&] { return off; };
  // The view was set up while streaming was allowed, so the start has to look at the switch again.
  // Its refusal also takes the waiting view out of the table.
  auto r = select(home);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(statusOf(r.error()), hap::kInvalidValue);
  EXPECT_TRUE(viewsEmpty());
  auto rep = setup(home);
  EXPECT_EQ(rep.status, pc::kSetupError);
  EXPECT_EQ(rep.vSSRC, 0u);
  EXPECT_EQ(rep.vport, home.video->LocalAddr().port) << "a refusal echoes the request's endpoints";
  EXPECT_TRUE(log.Has("camera Porch: Home asked for a live view with the camera or its stream off; refused"));
}

TEST_F(LiveViewTest, OtherCommandsAndMalformedWrites) {
  FakeHome home;
  auto [rep, stream] = live(home);
  ASSERT_TRUE(select(home, {.command = pc::kCommandReconfigure}).has_value());
  EXPECT_TRUE(log.Has("camera: reconfigure asked; keeping the stream as it is"));
  ASSERT_TRUE(select(home, {.command = pc::kCommandSuspend, .video = false}).has_value());
  ASSERT_TRUE(select(home, {.command = pc::kCommandResume, .video = false}).has_value());
  EXPECT_FALSE(viewsEmpty());
  EXPECT_FALSE(stream->closed);

  // Three kinds of unreadable write: a wrong type, text that is not base64, and bytes that break
  // the TLV8 layout. In 1, 2, 3 the item of type 1 claims 2 bytes, but only one follows.
  const hap::Value bad[] = {hap::Value{std::int64_t{3}}, hap::Value{std::string("%%not base64")},
                            testing::written(Bytes{1, 2, 3})};
  for (const auto& v : bad) {
    auto s = setupView(cam, v);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(statusOf(s.error()), hap::kInvalidValue);
    auto t = selectView(cam, v);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(statusOf(t.error()), hap::kInvalidValue);
  }
  FakeHome stranger(pc::kSuiteAES128, 9);
  auto r = select(stranger);
  ASSERT_FALSE(r.has_value()) << "a start without a setup";
  EXPECT_EQ(statusOf(r.error()), hap::kInvalidValue);
}

// A view in the table that setupView did not make is never started as one;
// ending it still reaches it.
TEST_F(LiveViewTest, ForeignViewIsRefusedAStart) {
  // Offers the LiveView interface and nothing more. The recorded reason stays empty until stop is
  // called, which shows that a refused start leaves the view alone.
  class foreignView final : public LiveView {
   public:
    void stop(std::string_view reason) override { stopped = reason; }
    bool started() const override { return false; }
    std::string stopped;
  };
  FakeHome home(pc::kSuiteAES128, 5);
  auto foreign = std::make_shared<foreignView>();
  {
    std::lock_guard lk(cam->views.mu);
    // Home's writes carry this identifier, so selectView finds the foreign view where one made by
    // setupView would be.
    cam->views.table[home.id] = foreign;
  }
  auto r = select(home);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(statusOf(r.error()), hap::kInvalidValue);
  EXPECT_EQ(foreign->stopped, "");
  ASSERT_TRUE(select(home, {.command = pc::kCommandEnd, .video = false, .audio = false}).has_value());
  EXPECT_EQ(foreign->stopped, "Home closed it");
}

TEST_F(LiveViewTest, CameraFailingOrEndingEndsTheView) {
  {
    FakeHome home(pc::kSuiteAES128, 1);
    src->fail = true;
    EXPECT_EQ(setup(home).status, 0);
    // The start is answered without waiting for the driver, so it succeeds even here; the failure
    // then ends the view from its own task.
    ASSERT_TRUE(select(home).has_value());
    ASSERT_TRUE(log.WaitFor("camera live view: camera offline"));
    ASSERT_TRUE(log.WaitFor("camera Porch: live view ended after 0s (the camera didn't start it)"));
    // The summary is logged before the view leaves the table, and a started
    // view still there makes the next setup busy: Close waits until it left.
    cam->Close();
    ASSERT_TRUE(viewsEmpty());
    src->fail = false;
  }
  FakeHome home(pc::kSuiteAES128, 2);
  auto [rep, stream] = live(home);
  ASSERT_NE(stream, nullptr);
  // Ends the stream from the driver's side; the view has to notice this with no command from Home
  // and no tick of the clock.
  stream->End();
  ASSERT_TRUE(log.WaitFor("camera Porch: live view ended after 0s (the camera ended it)"));
  cam->Close();
  EXPECT_TRUE(stream->closed);
}

TEST_F(LiveViewTest, SuiteTwoSendsPlainRTPAndSuiteOneEncrypts) {
  FakeHome plain(pc::kSuiteNone, 1);
  auto [rep, stream] = live(plain);
  video(3, 33);
  auto p = plain.NextRTP(true);  // no contexts on Home's side either
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->SequenceNumber, 1);
  ASSERT_TRUE(select(plain, {.command = pc::kCommandEnd, .video = false, .audio = false}).has_value());
  cam->Close();

  FakeHome aes256(pc::kSuiteAES256, 2);
  auto [rep2, stream2] = live(aes256);
  video(3, 33);
  p = aes256.NextRTP(true);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->SSRC, rep2.vSSRC);
  // Sender reports go out at each tick, so one tick is enough to get an SRTCP packet to decrypt.
  tick(1);
  auto sr = aes256.Next(true, true);
  ASSERT_TRUE(sr.has_value()) << "SRTCP of suite 1";
  EXPECT_EQ(std::get<SenderReport>(parseRTCP(*sr)->at(0)).SSRC, rep2.vSSRC);
}

TEST_F(LiveViewTest, DroppingTheCameraStopsItsViewAndWaitsForItsTask) {
  FakeHome home;
  auto [rep, stream] = live(home);
  ASSERT_NE(stream, nullptr);
  std::weak_ptr<Camera> gone = cam;
  cam.reset();  // no Close
  // The camera went at once: the view's task held no share of it, and the
  // destructor stopped the view and waited for the task to end.
  EXPECT_TRUE(gone.expired());
  // The checks from here on do not wait, which works only because the destructor returns after the
  // view's task has ended.
  EXPECT_TRUE(stream->closed);
  EXPECT_TRUE(src->liveCtx.Done());
  EXPECT_THAT(log.All(), HasSubstr("camera Porch: live view ended after 0s (the helper stopped)"));
  // The driver's late packet reaches nothing of the camera.
  video(1, 1);
  cam = Camera::New(src, {}, log.Func(), &clock);  // for TearDown
}

TEST_F(LiveViewTest, WrongKeyLengthFailsTheSetup) {
  FakeHome home;
  // Shortened before the setup value is built, so the write carries the 10-byte key. The write
  // itself is well formed and gets a reply; the refusal is in the reply's status.
  home.key.resize(10);
  EXPECT_EQ(setup(home).status, pc::kSetupError);
  EXPECT_TRUE(log.WaitFor("camera setup: srtp: master key of 10 bytes, want 16"));
  EXPECT_TRUE(viewsEmpty());
}

}  // namespace
}  // namespace brivanta::hapcam

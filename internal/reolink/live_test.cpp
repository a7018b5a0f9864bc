/*
 * Drives live views, snapshots, password changes and encoding queries through a FakeCamera whose
 * handler answers requests by command number. Apart from the ChangePassword test, a test that
 * needs a camera signs in with DialSignedIn, makes client calls and compares results, error texts
 * or the requests the fake recorded. Handlers capture test locals by reference, so changing a
 * status or flag between calls steers the next answer. Video, sound and one JPEG come from a real
 * ffmpeg run, which needs its libx264 and libx265 encoders. Collector carries packets from the
 * view's task to the test.
 */
#include "internal/reolink/live.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "internal/reolink/testing/fake_camera.h"
#include "internal/reolink/testing/media_packets.h"
#include "platform/net/tcp.h"
#include "platform/task.h"

namespace brivanta::reolink {
namespace {

using testing::FakeCamera;
using testing::Request;
using testing::Session;

constexpr std::string_view kLiveXML = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// What Debian's ffmpeg makes of a test pattern or a tone.
Bytes ffmpeg(const std::string& args) {
  // The closing "-" sends the output to stdout, where popen can read it, and -nostdin keeps ffmpeg
  // off the test's own input. Its messages are dropped, so a failed run shows only as missing
  // bytes; callers check the size for that.
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin " + args + " - 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, p);
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::pclose(p);
  return out;
}

// ADTS frames, each as the camera would wrap it.
std::vector<Bytes> adtsFrames(const Bytes& b) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i + 7 <= b.size();) {
    // The 13-bit frame length is spread over three bytes and counts the header too: two bits of
    // byte 3, all of byte 4, three bits of byte 5. With 0x40, 0x2E, 0x60 it is 0 | 368 | 3 = 371.
    const std::size_t len = (b[i + 3] & 3) << 11 | b[i + 4] << 3 | b[i + 5] >> 5;
    // A length under the 7-byte header can't be a frame, and a zero would keep i in place forever.
    // A last frame that is cut short is left out.
    if (len < 7 || i + len > b.size()) break;
    out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(i + len));
    i += len;
  }
  return out;
}

// Filled on the view's task by add and awaited on the test's thread by waitFor; mu guards got
// while both run.
struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Media> got;
  void add(Media m) {
    std::lock_guard lk(mu);
    got.push_back(std::move(m));
    cv.notify_all();
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lk(mu);
    // The predicate is tested before sleeping, so packets that came before the call count. False
    // means 10 s passed with fewer than n.
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return got.size() >= n; });
  }
};

// One row of the stream test. The codec is the tag written into each frame packet and must agree
// with the encoder in ffmpegArgs; aes makes the fake encipher its pieces.
struct StreamCase {
  const char* name;
  std::string codec;
  std::string ffmpegArgs;
  bool aes;
};

class ReolinkLiveStream : public ::testing::TestWithParam<StreamCase> {};

// Builds one byte stream from ffmpeg's output, lets the fake send it in pieces, and expects the
// view to give back the same video bytes and sound frames, then to end cleanly on Close.
TEST_P(ReolinkLiveStream, FfmpegMediaThroughPackets) {
  const StreamCase& c = GetParam();
  const Bytes video = ffmpeg(c.ffmpegArgs);
  ASSERT_GT(video.size(), 100u) << "ffmpeg made no video";
  const auto audio = adtsFrames(ffmpeg("-f lavfi -i sine=frequency=440:duration=0.3 -c:a aac -f adts"));
  ASSERT_FALSE(audio.empty());
  // The camera's stream: information, video cut into frames, sound; sent in
  // pieces that cut packets anywhere.
  Bytes stream = testing::InfoPacket(160, 120, 10);
  std::size_t frames = 0;
  // The video is cut every 1500 bytes without regard to pictures, as the splitter never looks
  // inside frame data. 4000 bytes would give parts of 1500, 1500 and 1000, and frames = 3.
  for (std::size_t i = 0; i < video.size(); i += 1500, ++frames) {
    const Bytes part(video.begin() + static_cast<std::ptrdiff_t>(i),
                     video.begin() + static_cast<std::ptrdiff_t>(std::min(video.size(), i + 1500)));
    // Only the first part is marked as a key frame, so it should come out as 'I' and the later
    // ones as 'P'. The offset i doubles as the time stamp.
    const Bytes pkt = testing::FramePacket('0', c.codec, part, 0, i == 0, static_cast<std::uint32_t>(i));
    stream.insert(stream.end(), pkt.begin(), pkt.end());
  }
  for (const Bytes& a : audio) {
    const Bytes pkt = testing::AACPacket(a);
    stream.insert(stream.end(), pkt.begin(), pkt.end());
  }
  const bool aes = c.aes;
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    if (r.msg.cmd != 3) return;
    s.Send(3, r.msg.id, 200, std::string(kLiveXML) + "<body/>\n");
    // 777 is no multiple of the 8-byte packet alignment, so the cuts wander through the packets.
    // The first piece holds the 32-byte information packet and 745 bytes of the first frame.
    for (std::size_t i = 0; i < stream.size(); i += 777) {
      const Bytes piece(stream.begin() + static_cast<std::ptrdiff_t>(i),
                        stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), i + 777)));
      // Each piece is enciphered by itself, to suit binaryData::data, which makes a separate cfb
      // call for each message.
      s.Send(3, r.msg.id, 0, "", aes ? s.Encrypt(piece) : piece);
    }
  });
  auto conn = testing::DialSignedIn(cam);
  std::vector<std::string> trace;
  conn->Trace = [&](std::string_view l) { trace.emplace_back(l); };
  // Declared before view, as trace and conn are, so that an ASSERT returning early destroys the
  // view and joins its task while the objects its callbacks write to still exist.
  Collector col;
  auto view = conn->Live("subStream", [&](Media m) { col.add(std::move(m)); });
  ASSERT_TRUE(view.has_value()) << view.error().Text();
  // One information packet, then the frames, then the sound.
  ASSERT_TRUE(col.waitFor(1 + frames + audio.size()));
  (*view)->Close();
  (*view)->Close();
  EXPECT_FALSE((*view)->Err().has_value());
  EXPECT_TRUE((*view)->Done().Done());
  view->reset();  // joins the view's task, the last to trace

  Bytes gotVideo;
  std::size_t sound = 0;
  // got is read without the lock here because view->reset() has already joined the only task that
  // adds to it.
  for (const Media& m : col.got) {
    if (m.Kind == 'I' || m.Kind == 'P') {
      EXPECT_EQ(m.Codec, c.codec);
      gotVideo.insert(gotVideo.end(), m.Data.begin(), m.Data.end());
    }
    if (m.Kind == 'A') {
      EXPECT_EQ(m.Data, audio[sound++]);
    }
  }
  EXPECT_EQ(col.got[0].Kind, 'i');
  EXPECT_EQ(col.got[1].Kind, 'I');
  // This needs at least two video parts, so more than 1500 bytes from ffmpeg; with a single part
  // the third packet would be sound.
  EXPECT_EQ(col.got[2].Kind, 'P');
  // Equality of the joined parts shows that padding and headers were stripped and that no part was
  // lost, repeated or moved.
  EXPECT_EQ(gotVideo, video);
  EXPECT_EQ(sound, audio.size());
  const auto reqs = cam.Requests();
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_NE(reqs[0].payload.find("<handle>256</handle>\n<streamType>subStream</streamType>"), std::string::npos);
  // The stop request arrives once, after the fake finished streaming.
  for (int i = 0; i < 2000 && cam.Commands().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Exactly one start and one stop, although Close was called twice. The loop above waits up to
  // 2000 × 5 ms = 10 s for the stop to be recorded.
  EXPECT_EQ(cam.Commands(), (std::vector<std::uint32_t>{3, 4}));
  ASSERT_FALSE(trace.empty());
  // rfind with position 0 tests only the start of the line, so this is a prefix check.
  EXPECT_EQ(trace.back().rfind("live view: ", 0), 0u) << trace.back();
  bool sawAES = false;
  for (const auto& l : trace) sawAES |= l.find("data aes=true") != std::string::npos;
  // The packets look the same in both modes; the trace line tells whether the view deciphered them
  // or took them as they were.
  EXPECT_EQ(sawAES, aes);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ReolinkLiveStream,
    ::testing::Values(
        StreamCase{"h264_plain", "H264",
                   "-f lavfi -i testsrc=size=160x120:rate=10 -frames:v 6 -c:v libx264 -pix_fmt yuv420p -f h264", false},
        StreamCase{"h264_aes", "H264",
                   "-f lavfi -i testsrc=size=160x120:rate=10 -frames:v 6 -c:v libx264 -pix_fmt yuv420p -f h264", true},
        StreamCase{"h265_aes", "H265",
                   "-f lavfi -i testsrc=size=160x120:rate=10 -frames:v 4 -c:v libx265 -x265-params log-level=error "
                   "-pix_fmt yuv420p -f hevc",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks one connection through a bad stream name, two refused starts and a start that the camera
// then ends, and last checks a view whose task can't start.
TEST(ReolinkLive, StartRefusalsAndCameraEnd) {
  std::uint16_t status = 401;
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    if (r.msg.cmd != 3) return;
    s.Send(3, r.msg.id, status, "");
    // With 200 the start succeeds, and the 503 sent under the same id then ends the running view.
    // So Live returns a view, and the failure shows up in its Err.
    if (status == 200) s.Send(3, r.msg.id, 503, "");
  });
  auto conn = testing::DialSignedIn(cam);
  auto bad = conn->Live("main", [](Media) {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "reolink: no stream \"main\"");
  auto refused = conn->Live("mainStream", [](Media) {});
  ASSERT_FALSE(refused.has_value());
  // A 401 must be recognisable as ErrRefused, so that callers can tell a sign-in matter from the
  // plain text with the number that 404 gives.
  EXPECT_TRUE(platform::Is(refused.error(), ErrRefused));
  status = 404;
  auto down = conn->Live("mainStream", [](Media) {});
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().Text(), "reolink: the camera turned the video down (404)");
  status = 200;
  auto v = conn->Live("mainStream", [](Media) {});
  ASSERT_TRUE(v.has_value());
  (*v)->Done().Wait();
  ASSERT_TRUE((*v)->Err().has_value());
  EXPECT_EQ((*v)->Err()->Text(), "reolink: the camera ended the video (503)");

  // A view whose task can't be started is refused, not left to never end.
  auto again = testing::DialSignedIn(cam);
  platform::testing::FailTaskStarts(1, "reolink live view");
  auto none = again->Live("mainStream", [](Media) {});
  // Switched off before the assertions, since a failing ASSERT leaves the test at once and would
  // carry the forced failure into later tests.
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "reolink: no task could be started for the video");
}

TEST(ReolinkSnapshot, PiecesAndLimits) {
  // The size is text, so that the fake can announce things that aren't numbers. want is read only
  // where err is empty.
  struct Case {
    const char* name;
    std::string size;
    std::vector<std::pair<std::size_t, std::uint16_t>> pieces;  // length, status
    std::string err;
    std::size_t want;
  };
  // In the first row 30000 + 30000 bytes arrive for an announced 50000, and the surplus 10000 are
  // dropped. 8388609 is one byte more than 8 MiB. The refused rows send no pieces, so the
  // announcement alone must bring the error.
  const Case cases[] = {
      {"more than announced is cut", "50000", {{30000, 200}, {30000, 200}}, "", 50000},
      {"201 ends early", "50000", {{20000, 201}}, "", 20000},
      {"size zero", "0", {}, "reolink: a picture of \"0\" bytes", 0},
      {"too big", "8388609", {}, "reolink: a picture of \"8388609\" bytes", 0},
      {"not a number", "12a", {}, "reolink: a picture of \"12a\" bytes", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera cam({}, [&](Session& s, const Request& r) {
      if (r.msg.cmd != 109) return;
      s.Send(109, r.msg.id, 200, std::string(kLiveXML) + "<body><Snap><pictureSize>" + c.size + "</pictureSize></Snap></body>");
      for (const auto& [len, st] : c.pieces) {
        Bytes piece(len, 0x42);
        // The two bytes isJPEG looks for; the rest of the piece is filler.
        piece[0] = 0xFF, piece[1] = 0xD8;
        s.Send(109, r.msg.id, st, "", s.Encrypt(piece));
      }
    });
    auto conn = testing::DialSignedIn(cam);
    auto pic = conn->Snapshot();
    if (!c.err.empty()) {
      ASSERT_FALSE(pic.has_value());
      EXPECT_EQ(pic.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(pic.has_value()) << pic.error().Text();
    EXPECT_EQ(pic->size(), c.want);
    // The fake sent this enciphered, so a leading 0xFF shows that the picture was deciphered.
    EXPECT_EQ((*pic)[0], 0xFF);
    EXPECT_NE(cam.Requests()[0].payload.find("<streamType>main</streamType>"), std::string::npos);
  }
}

TEST(ReolinkSnapshot, RealJpegSmall) {
  const Bytes jpeg = ffmpeg("-f lavfi -i testsrc=size=64x48 -frames:v 1 -f mjpeg");
  ASSERT_GT(jpeg.size(), 100u);
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    // Unlike the test above, the size and the whole picture travel in one message, and the picture
    // is not enciphered. It must come back byte for byte.
    s.Send(109, r.msg.id, 200, fmt::format("{}<body><Snap><pictureSize>{}</pictureSize></Snap></body>", kLiveXML, jpeg.size()),
           jpeg);
  });
  auto conn = testing::DialSignedIn(cam);
  auto pic = conn->SmallSnapshot();
  ASSERT_TRUE(pic.has_value()) << pic.error().Text();
  EXPECT_EQ(*pic, jpeg);
}

TEST(ReolinkPassword, RulesAndAnswers) {
  struct Rule {
    std::string pw;
    bool ok;
  };
  // Lengths 8 to 31 pass, 7 and 32 fail. The last two are 11 and 10 bytes long, so it is the space
  // and the non-ASCII bytes that get them refused, not their length.
  const Rule rules[] = {{"1234567", false}, {"12345678", true}, {std::string(31, 'a'), true},
                        {std::string(32, 'a'), false}, {"with space1", false}, {"caf\xc3\xa9-1234", false}};
  for (const Rule& r : rules) EXPECT_EQ(CheckPassword(r.pw).has_value(), r.ok) << r.pw;

  std::uint16_t status = 200;
  bool silent = false;
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    if (r.msg.cmd != 59) return;
    if (silent) {
      s.Close();
      return;
    }
    s.Send(59, r.msg.id, status, "");
  });
  auto conn = testing::DialSignedIn(cam);
  auto amp = conn->SetPassword("ad&min", "new-password");
  ASSERT_FALSE(amp.has_value());
  // The & that brings this error is in the user name, not in the password.
  EXPECT_EQ(amp.error().Text(), "the camera's password can't have < > or & in it");
  ASSERT_TRUE(conn->SetPassword("admin", "new-password").has_value());
  EXPECT_EQ(cam.Requests()[0].msg.id & 0xFF, 0xFAu);
  status = 403;
  auto no = conn->SetPassword("admin", "new-password");
  ASSERT_FALSE(no.has_value());
  EXPECT_EQ(no.error().Text(), "reolink: the camera didn't take the password (403)");
  // A camera that hangs up has not confirmed anything.
  silent = true;
  auto quiet = conn->SetPassword("admin", "new-password");
  ASSERT_FALSE(quiet.has_value());
  EXPECT_TRUE(platform::Is(quiet.error(), ErrPasswordUnconfirmed));
  // The new password must not leak into an error text, which may end up in a log.
  EXPECT_EQ(quiet.error().Text().find("new-password"), std::string::npos);
}

TEST(ReolinkPassword, ChangeCountsOnlyAfterNewSignIn) {
  // The camera hangs up on the change; whether the new password took decides.
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes);
    std::unique_ptr<FakeCamera> after;
    FakeCamera before({}, [&](Session& s, const Request& r) {
      if (r.msg.cmd == 59) s.Close();
    });
    // The second camera stands for the device after the change: it knows the new password if the
    // change took, and still the old one if not.
    after = std::make_unique<FakeCamera>(testing::FakeOptions{.password = takes ? "new-password" : "secret-pass1"},
                                         [](Session&, const Request&) {});
    int dials = 0;
    DialFunc dial = [&]() -> platform::Result<std::unique_ptr<NetConn>> {
      // The first dial reaches the camera that hangs up on the change, the later one the camera
      // that decides. after is captured by reference and read only on that later dial.
      const std::uint16_t port = dials++ == 0 ? before.Port() : after->Port();
      auto c = platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", port);
      if (!c) return platform::Fail(c.error());
      return WrapTCP(std::move(*c));
    };
    auto r = ChangePassword(dial, "admin", "secret-pass1", "new-password");
    EXPECT_EQ(r.has_value(), takes);
    // Two dials in both cases: the hang-up doesn't end the change early, and a refused new sign-in
    // isn't tried again.
    EXPECT_EQ(dials, 2);
    if (!takes) {
      EXPECT_TRUE(platform::Is(r.error(), ErrRefused));
    }
  }
}

TEST(ReolinkEncoding, Documents) {
  std::uint16_t choices = 200;
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    if (r.msg.cmd == 56) s.Send(56, r.msg.id, 200, std::string(kLiveXML) + "<body><Compression/></body>");
    if (r.msg.cmd == 146) s.Send(146, r.msg.id, choices, std::string(kLiveXML) + "<body><StreamInfoList/></body>");
  });
  auto conn = testing::DialSignedIn(cam);
  auto e = conn->Encoding();
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  EXPECT_NE(e->settings.find("<Compression/>"), std::string::npos);
  EXPECT_NE(e->choices.find("<StreamInfoList/>"), std::string::npos);
  choices = 500;
  auto bad = conn->Encoding();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "reolink: the camera didn't say its video choices (500)");
  // The settings had already arrived when the request for the choices failed. The error carries
  // them as EncodingSettings, so a caller can still use that half.
  const auto* kept = platform::As<EncodingSettings>(bad.error());
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(kept->xml.find("<Compression/>"), std::string::npos);
}

}  // namespace
}  // namespace brivanta::reolink

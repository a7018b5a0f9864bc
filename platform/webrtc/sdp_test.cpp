#include "platform/webrtc/sdp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform::webrtc::sdp {
namespace {

// The camera's two codecs, and an H.264 one for peers without H.265.
const Codec kH265{.MimeType = "video/H265",
                  .ClockRate = 90000,
                  .PayloadType = 99,
                  .Fmtp = "profile-id=1;tier-flag=0;level-id=153;tx-mode=SRST",
                  .Feedback = {"nack", "nack pli", "ccm fir"}};
const Codec kOpus{.MimeType = "audio/opus",
                  .ClockRate = 48000,
                  .Channels = 2,
                  .PayloadType = 110,
                  .Fmtp = "minptime=20;useinbandfec=1;stereo=0;sprop-stereo=0",
                  .Feedback = {}};
const Codec kH264{.MimeType = "video/H264",
                  .ClockRate = 90000,
                  .PayloadType = 96,
                  .Fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                  .Feedback = {"nack", "nack pli", "goog-lntf"}};

// Descriptions written by real peers: headless Chromium and werift, captured
// by driving them with the offers this codec builds (the "_rid" answers
// reply to an offer the camera rewrote with bandwidth, rid and simulcast
// lines). The werift captures were saved with LF line ends.
std::string Fixture(const std::string& name) {
  std::ifstream f(std::filesystem::path(__FILE__).parent_path() / "testdata" / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

LocalTransport Local(std::string setup) {
  return {.Ufrag = "Ufra",
          .Password = "0123456789abcdefghijklmn",
          .FingerprintAlgorithm = "sha-256",
          .Fingerprint = "AB:CD:EF",
          .Setup = std::move(setup),
          .Candidates = {"candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host",
                         "candidate:2 1 udp 1694498815 192.0.2.7 50001 typ srflx raddr 0.0.0.0 rport 0"},
          .GatheringDone = true,
          .SessionID = 4611686018427387904u,
          .Version = 2};
}

std::vector<LocalTrack> CameraTracks(const Codec& video = kH265) {
  return {{.Codec = video, .Mid = "0", .TrackID = "video", .StreamID = "brivanta", .CName = "cam", .SSRC = 11},
          {.Codec = kOpus, .Mid = "1", .TrackID = "audio", .StreamID = "brivanta", .CName = "cam", .SSRC = 22}};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

TEST(SDPParse, WritesBackWhatItReads) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // Write of what parsed
  };
  const Case cases[] = {
      {"CR LF", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n",
       "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"},
      {"LF only, no final line break", "v=0\ns=-\na=ice-lite", "v=0\r\ns=-\r\na=ice-lite\r\n"},
      {"blank lines carry nothing", "v=0\r\n\r\ns=-\r\n\r\n\r\n", "v=0\r\ns=-\r\n"},
      {"section lines and attributes stay in their section, in order",
       "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 99 100\r\nc=IN IP4 0.0.0.0\r\nb=AS:4500\r\na=mid:0\r\n"
       "a=rtcp-mux\r\na=rtpmap:99 H265/90000\r\nm=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n",
       "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 99 100\r\nc=IN IP4 0.0.0.0\r\nb=AS:4500\r\na=mid:0\r\n"
       "a=rtcp-mux\r\na=rtpmap:99 H265/90000\r\nm=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n"},
      {"a value keeps every colon after the first", "v=0\r\na=fingerprint:sha-256 AB:CD\r\n",
       "v=0\r\na=fingerprint:sha-256 AB:CD\r\n"},
      {"m= line spacing and port count are normalised", "v=0\nm=audio  9/2 RTP/AVP  0 8\n",
       "v=0\r\nm=audio 9 RTP/AVP 0 8\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Parse(c.in);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(Write(*d), c.want);
    auto again = Parse(Write(*d));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *d);
  }
}

TEST(SDPParse, SplitsSessionAndMedia) {
  auto d = Parse(Fixture("chromium_offer.sdp"));
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->SessionLines, (std::vector<std::string>{"v=0", "o=- 3067630666044505028 2 IN IP4 127.0.0.1", "s=-",
                                                       "t=0 0"}));
  EXPECT_EQ(Find(d->Attributes, "group"), "BUNDLE 0 1 2");
  EXPECT_EQ(Find(d->Attributes, "extmap-allow-mixed"), "");
  EXPECT_EQ(Find(d->Attributes, "mid"), std::nullopt);
  ASSERT_EQ(d->Media.size(), 3u);
  const Media& app = d->Media[2];
  EXPECT_EQ(app.Kind, "application");
  EXPECT_EQ(app.Port, 9);
  EXPECT_EQ(app.Proto, "UDP/DTLS/SCTP");
  EXPECT_EQ(app.Formats, std::vector<std::string>{"webrtc-datachannel"});
  EXPECT_EQ(app.Lines, std::vector<std::string>{"c=IN IP4 0.0.0.0"});
  EXPECT_EQ(Find(app.Attributes, "sctp-port"), "5000");
  EXPECT_EQ(d->Media[0].Formats.size(), 34u);
}

TEST(SDPParse, RefusesMalformed) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"empty", "", "sdp: the description does not start with v="},
      {"only line breaks", "\r\n\n", "sdp: the description does not start with v="},
      {"o= first", "o=- 1 2 IN IP4 127.0.0.1\r\nv=0\r\n", "sdp: the description does not start with v="},
      {"no type", "v=0\r\nhello\r\n", "sdp: line 2: not a type=value line"},
      {"upper-case type", "v=0\r\nA=x\r\n", "sdp: line 2: not a type=value line"},
      {"no equals sign", "v=0\r\na:mid:0\r\n", "sdp: line 2: not a type=value line"},
      {"one letter", "v=0\r\ns=-\r\na\r\n", "sdp: line 3: not a type=value line"},
      {"a lone CR inside a line", "v=0\r\na=mid:0\rb=AS:1\r\n", "sdp: line 2: a CR or NUL inside the line"},
      {"NUL inside a line", std::string("v=0\r\na=mid\0x\r\n", 14), "sdp: line 2: a CR or NUL inside the line"},
      {"m= without formats", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF\r\n",
       "sdp: line 2: bad m= line \"video 9 UDP/TLS/RTP/SAVPF\""},
      {"m= port not a number", "v=0\r\nm=video x UDP/TLS/RTP/SAVPF 99\r\n", "sdp: line 2: bad m= line"},
      {"m= port too big", "v=0\r\nm=video 65536 UDP/TLS/RTP/SAVPF 99\r\n", "sdp: line 2: bad m= line"},
      {"m= negative port", "v=0\r\nm=video -9 UDP/TLS/RTP/SAVPF 99\r\n", "sdp: line 2: bad m= line"},
      {"m= bad port count", "v=0\r\nm=video 9/ UDP/TLS/RTP/SAVPF 99\r\n", "sdp: line 2: bad m= line"},
      {"line numbers count blank lines", "v=0\r\n\r\nbad\r\n", "sdp: line 3: not a type=value line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Parse(c.in);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().Text().starts_with(c.want)) << d.error().Text();
  }
}

TEST(SDPParse, Limits) {
  auto withLines = [](std::size_t n) {
    std::string s = "v=0\r\n";
    for (std::size_t i = 1; i < n; ++i) s += "a=x\r\n";
    return s;
  };
  auto withMedia = [](std::size_t n) {
    std::string s = "v=0\r\n";
    for (std::size_t i = 0; i < n; ++i) s += "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\n";
    return s;
  };
  std::string big = "v=0\r\na=";
  big += std::string(kMaxBytes - big.size() - 2, 'x') + "\r\n";
  ASSERT_EQ(big.size(), kMaxBytes);

  EXPECT_TRUE(Parse(big));
  EXPECT_EQ(Parse(big + "\n").error().Text(), "sdp: 65537 bytes, more than the 65536 allowed");
  EXPECT_TRUE(Parse(withLines(kMaxLines)));
  EXPECT_EQ(Parse(withLines(kMaxLines + 1)).error().Text(), "sdp: more than 2000 lines");
  // Blank lines are not counted, so a text of line breaks stops at the byte limit.
  EXPECT_TRUE(Parse(withLines(kMaxLines) + std::string(5000, '\n')));
  EXPECT_TRUE(Parse(withMedia(kMaxMedia)));
  EXPECT_EQ(Parse(withMedia(kMaxMedia + 1)).error().Text(), "sdp: more than 16 media sections");
}

// Every cut of a real description either parses or is refused; the
// sanitizers catch a read past the end.
TEST(SDPParse, EveryTruncation) {
  const std::string full = Fixture("werift_offer.sdp");
  for (std::size_t n = 0; n <= full.size(); ++n) {
    auto d = Parse(full.substr(0, n));
    if (d) (void)ReadRemote(*d, {kH265, kOpus});
  }
}

TEST(SDPOffer, CameraOffer) {
  const std::string offer = BuildOffer(Local("actpass"), CameraTracks());
  const std::vector<std::string> want = {
      "v=0",
      "o=- 4611686018427387904 2 IN IP4 127.0.0.1",
      "s=-",
      "t=0 0",
      "a=group:BUNDLE 0 1",
      "a=msid-semantic:WMS brivanta",
      "m=video 9 UDP/TLS/RTP/SAVPF 99",
      "c=IN IP4 0.0.0.0",
      "a=rtcp:9 IN IP4 0.0.0.0",
      "a=candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host",
      "a=candidate:2 1 udp 1694498815 192.0.2.7 50001 typ srflx raddr 0.0.0.0 rport 0",
      "a=end-of-candidates",
      "a=ice-ufrag:Ufra",
      "a=ice-pwd:0123456789abcdefghijklmn",
      "a=ice-options:trickle",
      "a=fingerprint:sha-256 AB:CD:EF",
      "a=setup:actpass",
      "a=mid:0",
      "a=sendonly",
      "a=msid:brivanta video",
      "a=rtcp-mux",
      "a=rtcp-rsize",
      "a=rtpmap:99 H265/90000",
      "a=fmtp:99 profile-id=1;tier-flag=0;level-id=153;tx-mode=SRST",
      "a=rtcp-fb:99 nack",
      "a=rtcp-fb:99 nack pli",
      "a=rtcp-fb:99 ccm fir",
      "a=ssrc:11 cname:cam",
      "a=ssrc:11 msid:brivanta video",
      "m=audio 9 UDP/TLS/RTP/SAVPF 110",
      "c=IN IP4 0.0.0.0",
      "a=rtcp:9 IN IP4 0.0.0.0",
      "a=ice-ufrag:Ufra",
      "a=ice-pwd:0123456789abcdefghijklmn",
      "a=ice-options:trickle",
      "a=fingerprint:sha-256 AB:CD:EF",
      "a=setup:actpass",
      "a=mid:1",
      "a=sendonly",
      "a=msid:brivanta audio",
      "a=rtcp-mux",
      "a=rtcp-rsize",
      "a=rtpmap:110 opus/48000/2",
      "a=fmtp:110 minptime=20;useinbandfec=1;stereo=0;sprop-stereo=0",
      "a=ssrc:22 cname:cam",
      "a=ssrc:22 msid:brivanta audio",
  };
  EXPECT_EQ(Lines(offer), want);
  EXPECT_TRUE(offer.ends_with("\r\n"));

  auto d = Parse(offer);
  ASSERT_TRUE(d) << d.error().Text();
  auto r = ReadRemote(*d, {kH265, kOpus});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Setup, "actpass");
  EXPECT_EQ(r->Fingerprint.Value, "AB:CD:EF");
  EXPECT_TRUE(r->GatheringDone);
  ASSERT_EQ(r->Candidates.size(), 2u);
  EXPECT_EQ(r->Candidates[1].Candidate, Local("").Candidates[1]);
  EXPECT_EQ(r->Candidates[1].Mid, "0");
  EXPECT_EQ(r->Candidates[1].MLineIndex, 0);
  ASSERT_EQ(r->Media.size(), 2u);
  ASSERT_TRUE(r->Media[0].Codec && r->Media[1].Codec);
  EXPECT_EQ(r->Media[0].Feedback, kH265.Feedback);
  EXPECT_EQ(r->Media[1].Codec->PayloadType, 110);
}

TEST(SDPOffer, RtpmapChannels) {
  struct Case {
    const char* name;
    Codec codec;
    const char* want;
  };
  auto codec = [](const char* mime, std::uint32_t clock, std::uint16_t channels, std::uint8_t pt) {
    Codec c;
    c.MimeType = mime;
    c.ClockRate = clock;
    c.Channels = channels;
    c.PayloadType = pt;
    return c;
  };
  const Case cases[] = {
      {"Opus is always two channels", codec("audio/opus", 48000, 1, 111), "a=rtpmap:111 opus/48000/2"},
      {"Opus without a channel count", codec("audio/OPUS", 48000, 0, 111), "a=rtpmap:111 OPUS/48000/2"},
      {"mono audio has none", codec("audio/PCMU", 8000, 1, 0), "a=rtpmap:0 PCMU/8000"},
      {"stereo audio has its count", codec("audio/L16", 44100, 2, 97), "a=rtpmap:97 L16/44100/2"},
      {"video never has one", codec("video/H264", 90000, 2, 96), "a=rtpmap:96 H264/90000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalTrack t{.Codec = c.codec, .Mid = "0", .TrackID = "t", .StreamID = "s", .CName = "c"};
    std::vector<std::string> lines = Lines(BuildOffer(Local("actpass"), {t}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.want), lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("a=fmtp"); }),
              0);
  }
}

// The camera rewrites the offer before it goes out: bandwidth lines after
// c=, and RID extension, rid and simulcast lines at the end of the video
// section. The rewritten text still reads, and writes back unchanged.
TEST(SDPOffer, SurvivesTheCameraRewrite) {
  std::vector<std::string> lines = Lines(BuildOffer(Local("actpass"), CameraTracks()));
  auto video = std::find(lines.begin(), lines.end(), "c=IN IP4 0.0.0.0");
  video = lines.insert(video + 1, {"b=AS:4500", "b=TIAS:4500000"});
  auto audio = std::find(lines.begin(), lines.end(), "m=audio 9 UDP/TLS/RTP/SAVPF 110");
  lines.insert(audio, {"a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
                       "a=rid:1 send max-width=2560;max-height=1440;max-fps=20;max-br=4500000", "a=simulcast:send 1"});
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";

  auto d = Parse(text);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(Write(*d), text);
  EXPECT_EQ(d->Media[0].Lines, (std::vector<std::string>{"c=IN IP4 0.0.0.0", "b=AS:4500", "b=TIAS:4500000"}));
  auto r = ReadRemote(*d, {kH265, kOpus});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Media[0].RID, "1");
  EXPECT_EQ(r->Media[0].RIDExtension, 1);
  EXPECT_EQ(r->Media[0].Codec->PayloadType, 99);
}

struct WantMedia {
  std::string Mid, Kind;
  bool Refused = false;
  int PayloadType = -1;  // -1: no codec
  std::vector<std::string> Feedback = {};
  int MidExtension = 0, RIDExtension = 0;
  std::string RID = "";
};

TEST(SDPReadRemote, RealPeers) {
  struct Case {
    const char* file;
    std::vector<Codec> codecs;
    std::string ufrag, setup;
    std::size_t candidates;
    std::string candidateMid;  // the section they come from
    bool done;
    std::vector<WantMedia> media;
  };
  const Case cases[] = {
      // Chromium offering to receive: H.264 matched by its format
      // parameters among six H.264 payload types, Opus under 111, the
      // telephone-event under 110 not taken for Opus. Each section has a
      // transport of its own: the candidates are those of the first.
      {"chromium_offer.sdp",
       {kH265, kH264, kOpus},
       "crBJ",
       "actpass",
       2,
       "0",
       false,
       {{"0", "video", false, 108, {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"}, 9, 10, ""},
        {"1", "audio", false, 111, {"transport-cc"}, 9, 0, ""},
        {"2", "application", true, -1, {}, 0, 0, ""}}},
      // Without H.264 the video is refused, and the audio's transport is
      // the one in use.
      {"chromium_offer.sdp",
       {kH265, kOpus},
       "crBJ",
       "actpass",
       2,
       "1",
       false,
       {{"0", "video", true, -1, {}, 9, 10, ""},
        {"1", "audio", false, 111, {"transport-cc"}, 9, 0, ""},
        {"2", "application", true, -1, {}, 0, 0, ""}}},
      // Chromium has no H.265: it refuses the video section with a transport
      // of its own, which is not the one in use.
      {"chromium_answer.sdp",
       {kH265, kOpus},
       "qbnJ",
       "active",
       2,
       "1",
       false,
       {{"0", "video", true, -1, {}}, {"1", "audio", false, 110, {}}}},
      {"chromium_answer_rid.sdp",
       {kH264, kOpus},
       "UN4i",
       "active",
       2,
       "0",
       false,
       {{"0", "video", false, 102, {"ccm fir", "nack", "nack pli"}, 0, 1, ""}, {"1", "audio", false, 110, {}}}},
      {"werift_offer.sdp",
       {kH265, kOpus},
       "5f12",
       "actpass",
       2,
       "0",
       true,
       {{"0", "video", false, 99, {"nack", "nack pli", "ccm fir"}},
        {"1", "audio", false, 111, {}},
        {"2", "application", true, -1, {}}}},
      {"werift_answer_rid.sdp",
       {kH265, kOpus},
       "bc70",
       "active",
       2,
       "0",
       true,
       {{"0", "video", false, 99, {"nack", "nack pli", "ccm fir"}, 0, 0, "1"}, {"1", "audio", false, 110, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto d = Parse(Fixture(c.file));
    ASSERT_TRUE(d) << d.error().Text();
    auto r = ReadRemote(*d, c.codecs);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Ufrag, c.ufrag);
    EXPECT_FALSE(r->Password.empty());
    EXPECT_EQ(r->Fingerprint.Algorithm, "sha-256");
    EXPECT_EQ(r->Fingerprint.Value.size(), 95u);
    EXPECT_EQ(r->Setup, c.setup);
    EXPECT_EQ(r->Candidates.size(), c.candidates);
    EXPECT_EQ(r->GatheringDone, c.done);
    for (const ICECandidate& cand : r->Candidates) {
      EXPECT_TRUE(cand.Candidate.starts_with("candidate:"));
      ASSERT_TRUE(cand.Mid && cand.MLineIndex);
      EXPECT_EQ(*cand.Mid, c.candidateMid);
      EXPECT_EQ(r->Media[*cand.MLineIndex].Mid, c.candidateMid);
    }
    ASSERT_EQ(r->Media.size(), c.media.size());
    for (std::size_t i = 0; i < c.media.size(); ++i) {
      SCOPED_TRACE(i);
      const RemoteMedia& got = r->Media[i];
      const WantMedia& want = c.media[i];
      EXPECT_EQ(got.Mid, want.Mid);
      EXPECT_EQ(got.Kind, want.Kind);
      EXPECT_EQ(got.Refused, want.Refused);
      EXPECT_EQ(got.Codec ? got.Codec->PayloadType : -1, want.PayloadType);
      EXPECT_EQ(got.Feedback, want.Feedback);
      EXPECT_EQ(got.MidExtension, want.MidExtension);
      EXPECT_EQ(got.RIDExtension, want.RIDExtension);
      EXPECT_EQ(got.RID, want.RID);
    }
  }
}

// One audio section whose transport lines and rtpmap vary per case.
TEST(SDPReadRemote, Cases) {
  const std::string session = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  const std::string transport =
      "a=ice-ufrag:uf\r\na=ice-pwd:pw\r\na=fingerprint:SHA-256 0A:0B\r\na=setup:passive\r\n";
  const std::string media = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::string err;          // empty: reads
    std::string ufrag = "";   // when it reads
    int payloadType = -1;     // -1: refused
    std::vector<std::string> feedback = {};
  };
  const Case cases[] = {
      {"transport at session level", session + transport + media + "a=rtpmap:111 opus/48000/2\r\n", "", "uf", 111, {}},
      {"media level wins over session level",
       session + transport + media + "a=ice-ufrag:mine\r\na=rtpmap:111 opus/48000/2\r\n", "", "mine", 111, {}},
      {"codec name without case, wildcard and own feedback once each",
       session + media + transport +
           "a=rtpmap:111 OPUS/48000/2\r\na=rtcp-fb:* nack\r\na=rtcp-fb:111 nack\r\na=rtcp-fb:111 transport-cc\r\n"
           "a=rtcp-fb:112 goog-remb\r\n",
       "", "uf", 111, {"nack", "transport-cc"}},
      {"one channel is not our two", session + transport + media + "a=rtpmap:111 opus/48000\r\n", "", "uf", -1, {}},
      {"other clock rate", session + transport + media + "a=rtpmap:111 opus/16000/2\r\n", "", "uf", -1, {}},
      {"no rtpmap", session + transport + media, "", "uf", -1, {}},
      {"malformed rtpmap", session + transport + media + "a=rtpmap:111 opus/x/2\r\n", "", "uf", -1, {}},
      {"payload type out of range",
       session + transport + "m=audio 9 UDP/TLS/RTP/SAVPF 367\r\na=rtpmap:367 opus/48000/2\r\n", "", "uf", -1, {}},
      {"port 0 refuses", session + transport + "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n", "",
       "uf", -1, {}},
      {"port 0 with bundle-only does not",
       session + transport + "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=bundle-only\r\na=rtpmap:111 opus/48000/2\r\n", "",
       "uf", 111, {}},
      {"no ice-ufrag", session + media + "a=ice-pwd:pw\r\na=fingerprint:sha-256 0A\r\na=setup:active\r\n",
       "sdp: no ice-ufrag"},
      {"the ufrag of a refused section does not count",
       session + "m=audio 0 UDP/TLS/RTP/SAVPF 0\r\na=ice-ufrag:x\r\n" + media +
           "a=ice-pwd:pw\r\na=fingerprint:sha-256 0A\r\na=setup:active\r\n",
       "sdp: no ice-ufrag"},
      {"no ice-pwd", session + media + "a=ice-ufrag:uf\r\na=fingerprint:sha-256 0A\r\na=setup:active\r\n",
       "sdp: no ice-pwd"},
      {"no fingerprint", session + media + "a=ice-ufrag:uf\r\na=ice-pwd:pw\r\na=setup:active\r\n",
       "sdp: no fingerprint"},
      {"fingerprint without a value",
       session + media + "a=ice-ufrag:uf\r\na=ice-pwd:pw\r\na=fingerprint:sha-256\r\na=setup:active\r\n",
       "sdp: bad fingerprint \"sha-256\""},
      {"no setup", session + media + "a=ice-ufrag:uf\r\na=ice-pwd:pw\r\na=fingerprint:sha-256 0A\r\n",
       "sdp: no setup"},
      {"unknown setup",
       session + media + "a=ice-ufrag:uf\r\na=ice-pwd:pw\r\na=fingerprint:sha-256 0A\r\na=setup:holdconn\r\n",
       "sdp: setup \"holdconn\" is none of actpass, active, passive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Parse(c.text);
    ASSERT_TRUE(d) << d.error().Text();
    auto r = ReadRemote(*d, {kH265, kOpus});
    if (!c.err.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Ufrag, c.ufrag);
    EXPECT_EQ(r->Fingerprint.Algorithm, "SHA-256");
    EXPECT_EQ(r->Fingerprint.Value, "0A:0B");
    EXPECT_EQ(r->Setup, "passive");
    ASSERT_EQ(r->Media.size(), 1u);
    EXPECT_EQ(r->Media[0].Refused, c.payloadType < 0);
    EXPECT_EQ(r->Media[0].Codec ? r->Media[0].Codec->PayloadType : -1, c.payloadType);
    if (r->Media[0].Codec) {
      EXPECT_EQ(r->Media[0].Codec->Fmtp, kOpus.Fmtp);
    }
    EXPECT_EQ(r->Media[0].Feedback, c.feedback);
  }
}

TEST(SDPReadRemote, CandidatesOfTheTransportInUse) {
  auto section = [](const char* mid, int port, const char* candidatePort) {
    return std::string("m=audio ") + std::to_string(port) + " UDP/TLS/RTP/SAVPF 111\r\na=mid:" + mid +
           "\r\na=rtpmap:111 opus/48000/2\r\na=candidate:1 1 udp 1 192.0.2.1 " + candidatePort + " typ host\r\n";
  };
  const std::string head =
      "v=0\r\na=ice-ufrag:uf\r\na=ice-pwd:pw\r\na=fingerprint:sha-256 0A\r\na=setup:actpass\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the candidate's port and mid, empty: none
  };
  const Case cases[] = {
      {"the first section of the group", head + "a=group:BUNDLE b a\r\n" + section("a", 9, "1000") +
                                             section("b", 9, "2000"), "2000 b"},
      {"without a group, the first section", head + section("a", 9, "1000") + section("b", 9, "2000"), "1000 a"},
      {"a refused section is passed over", head + section("a", 0, "1000") + section("b", 9, "2000"), "2000 b"},
      {"nothing in use", head + section("a", 0, "1000"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadRemote(*Parse(c.text), {kOpus});
    ASSERT_TRUE(r) << r.error().Text();
    std::string got;
    for (const ICECandidate& cand : r->Candidates) {
      got += cand.Candidate.substr(cand.Candidate.rfind(' ', cand.Candidate.size() - 10) + 1, 4) + " " +
             cand.Mid.value_or("-");
    }
    EXPECT_EQ(got, c.want);
  }
}

// The answer to Chromium's offer, as Chromium would get it.
TEST(SDPAnswer, ChromiumOffer) {
  auto offer = Parse(Fixture("chromium_offer.sdp"));
  ASSERT_TRUE(offer);
  auto text = BuildAnswer(*offer, Local("active"), CameraTracks(kH264));
  ASSERT_TRUE(text) << text.error().Text();
  auto d = Parse(*text);
  ASSERT_TRUE(d) << d.error().Text();

  EXPECT_EQ(Find(d->Attributes, "group"), "BUNDLE 0 1");
  ASSERT_EQ(d->Media.size(), 3u);
  const Media& video = d->Media[0];
  EXPECT_EQ(video.Port, 9);
  EXPECT_EQ(video.Formats, std::vector<std::string>{"108"});
  EXPECT_EQ(Find(video.Attributes, "setup"), "active");
  EXPECT_EQ(Find(video.Attributes, "mid"), "0");
  EXPECT_EQ(Find(video.Attributes, "sendonly"), "");
  EXPECT_EQ(Find(video.Attributes, "candidate"), "1 1 udp 2130706431 127.0.0.1 50000 typ host");
  EXPECT_EQ(Find(video.Attributes, "extmap"), "9 urn:ietf:params:rtp-hdrext:sdes:mid");
  EXPECT_EQ(Find(video.Attributes, "rtpmap"), "108 H264/90000");
  EXPECT_EQ(Find(video.Attributes, "fmtp"), "108 " + kH264.Fmtp);
  // Only the feedback both sides know: Chromium lists no goog-lntf.
  std::vector<std::string_view> fb;
  for (const Attribute& a : video.Attributes) {
    if (a.Key == "rtcp-fb") fb.push_back(a.Value);
  }
  EXPECT_EQ(fb, (std::vector<std::string_view>{"108 nack", "108 nack pli"}));
  EXPECT_EQ(Find(video.Attributes, "ssrc"), "11 cname:cam");

  const Media& audio = d->Media[1];
  EXPECT_EQ(audio.Formats, std::vector<std::string>{"111"});
  EXPECT_EQ(Find(audio.Attributes, "candidate"), std::nullopt);
  EXPECT_EQ(Find(audio.Attributes, "rtpmap"), "111 opus/48000/2");
  EXPECT_EQ(Find(audio.Attributes, "msid"), "brivanta audio");

  // The data channel is refused, its formats and SCTP port kept.
  const Media& app = d->Media[2];
  EXPECT_EQ(app.Kind, "application");
  EXPECT_EQ(app.Port, 0);
  EXPECT_EQ(app.Proto, "UDP/DTLS/SCTP");
  EXPECT_EQ(app.Formats, std::vector<std::string>{"webrtc-datachannel"});
  EXPECT_EQ(Find(app.Attributes, "mid"), "2");
  EXPECT_EQ(Find(app.Attributes, "sctp-port"), "5000");
  EXPECT_EQ(Find(app.Attributes, "ice-ufrag"), std::nullopt);

  auto r = ReadRemote(*d, {kH264, kOpus});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Ufrag, "Ufra");
  EXPECT_EQ(r->Candidates.size(), 2u);
  EXPECT_TRUE(r->GatheringDone);
  EXPECT_TRUE(r->Media[2].Refused);
}

// werift offers H.265 without format parameters and no rtcp-rsize.
TEST(SDPAnswer, WeriftOffer) {
  auto offer = Parse(Fixture("werift_offer.sdp"));
  ASSERT_TRUE(offer);
  auto text = BuildAnswer(*offer, Local("active"), CameraTracks());
  ASSERT_TRUE(text) << text.error().Text();
  auto d = Parse(*text);
  ASSERT_TRUE(d) << d.error().Text();
  ASSERT_EQ(d->Media.size(), 3u);
  EXPECT_EQ(d->Media[0].Formats, std::vector<std::string>{"99"});
  EXPECT_EQ(d->Media[1].Formats, std::vector<std::string>{"111"});
  for (const Media& m : d->Media) EXPECT_EQ(Find(m.Attributes, "rtcp-rsize"), std::nullopt);
  EXPECT_EQ(d->Media[2].Port, 0);
  EXPECT_EQ(Find(d->Media[2].Attributes, "sctp-port"), "5000");
}

TEST(SDPAnswer, WhatIsRefused) {
  auto section = [](const std::string& kind, int port, const std::string& pt, const std::string& rtpmap,
                    const std::string& mid, const std::string& dir) {
    return "m=" + kind + " " + std::to_string(port) + " UDP/TLS/RTP/SAVPF " + pt + "\r\n" +
           (mid.empty() ? "" : "a=mid:" + mid + "\r\n") + "a=" + dir + "\r\na=rtpmap:" + pt + " " + rtpmap + "\r\n";
  };
  const std::string video = "H265/90000", audio = "opus/48000/2";
  struct Case {
    const char* name;
    std::string group;   // session-level a=group value, empty: none
    std::string media;
    std::vector<int> ports;  // of the answer's sections
    std::string wantGroup;   // empty: no group line
  };
  const Case cases[] = {
      {"recvonly and sendrecv sections are sent to", "BUNDLE v a",
       section("video", 9, "98", video, "v", "recvonly") + section("audio", 9, "97", audio, "a", "sendrecv"), {9, 9},
       "BUNDLE v a"},
      {"a section the remote only sends is refused", "BUNDLE v a",
       section("video", 9, "98", video, "v", "sendonly") + section("audio", 9, "97", audio, "a", "recvonly"), {0, 9},
       "BUNDLE a"},
      {"an inactive section is refused", "BUNDLE v",
       section("video", 9, "98", video, "v", "inactive"), {0}, ""},
      {"a refused offer section stays refused", "BUNDLE v",
       section("video", 0, "98", video, "v", "recvonly"), {0}, ""},
      {"no codec of ours", "BUNDLE v", section("video", 9, "98", "VP8/90000", "v", "recvonly"), {0}, ""},
      {"one track per section: the second video gets none", "BUNDLE v w",
       section("video", 9, "98", video, "v", "recvonly") + section("video", 9, "98", video, "w", "recvonly"), {9, 0},
       "BUNDLE v"},
      {"sections outside the BUNDLE group are refused", "BUNDLE a",
       section("video", 9, "98", video, "v", "recvonly") + section("audio", 9, "97", audio, "a", "recvonly"), {0, 9},
       "BUNDLE a"},
      {"without a group only the first section is sent to", "",
       section("video", 9, "98", video, "v", "recvonly") + section("audio", 9, "97", audio, "a", "recvonly"), {9, 0},
       "BUNDLE v"},
      {"without mids there is no group", "",
       section("video", 9, "98", video, "", "recvonly") + section("audio", 9, "97", audio, "", "recvonly"), {9, 0},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "v=0\r\ns=-\r\n";
    if (!c.group.empty()) text += "a=group:" + c.group + "\r\n";
    text += "a=setup:actpass\r\n" + c.media;
    auto offer = Parse(text);
    ASSERT_TRUE(offer) << offer.error().Text();
    auto answer = BuildAnswer(*offer, Local("active"), CameraTracks());
    ASSERT_TRUE(answer) << answer.error().Text();
    auto d = Parse(*answer);
    ASSERT_TRUE(d) << d.error().Text();
    std::vector<int> ports;
    for (const Media& m : d->Media) {
      ports.push_back(m.Port);
      EXPECT_EQ(Find(m.Attributes, "mid"), Find(offer->Media[ports.size() - 1].Attributes, "mid"));
      EXPECT_EQ(Find(m.Attributes, m.Port ? "sendonly" : "inactive"), "");
      EXPECT_EQ(m.Formats, offer->Media[ports.size() - 1].Formats);
    }
    EXPECT_EQ(ports, c.ports);
    EXPECT_EQ(Find(d->Attributes, "group").value_or(""), c.wantGroup);
    // Candidates only in the first section sent to.
    for (std::size_t i = 0; i < d->Media.size(); ++i) {
      bool first = d->Media[i].Port != 0 &&
                   std::find(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(i), 9) ==
                       ports.begin() + static_cast<std::ptrdiff_t>(i);
      EXPECT_EQ(Find(d->Media[i].Attributes, "candidate").has_value(), first) << i;
    }
  }
}

TEST(SDPAnswer, Setup) {
  struct Case {
    const char* offer;  // the offer's setup, empty: none
    const char* local;  // what this side asks for
    const char* want;   // empty: an error
  };
  const Case cases[] = {
      {"actpass", "active", "active"},  {"actpass", "passive", "passive"}, {"actpass", "", "active"},
      {"", "active", "active"},         {"active", "active", "passive"},   {"passive", "passive", "active"},
      {"holdconn", "active", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offer) + "/" + c.local);
    std::string text = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n";
    if (*c.offer) text += std::string("a=setup:") + c.offer + "\r\n";
    auto answer = BuildAnswer(*Parse(text), Local(c.local), CameraTracks());
    if (!*c.want) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().Text(), "sdp: the offer's setup \"holdconn\" is none of actpass, active, passive");
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(Find(Parse(*answer)->Media[0].Attributes, "setup"), c.want);
  }
}

}  // namespace
}  // namespace platform::webrtc::sdp

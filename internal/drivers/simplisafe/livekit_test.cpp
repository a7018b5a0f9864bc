// LiveKit's signalling by hand: known bytes of every client request, the
// join address, and the server responses with their malformed forms.
#include "internal/drivers/simplisafe/livekit.h"

#include <gtest/gtest.h>

#include "platform/hex.h"

namespace brivanta::drivers::simplisafe {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view h) {
  std::string clean;
  for (char c : h) {
    if (c != ' ') clean += c;
  }
  auto b = platform::HexDecode(clean);
  EXPECT_TRUE(b) << h;
  return b ? Bytes(b->begin(), b->end()) : Bytes{};
}

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LiveKitMessages, ClientRequestsKnownBytes) {
  // Worked out by hand from the wire format: key = number × 8 + wire type.
  EXPECT_EQ(offerMsg("v=0"), cat({hex("0a 0c 0a 05"), str("offer"), hex("12 03"), str("v=0")}));
  EXPECT_EQ(answerMsg("v=0"), cat({hex("12 0d 0a 06"), str("answer"), hex("12 03"), str("v=0")}));
  EXPECT_EQ(trickleMsg("{}", 0), cat({hex("1a 06 0a 02"), str("{}"), hex("10 00")}));
  EXPECT_EQ(trickleMsg("{}", 1), cat({hex("1a 06 0a 02"), str("{}"), hex("10 01")}));
  EXPECT_EQ(addTrackMsg("T", "mic"), cat({hex("22 0c 0a 01"), str("T"), hex("12 03"), str("mic"), hex("18 00 40 02")}));
  // 1700000000123 ms = 0x18BCFE5687B, as a varint fb d0 95 ff bc 31.
  EXPECT_EQ(pingMsg(std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123))),
            hex("82 01 07 08 fb d0 95 ff bc 31"));
  EXPECT_EQ(Bytes(std::begin(kLeaveMsg), std::end(kLeaveMsg)), hex("42 00"));
  // An SDP of 128 bytes takes a two-byte length, and the outer one grows.
  const std::string sdp(128, 'a');
  const Bytes m = answerMsg(sdp);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 3), hex("12 8b 01"));
  EXPECT_EQ(Bytes(m.begin() + 11, m.begin() + 14), hex("12 80 01"));
  EXPECT_EQ(m.size(), 3u + 8u + 3u + 128u);
}

TEST(LiveKitMessages, JoinAddress) {
  struct Case {
    const char* room;
    const char* want;  // the address, or the error
  };
  const Case cases[] = {
      {"https://room.example/",
       "wss://room.example/rtc?access_token=t%2B1&auto_subscribe=1&protocol=15&sdk=js&version=2.22.3"},
      {"https://room.example:7880/a//?x=1",
       "wss://room.example:7880/a/rtc?access_token=t%2B1&auto_subscribe=1&protocol=15&sdk=js&version=2.22.3"},
      {"wss://room.example",
       "wss://room.example/rtc?access_token=t%2B1&auto_subscribe=1&protocol=15&sdk=js&version=2.22.3"},
      {"http://room.example/", "simplisafe: livekit url: the room must be reached over TLS (https or wss)"},
      {"ws://room.example/", "simplisafe: livekit url: the room must be reached over TLS (https or wss)"},
      {"ftp://room.example/", "simplisafe: livekit url: the room must be reached over TLS (https or wss)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    auto u = joinURL(c.room, "t+1");
    EXPECT_EQ(u ? *u : u.error().Text(), c.want);
  }
  auto bad = joinURL("https://room.example:port\x01/", "secret-token");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("simplisafe: livekit url: "));
  EXPECT_EQ(bad.error().Text().find("room.example"), std::string::npos);
}

TEST(LiveKitMessages, FieldReader) {
  struct Case {
    const char* name;
    const char* hex;
    bool ok;
    std::size_t fields;
  };
  const Case cases[] = {
      {"empty", "", true, 0},
      {"varint", "08 96 01", true, 1},
      {"fixed 64 and 32", "09 0102030405060708 15 01020304", true, 2},
      {"bytes", "12 02 aabb", true, 1},
      {"ten-byte varint", "08 ffffffffffffffffff01", true, 1},
      {"ten-byte varint ending above 1", "08 ffffffffffffffffff02", false, 0},
      {"eleven-byte varint", "08 ffffffffffffffffffff01", false, 0},
      {"varint runs out", "08 96", false, 0},
      {"length runs out", "12 03 aabb", false, 0},
      {"fixed runs out", "0d 010203", false, 0},
      {"group start", "0b", false, 0},
      {"group end", "0c", false, 0},
      {"wire type 6", "0e", false, 0},
      {"key runs out", "80", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes in = hex(c.hex);
    auto f = pbFields(in);
    ASSERT_EQ(f.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(f->size(), c.fields);
    } else {
      EXPECT_EQ(f.error().Text(), "simplisafe: bad livekit message");
    }
  }
  const Bytes two = hex("08 96 01 12 02 aabb");
  auto v = pbFields(two);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0].num, 1u);
  EXPECT_EQ((*v)[0].v, 150u);
  EXPECT_EQ((*v)[1].wire, 2);
  EXPECT_EQ(Bytes((*v)[1].b.begin(), (*v)[1].b.end()), hex("aabb"));
}

TEST(LiveKitMessages, ServerResponses) {
  // join: participant (2) with a permission (11) that may publish (2 = 1);
  // two ICE servers (5), the second with two URLs; ping interval (11) 5.
  const Bytes ice1 = cat({hex("0a 0b"), str("stun:s:3478")});
  const Bytes ice2 = cat({hex("0a 09"), str("turn:t:80"), hex("0a 0b"), str("turns:t:443"), hex("12 01"), str("u"),
                          hex("1a 01"), str("p")});
  Bytes join = cat({hex("12 04 5a 02 10 01"), hex("2a"), Bytes{static_cast<std::uint8_t>(ice1.size())}, ice1, hex("2a"),
                    Bytes{static_cast<std::uint8_t>(ice2.size())}, ice2, hex("58 05")});
  Bytes msg = cat({hex("0a"), Bytes{static_cast<std::uint8_t>(join.size())}, join});
  auto s = parseSignal(msg);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(s->joined);
  EXPECT_TRUE(s->canPublish);
  EXPECT_EQ(s->pingInterval, std::chrono::seconds(5));
  ASSERT_EQ(s->servers.size(), 2u);
  EXPECT_EQ(s->servers[0], (iceServer{.URLs = {"stun:s:3478"}}));
  EXPECT_EQ(s->servers[1], (iceServer{.URLs = {"turn:t:80", "turns:t:443"}, .Username = "u", .Credential = "p"}));

  struct Case {
    const char* name;
    Bytes msg;
    std::string want;  // which field is set, or the error
  };
  const Case cases[] = {
      {"join without ping or permission", hex("0a 04 12 02 5a 00"), "joined"},
      {"answer", cat({hex("12 05 12 03"), str("v=1")}), "answer v=1"},
      {"offer", cat({hex("1a 05 12 03"), str("v=2")}), "offer v=2"},
      {"trickle for the subscriber", cat({hex("22 06 0a 02"), str("{}"), hex("10 01")}), "sub {}"},
      {"trickle for the publisher", cat({hex("22 06 0a 02"), str("{}"), hex("10 00")}), "pub {}"},
      {"trickle without a target", cat({hex("22 04 0a 02"), str("{}")}), "pub {}"},
      {"track published", cat({hex("32 03 0a 01"), str("T")}), "published T"},
      {"leave", hex("42 00"), "leave"},
      {"only unknown fields", hex("3a 02 08 01 6a 00 08 07"), "nothing"},
      {"outer group start", hex("0b"), "simplisafe: bad livekit message"},
      {"outer group end of an unknown number", hex("7c"), "simplisafe: bad livekit message"},
      {"bad leave", hex("42 01 80"), "simplisafe: bad livekit message"},
      {"bad ICE server", hex("0a 03 2a 01 0b"), "simplisafe: bad livekit message"},
      {"bad permission", hex("0a 05 12 03 5a 01 80"), "simplisafe: bad livekit message"},
      {"bad unknown inner left alone", hex("3a 01 80"), "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseSignal(c.msg);
    std::string got;
    if (!r) {
      got = r.error().Text();
    } else if (r->joined) {
      got = r->canPublish || r->pingInterval.count() ? "joined with more" : "joined";
    } else if (!r->answer.empty()) {
      got = "answer " + r->answer;
    } else if (!r->offer.empty()) {
      got = "offer " + r->offer;
    } else if (!r->subCandidate.empty()) {
      got = "sub " + r->subCandidate;
    } else if (!r->pubCandidate.empty()) {
      got = "pub " + r->pubCandidate;
    } else if (!r->published.empty()) {
      got = "published " + r->published;
    } else if (r->leave) {
      got = "leave";
    } else {
      got = "nothing";
    }
    EXPECT_EQ(got, c.want);
  }
}

// Every truncation of a valid join is rejected or decodes to less, never
// reads past its end.
TEST(LiveKitMessages, Truncations) {
  const Bytes full = hex("0a 0f 12 04 5a 02 10 01 2a 05 0a 03 61 62 63 58 05");
  ASSERT_TRUE(parseSignal(full));
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    (void)parseSignal(cut);
  }
}

}  // namespace
}  // namespace brivanta::drivers::simplisafe

/*
 * Tests the Broadlink protocol from the bytes up: encryption first, then the hello and command
 * packets, then a Client's handshake, session and results, and at the end real UDP on the loopback
 * address. A Client reaches its device through an Exchange function, so most tests put something
 * in its place: scripted for chosen error codes and payloads, the Emulator for a device that keeps
 * state, or a lambda for raw bytes. Command packets have a 56-byte header, followed by a payload
 * encrypted under the default key until a handshake supplies the session's own.
 */
#include "internal/drivers/broadlink/protocol.h"

#include <gtest/gtest.h>

#include <deque>

#include "internal/drivers/broadlink/testing/emulator.h"
#include "platform/hex.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::broadlink {
namespace {

using namespace std::chrono_literals;
using testing::EmulatedDevice;
using testing::Emulator;

const Bytes kSession = testing::Hex("00112233445566778899aabbccddeeff");

// A scripted device: the handshake gives connection ID 7 and kSession;
// each remote command takes the next answer of the script (an error code
// and the plain payload, sealed under the session key).
struct scripted {
  struct answer {
    std::int16_t err = 0;
    Bytes plain;
  };
  std::deque<answer> script;
  std::vector<Bytes> requests;

  // Reuses the request's first 56 bytes as the answer's header, so the request must be at least
  // that long. Apart from the error code, the header stays as it was sent.
  static Bytes seal(std::span<const std::uint8_t> request, std::int16_t err, Bytes plain,
                    std::span<const std::uint8_t> key) {
    Bytes out(request.begin(), request.begin() + 56);
    out[34] = static_cast<std::uint8_t>(err);
    // The cast to unsigned comes before the shift, so the high byte is taken from the 16-bit
    // pattern: -5 is 0xfffb, which gives fb at 34 and ff at 35.
    out[35] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(err) >> 8);
    // Rounds up to whole AES blocks with zeros: 9 bytes become 16, 20 become 32, and an empty
    // payload stays empty.
    plain.resize((plain.size() + 15) / 16 * 16);
    auto sealed = crypt(key, plain, platform::Direction::kEncrypt).value();
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
  }
  Exchange exchange() {
    // The lambda holds this, so the scripted object must outlive the client made from it and must
    // not be moved meanwhile.
    return [this](const platform::Context&, std::span<const std::uint8_t> req) -> platform::Result<Bytes> {
      requests.emplace_back(req.begin(), req.end());
      // Handshakes are answered before the script is looked at, so a test scripts its commands
      // alone. The client can't know kSession yet, which is why this answer is sealed under the
      // default key.
      if (req[38] == kCommandAuth) {
        Bytes p = {7, 0, 0, 0};
        p.insert(p.end(), kSession.begin(), kSession.end());
        return seal(req, 0, p, defaultKey());
      }
      // An empty script plays a device that grants the handshake and then fails the exchange
      // itself, without any error code.
      if (script.empty()) return platform::Fail("scripted: no answer");
      answer a = script.front();
      script.pop_front();
      return seal(req, a.err, a.plain, kSession);
    };
  }
};

TEST(BroadlinkCrypt, KnownAnswersAndErrors) {
  // openssl enc -aes-128-cbc -K 097628343fe99e23765c1513accf8b02
  //   -iv 562e17996d093d28ddb3ba695a2e6f58 -nopad over 16 zero bytes and
  // over the bytes 00 to 1f.
  EXPECT_EQ(platform::HexEncode(crypt(defaultKey(), Bytes(16, 0), platform::Direction::kEncrypt).value()),
            "57b4115946e448404e0bc088702c71ac");
  // Two blocks, so that the chaining counts: under CBC the second block's ciphertext depends on
  // the first's.
  Bytes counting;
  for (int i = 0; i < 32; ++i) counting.push_back(static_cast<std::uint8_t>(i));
  const Bytes sealed = crypt(defaultKey(), counting, platform::Direction::kEncrypt).value();
  EXPECT_EQ(platform::HexEncode(sealed), "6652475b5619177997b8941ecc2fbf7a7b1c95d35d6519397297d41d0a82eb11");
  EXPECT_EQ(crypt(defaultKey(), sealed, platform::Direction::kDecrypt).value(), counting);

  auto odd = crypt(defaultKey(), Bytes(15), platform::Direction::kDecrypt);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Text(), "broadlink: 15 bytes isn't whole AES blocks");
  auto badKey = crypt(Bytes(5), Bytes(16), platform::Direction::kEncrypt);
  ASSERT_FALSE(badKey);
  EXPECT_EQ(badKey.error().Text(), "crypto: AES key is 5 bytes, want 16, 24 or 32");
}

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi) {
  using namespace std::chrono;
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi);
}

TEST(BroadlinkHelloPacket, LocalDateTimeAndChecksum) {
  struct Case {
    const char* name;
    const char* zone;
    std::chrono::system_clock::time_point at;
    std::int32_t offsetHours;
    int year, minute, hour, weekday, day, month;
  };
  const Case cases[] = {
      // Sunday 7 June 2026, 13:05 in Berlin's summer time (UTC+2).
      {"two hours ahead on a Sunday", "Europe/Berlin", utc(2026, 6, 7, 11, 5), 2, 2026, 5, 13, 7, 7, 6},
      // 23:30 UTC on Monday 5 January is 18:30 the same day in New York (UTC-5).
      {"behind UTC", "America/New_York", utc(2026, 1, 5, 23, 30), -5, 2026, 30, 18, 1, 5, 1},
      // 20:00 UTC on 31 December is 01:30 on Thursday 1 January in India:
      // the half hour is dropped from the offset, and the date moves on.
      {"half an hour is truncated", "Asia/Kolkata", utc(2025, 12, 31, 20, 0), 5, 2026, 30, 1, 4, 1, 1},
      // St John's (UTC-3:30) truncates toward zero, to -3.
      {"toward zero", "America/St_Johns", utc(2026, 1, 5, 12, 0), -3, 2026, 30, 8, 1, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto zone = platform::LoadLocation(c.zone);
    ASSERT_TRUE(zone);
    const Bytes b = helloPacket(c.at, *zone);
    ASSERT_EQ(b.size(), 48u);
    // Four bytes, lowest first, read back as a signed number: -5 travels as fb ff ff ff.
    const std::int32_t off = static_cast<std::int32_t>(b[8] | b[9] << 8 | b[10] << 16 | b[11] << 24);
    EXPECT_EQ(off, c.offsetHours);
    EXPECT_EQ(b[12] | b[13] << 8, c.year);
    EXPECT_EQ(b[14], c.minute);
    EXPECT_EQ(b[15], c.hour);
    EXPECT_EQ(b[16], c.year % 100);
    EXPECT_EQ(b[17], c.weekday);
    EXPECT_EQ(b[18], c.day);
    EXPECT_EQ(b[19], c.month);
    EXPECT_EQ(b[38], 6);
    // The checksum starts from 0xbeaf and adds each byte except its own two, which can't be part
    // of the sum they store. The low 16 bits are kept.
    std::uint32_t sum = 0xbeaf;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (i != 32 && i != 33) sum += b[i];
    }
    EXPECT_EQ(b[32] | b[33] << 8, static_cast<int>(sum & 0xffff));
    // The first and last byte of each gap between the fields: 0 to 7, 20 to 31, 34 to 37 and 39 to
    // 47.
    for (std::size_t i : {0u, 7u, 20u, 31u, 34u, 37u, 39u, 47u}) EXPECT_EQ(b[i], 0) << "byte " << i;
  }
}

TEST(BroadlinkParseHello, Table) {
  // n must leave room for what is written: 64 bytes up to the end of the MAC, the name's length on
  // top of that, and 128 when locked.
  auto answer = [](std::size_t n, std::string_view name, bool locked) {
    Bytes b(n, 0);
    b[52] = 0x37;
    b[53] = 0x27;
    const Bytes mac = testing::Hex("b3a2c134ea34");  // least significant byte first
    std::copy(mac.begin(), mac.end(), b.begin() + 58);
    std::copy(name.begin(), name.end(), b.begin() + 64);
    if (locked) b[127] = 1;
    return b;
  };
  struct Case {
    const char* name;
    Bytes in;
    const char* err;
    HelloInfo want;
  };
  // The MAC ends with byte 63, so 64 bytes is the least that parses. The name and the lock flag at
  // byte 127 lie beyond it and may be absent, which reads as an empty name and not locked.
  const Case cases[] = {
      {"63 bytes", Bytes(63), "broadlink: hello answer of 63 bytes", {}},
      {"exactly 64 bytes: no name, not locked", answer(64, "", false), nullptr, {0x2737, "34ea34c1a2b3", "", false}},
      {"name up to the zero", answer(128, "Living room", false), nullptr,
       {0x2737, "34ea34c1a2b3", "Living room", false}},
      {"name trimmed, locked", answer(128, "  Den\t", true), nullptr, {0x2737, "34ea34c1a2b3", "Den", true}},
      {"no zero after the name", answer(70, "Kitch", false), nullptr, {0x2737, "34ea34c1a2b3", "Kitch", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseHello(c.in);
    if (c.err != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(BroadlinkHello, ThroughTheExchangeAtTheClocksTime) {
  Emulator rm({.Type = 0x520b, .MAC = "e81656a0b1c2", .Name = "Bedroom"});
  platform::testing::FakeClock clock(utc(2026, 6, 7, 11, 5));
  auto berlin = platform::LoadLocation("Europe/Berlin");
  ASSERT_TRUE(berlin);
  Bytes seen;
  auto got = Hello(
      platform::Context::Background(),
      [&](const platform::Context& ctx, std::span<const std::uint8_t> req) {
        seen.assign(req.begin(), req.end());
        return rm.Exchange()(ctx, req);
      },
      {.Clock = &clock, .Zone = *berlin});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (HelloInfo{0x520b, "e81656a0b1c2", "Bedroom", false}));
  EXPECT_EQ(seen, helloPacket(clock.Wall(), *berlin));

  auto failed = Hello(platform::Context::Background(),
                      [](const platform::Context&, std::span<const std::uint8_t>) -> platform::Result<Bytes> {
                        return platform::Fail("read udp: connection refused");
                      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "read udp: connection refused");
}

TEST(BroadlinkPacket, HeaderPaddingAndChecksums) {
  // The exchange can be null because packet builds bytes without sending them. With no handshake
  // done, the default key seals the payload and the connection ID is zero.
  Client c(nullptr, 0x2737, "34ea34c1a2b3");
  struct Case {
    const char* name;
    std::size_t payload, sealed;
    std::uint16_t count;
  };
  // The counter starts at 0x8001 and keeps its top bit; 4 bytes pad to one
  // block, 16 bytes stay one block.
  const Case cases[] = {{"4 bytes padded", 4, 16, 0x8001}, {"16 bytes whole", 16, 16, 0x8002},
                        {"17 bytes", 17, 32, 0x8003}};
  // The cases share one client, so their order matters: each call of packet moves the counter on
  // by one.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes payload;
    for (std::size_t i = 0; i < k.payload; ++i) payload.push_back(static_cast<std::uint8_t>(i + 1));
    const Bytes p = c.packet(kCommandRemote, payload).value();
    ASSERT_EQ(p.size(), 56 + k.sealed);
    EXPECT_EQ(platform::HexEncode(std::span(p).first(8)), "5aa5aa555aa5aa55");
    EXPECT_EQ(p[36] | p[37] << 8, 0x2737);
    EXPECT_EQ(p[38] | p[39] << 8, kCommandRemote);
    EXPECT_EQ(p[40] | p[41] << 8, k.count);
    EXPECT_EQ(platform::HexEncode(std::span(p).subspan(42, 6)), "b3a2c134ea34");
    EXPECT_EQ(platform::HexEncode(std::span(p).subspan(48, 4)), "00000000");
    // Summed over the payload before encryption: 1+2+3+4 is 10, so the first case stores 0xbeb9.
    // Zero padding wouldn't change it.
    std::uint32_t plainSum = 0xbeaf;
    for (std::uint8_t x : payload) plainSum += x;
    EXPECT_EQ(p[52] | p[53] << 8, static_cast<int>(plainSum & 0xffff));
    // This sum takes in the sealed payload and the payload's own checksum, so bytes 32 and 33 have
    // to be filled in last.
    std::uint32_t sum = 0xbeaf;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (i != 32 && i != 33) sum += p[i];
    }
    EXPECT_EQ(p[32] | p[33] << 8, static_cast<int>(sum & 0xffff));
    Bytes plain = crypt(defaultKey(), std::span(p).subspan(56), platform::Direction::kDecrypt).value();
    payload.resize(k.sealed);
    EXPECT_EQ(plain, payload);
  }
  // A MAC with colons isn't 12 hex digits; the packet is still built, with zeros for the MAC. An
  // empty payload adds no block.
  Client noMAC(nullptr, 0x2737, "34:ea:34:c1:a2:b3");
  const Bytes p = noMAC.packet(kCommandAuth, {}).value();
  EXPECT_EQ(platform::HexEncode(std::span(p).subspan(42, 6)), "000000000000");
  EXPECT_EQ(p.size(), 56u);
}

TEST(BroadlinkClient, AuthThenCommandsUnderTheSession) {
  Emulator rm({});
  std::vector<Bytes> requests;
  Client c(
      [&](const platform::Context& ctx, std::span<const std::uint8_t> req) {
        requests.emplace_back(req.begin(), req.end());
        return rm.Exchange()(ctx, req);
      },
      0x2737, "34ea34c1a2b3");
  ASSERT_TRUE(c.Auth(platform::Context::Background()));
  EXPECT_TRUE(c.TEST_hasSession());
  const Bytes code = testing::Hex("26000c00112233445566778899aabb");
  ASSERT_TRUE(c.SendCode(platform::Context::Background(), code));
  // One handshake and one command: SendCode used the session that Auth had opened and didn't open
  // another.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1][40] | requests[1][41] << 8, 0x8002);
  // The session's connection ID rides in the header.
  EXPECT_EQ(requests[1][48], 1);
  EXPECT_EQ(requests[1][51], 0x10);
  EXPECT_EQ(rm.Sent(), std::vector<Bytes>{code});
  EXPECT_EQ(rm.Auths(), 1);
}

TEST(BroadlinkClient, RefusedHandshake) {
  Emulator rm({});
  rm.RefuseAuth(-1);
  Client c(rm.Exchange(), 0x2737, "34ea34c1a2b3");
  // No Auth call comes first: SendCode opens the session itself, so the refused handshake surfaces
  // as its error.
  auto r = c.SendCode(platform::Context::Background(), testing::Hex("2600"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "broadlink: the device refused the handshake (unlock it in the Broadlink app)");
  // The error keeps its type and number behind the friendly text. Learn depends on the type to
  // tell a device's answer from a failed exchange.
  ASSERT_NE(platform::As<DeviceError>(r.error()), nullptr);
  EXPECT_EQ(platform::As<DeviceError>(r.error())->Code, -1);
  EXPECT_FALSE(c.TEST_hasSession());
  EXPECT_EQ(DeviceError{-5}.Error(), "broadlink: the device answered error -5");
}

// In each case scripted grants the handshake, so a session exists by the time the command fails.
// The test then looks at whether the client still holds it or must shake hands again.
TEST(BroadlinkClient, ErrorsDropOrKeepTheSession) {
  struct Case {
    const char* name;
    bool answered;
    std::int16_t err;
    bool kept;
    const char* text;
  };
  // Of the codes tried here, -5 alone leaves the session in place. The -1 text speaks of the
  // handshake even though the code answers a command here.
  const Case cases[] = {
      {"-5 keeps it", true, -5, true, "broadlink: the device answered error -5"},
      {"-7 drops it", true, -7, false, "broadlink: the device answered error -7"},
      {"-2 drops it", true, -2, false, "broadlink: the device answered error -2"},
      {"-1 drops it", true, -1, false,
       "broadlink: the device refused the handshake (unlock it in the Broadlink app)"},
      {"no answer drops it", false, 0, false, "scripted: no answer"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    scripted dev;
    if (k.answered) dev.script.push_back({k.err, {}});
    Client c(dev.exchange(), 0x2737, "34ea34c1a2b3");
    auto r = c.SendCode(platform::Context::Background(), testing::Hex("2600"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), k.text);
    EXPECT_EQ(c.TEST_hasSession(), k.kept);
  }
}

TEST(BroadlinkClient, Results) {
  struct Case {
    const char* name;
    std::uint16_t type;
    Bytes plain;  // sealed padded to whole blocks, as a device pads it
    const char* err;
    Bytes want;   // the start of the result; the older family's ends in the padding
  };
  // The newer family opens with a 16-bit length, low byte first, counting the 4-byte code and the
  // data after it. So 07 00 leaves 3 bytes of data. 1e 00 is 30, which with the length's own 2
  // bytes makes 32, more than the 16 received; 03 00 makes 5, too few to cover the code. The older
  // family has a 4-byte prefix and no length.
  const Case cases[] = {
      {"older: after the prefix", 0x2737, testing::Hex("04000000aabbcc"), nullptr, testing::Hex("aabbcc000000000000")},
      {"older: nothing", 0x2737, {}, "broadlink: short answer", {}},
      {"newer: by the length", 0x520b, testing::Hex("070004000000778899"), nullptr, testing::Hex("778899")},
      {"newer: length 4, nothing", 0x520b, testing::Hex("040004000000"), nullptr, {}},
      {"newer: nothing", 0x520b, {}, "broadlink: short answer", {}},
      {"newer: says more than it holds", 0x520b, testing::Hex("1e0004000000aabb"), "broadlink: answer says 32 bytes of 16", {}},
      {"newer: length below 4", 0x520b, testing::Hex("030004000000"), "broadlink: answer says 5 bytes of 16", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    scripted dev;
    dev.script.push_back({0, k.plain});
    Client c(dev.exchange(), k.type, "34ea34c1a2b3");
    auto r = c.CheckData(platform::Context::Background());
    if (k.err != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), k.err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    // With a length the result is exact. Without one, padding can't be told from data, so the
    // older family is compared on its first 9 bytes.
    if (k.type >= kNewerFamily) {
      EXPECT_EQ(*r, k.want);
    } else {
      EXPECT_EQ(Bytes(r->begin(), r->begin() + static_cast<std::ptrdiff_t>(k.want.size())), k.want);
    }
  }
}

// Answers that end early, down to every cut of a real handshake answer.
TEST(BroadlinkClient, ShortAnswers) {
  auto raw = [](Bytes answer) {
    return [answer](const platform::Context&, std::span<const std::uint8_t>) -> platform::Result<Bytes> {
      return answer;
    };
  };
  Client c(raw(Bytes(55)), 0x2737, "34ea34c1a2b3");
  auto r = c.Auth(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "broadlink: answer of 55 bytes");

  // The zero header reads as error code 0, so the payload gets decrypted. Its 16 bytes can't hold
  // both the 4-byte connection ID and the 16-byte key.
  Bytes oneBlock(56 + 16);
  const Bytes sealed = crypt(defaultKey(), Bytes(16), platform::Direction::kEncrypt).value();
  std::copy(sealed.begin(), sealed.end(), oneBlock.begin() + 56);
  Client shortHandshake(raw(oneBlock), 0x2737, "34ea34c1a2b3");
  r = shortHandshake.Auth(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "broadlink: short handshake answer");

  Client torn(raw(Bytes(56 + 7)), 0x2737, "34ea34c1a2b3");
  r = torn.Auth(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "broadlink: 7 bytes isn't whole AES blocks");

  Emulator rm({});
  Client probe(rm.Exchange(), 0x2737, "34ea34c1a2b3");
  const Bytes request = probe.packet(kCommandAuth, Bytes(80)).value();
  const Bytes whole = rm.Answer(request).value();
  ASSERT_EQ(whole.size(), 56u + 32u);
  // Cuts of 0 to 87 bytes meet the checks in turn: below 56 the header is incomplete, at 56 there
  // is no payload, at 72 one whole block is too little, and the rest end inside a block.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    Client cut(raw(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))), 0x2737, "34ea34c1a2b3");
    EXPECT_FALSE(cut.Auth(platform::Context::Background()));
    EXPECT_FALSE(cut.TEST_hasSession());
  }
  Client full(raw(whole), 0x2737, "34ea34c1a2b3");
  EXPECT_TRUE(full.Auth(platform::Context::Background()));
}

TEST(BroadlinkClient, Sensors) {
  struct Case {
    const char* name;
    std::uint16_t type;
    Bytes plain;
    const char* err;
    double temp, hum;
  };
  // Older: after the 4-byte prefix, 17 05 is 23 and 5 tenths, so 23.5. Newer: length 8 leaves 4
  // bytes of data, where 16 32 is 22 and 50 hundredths, so 22.5, and 2d is humidity 45. Length 6
  // leaves 2 bytes, with no room for the humidity. A humidity of -1 means there is none.
  const Case cases[] = {
      {"older: tenths, no humidity", 0x2737, testing::Hex("010000001705"), nullptr, 23.5, -1},
      {"newer: hundredths and humidity", 0x520b, testing::Hex("0800240000001632" "2d00"), nullptr, 22.5, 45},
      {"newer: short", 0x520b, testing::Hex("060024000000" "1632"), "broadlink: short sensor answer", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    scripted dev;
    dev.script.push_back({0, k.plain});
    Client c(dev.exchange(), k.type, "34ea34c1a2b3");
    auto r = c.Sensors(platform::Context::Background());
    if (k.err != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), k.err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_DOUBLE_EQ(r->Temperature, k.temp);
    EXPECT_DOUBLE_EQ(r->Humidity, k.hum);
    // The remote code asked: 1 for the older family, 0x24 for the newer.
    const Bytes& req = dev.requests.back();
    const Bytes plain = crypt(kSession, std::span(req).subspan(56), platform::Direction::kDecrypt).value();
    EXPECT_EQ(plain[k.type >= kNewerFamily ? 2 : 0], k.type >= kNewerFamily ? 0x24 : 1);
    if (k.type >= kNewerFamily) {
      EXPECT_EQ(plain[0], 4);
    }
  }
}

TEST(BroadlinkUDP, OneDatagramEachWay) {
  Emulator rm({.Name = "Living room"});
  auto srv = testing::Serve(rm, *platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(srv);
  Client c(udpExchange((*srv)->LocalAddr().String()), 0x2737, "34ea34c1a2b3");
  auto h = Hello(platform::Context::Background(), c.Send);
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->Name, "Living room");
  ASSERT_TRUE(c.SendCode(platform::Context::Background(), testing::Hex("2600aa")));
  EXPECT_EQ(rm.Sent(), std::vector<Bytes>{testing::Hex("2600aa")});
}

TEST(BroadlinkUDP, SilentDeviceTimesOutOnTheClock) {
  // The socket is bound but nothing reads from it, so a datagram gets neither an answer nor a
  // refusal.
  auto quiet = platform::net::UDPConn::Listen(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(quiet);
  platform::testing::FakeClock clock;
  const Exchange ex = udpExchange((*quiet)->LocalAddr().String(), &clock);
  platform::Result<Bytes> got;
  {
    platform::TaskGroup tasks;
    (void)tasks.Go("exchange", [&] { got = ex(platform::Context::Background(), Bytes(48)); });
    // The exchange must have set its timer before the clock moves. If the clock were advanced
    // first, the deadline would be counted from the later time and nothing would reach it.
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_TRUE(clock.DueIn(kExchangeWait));
    clock.Advance(kExchangeWait);
  }
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::Is(got.error(), platform::ErrDeadlineExceeded));
}

// An address that refuses the port fails the exchange with the refusal,
// without waiting out its 5 s.
TEST(BroadlinkUDP, ARefusingAddressFailsAtOnce) {
  std::string closed;
  {
    auto gone = platform::net::UDPConn::Listen(*platform::net::Addr::Parse("127.0.0.1:0"));
    ASSERT_TRUE(gone);
    closed = (*gone)->LocalAddr().String();
  }
  // The socket went away with the block above, so nothing listens at this address. No clock is
  // passed, so the exchange runs in real time.
  auto got = udpExchange(closed)(platform::Context::Background(), Bytes(48));
  ASSERT_FALSE(got);
  EXPECT_FALSE(platform::Is(got.error(), platform::ErrDeadlineExceeded)) << got.error().Text();
  EXPECT_NE(got.error().Text().find("refused"), std::string::npos) << got.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::broadlink

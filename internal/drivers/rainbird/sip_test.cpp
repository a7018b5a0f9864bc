/*
 * Checks the decoders on hand-written replies, then the Client commands against a fake controller
 * over plain HTTP. The decoder tests need no connection and cover byte order, refusals and odd
 * lengths. The command tests set up the fake under its lock, make a call and compare the result or
 * the exact bytes in the fake's log. That log keeps growing over a test, so it is cleared before a
 * step whose commands are to be listed.
 */
#include "internal/drivers/rainbird/sip.h"

#include <gtest/gtest.h>

#include "internal/drivers/rainbird/client.h"
#include "internal/drivers/rainbird/fake_module_test.h"

namespace brivanta::drivers::rainbird {
namespace {

using testing::FakeModule;

// Two IDs share the name ESP-TM2, so a name can't stand in for the ID. An ID outside the table
// falls back to four hex digits.
TEST(Model, Names) {
  EXPECT_EQ((Model{0x0005}).Name(), "ESP-TM2");
  EXPECT_EQ((Model{0x000A}).Name(), "ESP-TM2");
  EXPECT_EQ((Model{0x0003}).Name(), "ESP-RZXe");
  EXPECT_EQ((Model{0x0004}).Name(), "Rain Bird 0004");
}

TEST(Decode, Replies) {
  EXPECT_EQ(*decodeZones(Bytes{0x83, 0x00, 0x03, 0x00, 0x00, 0x00}), (std::vector<int>{1, 2}));
  // The 01 sits in the second mask byte, so it is bit 8 and zone 9. The next case sets the very
  // top bit, which is zone 32.
  EXPECT_EQ(*decodeZones(Bytes{0x83, 0x00, 0x00, 0x01, 0x00, 0x00}), (std::vector<int>{9}));
  EXPECT_EQ(*decodeZones(Bytes{0x83, 0x00, 0x00, 0x00, 0x00, 0x80}), (std::vector<int>{32}));
  EXPECT_TRUE(decodeZones(Bytes{0x83, 0x00, 0x00, 0x00, 0x00, 0x00})->empty());
  EXPECT_EQ(*decodeActive(Bytes{0xBF, 0x00, 0x14, 0x00, 0x00, 0x00}), 3);  // bits 2 and 4
  EXPECT_EQ(*decodeActive(Bytes{0xBF, 0x00, 0x00, 0x00, 0x00, 0x00}), 0);
  auto m = decodeModel(Bytes{0x82, 0x00, 0x05, 0x02, 0x09});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ID, 5);
  EXPECT_EQ(m->Major, 2);
  EXPECT_EQ(m->Minor, 9);
  EXPECT_EQ(*decodeSerial(Bytes{0x85, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}), "0000A1B2C3D4E5F6");
  EXPECT_EQ(*decodeFirmware(Bytes{0x8B, 1, 2, 0x01, 0x00}), "1.2.256");
  EXPECT_EQ(decodeSupport(Bytes{0x84, 0x42, 0x00}, 0x4B).error().Text(), "rainbird: support reply for 42, asked 4B");

  // The three-byte refusal is far shorter than the 16 bytes a state needs, yet it must come back
  // as a NakError and not as an unexpected reply.
  auto nak = decodeState(Bytes{0x00, 0x4C, 0x00});
  ASSERT_FALSE(nak);
  const NakError* n = platform::As<NakError>(nak.error());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Cmd, 0x4C);
  EXPECT_EQ(n->Code, 0);
  EXPECT_EQ(nak.error().Text(), "rainbird: command 4C refused: not supported");
  EXPECT_EQ(nakError(0x21, 9).Text(), "rainbird: command 21 refused: code 9");
  EXPECT_EQ(decodeModel(Bytes{0x82, 0x00}).error().Text(), "rainbird: unexpected reply 82 00");
  EXPECT_EQ(ack(Bytes{0x01, 0x40}, 0x39).error().Text(), "rainbird: acknowledged 40, sent 39");

  // One byte too few and one too many. The page byte is 0 in both, so the length alone causes the
  // error.
  for (std::size_t n : {11u, 13u}) {
    Bytes q(n, 0);
    q[0] = 0xBB;
    EXPECT_EQ(decodeQueue0(q).error().Text(),
              fmt::format("rainbird: queue page 0 of {} bytes isn't an ESP-TM2's page 0", n));
  }
  Bytes q(12, 0);
  q[0] = 0xBB, q[4] = 0x01, q[5] = 0x2C, q[8] = 2;
  EXPECT_EQ(decodeQueue0(q)->zone, 2);
  EXPECT_EQ(decodeQueue0(q)->seconds, 300);
}

// Clock bytes out of range never fail or trap: the rest of the state is kept
// and the clock stays zero.
TEST(Decode, StateWithAnyClockBytes) {
  // Byte 5, 67, gives month 6 and the year's high part 7; with EA in byte 6 the year is 7*256 +
  // 234 = 2026.
  Bytes good = {0xCC, 6, 30, 15, 1, 0x67, 0xEA, 0x00, 0x02, 1, 1, 0x00, 0x64, 0x01, 0x2C, 3};
  auto s = decodeState(good);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Clock, *wallClock(2026, 6, 1, 6, 30, 15));
  EXPECT_EQ(s->DelayDays, 2);
  EXPECT_TRUE(s->RainSensor);
  EXPECT_TRUE(s->IrrigationOn);
  EXPECT_EQ(s->Seasonal, 100);
  EXPECT_EQ(s->Remaining, 300);
  EXPECT_EQ(s->ActiveZone, 3);
  // Years of the twelve bits beyond what the system clock holds (2560, 0)
  // make no moment either.
  for (auto [at, v] : {std::pair{1, 0xFF}, {2, 0x99}, {3, 60}, {4, 0}, {4, 31}, {5, 0xD7}, {5, 0x07}, {5, 0x6A},
                       {5, 0x60}}) {
    Bytes b = good;
    // One byte changes per case while byte 6 stays EA. In byte 5, D7 is month 13, 07 is month 0,
    // 6A makes the year 2794 and 60 makes it 234.
    b[at] = static_cast<std::uint8_t>(v);
    // 27 keeps the year at 2026 and changes the month to 2.
    if (at == 4 && v == 31) b[5] = 0x27;  // February 31
    auto bad = decodeState(b);
    ASSERT_TRUE(bad) << at;
    EXPECT_EQ(bad->Clock, std::chrono::system_clock::time_point{}) << at << " " << v;
    // The zone is the last byte of the reply, so this shows that decoding went on past the bad
    // clock.
    EXPECT_EQ(bad->ActiveZone, 3);
  }
}


// A client joined to its own fake controller. sent() returns a copy of the log made under the
// lock, so it can be compared while the fake is still running.
struct Over {
  FakeModule m{{.tls = false}};
  Client c;
  Over() {
    c.Addr = m.Addr();
    c.Password = "hunter2";
    c.Scheme = "http";
    c.Gap = std::chrono::milliseconds(1);
  }
  std::vector<Bytes> sent() {
    return m.Locked([](testing::Tm2& t) { return t.log; });
  }
  void clear() {
    m.Locked([](testing::Tm2& t) { t.log.clear(); });
  }
};

TEST(Commands, InfoReadsWhatTheControllerIs) {
  Over o;
  o.m.Locked([](testing::Tm2& t) {
    t.supports = {0x4C, 0x0B};
    t.refuse = {0x04};  // every support question refused
  });
  auto [bare, err] = o.c.ReadInfo(platform::Context::Background());
  ASSERT_FALSE(err) << err->Text();
  // The fake supports 0B, but with the questions refused the client can't know that, so it never
  // asks for the firmware and the string stays empty.
  EXPECT_TRUE(bare.Supports.empty());
  EXPECT_EQ(bare.Firmware, "");
  EXPECT_EQ(bare.Zones, (std::vector<int>{1, 2, 3, 4}));
  o.m.Locked([](testing::Tm2& t) { t.refuse.clear(); });
  auto info = o.c.GetInfo(platform::Context::Background());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Model.Name(), "ESP-TM2");
  EXPECT_EQ(info->Firmware, "1.2.3");
  EXPECT_EQ(info->Supports, (std::map<std::uint8_t, bool>{{0x4B, false}, {0x42, false}, {0x4C, true},
                                                           {0x3B, false}, {0x0B, true}}));
  // Command 05 reads the serial, which is required, so this refusal ends the read where a refused
  // support question did not.
  o.m.Locked([](testing::Tm2& t) { t.refuse = {0x05}; });
  auto [part, failed] = o.c.ReadInfo(platform::Context::Background());
  ASSERT_TRUE(failed);
  EXPECT_EQ(part.Model.ID, 5);  // what was read before the failure
}

TEST(Commands, StateWithAndWithoutTheCombinedQuery) {
  Over o;
  o.m.Locked([](testing::Tm2& t) { t.active = 2, t.remaining = 90; });
  auto full = o.c.GetState(platform::Context::Background(), {{0x4C, true}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->ActiveZone, 2);
  EXPECT_EQ(full->Remaining, 90);
  EXPECT_NE(full->Clock, std::chrono::system_clock::time_point{});

  o.clear();
  auto four = o.c.GetState(platform::Context::Background(), {{0x3B, true}});
  ASSERT_TRUE(four);
  // The order is fixed: the queue query comes last because it is sent only once the first reply
  // has named a running zone.
  EXPECT_EQ(o.sent(), (std::vector<Bytes>{{0x3F, 0x00}, {0x48}, {0x3E}, {0x3B, 0x00}}));
  EXPECT_EQ(four->Remaining, 90);
  EXPECT_EQ(four->Clock, std::chrono::system_clock::time_point{});

  // With no zone running there is nothing to time, so the queue query is left out and three
  // commands remain.
  o.m.Locked([](testing::Tm2& t) { t.active = 0; });
  o.clear();
  ASSERT_TRUE(o.c.GetState(platform::Context::Background(), {{0x3B, true}}));
  EXPECT_EQ(o.sent().size(), 3u);

  // A refused queue query is no failure.
  o.m.Locked([](testing::Tm2& t) { t.active = 1, t.refuse = {0x3B}; });
  auto refused = o.c.GetState(platform::Context::Background(), {{0x3B, true}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Remaining, 0);
  EXPECT_EQ(refused->ActiveZone, 1);
}

TEST(Commands, ZoneCommandBytes) {
  Over o;
  // Zone 300 is 01 2C, which shows that both zone bytes are sent, high byte first.
  ASSERT_TRUE(o.c.RunZone(platform::Context::Background(), 300, 10));
  ASSERT_TRUE(o.c.StackRun(platform::Context::Background(), 2, 5));
  ASSERT_TRUE(o.c.Advance(platform::Context::Background()));
  ASSERT_TRUE(o.c.Stop(platform::Context::Background()));
  EXPECT_EQ(o.sent(), (std::vector<Bytes>{{0x39, 0x01, 0x2C, 0x0A}, {0x4B, 0x00, 0x02, 0x05}, {0x42, 0x00}, {0x40}}));
  o.m.Locked([](testing::Tm2& t) { t.refuse = {0x42}; });
  auto r = o.c.Advance(platform::Context::Background());
  ASSERT_FALSE(r);
  // The refusal keeps its type on the way up through ack() and command(), so callers of the public
  // methods can still tell it from a lost connection.
  EXPECT_NE(platform::As<NakError>(r.error()), nullptr);
}

}  // namespace
}  // namespace brivanta::drivers::rainbird

#include "internal/drivers/denon/client.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/drivers/denon/fake_receiver_test.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::denon {
namespace {

using testing::FakeReceiver;

struct LineCase {
  std::string line;
  bool changed;
  State want;
};

TEST(DenonState, ApplyTable) {
  State base;
  base.Volume = 30;
  base.Input = "CD";
  const auto with = [&](auto f) {
    State s = base;
    f(s);
    return s;
  };
  const std::vector<LineCase> cases = {
      {"PWON", true, with([](State& s) { s.Power = true; })},
      {"  PWON \t", true, with([](State& s) { s.Power = true; })},
      {"PWSTANDBY", true, base},
      {"MUON", true, with([](State& s) { s.Mute = true; })},
      {"MUOFF", true, base},
      {"MV505", true, with([](State& s) { s.Volume = 50; })},
      {"MV05", true, with([](State& s) { s.Volume = 5; })},
      {"MV99", true, with([](State& s) { s.Volume = 99; })},
      {"MV5", false, base},
      {"MV", false, base},
      {"MV5a", false, base},
      {"MV-1", false, base},
      {"MV1234", false, base},
      {"MVMAX 98", false, base},
      {"MVMAX", false, base},
      {"SIDVD", true, with([](State& s) { s.Input = "DVD"; })},
      {"SIsat/cbl", true, with([](State& s) { s.Input = "sat/cbl"; })},
      {"SI", false, base},
      {"pwon", false, base},
      {"Z2ON", false, base},
      {"", false, base},
  };
  for (const auto& c : cases) {
    State s = base;
    EXPECT_EQ(s.apply(c.line), c.changed) << c.line;
    EXPECT_EQ(s, c.want) << c.line;
  }
}

std::string status(const std::string& inner) { return "<?xml version=\"1.0\"?><item>" + inner + "</item>"; }
std::string val(const std::string& name, const std::string& v) {
  return "<" + name + "><value>" + v + "</value></" + name + ">";
}

TEST(DenonStatus, ParseTable) {
  struct Case {
    std::string body;
    bool power;
    std::string input;
    int volume;
    bool mute;
  };
  const std::vector<Case> cases = {
      {status(val("ZonePower", "OFF") + val("Power", "ON")), false, "", 0, false},
      {status(val("Power", "ON")), true, "", 0, false},
      {status(val("ZonePower", "on") + val("InputFuncSelect", " SAT/CBL ") + val("Mute", "ON")), true, "SAT/CBL", 0,
       true},
      {status(val("Power", "ON") + val("MasterVolume", "-80.0")), true, "", 0, false},
      {status(val("Power", "ON") + val("MasterVolume", "-40.5")), true, "", 39, false},
      {status(val("Power", "ON") + val("MasterVolume", " -40.5 ")), true, "", 39, false},
      {status(val("Power", "ON") + val("MasterVolume", "18.0")), true, "", 98, false},
      {status(val("Power", "ON") + val("MasterVolume", "-95")), true, "", 0, false},
      {status(val("Power", "ON") + val("MasterVolume", "1e300")), true, "", 98, false},
      {status(val("Power", "ON") + val("MasterVolume", "+5.0")), true, "", 85, false},
      {status(val("Power", "ON") + val("MasterVolume", "+-5")), true, "", 0, false},
      {status(val("Power", "ON") + val("MasterVolume", "++5")), true, "", 0, false},
      {status(val("Power", "ON") + val("MasterVolume", "--")), true, "", 0, false},
      {status(val("Power", "ON") + val("MasterVolume", "nan")), true, "", 0, false},
      {"<other>" + val("Power", "STANDBY") + "</other>", false, "", 0, false},
  };
  for (const auto& c : cases) {
    auto s = parseStatus(c.body);
    ASSERT_TRUE(s) << c.body << ": " << s.error().Text();
    EXPECT_EQ(s->Power, c.power) << c.body;
    EXPECT_EQ(s->Input, c.input) << c.body;
    EXPECT_EQ(s->Volume, c.volume) << c.body;
    EXPECT_EQ(s->Mute, c.mute) << c.body;
  }
}

TEST(DenonStatus, Failures) {
  auto none = parseStatus(status(val("InputFuncSelect", "CD")));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "denon: status has no power");
  auto bad = parseStatus("<item><Power>");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("denon: status: ")) << bad.error().Text();
}

TEST(DenonProbe, ParseDeviceInfoTable) {
  struct Case {
    std::string body, brand, model, mac;
  };
  const std::vector<Case> cases = {
      {"<Device_Info><BrandCode>1</BrandCode><ModelName> SR6015 </ModelName><MacAddress>0005CD1A2B3C</MacAddress>"
       "</Device_Info>",
       "Marantz", "SR6015", "00:05:cd:1a:2b:3c"},
      {"<D><BrandCode> 1 </BrandCode></D>", "Marantz", "", ""},
      {"<D><BrandCode>0</BrandCode><ModelName>AVR-X3700H</ModelName></D>", "Denon", "AVR-X3700H", ""},
      {"<D><BrandCode>Marantz</BrandCode></D>", "Denon", "", ""},
      {"<D/>", "Denon", "", ""},
  };
  for (const auto& c : cases) {
    auto d = parseDeviceInfo(c.body);
    ASSERT_TRUE(d) << c.body;
    EXPECT_EQ(d->Brand, c.brand) << c.body;
    EXPECT_EQ(d->Model, c.model) << c.body;
    EXPECT_EQ(d->MAC, c.mac) << c.body;
  }
  auto bad = parseDeviceInfo("not xml <");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("denon: device info: ")) << bad.error().Text();
}

TEST(DenonProbe, NormMACTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0005CD1A2B3C", "00:05:cd:1a:2b:3c"}, {"00:05:CD:1A:2B:3C", "00:05:cd:1a:2b:3c"},
      {"00-05-cd-1a-2b-3c", "00:05:cd:1a:2b:3c"}, {"00 05 cd 1a 2b 3c", "00:05:cd:1a:2b:3c"},
      {"0005CD1A2B3", ""}, {"0005CD1A2B3G", ""}, {"0005CD1A2B3C0", ""}, {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normMAC(in), want) << in;
}

TEST(DenonCode, CheckTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"SAT/CBL", true}, {"TUNER", true}, {"USB/IPOD", true}, {"", false},  {"CD\r", false},
      {"CD\nPWON", false}, {"A&B", false}, {"A#", false},     {"A?", false},
  };
  for (const auto& [code, ok] : cases) EXPECT_EQ(CheckCode(code).has_value(), ok) << code;
  EXPECT_EQ(CheckCode("A&B").error().Text(), "denon: input code \"A&B\" holds \"&\"");
}

TEST(DenonClient, DialsTheControlPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fe80::1", "tcp [fe80::1]:23"}, {"192.0.2.7", "tcp 192.0.2.7:23"}, {"avr.local", "tcp avr.local:23"}};
  for (const auto& [host, want] : cases) {
    FakeReceiver fake;
    Client c;
    fake.configure(c);
    c.Host = host;
    auto conn = c.Connect(platform::Context::Background());
    ASSERT_TRUE(conn) << conn.error().Text();
    ASSERT_EQ(fake.dialed().size(), 1u);
    EXPECT_EQ(fake.dialed()[0], want);
    c.Drop(*conn);
  }
}

TEST(DenonClient, DialErrorUnchanged) {
  FakeReceiver fake;
  Client c;
  fake.configure(c);
  fake.setRefuse(true);
  auto conn = c.Connect(platform::Context::Background());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Text(), "dial tcp 127.0.0.1:23: connection refused");
}

TEST(DenonClient, SendsOverTheControlPortSpaced) {
  FakeReceiver fake;
  Client c;
  fake.configure(c);
  auto conn = c.Connect(platform::Context::Background());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(c.Send(platform::Context::Background(), "PWON"));
  ASSERT_TRUE(c.Send(platform::Context::Background(), "MV45"));
  ASSERT_TRUE(fake.waitReceived(2));
  const auto got = fake.received();
  EXPECT_EQ(got[0].command, "PWON");
  EXPECT_EQ(got[1].command, "MV45");
  const auto writes = fake.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_GE(writes[1] - writes[0], kSpacing);
  EXPECT_TRUE(fake.httpCommands().empty());
  c.Drop(*conn);
}

// The spacing is kept on the client's clock: a command right after another
// waits for that clock's 60 ms, and one after a pause goes at once.
TEST(DenonClient, SpacingWaitsOnTheClientsClock) {
  FakeReceiver fake;
  platform::testing::FakeClock clock;
  Client c;
  fake.configure(c);
  c.Clock = &clock;
  auto conn = c.Connect(platform::Context::Background());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(c.Send(platform::Context::Background(), "PWON"));
  std::thread second([&] { EXPECT_TRUE(c.Send(platform::Context::Background(), "MV45")); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(kSpacing));
  clock.Advance(kSpacing);
  second.join();
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(c.Send(platform::Context::Background(), "MUON"));
  EXPECT_EQ(clock.Pending(), 0u);
  ASSERT_TRUE(fake.waitReceived(3));
  EXPECT_EQ(fake.received()[1].command, "MV45");
  c.Drop(*conn);
}

TEST(DenonClient, SendsOverHTTPWithoutAConnection) {
  FakeReceiver fake;
  Client c;
  fake.configure(c);
  ASSERT_TRUE(c.Send(platform::Context::Background(), "PWON"));
  ASSERT_TRUE(c.Send(platform::Context::Background(), "NS9A PLAY"));
  ASSERT_TRUE(c.Send(platform::Context::Background(), "SIA&B#C%"));
  const std::vector<std::string> want = {"PWON", "NS9A%20PLAY", "SIA%26B%23C%25"};
  EXPECT_EQ(fake.httpCommands(), want);
  EXPECT_TRUE(fake.state().Power);
}

TEST(DenonClient, RefusesALineBreak) {
  FakeReceiver fake;
  Client c;
  fake.configure(c);
  auto conn = c.Connect(platform::Context::Background());
  ASSERT_TRUE(conn);
  auto r = c.Send(platform::Context::Background(), "SICD\rPWSTANDBY");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "denon: command \"SICD\\rPWSTANDBY\" holds a line break");
  EXPECT_TRUE(fake.httpCommands().empty());
  c.Drop(*conn);
  EXPECT_TRUE(fake.received().empty());
}

TEST(DenonClient, FailedWriteFallsBackToHTTP) {
  FakeReceiver fake;
  Client c;
  fake.configure(c);
  auto conn = c.Connect(platform::Context::Background());
  ASSERT_TRUE(conn);
  // A closed connection that is still the current one: its write fails.
  (void)(*conn)->Close();
  ASSERT_TRUE(c.Send(platform::Context::Background(), "MUON"));
  EXPECT_EQ(fake.httpCommands(), std::vector<std::string>{"MUON"});
  // Dropped: the next command goes over HTTP straight away.
  ASSERT_TRUE(c.Send(platform::Context::Background(), "MUOFF"));
  EXPECT_EQ(fake.httpCommands().size(), 2u);
}

TEST(DenonClient, HTTPErrors) {
  FakeReceiver fake;
  Client c;
  fake.configure(c);
  fake.setHTTPStatus(404);
  auto r = c.Send(platform::Context::Background(), "PWON");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "denon: /goform/formiPhoneAppDirect.xml?PWON answered 404 Not Found");
  auto s = c.Status(platform::Context::Background());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "denon: /goform/formMainZone_MainZoneXmlStatus.xml answered 404 Not Found");
  auto p = c.Probe(platform::Context::Background());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "denon: /goform/Deviceinfo.xml answered 404 Not Found");
}

TEST(DenonClient, StatusAndProbeOverHTTP) {
  FakeReceiver fake;
  Client c;
  fake.configure(c);
  ASSERT_TRUE(c.Send(platform::Context::Background(), "PWON"));
  ASSERT_TRUE(c.Send(platform::Context::Background(), "SITUNER"));
  ASSERT_TRUE(c.Send(platform::Context::Background(), "MV41"));
  auto s = c.Status(platform::Context::Background());
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(s->Power);
  EXPECT_EQ(s->Input, "TUNER");
  EXPECT_EQ(s->Volume, 41);
  fake.setDeviceInfo("<Device_Info><BrandCode>0</BrandCode><ModelName>AVR-S760H</ModelName>"
                     "<MacAddress>0005CD0A0B0C</MacAddress></Device_Info>");
  auto p = c.Probe(platform::Context::Background());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Brand, "Denon");
  EXPECT_EQ(p->Model, "AVR-S760H");
  EXPECT_EQ(p->MAC, "00:05:cd:0a:0b:0c");
}

TEST(DenonClient, LinesFollowTheReceiver) {
  FakeReceiver fake;
  Client c;
  fake.configure(c);
  auto conn = c.Connect(platform::Context::Background());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(fake.waitConnections(1));
  std::vector<std::string> lines;
  std::thread reader([&] {
    const platform::Error err = Lines(platform::Context::Background(), **conn, [&](std::string_view l) {
      lines.emplace_back(l);
      if (lines.size() == 3) fake.hangUp();
    });
    EXPECT_TRUE(platform::Is(err, platform::ErrEOF)) << err.Text();
  });
  fake.announce("PWON\n\n  MV50\r\n");
  fake.announce("SIDVD");
  reader.join();
  const std::vector<std::string> want = {"PWON", "MV50", "SIDVD"};
  EXPECT_EQ(lines, want);
  c.Drop(*conn);
}

TEST(DenonClient, DropEndsTheReader) {
  FakeReceiver fake;
  Client c;
  fake.configure(c);
  auto conn = c.Connect(platform::Context::Background());
  ASSERT_TRUE(conn);
  std::thread reader([&] {
    const platform::Error err = Lines(platform::Context::Background(), **conn, [](std::string_view) {});
    EXPECT_FALSE(err.Text().empty());
  });
  ASSERT_TRUE(fake.waitConnections(1));
  c.Drop(*conn);
  reader.join();
  // Forgotten: commands go over HTTP again.
  ASSERT_TRUE(c.Send(platform::Context::Background(), "PWON"));
  EXPECT_EQ(fake.httpCommands(), std::vector<std::string>{"PWON"});
}

TEST(DenonClient, ALongLineEndsTheRead) {
  auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(l);
  std::thread peer([&] {
    auto c = (*l)->Accept(platform::Context::Background());
    ASSERT_TRUE(c);
    const std::string big(kMaxLine + 10, 'A');
    (void)(*c)->Write(platform::Context::Background(),
                      std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()));
    std::uint8_t b[1];
    (void)(*c)->Read(platform::Context::Background(), b);
  });
  auto conn = platform::net::DialTCPAddress(platform::Context::Background(), (*l)->Addr().String());
  ASSERT_TRUE(conn);
  int calls = 0;
  const platform::Error err = Lines(platform::Context::Background(), **conn, [&](std::string_view) { ++calls; });
  EXPECT_EQ(err.Text(), "denon: line too long");
  EXPECT_EQ(calls, 0);
  (void)(*conn)->Close();
  peer.join();
}

TEST(DenonInput, JSONRoundTrip) {
  const Input in{.Code = "SAT/CBL", .Name = "Cable"};
  EXPECT_EQ(in.toJSON().dump(), R"({"code":"SAT/CBL","name":"Cable"})");
  auto back = Input::fromJSON(in.toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, in);
}

}  // namespace
}  // namespace brivanta::drivers::denon

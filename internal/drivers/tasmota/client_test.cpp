#include "internal/drivers/tasmota/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "internal/drivers/tasmota/fake_device_test.h"

namespace brivanta::drivers::tasmota {
namespace {

using testing::fakeDevice;

TEST(TasmotaClient, Query) {
  struct Case {
    const char* command;
    const char* password;
    const char* want;
  };
  const Case cases[] = {
      {"Power1 On", "", "cmnd=Power1%20On"},
      {"Power1 On", "u f&d", "user=admin&password=u+f%26d&cmnd=Power1%20On"},
      {"HSBColor 1,2,3", "p+e%", "user=admin&password=p%2Be%25&cmnd=HSBColor%201%2C2%2C3"},
      {"Backlog Power1 On;Dimmer 5+", "", "cmnd=Backlog%20Power1%20On%3BDimmer%205%2B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(query(c.command, c.password), c.want);
  }
}

TEST(TasmotaClient, DecodeSTS) {
  struct Case {
    const char* name;
    const char* text;
    std::map<std::int64_t, bool> power;
    std::int64_t relays;
    bool hasDimmer, hasHSB, hasCT;
  };
  const Case cases[] = {
      {"POWER is relay 1", R"({"POWER":"ON"})", {{1, true}}, 1, false, false, false},
      {"numbered relays, any case", R"({"POWER1":"off","POWER3":"On"})", {{1, false}, {3, true}}, 3, false, false, false},
      {"POWER0 and a number are no relay", R"({"POWER0":"ON","POWER":1,"POWERX":"ON"})", {}, 0, false, false, false},
      {"dimmer, colour and CT", R"({"Dimmer":40,"HSBColor":"20,100,50","CT":250})", {}, 0, true, true, true},
      {"two colour numbers, a fractional dimmer", R"({"Dimmer":4.5,"HSBColor":"20,100","CT":"250"})", {}, 0, false, false, false},
      {"keys matched exactly", R"({"dimmer":40,"ct":200,"power":"ON"})", {}, 0, false, false, false},
      {"numbers past 64 signed bits are none", R"({"Dimmer":18446744073709551615,"HSBColor":"1,2,9223372036854775808","CT":9223372036854775808})",
       {}, 0, false, false, false},
      {"the largest 64-bit numbers are numbers", R"({"Dimmer":9223372036854775807,"HSBColor":"+1,2,-3","CT":-9223372036854775808})",
       {}, 0, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = decodeSTS(c.text);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Power, c.power);
    EXPECT_EQ(s->Relays(), c.relays);
    EXPECT_EQ(s->HasDimmer, c.hasDimmer);
    EXPECT_EQ(s->HasHSB, c.hasHSB);
    EXPECT_EQ(s->HasCT, c.hasCT);
  }
  auto hsb = decodeSTS(R"({"HSBColor":"20,100,50"})");
  ASSERT_TRUE(hsb);
  EXPECT_EQ(hsb->HSB[0], 20);
  EXPECT_EQ(hsb->HSB[1], 100);
  EXPECT_EQ(hsb->HSB[2], 50);
  EXPECT_FALSE(decodeSTS("[1]"));
}

TEST(TasmotaClient, ID) {
  struct Case {
    const char* mac;
    const char* want;
  };
  const Case cases[] = {
      {"AA:BB:CC:DD:EE:FF", "aabbccddeeff"}, {" AA-BB-CC-DD-EE-FF ", "aabbccddeeff"},
      {"AABBCCDDEEF", ""},                   {"AA.BB.CC.DD.EE.FF", ""},
      {"GGBBCCDDEEFF", ""},
  };
  for (const Case& c : cases) {
    Status st;
    st.Mac = c.mac;
    EXPECT_EQ(st.ID(), c.want) << c.mac;
  }
}

TEST(TasmotaClient, Status0) {
  fakeDevice dev;
  dev.Answer("Status 0", 200, testing::kStatus0);
  auto st = Client{.Host = dev.Host()}.Status0(platform::Context::Background());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(st->DeviceName, "Desk");
  EXPECT_EQ(st->FriendlyName, std::vector<std::string>{"Desk"});
  EXPECT_EQ(st->Version, "14.2.0(release-tasmota)");
  EXPECT_EQ(st->Hardware, "ESP8266EX");
  EXPECT_EQ(st->ID(), "a4cf125b0d1e");
  EXPECT_TRUE(st->State.HasDimmer);
  EXPECT_EQ(st->State.Dimmer, 40);
  EXPECT_EQ(dev.Requests().at(0).target, "/cm?cmnd=Status%200");
}

TEST(TasmotaClient, Errors) {
  fakeDevice dev;
  dev.Answer("Bogus", 200, R"({"Command":"Unknown"})");
  dev.Answer("Text", 200, "ok");
  dev.Answer("Warn", 200, R"({"WARNING":"Need user=<username>&password=<password>"})");
  dev.Answer("Locked", 401, "");
  dev.Answer("Broken", 500, "");
  dev.Answer("Status 11", 200, R"({"Status":{}})");
  const auto ctx = platform::Context::Background();
  const Client c{.Host = dev.Host()};
  struct Case {
    const char* command;
    const char* want;
  };
  const Case cases[] = {
      {"Bogus", "tasmota: Bogus: the device doesn't know the command"},
      {"Text", "tasmota: Text: the reply isn't Tasmota's JSON"},
      {"Warn", "tasmota: the device wants its web password, or refused the one saved"},
      {"Locked", "tasmota: the device wants its web password, or refused the one saved"},
      {"Broken", "tasmota: Broken: 500 Internal Server Error"},
  };
  for (const Case& k : cases) {
    auto r = c.Cmd(ctx, k.command);
    ASSERT_FALSE(r) << k.command;
    EXPECT_EQ(r.error().Text(), k.want);
  }
  EXPECT_TRUE(platform::Is(c.Cmd(ctx, "Warn").error(), ErrPassword));
  EXPECT_TRUE(platform::Is(c.Cmd(ctx, "Locked").error(), ErrPassword));
  EXPECT_EQ(c.State(ctx).error().Text(), "tasmota: Status 11 had no StatusSTS");
  EXPECT_EQ(Client{}.Cmd(ctx, "x").error().Text(), "tasmota: no address");
  EXPECT_EQ(Client{.Host = "10.0.0.1/x?"}.Cmd(ctx, "x").error().Text(), "tasmota: bad address");
}

// The password travels in the URL's query: a failure to reach the device
// must name neither, only the command and the cause.
TEST(TasmotaClient, TransportFailureHidesThePassword) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);
  const Client c{.Host = fmt::format("127.0.0.1:{}", ntohs(a.sin_port)), .Password = "hunter 2&x"};
  auto r = c.Cmd(platform::Context::Background(), "Power1 On");
  ASSERT_FALSE(r);
  const std::string& text = r.error().Text();
  EXPECT_TRUE(text.starts_with("tasmota: Power1 On: ")) << text;
  for (const char* secret : {"hunter", "password=", "/cm?"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace brivanta::drivers::tasmota

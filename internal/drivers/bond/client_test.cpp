#include "internal/drivers/bond/client.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/drivers/bond/fake_bridge_test.h"

namespace brivanta::drivers::bond {
namespace {

using testing::fakeBridge;
using testing::Via;

constexpr const char* kVersion =
    R"({"target":"zermatt","fw_ver":"v2.10.8","bondid":"ZZBL12345","make":"Olibra","model":"BD-1000"})";

TEST(BondDecode, KnownAnswers) {
  auto v = decodeVersion(kVersion);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->BondID, "ZZBL12345");
  EXPECT_EQ(v->Firmware, "v2.10.8");
  EXPECT_EQ(v->Model, "BD-1000");

  auto ids = decodeDeviceList(R"({"_":"7fc1","a1B2":{"_":"1"},"x-y":{},"b":{},"A":{}})");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"A", "a1B2", "b"}));

  auto s = decodeState(R"({"power":1})", "state of a1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Power, 1);
  EXPECT_FALSE(s->Speed || s->Light || s->Brightness || s->Direction || s->Open || s->Position || s->Flame);

  struct TokenCase {
    const char* body;
    const char* want;  // the token, or the error's text
    bool ok;
  } tokens[] = {
      {R"({"locked":0,"token":"abc"})", "abc", true},
      {R"({"locked":1})", "bond: the bridge isn't giving out its token; unplug it, plug it back in and try again "
                          "within 10 minutes", false},
      {R"({"locked":0,"token":""})", "bond: the bridge answered without a token", false},
      {R"([1])", "bond: token isn't Bond's JSON", false},
  };
  for (const auto& c : tokens) {
    auto t = decodeToken(c.body);
    EXPECT_EQ(t.has_value(), c.ok) << c.body;
    EXPECT_EQ(t ? *t : t.error().Text(), c.want) << c.body;
  }
  EXPECT_TRUE(platform::Is(decodeToken(R"({"locked":1})").error(), ErrLocked));
}

// Every cut of a real answer fails cleanly; a version without a valid id is
// refused.
TEST(BondDecode, TruncationsAndBadIDsFail) {
  const std::string v = kVersion;
  for (std::size_t n = 0; n + 1 < v.size(); ++n) {
    auto r = decodeVersion(v.substr(0, n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().Text(), "bond: version isn't Bond's JSON") << n;
  }
  for (const char* body : {R"({"bondid":""})", R"({"bondid":"ZZ-1"})", R"({})",
                           R"({"bondid":"123456789012345678901234567890123"})"}) {
    auto r = decodeVersion(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().Text(), "bond: the bridge answered without its id") << body;
  }
  EXPECT_FALSE(decodeState(R"({"power":"on"})", "state of a1"));
  EXPECT_FALSE(decodeDevice(R"({"actions":[1]})", "device a1"));
}

TEST(BondDeviceConfig, HasAndFileShape) {
  const DeviceConfig d{.ID = "a1", .Name = "", .Type = "LT", .Actions = {"TurnOn", "TurnOff"}, .MaxSpeed = 0};
  EXPECT_TRUE(d.Has("TurnOn"));
  EXPECT_FALSE(d.Has("turnon"));
  EXPECT_FALSE(d.Has("TurnOnX"));
  const Config c{.BondID = "ZZ1", .Host = "10.0.0.5", .Model = "", .Firmware = "", .Token = "t", .Devices = {d}};
  EXPECT_EQ(c.toJSON().dump(),
            R"({"bondid":"ZZ1","host":"10.0.0.5","token":"t","devices":[{"id":"a1","type":"LT","actions":["TurnOn","TurnOff"]}]})");
  auto back = Config::fromJSON(c.toJSON());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, c);
  const Config none{.BondID = "ZZ1", .Host = "h", .Model = "", .Firmware = "", .Token = "t", .Devices = {}};
  EXPECT_EQ(none.toJSON().dump(), R"({"bondid":"ZZ1","host":"h","token":"t"})");
}

TEST(BondClient, RequestsAndLoad) {
  fakeBridge b;
  b.AddDevice("cf1", {{"name", "Fan"}, {"type", "CF"}, {"actions", {"TurnOn", "SetSpeed"}}}, {{"power", 1}},
              {{"max_speed", 6}});
  b.AddDevice("cf2", {{"name", "Fan 2"}, {"type", "CF"}, {"actions", {"TurnOn"}}});
  b.AddDevice("bd1", {{"name", "Bidet"}, {"type", "BD"}});
  auto via = Via({b.Route("192.168.1.20"), b.Route("fe80::1")});
  const auto bg = platform::Context::Background();
  Client c{.Host = "192.168.1.20", .Token = "t0ken/9", .HTTP = via.get()};
  auto cfg = Load(bg, c);
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->BondID, "ZZBL12345");
  EXPECT_EQ(cfg->Firmware, "v2.10.8");
  EXPECT_EQ(cfg->Model, "BD-1000");
  EXPECT_EQ(cfg->Token, "t0ken/9");
  ASSERT_EQ(cfg->Devices.size(), 3u);
  EXPECT_EQ(cfg->Devices[0].ID, "bd1");
  EXPECT_EQ(cfg->Devices[1].MaxSpeed, 6);
  EXPECT_EQ(cfg->Devices[2].MaxSpeed, 0);
  EXPECT_EQ(b.Count("/v2/devices/bd1/properties"), 0);

  // The actions' bodies and headers.
  ASSERT_TRUE(c.Action(bg, "cf1", "TurnOn"));
  ASSERT_TRUE(c.Action(bg, "cf1", "SetSpeed", 3));
  EXPECT_EQ(b.Actions(), (std::vector<std::string>{"cf1 TurnOn {}", "cf1 SetSpeed {\"argument\":3}"}));
  bool sawType = false;
  for (const auto& r : b.Requests()) {
    if (r.method != "PUT") continue;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("BOND-Token"), "t0ken/9");
    sawType = true;
  }
  EXPECT_TRUE(sawType);

  // An IPv6 host reaches port 80 in brackets.
  Client v6{.Host = "fe80::1", .Token = "", .HTTP = via.get()};
  auto ver = v6.Version(bg);
  ASSERT_TRUE(ver) << ver.error().Text();
}

TEST(BondClient, Failures) {
  fakeBridge b;
  b.AddDevice("a1", {{"type", "LT"}});
  b.Override("/v2/devices/a1/state", 404, "");
  b.Override("/v2/devices/a1/properties", 200, std::string((1u << 20) + 5, ' '));
  auto via = Via({b.Route("10.0.0.5")});
  const auto bg = platform::Context::Background();
  const Client good{.Host = "10.0.0.5", .Token = "t0ken/9", .HTTP = via.get()};
  const Client noToken{.Host = "10.0.0.5", .Token = "", .HTTP = via.get()};
  const Client badToken{.Host = "10.0.0.5", .Token = "nope", .HTTP = via.get()};
  const Client noHost{.Host = "", .Token = "t", .HTTP = via.get()};
  const Client badHost{.Host = "10.0.0.5/x", .Token = "t", .HTTP = via.get()};
  const int before = static_cast<int>(b.Requests().size());

  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().Text(); };
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"no token", text(noToken.Devices(bg)), "bond: the bridge no longer accepts this helper; add it again"},
      {"bad id", text(good.State(bg, "a-1")), "bond: bad device id"},
      {"bad action", text(good.Action(bg, "a1", "Turn_On")), "bond: no action \"Turn_On\""},
      {"no host", text(noHost.Version(bg)), "bond: no address"},
      {"bad host", text(badHost.Version(bg)), "bond: version: bad address"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_EQ(static_cast<int>(b.Requests().size()), before) << "a refused call reached the bridge";
  EXPECT_TRUE(platform::Is(noToken.Devices(bg).error(), ErrRejected));
  EXPECT_TRUE(platform::Is(good.State(bg, "a-1").error(), ErrBadID));

  auto refused = badToken.Devices(bg);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::Is(refused.error(), ErrRejected));
  auto missing = good.State(bg, "a1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "bond: state of a1: Not Found");
  auto big = good.Properties(bg, "a1");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "bond: properties of a1 isn't Bond's JSON");

  // An unreachable bridge names neither its URL nor the token.
  auto [cancelled, cancel] = platform::WithCancel(bg);
  cancel();
  auto gone = good.State(cancelled, "a1");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Text().starts_with("bond: state of a1: ")) << gone.error().Text();
  EXPECT_EQ(gone.error().Text().find("http"), std::string::npos) << gone.error().Text();
  EXPECT_EQ(gone.error().Text().find("t0ken"), std::string::npos) << gone.error().Text();
  EXPECT_TRUE(platform::Is(gone.error(), platform::ErrCanceled));
}

}  // namespace
}  // namespace brivanta::drivers::bond

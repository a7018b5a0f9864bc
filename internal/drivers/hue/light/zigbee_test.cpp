/*
 * Runs the Zigbee calls of the Hue client against a fake bridge, checking both what they return
 * and what they send. Tables of cases set the fake's answers, call ZigbeeChannel or MoveZigbee,
 * and compare the result or the error's text; the requests the fake recorded then show headers,
 * path and body. The move cases also count PUTs, because a call can succeed without sending one.
 * The last test covers addressing, missing settings and path escaping.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "internal/drivers/hue/light/hue.h"

namespace brivanta::drivers::hue::light {
namespace {

using platform::Context;
using testing::Request;

using testing::FakeBridge;
using testing::kBridgeID;
using testing::kKey;

TEST(ZigbeeChannel, ReadsTheBridgesNetwork) {
  FakeBridge b;
  struct Case {
    const char* name;
    int status;
    std::string body;
    // Empty when the case must fail; err then holds the expected text.
    std::optional<Zigbee> want;
    std::string err;  // the error's text, or how it starts (ending in "...")
  } const cases[] = {
      {"changing", 200, R"({"data":[{"id":"zc-1","channel":{"status":"changing","value":"channel_25"}}]})",
       Zigbee{"zc-1", 25, true}, ""},
      {"plain number", 200, R"({"data":[{"id":"zc-1","channel":{"status":"set","value":"15"}}]})",
       Zigbee{"zc-1", 15, false}, ""},
      {"entries without ID or channel are passed over", 200,
       R"({"data":[{"id":"","channel":{"value":"channel_11"}},{"id":"a"},{"id":"b","channel":{"value":"channel_20"}},{"id":"c","channel":{"value":"x"}}]})",
       Zigbee{"b", 20, false}, ""},
      {"207 without errors", 207, R"({"errors":[],"data":[{"id":"z","channel":{"value":"channel_26"}}]})",
       Zigbee{"z", 26, false}, ""},
      {"channel 27", 200, R"({"data":[{"id":"z","channel":{"value":"channel_27"}}]})", std::nullopt,
       R"(hue: the bridge's Zigbee channel is "channel_27")"},
      {"bare prefix", 200, R"({"data":[{"id":"z","channel":{"value":"channel_"}}]})", std::nullopt,
       R"(hue: the bridge's Zigbee channel is "channel_")"},
      {"trailing letter", 200, R"({"data":[{"id":"z","channel":{"value":"15x"}}]})", std::nullopt,
       R"(hue: the bridge's Zigbee channel is "15x")"},
      {"no network", 200, R"({"data":[{"id":"z"}]})", std::nullopt, "hue: the bridge reports no Zigbee channel"},
      {"bridge errors", 200, R"({"errors":[{"description":"one"},{"description":"two"}],"data":[]})", std::nullopt,
       "hue: GET /clip/v2/resource/zigbee_connectivity: one; two"},
      {"refused", 403, "  unauthorized user\n", std::nullopt,
       "hue: GET /clip/v2/resource/zigbee_connectivity: 403 Forbidden: unauthorized user"},
      {"not JSON", 200, "<html>", std::nullopt,
       "hue: GET /clip/v2/resource/zigbee_connectivity: decoding response: ..."},
      {"entry of the wrong shape", 200, R"({"data":[{"id":"z","channel":"channel_11"}]})", std::nullopt,
       "hue: decoding zigbee_connectivity: ..."},
  };
  // One fake serves the whole table, so each case sets both status and body and nothing carries
  // over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(b.mu);
      b.zigbee_status = c.status;
      b.zigbee = c.body;
    }
    auto got = b.Client().ZigbeeChannel(Context::Background());
    // Stops the test on a mismatch, so c.want holds a value wherever it is dereferenced below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(got->ID, c.want->ID);
      EXPECT_EQ(got->Channel, c.want->Channel);
      EXPECT_EQ(got->Changing, c.want->Changing);
    } else if (c.err.ends_with("...")) {
      // Drops the three dots and compares only the start, leaving out the part of the message the
      // table does not spell out.
      EXPECT_TRUE(got.error().Text().starts_with(c.err.substr(0, c.err.size() - 3))) << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
  // The last case's GET, taken after the loop; a read carries the key but no body.
  const Request last = b.Requests().back();
  EXPECT_EQ(last.Header("hue-application-key"), kKey);
  EXPECT_EQ(last.Header("Content-Type"), "") << "no body, no content type";
  EXPECT_EQ(last.Header("Host"), "192.168.1.20");
}

// Walks through the checks MoveZigbee makes in turn: the channel list, the bridge's identity, its
// present state, and only then the PUT.
TEST(MoveZigbee, SendsOnlyASafeMove) {
  struct Case {
    const char* name;
    int channel;
    std::string bridgeid;  // what the bridge says it is
    std::string configured;
    std::string zigbee;
    std::string err;  // empty: success
    // Kept apart from err because "moves" and "already there" both succeed, and only the first
    // sends a PUT.
    bool put;
  } const cases[] = {
      {"moves", 20, kBridgeID, kBridgeID, "", "", true},
      {"ID in other letter case", 25, kBridgeID, "001788fffe000001", "", "", true},
      {"channel 26 is not offered", 26, kBridgeID, kBridgeID, "", "hue: a bridge can't use Zigbee channel 26", false},
      {"channel 12", 12, kBridgeID, kBridgeID, "", "hue: a bridge can't use Zigbee channel 12", false},
      {"another bridge", 20, "001788FFFE000002", kBridgeID, "",
       "light: wrong bridge: 192.168.1.20 is 001788FFFE000002, config expects 001788FFFE000001", false},
      {"no configured ID", 20, kBridgeID, "", "",
       "light: wrong bridge: 192.168.1.20 is 001788FFFE000001, config expects ", false},
      {"already changing", 20, kBridgeID, kBridgeID,
       R"({"data":[{"id":"zc-1","channel":{"status":"changing","value":"channel_25"}}]})",
       "hue: the bridge is already changing channel", false},
      {"already there", 15, kBridgeID, kBridgeID, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case, so Puts counts this move alone.
    FakeBridge b;
    b.bridgeid = c.bridgeid;
    // An empty zigbee keeps the fake's own answer, entry zc-1 on channel 15; "already there" asks
    // for 15 and relies on it.
    if (!c.zigbee.empty()) b.zigbee = c.zigbee;
    auto r = b.Client("192.168.1.20", c.configured).MoveZigbee(Context::Background(), c.channel);
    EXPECT_EQ(r ? "" : r.error().Text(), c.err);
    // The text alone would not show that the error still matches ErrWrongBridge through
    // platform::Is.
    if (!r && c.err.starts_with("light: wrong bridge")) {
      EXPECT_TRUE(platform::Is(r.error(), ErrWrongBridge));
    }
    EXPECT_EQ(b.Puts(), c.put ? 1u : 0u);
    if (c.put) {
      // The PUT is the last request a move makes, after the identity check and the read, so back()
      // finds it.
      const Request put = b.Requests().back();
      EXPECT_EQ(put.target, "/clip/v2/resource/zigbee_connectivity/zc-1");
      // fmt needs doubled braces for literal ones: for channel 20 this gives
      // {"channel":{"value":"channel_20"}}.
      EXPECT_EQ(put.body, fmt::format(R"({{"channel":{{"value":"channel_{}"}}}})", c.channel));
      EXPECT_EQ(put.Header("Content-Type"), "application/json");
      EXPECT_EQ(put.Header("hue-application-key"), kKey);
    }
  }
}

TEST(MoveZigbee, TheBridgesRefusalIsAFailure) {
  FakeBridge b;
  b.put_status = 400;
  b.put_answer = "  invalid value  ";
  auto r = b.Client().MoveZigbee(Context::Background(), 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: PUT /clip/v2/resource/zigbee_connectivity/zc-1: 400 Bad Request: invalid value");
  // An accepted status is not enough: a 200 answer that lists errors must fail too.
  b.put_status = 200;
  b.put_answer = R"({"errors":[{"description":"device busy"}],"data":[]})";
  r = b.Client().MoveZigbee(Context::Background(), 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: PUT /clip/v2/resource/zigbee_connectivity/zc-1: device busy");
}

TEST(Hue, AddressesKeysAndEscapes) {
  FakeBridge b;
  Hue v6 = b.Client("fe80::1");
  ASSERT_TRUE(v6.ZigbeeChannel(Context::Background()));
  // An IPv6 address needs brackets in the Host header, or its colons would read as a port
  // separator.
  EXPECT_EQ(b.Requests().back().Header("Host"), "[fe80::1]");

  Hue none = b.Client();
  // Clears the setting on the client alone; the fake is unchanged, so the error comes from the
  // client's own check.
  none.BridgeIP.clear();
  auto r = none.ZigbeeChannel(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: bridge_ip is not set; find the bridge with the \"Make a Hue light fade\" card");
  Hue keyless = b.Client();
  keyless.AppKey.clear();
  const std::size_t before = b.Requests().size();
  r = keyless.ZigbeeChannel(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: app_key is not set; pair the bridge with the \"Make a Hue light fade\" card");
  EXPECT_EQ(b.Requests().size(), before) << "nothing sent without a key";

  EXPECT_EQ(PathEscape("zc-1"), "zc-1");
  EXPECT_EQ(PathEscape("a/b c?d"), "a%2Fb%20c%3Fd");
  // Escaping works byte by byte: ü is two bytes in UTF-8, C3 and BC, so it becomes two escapes.
  EXPECT_EQ(PathEscape("ü"), "%C3%BC");
}

}  // namespace
}  // namespace brivanta::drivers::hue::light

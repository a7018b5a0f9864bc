/*
 * Runs the Hue client against a FakeBridge that gives canned answers by method and path and
 * records the requests it receives. The tests set an answer, call the client, then compare the
 * result or the error text, and in places the recorded requests. Since a later Set for the same
 * path replaces the earlier answer, the steps within a test depend on their order. Between them
 * they cover certificate pinning, the request layers, identity, pairing, and the gamut cache.
 */
#include "internal/drivers/hue/light/hue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "internal/drivers/hue/light/light_body.h"
#include "platform/file.h"

namespace brivanta::drivers::hue::light {
namespace {

using namespace std::chrono;
using platform::Context;
using testing::FakeBridge;
using testing::kBridgeID;
using testing::kKey;

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/hue-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(BridgeCertificate, PinnedOnFirstContactAndRefusedWhenItChanges) {
  TempDir dir;
  const std::string pin = PinFileIn(dir.path());
  FakeBridge first;
  // This first contact is what creates the pin file; the checks after it read the fingerprint, the
  // bridge ID and the owner-only permissions from that file.
  ASSERT_TRUE(first.Client("192.168.1.20", kBridgeID, pin).CheckBridge(Context::Background()));
  auto recorded = platform::ReadFile(pin);
  ASSERT_TRUE(recorded);
  EXPECT_NE(recorded->find(first.Fingerprint()), std::string::npos) << *recorded;
  EXPECT_NE(recorded->find("001788fffe000001"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(pin).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Another certificate naming the same bridge, as a machine in the middle
  // could present, is refused once one is pinned.
  FakeBridge impostor;
  auto r = impostor.Client("192.168.1.20", kBridgeID, pin).CheckBridge(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("is not the one recorded when it was first reached"), std::string::npos)
      << r.error().Text();
  // The message carries the path of the pin file, so the user can tell which record the
  // certificate was compared with.
  EXPECT_NE(r.error().Text().find(pin), std::string::npos);
  EXPECT_TRUE(impostor.Requests().empty()) << "nothing was sent to it";
  // The pinned bridge is still accepted by a new client.
  EXPECT_TRUE(first.Client("192.168.1.20", kBridgeID, pin).CheckBridge(Context::Background()));

  // A record made for another bridge does not count.
  const std::string other = dir.path() + "/other.json";
  // The temporary stream is closed at the end of this statement, so the record is complete before
  // the client reads it. Its "00" can't equal a SHA-256 fingerprint, so the check below passes
  // because the ID ending in 9 differs from the client's, which ends in 1.
  std::ofstream(other) << R"({"bridge_id":"001788fffe000009","sha256":"00"})";
  EXPECT_TRUE(first.Client("192.168.1.20", kBridgeID, other).CheckBridge(Context::Background()));
}

TEST(BridgeCertificate, MustNameTheBridge) {
  FakeBridge wrongName("001788fffe0000ff");
  // The refusal text takes the place of a general connection error, after the usual method and
  // path.
  auto r = wrongName.Client().Config(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().Text(),
      R"(hue: GET /api/config: the bridge's certificate names "001788fffe0000ff", not the bridge 001788fffe000001)");
  FakeBridge notABridge("example.org");
  r = notABridge.Client("192.168.1.20", "").Config(Context::Background());
  ASSERT_FALSE(r) << "unpaired, a certificate must still name some bridge";
  // Unpaired, any bridge's certificate is accepted and nothing is pinned.
  FakeBridge b;
  Hue unpaired = b.Client("192.168.1.20", "");
  ASSERT_TRUE(unpaired.Config(Context::Background()));
  EXPECT_EQ(unpaired.Transport->Pinned(), "");
}

TEST(Hue, RequestLayers) {
  FakeBridge b;
  const Hue h = b.Client("192.168.1.20");
  // The status is 200, so raw accepts the answer and it is do_ that fails it, joining the
  // descriptions with "; ".
  b.Set("GET", "/clip/v2/resource/light/l1", 200,
        R"({"errors":[{"description":"one"},{"description":"two"}],"data":[]})");
  auto r = h.WithLight("l1").Resource(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: GET /clip/v2/resource/light/l1: one; two");

  // 207 is below 300 and the errors list is empty, so this counts as success.
  b.Set("GET", "/clip/v2/resource/light/l1", 207, R"({"errors":[],"data":[{"id":"l1","on":{"on":true}}]})");
  r = h.WithLight("l1").Resource(Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->On.On);

  b.Set("GET", "/clip/v2/resource/light/l1", 403, "\n  forbidden here \n");
  r = h.WithLight("l1").Resource(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: GET /clip/v2/resource/light/l1: 403 Forbidden: forbidden here");

  // A long answer is cut in the error; the key never appears.
  b.Set("GET", "/clip/v2/resource/light/l1", 500, std::string(5000, 'x') + kKey);
  r = h.WithLight("l1").Resource(Context::Background());
  ASSERT_FALSE(r);
  // The quote is cut at 300 bytes and gets three dots, which leaves a little under 100 bytes for
  // the method, path and status in front of it.
  EXPECT_LT(r.error().Text().size(), 400u);
  EXPECT_EQ(r.error().Text().find(kKey), std::string::npos);

  // More than 1 MiB fails in decoding, not in reading.
  b.Set("GET", "/clip/v2/resource/light/l1", 200, R"({"data":[{"id":")" + std::string(1 << 20, 'a') + R"("}]})");
  // The id alone is 1048576 bytes, as long as the whole limit, so the cut falls inside that string
  // and the JSON is left unterminated.
  r = h.WithLight("l1").Resource(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("hue: GET /clip/v2/resource/light/l1: decoding response: "))
      << r.error().Text().substr(0, 200);

  b.Set("GET", "/clip/v2/resource/light/l1", 200, R"({"data":[]})");
  r = h.WithLight("l1").Resource(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: no light with id l1");
  // h itself has no LightID, so this fails before a request is made.
  r = h.Resource(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: light_id is not set; choose the lamp in the Light fades settings");

  EXPECT_EQ(h.Name(), "hue");
  EXPECT_EQ(h.WithLight("1a2b").Name(), "hue:1a2b");
  // origin works from BridgeIP at each call, so changing the field on a copy takes effect there
  // and leaves h as it was.
  Hue v6 = h;
  v6.BridgeIP = "fe80::1";
  EXPECT_EQ(v6.origin(), "https://[fe80::1]:443");
  EXPECT_EQ(h.origin(), "https://192.168.1.20:443");
}

TEST(Hue, IdentityChecks) {
  FakeBridge b;
  {
    std::lock_guard lk(b.mu);
    b.bridgeid = "001788FFFE000001";
  }
  EXPECT_TRUE(b.Client("192.168.1.20", "001788fffe000001").CheckBridge(Context::Background()))
      << "compared without regard to case";
  // CheckBridge treats an empty BridgeID as a mismatch, while Verify further down skips the
  // comparison for the same record.
  auto r = b.Client("192.168.1.20", "").CheckBridge(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrWrongBridge));

  // The lamp and the room are joined through d1: it is the lamp's owner and a child of the room
  // Office.
  b.Set("GET", "/clip/v2/resource/light/l1", 200,
        R"({"data":[{"id":"l1","metadata":{"name":"Desk"},"owner":{"rid":"d1","rtype":"device"}}]})");
  b.Set("GET", "/clip/v2/resource/room", 200,
        R"({"data":[{"id":"r1","metadata":{"name":"Office"},"children":[{"rid":"d1","rtype":"device"}]}]})");
  auto v = b.Client("192.168.1.20", "").WithLight("l1").Verify(Context::Background());
  ASSERT_TRUE(v) << "an empty BridgeID skips the comparison: " << v.error().Text();
  EXPECT_EQ(v->Room, "Office");
  EXPECT_EQ(Where(*v), "Office / Desk");
  {
    std::lock_guard lk(b.mu);
    // The bridge now reports an ID ending in 2 while the default client expects one ending in 1,
    // so Verify stops at the comparison, before it reads the lamp.
    b.bridgeid = "001788FFFE000002";
  }
  v = b.Client().WithLight("l1").Verify(Context::Background());
  ASSERT_FALSE(v);
  EXPECT_TRUE(platform::Is(v.error(), ErrWrongBridge));
}

TEST(Hue, Pair) {
  FakeBridge b;
  // Each row fills either key or err and leaves the other empty.
  struct Case {
    const char* name;
    std::string answer;
    std::string key, err;
  } const cases[] = {
      {"link button not pressed", R"([{"error":{"type":101,"address":"","description":"link button not pressed"}}])",
       "", "hue: press the link button on the bridge, then run this again"},
      {"paired", R"([{"success":{"username":"new-key","clientkey":"ABCD"}}])", "new-key", ""},
      {"other error", R"([{"error":{"type":7,"description":"invalid value"}}])", "",
       "hue: pairing refused: invalid value"},
      {"empty", "[]", "", "hue: empty pair response"},
      {"neither", R"([{"success":{"username":""}}])", "", "hue: pair response had neither a key nor an error"},
      {"not a list", "{}", "", "hue: decoding pair response: the answer is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.Set("POST", "/api", 200, c.answer);
    auto got = b.Client("192.168.1.20", "").Pair(Context::Background(), "brivanta#helper");
    // Pair doesn't return an empty key, so an unexpected success can't match the empty key of a
    // failure row; an unexpected error likewise differs from the empty err of the paired row.
    EXPECT_EQ(got ? *got : got.error().Text(), got ? c.key : c.err);
  }
  const auto req = b.Requests().back();
  // The exact text also fixes the order of the members, which Pair keeps by building the body as
  // an ordered object.
  EXPECT_EQ(req.body, R"({"devicetype":"brivanta#helper","generateclientkey":true})");
  EXPECT_EQ(req.Header("hue-application-key"), "") << "pairing sends no key";
}

TEST(Hue, TransitionsAndGamut) {
  EXPECT_EQ(LightBody({}), "{}");
  EXPECT_EQ(LightBody({.transition = milliseconds(400)}), R"({"dynamics":{"duration":400}})");
  // Three hours are 10800000 ms, which is limited to 6000000. In the next case 1500 microseconds
  // are cut down to 1 ms, not rounded to 2.
  EXPECT_EQ(LightBody({.transition = hours(3)}), R"({"dynamics":{"duration":6000000}})");
  EXPECT_EQ(LightBody({.transition = microseconds(1500)}), R"({"dynamics":{"duration":1}})");

  FakeBridge b;
  const Hue h = b.Client().WithLight("l1");
  // This lamp has no colour block, so gamut falls back to gamut C.
  b.Set("GET", "/clip/v2/resource/light/l1", 200, R"({"data":[{"id":"l1"}]})");
  // Counts reads of the lamp alone; the PUT requests to the same path are left out by the method
  // test.
  auto reads = [&] {
    int n = 0;
    for (const auto& r : b.Requests()) n += r.method == "GET" && r.target == "/clip/v2/resource/light/l1";
    return n;
  };
  ASSERT_TRUE(h.Set(Context::Background(), {0, XY{0.9, 0.9}}, {}));
  ASSERT_TRUE(h.Set(Context::Background(), {0, XY{0.9, 0.9}}, {}));
  EXPECT_EQ(reads(), 2) << "gamut C is not cached: each colour command asks again";
  EXPECT_EQ(b.Requests().back().body.find("0.9"), std::string::npos) << "the colour was clamped into gamut C";

  b.Set(
      "GET", "/clip/v2/resource/light/l1", 200,
      R"({"data":[{"id":"l1","color":{"xy":{"x":0.3,"y":0.3},"gamut":{"red":{"x":0.6,"y":0.3},"green":{"x":0.2,"y":0.6},"blue":{"x":0.15,"y":0.05}},"gamut_type":"B"}}]})");
  // The third read finds a gamut and stores it. The On call that follows uses a fresh copy from
  // WithLight yet adds no read, because the copy shares the cache.
  ASSERT_TRUE(h.Set(Context::Background(), {0, XY{0.9, 0.9}}, {}));
  ASSERT_TRUE(h.WithLight("l1").On(Context::Background(), {50, XY{0.3, 0.3}}, {}));
  EXPECT_EQ(reads(), 3) << "a reported gamut is cached, shared by copies";
  // The point 0.3, 0.3 lies inside the reported triangle, so it is sent unchanged.
  EXPECT_EQ(b.Requests().back().body,
            R"({"on":{"on":true},"dimming":{"brightness":50},"color":{"xy":{"x":0.3,"y":0.3}}})");
}

}  // namespace
}  // namespace brivanta::drivers::hue::light

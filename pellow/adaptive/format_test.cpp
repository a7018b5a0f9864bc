/*
 * Checks parsing and writing against bytes worked out by hand, so that a mistake made alike in
 * both directions still shows. The known configuration is parsed, compared field by field and
 * written back in its several answer forms. For the other tests Config and Point describe a good
 * input, with() changes parts of it, and config and updateBody encode it without the writer under
 * test. The tables then cover refused input, accepted edge values, switch-off, integer widths and
 * cut-off bodies.
 */
#include "pellow/adaptive/format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/hex.h"

namespace pellow::adaptive {
namespace {

using namespace std::chrono_literals;
using tlv8::Item;
using Bytes = std::vector<std::uint8_t>;

// Spaces are dropped so that literals can be grouped by item. A bad literal is reported as a
// failure and yields an empty vector rather than ending the test.
Bytes hex(std::string s) {
  std::erase(s, ' ');
  auto b = platform::HexDecode(s);
  EXPECT_TRUE(b.has_value()) << s;
  return b.value_or(Bytes{});
}

std::string hexOf(const Bytes& b) { return platform::HexEncode(b); }

// A configuration worked out by hand from the layouts: IID 20, transition ID
// 01 02, start 00..07, two points (factor 0, 200 mired, reached at once; factor
// 1, 400 mired, one hour later), adjusted by IID 19 within 10..90, update every
// 60 s, notify every 600 s. Canonical, so writing it again gives these bytes.
const std::string kParams = "0102 0102  0208 0001020304050607";
// The lengths follow from the items: point 0 has 6 + 6 + 3 + 3 = 18 bytes (hex 12), and point 1
// has 21 (hex 15) because its transition needs four bytes. The whole curve comes to 20 + 2 + 23 +
// 3 + 14 = 62 bytes, the 3e in kConfig.
const std::string kCurve =
    "0112 0104 00000000 0204 00004843 0301 00 0401 00"  // point 0: factor 0.0, 200.0 mired
    " 0000"                                               // separator
    " 0115 0104 0000803f 0204 0000c843 0304 80ee3600 0401 00"  // point 1: 1.0, 400.0, 3600000 ms
    " 020113"                                                  // adjusted by IID 19
    " 030c 0104 0a000000 0204 5a000000";                       // range 10..90, 4 bytes each
// The intervals are little-endian milliseconds: 60 ea is 60000 and c0 27 09 00 is 600000. All
// items together take 96 bytes, hex 60, and the inner header in kBody adds two, giving 62.
const std::string kConfig = "010114 020e " + kParams + " 030101 053e " + kCurve + " 060260ea 0804c0270900";
const std::string kBody = "0262 0160 " + kConfig;

TEST(Supported, KnownBytes) {
  // IIDs 19 and 20 are 13 and 14 in hex. Each entry holds two three-byte items, hence the length
  // 06, and 0000 stands between the entries.
  EXPECT_EQ(hexOf(Supported(19, 20)), "010601011302010100000106010114020102");
  // A wider IID takes the shortest width that holds it.
  EXPECT_EQ(hexOf(Supported(300, 20)).substr(0, 12), "01070102" "2c01");
}

TEST(ParseControl, KnownConfigurationRoundTrips) {
  auto req = ParseControl(hex(kBody));
  ASSERT_TRUE(req.has_value()) << req.error().Text();
  EXPECT_FALSE(req->HasRead);
  ASSERT_TRUE(req->HasUpdate);
  EXPECT_EQ(req->UpdateIID, 20u);
  ASSERT_NE(req->Schedule, nullptr);
  const Schedule& s = *req->Schedule;
  EXPECT_EQ(s.IID, 20u);
  EXPECT_EQ(hexOf(s.ID), "0102");
  EXPECT_EQ(hexOf(s.Start), "0001020304050607");
  EXPECT_FALSE(s.ID3.has_value());
  ASSERT_EQ(s.Curve.size(), 2u);
  EXPECT_EQ(s.Curve[0], (Entry{200, 0, 0ms, 0ms}));
  EXPECT_EQ(s.Curve[1], (Entry{400, 1, 1h, 0ms}));
  EXPECT_EQ(s.AdjustIID, 19u);
  EXPECT_EQ(s.MinBrightness, 10u);
  EXPECT_EQ(s.MaxBrightness, 90u);
  EXPECT_EQ(s.UpdateInterval, 60s);
  EXPECT_EQ(s.NotifyInterval, 600s);

  EXPECT_EQ(hexOf(s.Update()), hexOf(hex(kBody)));
  EXPECT_EQ(hexOf(s.ReadAnswer()), hexOf(hex("0160 " + kConfig)));
  // 90 s elapsed is 90000 ms, 90 5f 01 00.
  EXPECT_EQ(hexOf(s.Status(90s)), hexOf(hex("0119 010114 020e " + kParams + " 0304905f0100")));
  // The negative time becomes a one-byte 0, so the status shrinks from 25 bytes to 22, hex 19 to
  // 16.
  EXPECT_EQ(hexOf(s.Status(-5s)), hexOf(hex("0116 010114 020e " + kParams + " 030100")));
  EXPECT_EQ(hexOf(s.UpdateAnswer()), hexOf(hex("0218 0116 010114 020e " + kParams + " 030100")));
  EXPECT_EQ(hexOf(SwitchOffAnswer()), "0200");
}

// Builders for inputs that differ from a good configuration in one place.
struct Point {
  Item factor = Item{1, {0, 0, 0, 0}};
  Item mired = Item{2, {0, 0, 0x48, 0x43}};
  // Optional so that a case can leave the item out altogether, which differs from sending it as
  // zero.
  std::optional<Item> transition = tlv8::Uint(3, 0);
  std::optional<Item> hold;
};

Bytes point(const Point& p) {
  std::vector<Item> items{p.factor, p.mired};
  if (p.transition) items.push_back(*p.transition);
  if (p.hold) items.push_back(*p.hold);
  return tlv8::Encode(items);
}

// As it stands this configuration parses, so a refusal in the Faults table comes from the one
// field that was changed.
struct Config {
  Item iid = tlv8::Uint(1, 20);
  std::optional<Item> active = tlv8::Byte(3, 1);
  Bytes start = hex("0001020304050607");
  std::optional<Bytes> id3;
  std::vector<Point> points = {Point{}, Point{}};
  // The bounds go in as one-byte integers: the parser takes any readable width, although a
  // schedule writes four bytes.
  Item range = Item{3, tlv8::Encode({tlv8::Uint(1, 10), tlv8::Uint(2, 90)})};
  std::optional<Item> update;
  std::optional<Item> notify;
};

Bytes config(const Config& c) {
  std::vector<Item> params{tlv8::Bytes(1, hex("01")), tlv8::Bytes(2, c.start)};
  if (c.id3) params.push_back(tlv8::Bytes(3, *c.id3));
  std::vector<Item> curve;
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    if (i > 0) curve.push_back(Item{0, {}});
    curve.push_back(Item{1, point(c.points[i])});
  }
  curve.push_back(tlv8::Uint(2, 19));
  curve.push_back(c.range);
  std::vector<Item> items{c.iid, Item{2, tlv8::Encode(params)}};
  if (c.active) items.push_back(*c.active);
  items.push_back(Item{5, tlv8::Encode(curve)});
  if (c.update) items.push_back(*c.update);
  if (c.notify) items.push_back(*c.notify);
  return tlv8::Encode(items);
}

// Wraps in the same way as Schedule::Update: the configuration in item 1, and that in item 2.
Bytes updateBody(const Bytes& cfg) { return tlv8::Encode({Item{2, tlv8::Encode({Item{1, cfg}})}}); }

Config with(auto change) {
  Config c;
  change(c);
  return c;
}

TEST(ParseControl, Faults) {
  struct Case {
    const char* name;
    Bytes body;
    bool truncated;  // the TLV8 error rather than the malformed one
  };
  // Eight bytes would be a readable integer width, so this shows that floats have their own length
  // rule.
  const Item f64{1, Bytes(8, 0)};
  // The three truncated cases break at different depths: in the body, in the read request and in
  // the configuration, where 01 01 announces a byte that does not follow.
  const Case cases[] = {
      {"empty body: neither request", {}, false},
      {"only unknown items", hex("0300"), false},
      {"read request without IID", hex("0100"), false},
      {"read IID in 3 bytes", hex("0105 0103 140000"), false},
      {"update without configuration", hex("0200"), false},
      {"truncated body", hex("0105 01"), true},
      {"truncated read request", hex("0102 0105"), true},
      {"truncated configuration", hex("0204 0102 0101"), true},
      {"IID in 3 bytes", updateBody(config(with([](Config& c) { c.iid = Item{1, {20, 0, 0}}; }))), false},
      {"start of 7 bytes", updateBody(config(with([](Config& c) { c.start.pop_back(); }))), false},
      {"start of 9 bytes", updateBody(config(with([](Config& c) { c.start.push_back(8); }))), false},
      {"one point", updateBody(config(with([](Config& c) { c.points.pop_back(); }))), false},
      {"factor of 8 bytes", updateBody(config(with([&](Config& c) { c.points[1].factor = f64; }))), false},
      {"factor NaN", updateBody(config(with([](Config& c) { c.points[0].factor = Item{1, hex("0000c07f")}; }))),
       false},
      {"mired infinite", updateBody(config(with([](Config& c) { c.points[0].mired = Item{2, hex("0000807f")}; }))),
       false},
      {"point without transition", updateBody(config(with([](Config& c) { c.points[1].transition.reset(); }))),
       false},
      {"range maximum below minimum",
       updateBody(config(with([](Config& c) {
         c.range = Item{3, tlv8::Encode({tlv8::Uint(1, 50), tlv8::Uint(2, 49)})};
       }))),
       false},
      {"range without maximum",
       updateBody(config(with([](Config& c) { c.range = Item{3, tlv8::Encode({tlv8::Uint(1, 50)})}; }))), false},
      // The range is kept in 4-byte items; a wider value would be cut when the
      // schedule is written, and the written form would no longer read back.
      {"range maximum beyond 32 bits",
       updateBody(config(with([](Config& c) {
         // This maximum is sent in eight bytes and is readable as an integer, so it is the range
         // check that refuses it.
         c.range = Item{3, tlv8::Encode({tlv8::Uint(1, 1), tlv8::Uint(2, std::uint64_t{1} << 32)})};
       }))),
       false},
      {"range beyond 32 bits at both ends",
       updateBody(config(with([](Config& c) {
         // Cut to 32 bits these would be 5 and 6, an ordinary-looking range, so the check must see
         // the full values.
         c.range = Item{3, tlv8::Encode({tlv8::Uint(1, (std::uint64_t{1} << 32) + 5),
                                         tlv8::Uint(2, (std::uint64_t{1} << 32) + 6)})};
       }))),
       false},
      {"factor of 1 byte", updateBody(config(with([](Config& c) { c.points[0].factor = Item{1, hex("00")}; }))),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseControl(c.body);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), c.truncated ? tlv8::ErrTruncated : ErrMalformed)) << got.error().Text();
  }
  EXPECT_EQ(ErrMalformed.Text(), "adaptive: malformed transition control");
}

TEST(ParseControl, Accepted) {
  // An IID in 4 bytes is read; item 4 on the first point is ignored, on the
  // third it is the second point's hold and goes back on the third.
  Config c;
  c.iid = Item{1, {20, 0, 0, 0}};
  c.points = {Point{.hold = tlv8::Uint(4, 5000)}, Point{}, Point{.hold = tlv8::Uint(4, 7000)}};
  // Equal bounds form a valid range, as the parser refuses a maximum below the minimum but not one
  // equal to it.
  c.range = Item{3, tlv8::Encode({tlv8::Uint(1, 50), tlv8::Uint(2, 50)})};
  c.update = tlv8::Uint(6, 0);
  c.notify = tlv8::Uint(8, 0);
  c.id3 = Bytes{};
  auto req = ParseControl(updateBody(config(c)));
  ASSERT_TRUE(req.has_value()) << req.error().Text();
  const Schedule& s = *req->Schedule;
  EXPECT_EQ(s.IID, 20u);
  ASSERT_EQ(s.Curve.size(), 3u);
  EXPECT_EQ(s.Curve[0].Hold, 0ms);
  EXPECT_EQ(s.Curve[1].Hold, 7s);
  EXPECT_EQ(s.Curve[2].Hold, 0ms);
  EXPECT_EQ(s.MinBrightness, 50u);
  EXPECT_EQ(s.MaxBrightness, 50u);
  EXPECT_EQ(s.UpdateInterval, 60s);  // an update interval of 0 leaves 60 s
  EXPECT_EQ(s.NotifyInterval, 0s);   // a notify interval of 0 is taken
  EXPECT_FALSE(s.ID3.has_value());   // an empty parameter item 3 is not kept

  // A second parse shows that the holds survive being moved to the next point and back.
  auto again = ParseControl(s.Update());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Schedule->Curve, s.Curve);
  // The params part of the written configuration has no item 3.
  EXPECT_EQ(hexOf(s.Status(0s)), hexOf(hex("0115 010114 020d 010101 02080001020304050607 030100")));

  // Two bytes of content plus type and length make the parameters 17 bytes instead of 13, hex 11
  // against 0d.
  c.id3 = hex("aabb");
  req = ParseControl(updateBody(config(c)));
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(hexOf(req->Schedule->Status(0s)),
            hexOf(hex("0119 010114 0211 010101 02080001020304050607 0302aabb 030100")));
}

TEST(ParseControl, SwitchOffAndRequests) {
  struct Case {
    const char* name;
    Bytes body;
    bool hasRead, hasUpdate, hasSchedule;
    std::uint64_t readIID, updateIID;
  };
  const Bytes full = config(Config{});
  const Bytes off0 = config(with([](Config& c) { c.active = tlv8::Byte(3, 0); }));
  const Bytes offNone = config(with([](Config& c) { c.active.reset(); }));
  // No parameters and no curve: this passes because parseConfig returns at the inactive flag
  // before it looks for them.
  const Bytes bare = tlv8::Encode({tlv8::Uint(1, 20), tlv8::Byte(3, 0)});
  auto both = [&](const Bytes& cfg) {
    return tlv8::Encode({Item{1, tlv8::Encode({tlv8::Uint(1, 20)})}, Item{2, tlv8::Encode({Item{1, cfg}})}});
  };
  const Case cases[] = {
      {"update only", updateBody(full), false, true, true, 0, 20},
      {"active 0 with a full curve switches off", updateBody(off0), false, true, false, 0, 20},
      {"no active flag switches off", updateBody(offNone), false, true, false, 0, 20},
      {"switch-off needs only items 1 and 3", updateBody(bare), false, true, false, 0, 20},
      {"read only", hex("0103 010115"), true, false, false, 21, 0},
      {"read and update", both(full), true, true, true, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = ParseControl(c.body);
    ASSERT_TRUE(req.has_value()) << req.error().Text();
    EXPECT_EQ(req->HasRead, c.hasRead);
    EXPECT_EQ(req->HasUpdate, c.hasUpdate);
    EXPECT_EQ(req->Schedule != nullptr, c.hasSchedule);
    EXPECT_EQ(req->ReadIID, c.readIID);
    EXPECT_EQ(req->UpdateIID, c.updateIID);
  }
}

TEST(ItemReaders, Widths) {
  struct Case {
    const char* name;
    Bytes value;
    std::optional<std::uint64_t> want;
  };
  // Multi-byte values are little-endian: 2c 01 is 0x012c, or 300. The eight-byte value sets the
  // top and the bottom bit, so a dropped end byte or a reversed order would show.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"1 byte", hex("ff"), 255},
      {"2 bytes", hex("2c01"), 300},
      {"3 bytes", hex("701101"), std::nullopt},
      {"4 bytes", hex("70110100"), 70000},
      {"5 bytes", hex("0000000001"), std::nullopt},
      {"8 bytes", hex("0100000000000080"), 0x8000000000000001u},
      {"9 bytes", Bytes(9, 1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first item of the type counts.
    tlv8::Items items({Item{7, {1}}, Item{3, c.value}, Item{3, {9}}});
    // The trailing 9 must not stand in when the first item of the type has an unreadable width;
    // the answer is then nothing, not 9.
    EXPECT_EQ(internal::uintOf(items, 3), c.want);
  }
  EXPECT_EQ(internal::uintOf(tlv8::Items(), 3), std::nullopt);
  EXPECT_EQ(internal::floatOf(tlv8::Items({Item{1, hex("0000803f")}}), 1), 1.0);
  // Negative infinity, then a float cut to three bytes.
  EXPECT_EQ(internal::floatOf(tlv8::Items({Item{1, hex("000080ff")}}), 1), std::nullopt);
  EXPECT_EQ(internal::floatOf(tlv8::Items({Item{1, hex("00803f")}}), 1), std::nullopt);
}

TEST(ParseControl, EveryTruncationFails) {
  const Bytes body = hex(kBody);
  // The outer item's length covers the whole body, so every non-empty prefix is cut short. At n =
  // 0 there is no item at all, and the body fails for having no request.
  for (std::size_t n = 0; n < body.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ParseControl(std::span(body).first(n)).has_value());
  }
}

}  // namespace
}  // namespace pellow::adaptive

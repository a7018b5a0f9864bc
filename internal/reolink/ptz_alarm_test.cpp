/*
 * Tests turning, saved views, alarms, webhook posts and battery state, in part on plain functions
 * and in part through a logged-in Conn that talks to a FakeCamera over loopback TCP. The camera's
 * handlers capture local variables by reference, so a test changes the next answers by assigning
 * to them. What the Conn sent is then read back from cam.Requests(). Tables of cases cover the
 * parsers, with SCOPED_TRACE naming the row that failed.
 */
#include <gtest/gtest.h>

#include "internal/reolink/alarms.h"
#include "internal/reolink/conn.h"
#include "internal/reolink/ptz.h"
#include "internal/reolink/testing/fake_camera.h"
#include "platform/net/socket.h"
#include "platform/net/tcp.h"

namespace brivanta::reolink {
namespace {

using testing::FakeCamera;
using testing::Request;
using testing::Session;

constexpr std::string_view kPtzXML = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// Returns only after the login, so a test starts with a session ready for commands. The count of
// four in the first test shows that login messages aren't among cam.Requests().
std::unique_ptr<Conn> dialPtz(const FakeCamera& cam) {
  auto c = platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", cam.Port());
  auto conn = NewConn(WrapTCP(std::move(*c)));
  EXPECT_TRUE(conn->Login("admin", "secret-pass1").has_value());
  return conn;
}

TEST(ReolinkPtz, TurnClampsSpeedAndAlwaysStops) {
  // The number of coming turn or preset requests to answer with 400 before the camera gives normal
  // answers again.
  int busy = 0;
  std::uint16_t turnStatus = 200;
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    if (r.msg.cmd != 18 && r.msg.cmd != 19) return;
    if (busy > 0) {
      --busy;
      s.Send(r.msg.cmd, r.msg.id + 5, 400, "");  // any message ID counts
      return;
    }
    // A stop gets 200 whatever turnStatus holds, so a refused turn can be told apart from a failed
    // stop.
    const bool stop = r.payload.find("<command>Stop</command>") != std::string::npos;
    s.Send(r.msg.cmd, r.msg.id, stop ? 200 : turnStatus, "");
  });
  auto conn = dialPtz(cam);
  std::vector<std::chrono::steady_clock::duration> waits;
  // Records each wait instead of spending it, so the test needs no real time for turns and retries
  // and can check their lengths.
  conn->TEST_SetSleep([&](auto d) { waits.push_back(d); });
  // Speed 0 is below the range and must go out as 1; the 100 in the next call must go out as 64.
  ASSERT_TRUE(conn->Turn("left", 0, std::chrono::milliseconds(700)).has_value());
  ASSERT_TRUE(conn->Turn("up", 100, std::chrono::milliseconds(1)).has_value());
  auto reqs = cam.Requests();
  // Two turns, each followed by its stop.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_NE(reqs[0].payload.find("<channelId>0</channelId>\n<command>Left</command>\n<speed>1</speed>\n"), std::string::npos);
  EXPECT_NE(reqs[1].payload.find("<command>Stop</command>\n</PtzControl>"), std::string::npos);  // no speed
  EXPECT_NE(reqs[2].payload.find("<speed>64</speed>"), std::string::npos);
  // No request was repeated, so the first wait is the length of the turn itself.
  EXPECT_EQ(waits.front(), std::chrono::milliseconds(700));

  // Must fail on the word alone. The error quotes the direction as it was given.
  auto bad = conn->Turn("sideways", 5, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "reolink: no direction \"sideways\"");

  // A busy camera is asked 20 times, 300 ms apart; the 20th 400 is a refusal,
  // and the stop still goes out.
  waits.clear();
  // Exactly the number of tries for one request: the turn uses up all 20, so the stop that follows
  // finds the camera free and succeeds.
  busy = 20;
  auto refused = conn->Turn("left", 10, std::chrono::seconds(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(platform::Is(refused.error(), ErrPtzRefused));
  EXPECT_EQ(refused.error().Text(), "reolink: the camera refused to turn left (status 400)");
  // Nineteen pauses lie between 20 tries. The turn's own 1 s isn't among them, because a turn that
  // was refused isn't waited for.
  EXPECT_EQ(waits.size(), 19u);
  EXPECT_EQ(waits.front(), std::chrono::milliseconds(300));
  EXPECT_NE(cam.Requests().back().payload.find("<command>Stop</command>"), std::string::npos);
}

TEST(ReolinkPtz, ViewsAndPresets) {
  std::uint16_t listStatus = 200;
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    if (r.msg.cmd == 190) {
      // Each entry tries one rule: " 3 " has to be trimmed, the second 3 is a duplicate, 0 and 65
      // lie just outside the range, x is no number, and 7 has an empty name.
      s.Send(190, r.msg.id, listStatus,
             std::string(kPtzXML) + "<body><PtzPreset><presetList>"
                                 "<preset><id> 3 </id><name> Door </name></preset><preset><id>3</id><name>again</name></preset>"
                                 "<preset><id>0</id></preset><preset><id>65</id></preset><preset><id>x</id></preset>"
                                 "<preset><id>7</id><name></name></preset></presetList></PtzPreset></body>");
    }
    if (r.msg.cmd == 19) s.Send(19, r.msg.id, 200, "");
  });
  auto conn = dialPtz(cam);
  auto v = conn->Views();
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  // Only 3 and 7 survive. The first entry with id 3 keeps its name, and the nameless 7 gets one
  // made from its number.
  EXPECT_EQ(*v, (std::vector<View>{{3, "Door"}, {7, "View 7"}}));
  EXPECT_EQ(FreeView(*v), 1);
  // The handler reads this variable at each request, so the next Views call gets 405 from the same
  // camera.
  listStatus = 405;
  auto fixed = conn->Views();
  ASSERT_FALSE(fixed.has_value());
  EXPECT_TRUE(platform::Is(fixed.error(), ErrCantTurn));
  EXPECT_EQ(fixed.error().Text(), "this camera can't turn (saved views: status 405)");

  ASSERT_TRUE(conn->SaveView(4, "  Front <gate> ").has_value());
  // The angle brackets separate words and the spaces around them collapse, so the name arrives as
  // two words with one space.
  EXPECT_NE(cam.Requests().back().payload.find("<id>4</id>\n<name>Front gate</name>\n<command>setPos</command>"),
            std::string::npos);
  ASSERT_TRUE(conn->GoToView(4).has_value());
  EXPECT_NE(cam.Requests().back().payload.find("<id>4</id>\n<command>toPos</command>"), std::string::npos);
  // Taken before the bad calls; the equal count at the end proves that they failed without sending
  // anything.
  const std::size_t sent = cam.Requests().size();
  // Nothing is left of this name once it is cleaned, and an empty name is refused even though 5 is
  // a valid number. The error shows the cleaned text.
  EXPECT_EQ(conn->SaveView(5, "<&>").error().Text(), "reolink: view 5 \"\"");
  EXPECT_EQ(conn->GoToView(0).error().Text(), "reolink: view 0");
  EXPECT_EQ(conn->GoToView(65).error().Text(), "reolink: view 65");
  EXPECT_EQ(cam.Requests().size(), sent);
}

TEST(ReolinkPtz, NamesAndFreeNumbers) {
  EXPECT_EQ(ViewName("  Front <gate> "), "Front gate");
  // The limit is 31 bytes, so 40 letters lose nine.
  EXPECT_EQ(ViewName(std::string(40, 'a')), std::string(31, 'a'));
  EXPECT_EQ(ViewName("a\tb\"c'd\xEF\xBF\xBD" "e"), "a b c d e");
  // 30 + 2 bytes is one too many, and the whole two-byte character has to go, which leaves 30 and
  // not 31.
  EXPECT_EQ(ViewName(std::string(30, 'a') + "\xc3\xa9"), std::string(30, 'a'));  // never half a character
  // Bytes that are not UTF-8 separate words like U+FFFD and never reach the
  // camera: a stray continuation byte, a lone lead byte, an overlong form, a
  // surrogate, and a lead byte cut off by the end.
  EXPECT_EQ(ViewName("Door\x80" "Back"), "Door Back");
  EXPECT_EQ(ViewName("\xff" "Yard\xc3 gate"), "Yard gate");
  EXPECT_EQ(ViewName("a\xc0\xaf" "b\xed\xa0\x80" "c\xe2\x82"), "a b c");
  EXPECT_EQ(ViewName("Caf\xc3\xa9"), "Caf\xc3\xa9");
  std::vector<View> all;
  for (int i = 1; i <= 64; ++i) all.push_back({i, "v"});
  EXPECT_EQ(FreeView(all), 0);
  EXPECT_EQ(FreeView({}), 1);
  // The first gap counts, not the number after the highest one.
  EXPECT_EQ(FreeView({{1, "a"}, {2, "b"}, {4, "d"}}), 3);
  EXPECT_EQ(detail::parseViews("<body><x/></body>").error().Text(), "reolink: saved views: no PtzPreset");
  // rfind with position 0 tests the start of the text only, so the XML parser's own wording after
  // "xml:" stays free to change.
  EXPECT_EQ(detail::parseViews("<body>").error().Text().rfind("reolink: saved views: xml:", 0), 0u);
}

TEST(ReolinkAlarms, ReportsTable) {
  struct Case {
    const char* name;
    std::string doc;
    bool present;
    Event want;
  };
  // Wraps the events in the list and body elements, so each case spells out only what differs.
  auto ev = [](std::string_view inner) {
    return "<?xml version=\"1.0\" ?><body><AlarmEventList>" + std::string(inner) + "</AlarmEventList></body>";
  };
  // Only channel 0 counts: a report for channel 1 alone leaves present false. Still is expected
  // where channel 0 reports without motion, also beside a doorbell press, and motion in one of
  // several events outweighs a quiet one. In the last case the XML breaks off, yet the complete
  // event before the break must still be reported.
  const Case cases[] = {
      {"MD", ev("<AlarmEvent><channelId>0</channelId><status>MD</status><AItype>none</AItype></AlarmEvent>"), true,
       {.Motion = true}},
      {"AI people", ev("<AlarmEvent><channelId>0</channelId><status></status><AItype> people </AItype></AlarmEvent>"), true,
       {.Motion = true}},
      {"AI none is still", ev("<AlarmEvent><channelId>0</channelId><status></status><AItype>none</AItype></AlarmEvent>"),
       true, {.Still = true}},
      {"channel 1 only", ev("<AlarmEvent><channelId>1</channelId><status>MD</status></AlarmEvent>"), false, {}},
      {"visitor", ev("<AlarmEvent><channelId>0</channelId><status>visitor</status></AlarmEvent>"), true,
       {.Still = true, .Doorbell = true}},
      {"one with motion among several",
       ev("<AlarmEvent><channelId>0</channelId><status>none</status></AlarmEvent>"
          "<AlarmEvent><channelId>0</channelId><status>MD,visitor</status></AlarmEvent>"),
       true, {.Motion = true, .Doorbell = true}},
      {"broken after one", ev("<AlarmEvent><channelId>0</channelId><status>MD</status></AlarmEvent><AlarmEvent><chan"),
       true, {.Motion = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = detail::parseAlarms(c.doc);
    EXPECT_EQ(a.present, c.present);
    EXPECT_EQ(a.event, c.want);
  }
}

TEST(ReolinkAlarms, WebhookPosts) {
  // An empty err means the post must parse and give want; otherwise the whole error text is
  // compared. uid is the camera the caller expects.
  struct Case {
    const char* name;
    std::string body;
    std::string uid;
    std::string err;
    Event want;
  };
  // The uid matches whatever its case ("ABC" for "abc"), and a post without one passes. Keys match
  // in any case too, and an error repeats the key as the post wrote it, as with UID and Reason.
  // Null for the whole post or for a member counts as absent. With both xml and cmd of the wrong
  // kind, cmd is reported although xml comes first in the text, so the order of the checks is
  // fixed.
  const Case cases[] = {
      {"wake pir", R"({"uid":"ABC","data":{"event":"wake","reason":"pir"}})", "abc", "", {.Motion = true, .Awake = true}},
      {"wake doorbell", R"({"data":{"event":"wake","reason":"doorbell"}})", "abc", "", {.Doorbell = true, .Awake = true}},
      {"wake other", R"({"data":{"event":"wake","reason":"timer"}})", "", "", {.Awake = true}},
      {"sleep", R"({"DATA":{"Event":"sleep"}})", "", "", {.Asleep = true}},
      {"test", R"({"data":{"event":"test"}})", "", "", {}},
      {"alarm xml", R"({"cmd":33,"xml":"<body><AlarmEvent><channelId>0</channelId><status>MD</status></AlarmEvent></body>"})",
       "", "", {.Motion = true}},
      {"other camera", R"({"uid":"XYZ","data":{"event":"wake"}})", "abc", "reolink: a webhook post from another camera", {}},
      {"not JSON", "nope", "", "reolink: a webhook post that isn't JSON: invalid JSON", {}},
      {"null", "null", "abc", "", {}},
      {"not an object", "[1]", "", "reolink: a webhook post that isn't JSON: not an object", {}},
      {"uid of another kind", R"({"UID":1})", "", "reolink: a webhook post that isn't JSON: UID is not a string", {}},
      {"cmd with a fraction", R"({"cmd":1.5})", "", "reolink: a webhook post that isn't JSON: cmd is not a whole number",
       {}},
      {"cmd as text", R"({"CMD":"33"})", "", "reolink: a webhook post that isn't JSON: cmd is not a whole number", {}},
      {"data not an object", R"({"data":[]})", "", "reolink: a webhook post that isn't JSON: data is not an object", {}},
      {"reason of another kind", R"({"data":{"Reason":5}})", "",
       "reolink: a webhook post that isn't JSON: Reason is not a string", {}},
      {"the first member in order", R"({"xml":1,"cmd":"x"})", "",
       "reolink: a webhook post that isn't JSON: cmd is not a whole number", {}},
      {"nulls and unknown keys", R"({"uid":null,"cmd":null,"data":{"event":null,"x":1},"y":[]})", "abc", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseWebhook(c.body, c.uid);
    if (!c.err.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.err);
      // A failed result holds no event to compare, so the case ends here.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(ReolinkAlarms, BatteryDocuments) {
  struct Case {
    const char* name;
    std::string inner;
    std::string err;
    Battery want;
  };
  // The values of want are percent, charging, full and low power, in that order. The percentage is
  // required and 0 and 100 are both valid, while 101 fails like a missing one. The charge status
  // is matched by exact case, so "Charging" sets neither flag.
  const Case cases[] = {
      {"charging", "<chargeStatus>charging</chargeStatus><batteryPercent>55</batteryPercent><lowPower>0</lowPower>", "",
       {55, true, false, false}},
      {"full", "<chargeStatus>chargeComplete</chargeStatus><batteryPercent>100</batteryPercent><lowPower>0</lowPower>", "",
       {100, false, true, false}},
      {"capital C sets nothing, low", "<chargeStatus>Charging</chargeStatus><batteryPercent>0</batteryPercent><lowPower>1</lowPower>",
       "", {0, false, false, true}},
      {"101", "<batteryPercent>101</batteryPercent>", "reolink: battery: no batteryPercent from 0 to 100", {}},
      {"missing", "<chargeStatus>none</chargeStatus>", "reolink: battery: no batteryPercent from 0 to 100", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = detail::parseBattery("<?xml version=\"1.0\" ?><body><BatteryInfo>" + c.inner + "</BatteryInfo></body>");
    if (!c.err.empty()) {
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(b.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    EXPECT_EQ(*b, c.want);
  }
}

TEST(ReolinkAlarms, SubscriptionWebhookAndBatteryOverTheWire) {
  // The webhook setting the camera keeps: command 807 rewrites it and 806 sends it back, so
  // Webhook returns what SetWebhook really sent.
  std::string hook = "<HaCfg version=\"1.1\"><enable>0</enable><url></url></HaCfg>";
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    switch (r.msg.cmd) {
      case 31:
        // The subscription has to carry 0xFB in the low byte of its message ID.
        EXPECT_EQ(r.msg.id & 0xFF, 0xFBu);
        s.Send(31, r.msg.id, 200, "");
        // The alarm follows the answer at once with ID 0 instead of the request's, so the client
        // has to accept it as a message of its own and not as a reply.
        s.Send(33, 0, 0, std::string(kPtzXML) + "<body><AlarmEventList><AlarmEvent><channelId>0</channelId><status>MD</status>"
                                              "</AlarmEvent></AlarmEventList></body>");
        break;
      case 806:
        s.Send(806, r.msg.id, 200, std::string(kPtzXML) + "<body>" + hook + "</body>");
        break;
      case 807: {
        const bool on = r.payload.find("<enable>1</enable>") != std::string::npos;
        // 5 is the length of "<url>", so a points at the first character of the address; the
        // substr below stops before "</url>" and gives an empty string for an empty address.
        const auto a = r.payload.find("<url>") + 5;
        hook = "<HaCfg version=\"1.1\"><enable>" + std::string(on ? "1" : "0") + "</enable><url>" +
               r.payload.substr(a, r.payload.find("</url>") - a) + "</url></HaCfg>";
        s.Send(807, r.msg.id, 200, "");
        break;
      }
      case 253:
        s.Send(253, r.msg.id, 200,
               std::string(kPtzXML) + "<body><BatteryInfo><batteryPercent>80</batteryPercent><lowPower>0</lowPower>"
                                   "<chargeStatus>none</chargeStatus></BatteryInfo></body>");
        break;
      default:
        break;
    }
  });
  auto conn = dialPtz(cam);
  auto b = conn->Battery();
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_EQ(b->Percent, 80);
  ASSERT_TRUE(conn->SetWebhook("https://192.168.1.5:8751/reolink/k1").has_value());
  auto w = conn->Webhook();
  EXPECT_TRUE(w->Enable);
  ASSERT_TRUE(conn->SetWebhook("").has_value());
  // The space makes this address unfit, and the call must report that as an error.
  EXPECT_EQ(conn->SetWebhook("http://a b").error().Text(), "reolink: a web address with characters the camera can't take");

  std::vector<Event> events;
  // The camera sends its alarm just after its answer; the silence that ends
  // the wait must outlast a busy machine holding the camera's task back.
  auto r = conn->Alarms(std::chrono::seconds(1), [&](const Event& e) { events.push_back(e); });
  // Alarms keeps listening until something fails, so the time-out after a silent second is the
  // expected end here and the events before it still count.
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), platform::net::ErrTimeout)) << r.error().Text();
  ASSERT_EQ(events.size(), 2u);
  // Awake comes first and alone; the alarm's motion follows as a separate event, not merged into
  // it.
  EXPECT_EQ(events[0], (Event{.Awake = true}));
  EXPECT_EQ(events[1], (Event{.Motion = true}));
}

}  // namespace
}  // namespace brivanta::reolink

/*
 * Checks the mail documents as plain text first, then the Conn calls that carry them, against a
 * fake camera on the local machine. The camera tests sign in through dialMail and talk to a
 * MailCamera, whose handler stores what a write sends so that the read-back inside SetEmail or
 * SetEmailTask sees it. Its switches make the camera refuse or alter a write between one call and
 * the next. The last test steps a fake clock from inside the camera's handler, in turn with the
 * connection's reads, to reach the end of the schedule's wait without real delay.
 */
#include "internal/reolink/email.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/reolink/conn.h"
#include "internal/reolink/testing/fake_camera.h"
#include "platform/net/socket.h"
#include "platform/net/tcp.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::reolink {
namespace {

using testing::FakeCamera;
using testing::Request;
using testing::Session;

// Its length is also what MailCamera cuts off for plainPayload, so it has to match the first line
// that emailTaskXML writes.
constexpr std::string_view kMailXML = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// Signs in before returning, because the schedule request fails with ErrNotSignedIn on a
// connection that has not.
std::unique_ptr<Conn> dialMail(const FakeCamera& cam, platform::Clock* clock = nullptr) {
  auto c = platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", cam.Port());
  EXPECT_TRUE(c.has_value());
  auto conn = NewConn(WrapTCP(std::move(*c), clock));
  EXPECT_TRUE(conn->Login("admin", "secret-pass1").has_value());
  return conn;
}

// Puts line breaks between the elements, unlike the compact text of emailXML, so the parser is
// tried on both layouts.
std::string mailDoc(std::string_view inner) {
  return std::string(kMailXML) + "<body>\n<Email version=\"1.1\">\n" + std::string(inner) + "</Email>\n</body>\n";
}

// A reply the way a camera sends a channel-0 answer: the extension document,
// then the enciphered document after the payload offset.
void sendWithPayload(Session& s, std::uint32_t cmd, std::uint32_t id, std::uint16_t status, std::string_view doc) {
  const std::string ext = std::string(kMailXML) + "<Extension version=\"1.1\">\n<channelId>0</channelId>\n</Extension>\n";
  // The two parts are enciphered separately, since onChannel deciphers the payload on its own.
  Bytes e = s.Encrypt(detail::asBytes(ext));
  Bytes p = s.Encrypt(detail::asBytes(doc));
  // The length in the header covers both parts; the last field is the enciphered size of the
  // extension, which is where the payload starts.
  Bytes out = detail::headerExt(cmd, static_cast<std::uint32_t>(e.size() + p.size()), id, status,
                                detail::kClassModern, static_cast<std::uint32_t>(e.size()));
  out.insert(out.end(), e.begin(), e.end());
  out.insert(out.end(), p.begin(), p.end());
  s.SendRaw(out);
}

// Each number, flag and type word in the full document differs from its fallback, so a field that
// was not read cannot pass as one that was. The padded server name and the escaped password check
// trimming and unescaping.
TEST(ReolinkEmailDocs, ParseEmail) {
  const std::string full = mailDoc(
      "<smtpServer> smtp.example.net </smtpServer>\n<userName>cam@example.net</userName>\n<password>a&amp;b</password>\n"
      "<address1>me@example.net</address1>\n<address2></address2>\n<address3>x@example.net</address3>\n"
      "<smtpPort>587</smtpPort>\n<sendNickname>Porch</sendNickname>\n<attachment>1</attachment>\n"
      "<attachmentType>video</attachmentType>\n<textType>noText</textType>\n<ssl>1</ssl>\n<interval>60</interval>\n"
      "<senderMaxLen>63</senderMaxLen>\n<pwdMaxLen>31</pwdMaxLen>\n");
  auto e = detail::parseEmail(detail::asBytes(full));
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  // The last three numbers are Interval, SenderMax and PasswordMax, in that order.
  const Email want{"smtp.example.net", "cam@example.net", "a&b", {"me@example.net", "", "x@example.net"}, 587, "Porch",
                   true, "video", "noText", true, 60, 63, 31};
  EXPECT_EQ(*e, want);

  // Empty or unknown values fall back to the camera's usual ones.
  auto sparse = detail::parseEmail(detail::asBytes(mailDoc(
      "<smtpPort></smtpPort><attachment>yes</attachment><attachmentType></attachmentType><textType>rich</textType>"
      "<ssl>true</ssl><interval></interval><senderMaxLen>x</senderMaxLen>")));
  ASSERT_TRUE(sparse.has_value()) << sparse.error().Text();
  EXPECT_EQ(sparse->Port, 0);
  // A flag is on only for the text "1", so "yes" here and "true" for ssl both read as off.
  EXPECT_FALSE(sparse->Attachment);
  EXPECT_EQ(sparse->AttachmentType, "picture");
  EXPECT_EQ(sparse->TextType, "withText");
  EXPECT_FALSE(sparse->SSL);
  EXPECT_EQ(sparse->Interval, 30);
  EXPECT_EQ(sparse->SenderMax, 0);

  auto none = detail::parseEmail(detail::asBytes(std::string(kMailXML) + "<body><Other/></body>"));
  ASSERT_FALSE(none.has_value());
  // Callers branch on the identity of the error, while the text shows the user the reason, so both
  // are checked.
  EXPECT_TRUE(platform::Is(none.error(), ErrNoEmail));
  EXPECT_EQ(none.error().Text(), "reolink: the camera can't send email alerts (no settings)");
}

TEST(ReolinkEmailDocs, WrittenDocuments) {
  // The password and nickname hold characters that need escaping: "p&ss<" has to come out as
  // "p&amp;ss&lt;". The limits 40 and 20 are set to show that they stay out of the document.
  Email e{"10.1.2.3", "cam3@helper", "p&ss<", {"cam3@helper", "", ""}, 2525, "Porch \"cam\"", false, "picture",
          "withText", true, 30, 40, 20};
  EXPECT_EQ(detail::emailXML(e),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body><Email version=\"1.1\"><smtpServer>10.1.2.3</smtpServer>"
            "<userName>cam3@helper</userName><password>p&amp;ss&lt;</password><address1>cam3@helper</address1>"
            "<address2></address2><address3></address3><smtpPort>2525</smtpPort>"
            "<sendNickname>Porch &#34;cam&#34;</sendNickname><attachment>0</attachment>"
            "<attachmentType>picture</attachmentType><textType>withText</textType><ssl>1</ssl>"
            "<interval>30</interval></Email></body>\n");

  // Without slots the list element is still written, as an empty pair.
  EXPECT_EQ(detail::emailTaskXML(false, {}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body><EmailTask version=\"1.1\"><channelId>0</channelId>"
            "<enable>0</enable><typeScheduleList></typeScheduleList></EmailTask></body>\n");
  // AllHours is one "1" for each hour of the week: 7 days of 24 hours make 168.
  EXPECT_EQ(detail::emailTaskXML(true, {{"MD", AllHours}}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body><EmailTask version=\"1.1\"><channelId>0</channelId>"
            "<enable>1</enable><typeScheduleList><item><type>MD</type><valueTable>" +
                std::string(168, '1') + "</valueTable></item></typeScheduleList></EmailTask></body>\n");
}

TEST(ReolinkEmailDocs, ParseEmailTask) {
  struct Case {
    const char* name;
    std::string body;
    std::string err;  // empty: parses to want
    EmailTask want;
  };
  // Wraps the inner elements in the usual root. The cases about another root, broken XML or a
  // missing schedule spell out their whole body instead.
  auto task = [](std::string_view inner) {
    return std::string(kMailXML) + "<body><EmailTask version=\"1.1\">" + std::string(inner) + "</EmailTask></body>";
  };
  // The broken document does contain "<EmailTask", so it gets past the text search and fails in
  // the tree parser, with the other error than the case without a schedule.
  const Case cases[] = {
      {"slots in order, trimmed",
       task("<channelId>0</channelId><enable> 1 </enable><typeScheduleList><item><type> MD </type>"
            "<valueTable>\n0101\n</valueTable></item><item><type>people</type><valueTable>11</valueTable></item>"
            "</typeScheduleList>"),
       "",
       {true, {{"MD", "0101"}, {"people", "11"}}}},
      {"enable other than 1 is off", task("<enable>2</enable>"), "", {false, {}}},
      {"empty enable reads as 0", task("<channelId></channelId><enable></enable>"), "", {false, {}}},
      {"any root name", "<reply><EmailTask><enable>1</enable></EmailTask></reply>", "", {true, {}}},
      {"enable not an integer", task("<enable>on</enable>"), "reolink: the camera's email times: ", {}},
      {"channel not an integer", task("<channelId>x</channelId><enable>1</enable>"),
       "reolink: the camera's email times: ", {}},
      {"broken XML", std::string(kMailXML) + "<body><EmailTask><enable>1</enable>",
       "reolink: the camera's email times: xml:", {}},
      {"no schedule", std::string(kMailXML) + "<body><Email/></body>",
       "reolink: the camera can't send email alerts (no email times)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = detail::parseEmailTask(c.body);
    if (!c.err.empty()) {
      ASSERT_FALSE(t.has_value());
      // Searching backwards from position 0 can match only at the start, so this is a prefix test:
      // the cases fix the wrapper's words and leave the rest of the cause open.
      EXPECT_EQ(t.error().Text().rfind(c.err, 0), 0u) << t.error().Text();
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    EXPECT_EQ(*t, c.want);
  }
  EXPECT_TRUE(platform::Is(detail::parseEmailTask("<body/>").error(), ErrNoEmail));
}

// A camera that keeps its mail settings and schedule, and can be told to
// answer otherwise.
struct MailCamera {
  // Held while a request is handled, so the stored documents are not read while another request
  // replaces them.
  std::mutex mu;
  std::string settings = mailDoc("<smtpServer></smtpServer><smtpPort>25</smtpPort><address1></address1>");
  std::string schedule = std::string(kMailXML) +
                         "<body><EmailTask><enable>0</enable><typeScheduleList><item><type>MD</type>"
                         "<valueTable>000</valueTable></item></typeScheduleList></EmailTask></body>";
  // The three statuses answer the settings read (42), the test mail (141) and the schedule write
  // (216).
  std::uint16_t readStatus = 200;
  std::uint16_t testStatus = 200;
  std::uint16_t scheduleStatus = 200;
  bool keepServer = false;     // a write leaves the old server in place
  bool renameItself = false;   // a write gets its nickname replaced
  bool reverseSlots = false;   // the schedule is kept with its slots the other way round
  bool plainPayload = false;   // the schedule's payload is sent without "<?xml"

  // The handler keeps a pointer to this object, so it has to outlive the FakeCamera. The tests
  // declare the MailCamera first, which destroys it last.
  FakeCamera::Handler handler() {
    return [this](Session& s, const Request& r) {
      std::lock_guard lk(mu);
      switch (r.msg.cmd) {
        case 42:
          s.Send(42, r.msg.id, readStatus, settings);
          break;
        case 43: {
          // The write is parsed and built anew, not stored as received, so the switches can change
          // single fields. It is answered with 200 even if it was altered or did not parse; only
          // the read-back can tell.
          auto e = detail::parseEmail(detail::asBytes(r.payload));
          if (e && keepServer) e->Server = "old.example.net";
          if (e && renameItself) e->Nickname = "renamed";
          if (e) settings = detail::emailXML(*e);
          s.Send(43, r.msg.id, 200, "");
          break;
        }
        case 141:
          s.Send(141, r.msg.id, testStatus, "");
          break;
        case 217: {
          // Cutting a copy leaves the stored schedule whole for later requests.
          std::string doc = schedule;
          if (plainPayload) doc = doc.substr(kMailXML.size());
          sendWithPayload(s, 217, r.msg.id + 3, 200, doc);  // any message ID counts
          break;
        }
        case 216: {
          // A refused write leaves the stored schedule as it was.
          if (scheduleStatus == 200) {
            auto t = detail::parseEmailTask(r.payload);
            if (t && reverseSlots) std::reverse(t->Slots.begin(), t->Slots.end());
            if (t) schedule = detail::emailTaskXML(t->Enable, t->Slots);
          }
          s.Send(216, r.msg.id, scheduleStatus, "");
          break;
        }
        default:
          break;
      }
    };
  }
};

TEST(ReolinkEmail, SettingsReadWriteAndTest) {
  MailCamera m;
  FakeCamera cam({}, m.handler());
  auto conn = dialMail(cam);

  auto e = conn->Email();
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  EXPECT_EQ(e->Port, 25);
  // The low byte of the message ID names the channel. The settings are asked of the host channel,
  // while the schedule names channel 0 in an extension document.
  EXPECT_EQ(cam.Requests().back().msg.id & 0xFF, detail::kHostChannel);

  Email want = *e;
  want.Server = "192.0.2.1";
  want.Port = 2525;
  want.To[0] = "cam@helper";
  want.Nickname = "Porch";
  ASSERT_TRUE(conn->SetEmail(want).has_value());
  // SetEmail sends the write and then the read that confirms it, so the write is the last request
  // but one.
  EXPECT_EQ(cam.Requests()[cam.Requests().size() - 2].payload, detail::emailXML(want));

  // A nickname the camera changes on its own is not checked; a server it
  // did not keep is.
  m.renameItself = true;
  EXPECT_TRUE(conn->SetEmail(want).has_value());
  m.keepServer = true;
  auto kept = conn->SetEmail(want);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().Text(), "reolink: the camera didn't keep its new mail settings");

  struct Case {
    std::uint16_t status;
    bool sent;
    std::string err;
  };
  // A 482 is a result, not an error: the call succeeds and carries false.
  const Case tests[] = {
      {200, true, ""},
      {482, false, ""},
      {401, false, "reolink: the camera refused the password"},
      {300, false, "reolink: the camera's test mail: 300"},
  };
  // The two switches still on from above play no part here, since command 141 does not touch the
  // stored settings.
  for (const Case& c : tests) {
    SCOPED_TRACE(c.status);
    m.testStatus = c.status;
    auto t = conn->TestEmail(want);
    if (!c.err.empty()) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    EXPECT_EQ(*t, c.sent);
  }
  // The test mail request carries the whole settings document, just as a write does.
  EXPECT_EQ(cam.Requests().back().payload, detail::emailXML(want));

  // The same read tells a refused password from a camera without mail settings: 401 gives
  // ErrRefused, 404 gives ErrNoEmail with the number.
  m.readStatus = 401;
  auto refused = conn->Email();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(platform::Is(refused.error(), ErrRefused));
  m.readStatus = 404;
  auto absent = conn->Email();
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(platform::Is(absent.error(), ErrNoEmail));
  EXPECT_EQ(absent.error().Text(), "reolink: the camera can't send email alerts (404)");
}

TEST(ReolinkEmail, Schedule) {
  MailCamera m;
  FakeCamera cam({}, m.handler());
  auto conn = dialMail(cam);

  auto t = conn->EmailTask();
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  EXPECT_EQ(*t, (EmailTask{false, {{"MD", "000"}}}));
  // The extension is what puts the request on channel 0; the body of a schedule read is empty.
  EXPECT_NE(cam.Requests().back().ext.find("<channelId>0</channelId>"), std::string::npos);

  const EmailTask want{true, {{"MD", AllHours}, {"other", "1"}}};
  ASSERT_TRUE(conn->SetEmailTask(want).has_value());
  // As with the settings, the read-back is the last request and the write the one before it.
  EXPECT_EQ(cam.Requests()[cam.Requests().size() - 2].payload, detail::emailTaskXML(true, want.Slots));
  EXPECT_EQ(*conn->EmailTask(), want);

  // The camera returns the same two slots as "other", "MD". Nothing is lost, yet the write has to
  // fail, because order is part of the comparison.
  m.reverseSlots = true;
  auto reordered = conn->SetEmailTask(want);
  ASSERT_FALSE(reordered.has_value());
  EXPECT_EQ(reordered.error().Text(), "reolink: the camera didn't keep its email times");

  // The status is looked at before the read-back, so the error names the refusal, although the
  // slots would still come back reversed.
  m.scheduleStatus = 400;
  auto refused = conn->SetEmailTask(want);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "reolink: the camera didn't take its email times (400)");

  // A payload that does not decipher to a document leaves the body as read,
  // which holds no schedule.
  m.plainPayload = true;
  auto plain = conn->EmailTask();
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(platform::Is(plain.error(), ErrNoEmail));
  // The reply had status 200, so the reason in brackets is the missing document and not a number.
  EXPECT_EQ(plain.error().Text(), "reolink: the camera can't send email alerts (no email times)");
}

TEST(ReolinkEmail, ScheduleWaits) {
  // A camera that only sends other messages: the wait ends after three
  // exchanges' time with a plain error. Time moves on the connection's clock,
  // by less than one exchange at a time, so no single read times out.
  platform::testing::FakeClock clock;
  // Three exchanges make 180 minutes. Messages 59 minutes apart bring the clock to 59, 118, 177
  // and 236, so a fourth read still starts at 177 and the wait ends after it.
  constexpr auto kTimeout = std::chrono::hours(1);
  // Tells the camera's handler that the request is over. It is declared before the camera because
  // the handler refers to it.
  std::atomic<bool> done{false};
  // True once the connection waits on a deadline one exchange from now (it
  // reads, or writes); false once the request is over.
  auto armedNow = [&] {
    // This limit runs on real time, so a connection that never waits as expected makes the test
    // fail and not hang.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
      if (done) return false;
      if (clock.DueIn(kTimeout)) return true;
      std::this_thread::yield();
    }
    return false;
  };
  FakeCamera cam({}, [&](Session& s, const Request& r) {
    if (r.msg.cmd != 217) return;
    // Each step waits until the next read has set its deadline. Two steps against one deadline
    // would be 118 minutes, past the hour, and the read would time out by itself. Eight is more
    // than the four messages needed.
    for (int i = 0; i < 8 && armedNow(); ++i) {
      clock.Advance(std::chrono::minutes(59));
      s.Send(99, r.msg.id, 200, "");
    }
  });
  auto conn = dialMail(cam, &clock);
  // Set after sign-in, and equal to the span armedNow looks for; with another value the handler
  // would not see the connection waiting.
  conn->Timeout = kTimeout;
  auto t = conn->EmailTask();
  done = true;
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Text(), "reolink: no reply from the camera");
  // The error is not ErrNoAnswer, so callers cannot match it by that identity.
  EXPECT_FALSE(platform::Is(t.error(), ErrNoAnswer));

  // A camera that sends nothing: the read's own deadline error.
  FakeCamera silent({}, [](Session&, const Request&) {});
  auto quiet = dialMail(silent);
  // This connection has no fake clock, so a short timeout keeps the test quick.
  quiet->Timeout = std::chrono::milliseconds(50);
  auto q = quiet->EmailTask();
  ASSERT_FALSE(q.has_value());
  // One read that times out ends the request at once; the three exchanges are not used up.
  EXPECT_TRUE(platform::Is(q.error(), platform::net::ErrTimeout)) << q.error().Text();

  // Before sign-in nothing is sent.
  auto raw = platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", silent.Port());
  ASSERT_TRUE(raw.has_value());
  // The silent camera serves here just as something to connect to. Login is left out, so the call
  // has to fail before it waits for a reply.
  auto unsigned_ = NewConn(WrapTCP(std::move(*raw)));
  auto ns = unsigned_->EmailTask();
  ASSERT_FALSE(ns.has_value());
  EXPECT_TRUE(platform::Is(ns.error(), ErrNotSignedIn));
}

}  // namespace
}  // namespace brivanta::reolink

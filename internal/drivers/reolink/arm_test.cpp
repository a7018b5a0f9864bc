/*
 * Tests how a camera's alerts are armed, from single decisions out to a whole exchange. Tables of
 * inputs first check mailSettings, motionMail, sameTask and hookChange, which decide what a camera
 * should hold or whether it must be left alone. armEmail then runs against fakeMail, whose record
 * of calls lets the tests check order as well as result: both reads, then the settings, then the
 * schedule, then the test mail. Last, ArmEmail and ArmWebhook run against fakeReolink, and the
 * tests look at what that camera ended up holding.
 */
#include "internal/drivers/reolink/arm.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/drivers/reolink/testdata/fake_reolink.h"
#include "internal/reolink/errors.h"

namespace brivanta::drivers::reolink {
namespace {

using rl::AllHours;
using rl::Email;
using rl::EmailSlot;
using rl::EmailTask;
using rl::ErrNoEmail;

// The limits table further down counts on the lengths of this address and password, so changing
// either text moves its boundary rows.
const MailTarget kTarget{.Server = "192.168.1.5",
                         .Port = 2525,
                         .Address = "porch@brivanta.local",
                         .Nickname = "Porch",
                         .Password = "mail-in-pass"};

// What a camera fresh from the box reports: no server, default options.
Email freshEmail() {
  // SSL and Attachment are on and TextType is "noText", the opposite of what mailSettings must
  // give, so checks on those fields cannot pass by leaving the input alone. The limits of 64 and
  // 32 leave room for kTarget's address and password.
  return Email{.Attachment = true, .AttachmentType = "video", .TextType = "noText", .SSL = true, .Interval = 60,
               .SenderMax = 64, .PasswordMax = 32};
}

// A camera's mail documents in memory; every call is recorded, and the
// call named by failAt fails with failOn.
class fakeMail final : public mailConn {
 public:
  // Inside this class the methods Email and EmailTask hide the types of the same names, so the
  // types are written with rl:: here.
  rl::Email email = freshEmail();
  // The "MD" slot is the one arming has to fill; the odd "abc" under "visitor" shows whether other
  // slots come through untouched.
  rl::EmailTask task{.Enable = false, .Slots = {{"MD", std::string(168, '0')}, {"visitor", "abc"}}};
  std::string failAt;
  platform::Error failOn{"fake: failed"};
  // Three outcomes can be set here: true for a mail that went out, false for one that did not, or
  // an error.
  platform::Result<bool> test = true;
  std::vector<std::string> calls;
  rl::Email tested;  // what the test mail was asked with

  platform::Result<rl::Email> Email() override {
    if (fails("Email")) return platform::Fail(failOn);
    return email;
  }
  platform::Result<rl::EmailTask> EmailTask() override {
    if (fails("EmailTask")) return platform::Fail(failOn);
    return task;
  }
  // A failing write returns before the assignment, so the stored settings stay as they were. A
  // write that works is seen by the next Email read, which is what lets a second arming find
  // nothing to do.
  platform::Result<void> SetEmail(const rl::Email& e) override {
    if (fails("SetEmail")) return platform::Fail(failOn);
    email = e;
    return {};
  }
  platform::Result<void> SetEmailTask(const rl::EmailTask& t) override {
    if (fails("SetEmailTask")) return platform::Fail(failOn);
    task = t;
    return {};
  }
  platform::Result<bool> TestEmail(const rl::Email& e) override {
    // Recorded here and not through fails, so naming TestEmail in failAt has no effect; its
    // outcome comes from test.
    calls.push_back("TestEmail");
    tested = e;
    return test;
  }

 private:
  // The call is recorded before it is judged, so a failing call is itself the last entry in calls.
  // An empty failAt matches no call name, so by default nothing fails.
  bool fails(const std::string& call) {
    calls.push_back(call);
    return call == failAt;
  }
};

// In these rows a camera counts as in use when it has a server together with a recipient or a
// user. Only then is `ours` asked, and a no from it refuses the change.
TEST(ReolinkArmEmail, SettingsTakeOverOnlyFreeOrOwnCameras) {
  struct Case {
    const char* name;
    Email cur;
    bool ours;       // what `ours` answers
    bool asked;      // whether `ours` may be asked at all
    const char* err;  // empty: taken over
  };
  Email serverOnly = freshEmail();
  serverOnly.Server = "smtp.example.com";
  Email withTo = serverOnly;
  // The third slot is used, not the first, so a check of To[0] alone would miss this recipient.
  withTo.To[2] = "me@example.com";
  Email withUser = serverOnly;
  withUser.User = "me";
  Email toNoServer = freshEmail();
  // A recipient with no server to send through does not count as mailing elsewhere, so this row
  // expects a takeover without a question.
  toNoServer.To[0] = "me@example.com";
  const Case cases[] = {
      {"no server", freshEmail(), false, false, ""},
      {"recipients without a server", toNoServer, false, false, ""},
      {"a server but no recipient and no user", serverOnly, false, false, ""},
      {"mails a third recipient elsewhere", withTo, false, true,
       "reolink: the camera already sends its email alerts somewhere else"},
      {"signs in elsewhere", withUser, false, true, "reolink: the camera already sends its email alerts somewhere else"},
      {"ours from an earlier arming", withTo, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    // Counting the calls tells "not asked" from "asked and answered no", which the value of c.ours
    // alone cannot show.
    auto got = mailSettings(c.cur, [&](const Email&) { ++asked; return c.ours; }, kTarget);
    EXPECT_EQ(asked > 0, c.asked);
    // The first character of the expected text is zero when the text is empty, so this branch runs
    // only for rows that expect a refusal.
    if (*c.err) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Server, "192.168.1.5");
    EXPECT_EQ(got->Port, 2525);
    EXPECT_FALSE(got->SSL);
    EXPECT_EQ(got->User, "porch@brivanta.local");
    EXPECT_EQ(got->Password, "mail-in-pass");
    EXPECT_EQ(got->To, (std::array<std::string, 3>{"porch@brivanta.local", "", ""}));
    EXPECT_EQ(got->Nickname, "Porch");
    EXPECT_FALSE(got->Attachment);
    EXPECT_EQ(got->TextType, "withText");
    // The camera's own choices and limits pass through.
    EXPECT_EQ(got->AttachmentType, c.cur.AttachmentType);
    EXPECT_EQ(got->Interval, c.cur.Interval);
    EXPECT_EQ(got->SenderMax, c.cur.SenderMax);
    EXPECT_EQ(got->PasswordMax, c.cur.PasswordMax);
  }
}

// A limit of 0 means none was given, and the limit itself is still allowed: 20 characters pass at
// 20 and fail at 19. The message gives the camera's limit, not the length that broke it.
TEST(ReolinkArmEmail, LimitsNameWhatIsTooLong) {
  struct Case {
    const char* name;
    int senderMax, passwordMax;
    const char* err;
  };
  // kTarget's address has 20 characters and its password 12.
  const Case cases[] = {
      {"no limits given", 0, 0, ""},
      {"limits exactly long enough", 20, 12, ""},
      {"address too long", 19, 0, "reolink: the camera can't send email alerts (its mail address can be only 19 characters)"},
      {"password too long", 64, 11, "reolink: the camera can't send email alerts (its password can be only 11 characters)"},
      {"both: the address is named", 10, 5,
       "reolink: the camera can't send email alerts (its mail address can be only 10 characters)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Email cur = freshEmail();
    cur.SenderMax = c.senderMax;
    cur.PasswordMax = c.passwordMax;
    // No `ours` function is needed, since a fresh camera has no server and is taken over without
    // asking.
    auto got = mailSettings(cur, {}, kTarget);
    if (!*c.err) {
      EXPECT_TRUE(got.has_value());
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.err);
    // The text changes with the field and the limit, so code that must recognise this failure
    // matches ErrNoEmail instead.
    EXPECT_TRUE(platform::Is(got.error(), ErrNoEmail));
  }
  // The case the arming glue meets: a 30-character mailbox at a limit of 20.
  Email cur = freshEmail();
  cur.SenderMax = 20;
  MailTarget longer = kTarget;
  longer.Address = std::string(30, 'a');
  EXPECT_EQ(mailSettings(cur, {}, longer).error().Text(),
            "reolink: the camera can't send email alerts (its mail address can be only 20 characters)");
}

TEST(ReolinkArmEmail, MotionSlotsMailAtAllHours) {
  const std::string none(168, '0');
  // "MD", "people", "vehicle" and "dog_cat" are filled whatever they held before, even an empty
  // text. "visitor" is left alone, and so is "md", because slot names are matched with their
  // letter case.
  auto got = motionMail({.Enable = false,
                         .Slots = {{"MD", none}, {"visitor", "abc"}, {"people", ""}, {"vehicle", none},
                                   {"dog_cat", none}, {"md", none}}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (EmailTask{.Enable = true,
                             .Slots = {{"MD", AllHours}, {"visitor", "abc"}, {"people", AllHours},
                                       {"vehicle", AllHours}, {"dog_cat", AllHours}, {"md", none}}}));
  // The filled schedule must be as long as the 168-character ones the cameras in these tests start
  // with.
  EXPECT_EQ(AllHours.size(), 168u);

  // Enable is already on here, yet the result is an error: with no motion slot to fill, the
  // schedule would never mail about motion.
  auto none_ = motionMail({.Enable = true, .Slots = {{"visitor", none}}});
  ASSERT_FALSE(none_.has_value());
  EXPECT_EQ(none_.error().Text(), "reolink: the camera can't send email alerts (no motion alerts)");
  EXPECT_TRUE(platform::Is(none_.error(), ErrNoEmail));
  EXPECT_FALSE(motionMail({}).has_value());
}

// Slots are compared position by position, so the same two slots swapped count as a different
// task, just like a missing slot, other hours or another Enable.
TEST(ReolinkArmEmail, SameTaskComparesInOrder) {
  const EmailTask a{.Enable = true, .Slots = {{"MD", "1"}, {"people", "0"}}};
  EXPECT_TRUE(sameTask(a, a));
  EXPECT_FALSE(sameTask(a, {.Enable = false, .Slots = a.Slots}));
  EXPECT_FALSE(sameTask(a, {.Enable = true, .Slots = {{"people", "0"}, {"MD", "1"}}}));
  EXPECT_FALSE(sameTask(a, {.Enable = true, .Slots = {{"MD", "1"}}}));
  EXPECT_FALSE(sameTask(a, {.Enable = true, .Slots = {{"MD", "1"}, {"people", "1"}}}));
}

// One camera goes through three armings, and each starts from what the one before left in cam, so
// the stages cannot be reordered.
TEST(ReolinkArmEmail, ArmWritesWhatChangesThenTests) {
  fakeMail cam;
  auto sent = armEmail(cam, {}, kTarget);
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  EXPECT_TRUE(*sent);
  EXPECT_EQ(cam.calls, (std::vector<std::string>{"Email", "EmailTask", "SetEmail", "SetEmailTask", "TestEmail"}));
  EXPECT_EQ(cam.email.Server, "192.168.1.5");
  EXPECT_EQ(cam.tested, cam.email);  // the test mail uses the new settings
  EXPECT_TRUE(cam.task.Enable);
  EXPECT_EQ(cam.task.Slots[0].Hours, AllHours);

  // Armed again by the helper: nothing to write, only the test mail again,
  // and a test mail that did not go out is no error.
  cam.calls.clear();
  cam.test = false;
  // The camera now has a server and a recipient, so this answer decides. It recognises the address
  // that the first arming wrote.
  auto again = armEmail(cam, [](const Email& e) { return e.Server == "192.168.1.5"; }, kTarget);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  EXPECT_EQ(cam.calls, (std::vector<std::string>{"Email", "EmailTask", "TestEmail"}));

  // Ours, but one field drifted: only the settings are rewritten.
  cam.calls.clear();
  cam.email.Nickname = "Old name";
  ASSERT_TRUE(armEmail(cam, [](const Email&) { return true; }, kTarget).has_value());
  EXPECT_EQ(cam.calls, (std::vector<std::string>{"Email", "EmailTask", "SetEmail", "TestEmail"}));
  EXPECT_EQ(cam.email.Nickname, "Porch");
}

// Each row lists the calls up to and including the one that stops the arming. TestEmail is in none
// of them, so a camera that is not fully set up is never asked for a test mail.
TEST(ReolinkArmEmail, ArmStopsAtTheFirstFailure) {
  const platform::Error broken("reolink: connection reset");
  struct Case {
    const char* name;
    std::string failAt;  // a call failing with `broken`
    bool foreign;        // the camera mails elsewhere
    bool noMotion;       // the schedule lacks a motion slot
    std::vector<std::string> calls;
    const char* err;
  };
  const Case cases[] = {
      {"mails elsewhere: refused before any write", "", true, false, {"Email"},
       "reolink: the camera already sends its email alerts somewhere else"},
      {"no motion slot: refused after the reads", "", false, true, {"Email", "EmailTask"},
       "reolink: the camera can't send email alerts (no motion alerts)"},
      {"settings unreadable", "Email", false, false, {"Email"}, "reolink: connection reset"},
      {"schedule unreadable", "EmailTask", false, false, {"Email", "EmailTask"}, "reolink: connection reset"},
      {"settings write fails: schedule left alone", "SetEmail", false, false, {"Email", "EmailTask", "SetEmail"},
       "reolink: connection reset"},
      {"schedule write fails: settings stay written", "SetEmailTask", false, false,
       {"Email", "EmailTask", "SetEmail", "SetEmailTask"}, "reolink: connection reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeMail cam;
    cam.failAt = c.failAt;
    cam.failOn = broken;
    if (c.foreign) {
      // Both fields are needed: with a server alone the camera would be taken over.
      cam.email.Server = "smtp.example.com";
      cam.email.To[0] = "me@example.com";
    }
    // Leaves just a slot that motionMail does not treat as motion.
    if (c.noMotion) cam.task.Slots = {{"visitor", "abc"}};
    // This answer matters only in the foreign row; the other cameras have no server, so it is not
    // asked for.
    auto got = armEmail(cam, [](const Email&) { return false; }, kTarget);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.err);
    EXPECT_EQ(cam.calls, c.calls);
    // The connection's error must stay recognisable, not just read the same. The two rows without
    // failAt are refusals made by the arming itself, so they have no such error to match.
    if (!c.failAt.empty()) EXPECT_TRUE(platform::Is(got.error(), broken));
  }
}

// There are three outcomes: leave it, write it, or refuse. An address belonging to another program
// is refused even while its webhook is off.
TEST(ReolinkArmWebhook, HookChangeTable) {
  const std::string want = "http://192.168.1.5:8751/reolink/reolink:UID1";
  const std::string oldOurs = "http://192.168.1.4:8751/reolink/reolink:UID1";
  // It says yes to the old address only. The rows that already hold `want` therefore pass because
  // the address equals `want`, not because of this function.
  auto ours = [&](std::string_view a) { return a == oldOurs; };
  struct Case {
    const char* name;
    bool enabled;
    std::string address;
    // Compared only when refused is false, as a refusal carries no value.
    bool write;
    bool refused;
  };
  const Case cases[] = {
      {"already ours and on", true, want, false, false},
      {"ours but off: turned on again", false, want, true, false},
      {"no address", false, "", true, false},
      {"on with no address", true, "", true, false},
      {"an older address of ours", true, oldOurs, true, false},
      {"another program's", true, "http://nas.local/hook", false, true},
      {"another program's, off", false, "http://nas.local/hook", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = hookChange(c.enabled, c.address, want, ours);
    if (c.refused) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "reolink: the camera already calls another program when it wakes");
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.write);
  }
}

TEST(ReolinkArmEmail, OverTheWire) {
  testing::fakeReolink cam;
  cam.SetMail(freshEmail(), {.Enable = false, .Slots = {{"MD", std::string(168, '0')}, {"visitor", "x"}}});
  auto ours = [](const rl::Email& e) { return e.Server == "192.168.1.5"; };
  auto sent = ArmEmail(platform::Context::Background(), cam.Dial(), ours, kTarget);
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  EXPECT_TRUE(*sent);
  // Read from the camera's side, so these checks cover what arrived there and not what ArmEmail
  // believes it sent.
  auto [email, task] = cam.Mail();
  EXPECT_EQ(email.Server, "192.168.1.5");
  EXPECT_EQ(email.To[0], "porch@brivanta.local");
  EXPECT_EQ(email.Password, "mail-in-pass");
  EXPECT_EQ(task, (rl::EmailTask{.Enable = true, .Slots = {{"MD", rl::AllHours}, {"visitor", "x"}}}));
  EXPECT_EQ(cam.Count(43), 1);
  EXPECT_EQ(cam.Count(216), 1);

  // Armed again: nothing to write, the test mail again.
  ASSERT_TRUE(ArmEmail(platform::Context::Background(), cam.Dial(), ours, kTarget).has_value());
  // Both counts stay at 1, as the second arming finds the settings and the schedule already as
  // wanted, while the count for 141 stands at 2 after two armings.
  EXPECT_EQ(cam.Count(43), 1);
  EXPECT_EQ(cam.Count(216), 1);
  EXPECT_EQ(cam.Count(141), 2);
}

TEST(ReolinkArmWebhook, OverTheWire) {
  const std::string want = "http://192.168.1.5:8751/reolink/reolink:S1";
  // It disowns every address, so the first row passes because the address equals `want`, and the
  // last because an empty address belongs to nobody.
  auto notOurs = [](std::string_view) { return false; };
  struct Case {
    const char* name;
    bool enabled;
    std::string url;
    bool written;
    const char* err;
  };
  const Case cases[] = {
      {"already ours and on: no change", true, want, false, ""},
      {"a foreign address: refused, no change", true, "http://nas.local/hook", false,
       "reolink: the camera already calls another program when it wakes"},
      {"none yet: written", false, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new camera for each row, so the count below starts from zero.
    testing::fakeReolink cam;
    cam.SetWebhook(c.enabled, c.url);
    auto r = ArmWebhook(platform::Context::Background(), cam.Dial(), want, notOurs);
    if (*c.err) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
    }
    EXPECT_EQ(cam.Count(807), c.written ? 1 : 0);
    // The row began with the webhook off and no address; one write must both set the address and
    // turn it on.
    if (c.written) EXPECT_EQ(cam.Webhook(), std::make_pair(true, want));
  }

  testing::fakeReolink down;
  const platform::Error refused("dial tcp: connection refused");
  // With the dial failing there is no camera to talk to, and the dial's own error must come back
  // in a form platform::Is still matches.
  down.FailDials(refused);
  auto r = ArmWebhook(platform::Context::Background(), down.Dial(), want, notOurs);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), refused));
}

}  // namespace
}  // namespace brivanta::drivers::reolink

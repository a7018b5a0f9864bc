#include <sys/stat.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/accounts/accounts.h"
#include "internal/drivers/reolink/alerts.h"
#include "internal/drivers/reolink/arm.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/drivers/reolink/recording.h"
#include "internal/drivers/reolink/testdata/fake_reolink.h"
#include "internal/reolink/conn.h"
#include "internal/reolink/errors.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::reolink {
namespace {

using platform::json::OrderedJson;

// The texts users read, as they must read them.
const std::string kIntroText =
    "Home adds each camera by itself, with the helper's setup code; Apple Home and Brivanta then show its live view "
    "and pictures.";
const std::string kHookedText =
    "Home can record it when it sees motion: in the Home app, open the camera's settings and choose Stream & Allow "
    "Recording.";
const std::string kAsleepText =
    "The camera fell asleep before the helper could turn on recording. To have Home record it, set it up here again "
    "with the same camera password, waking it first.";
const std::string kNoWakeText = "This camera can't tell the helper when it sees motion while it sleeps.";
const std::string kOtherProgramText =
    "This camera is already set to tell another program (Home Assistant, say) when it sees motion, even if that's "
    "switched off now, and the helper leaves that alone.";
const std::string kOtherMailText =
    " It also sends its email alerts somewhere already, and the helper leaves those alone.";
const std::string kOfferText =
    " The helper can keep it awake instead, so Home records it whenever it sees motion. A battery kept awake lasts "
    "days rather than months, so choose this only for a camera on a solar panel or a charger.";
const std::string kMailedText =
    "It emails the helper when it sees motion, then sleeps again, so its battery lasts. Home can record it: in the "
    "Home app, open the camera's settings and choose Stream & Allow Recording. Home starts recording a moment after "
    "the motion, while the camera wakes.";
const std::string kUntestedText =
    " The helper didn't get the camera's test email yet; if Home doesn't see its motion after the restart, set it up "
    "here again.";
const std::string kAwakeText =
    "It's kept awake so Home can record it: in the Home app, open the camera's settings and choose Stream & Allow "
    "Recording. Keep an eye on its battery in the Reolink app.";
const std::string kUnrecordedText = "It isn't recorded, so its battery lasts; set it up here again to change that.";

// The add flow's steps as fakes: what arm and mail answer, and every record
// saved and handed to mail.
struct flowFake {
  std::optional<platform::Result<std::string>> arm;
  std::optional<platform::Result<mailArmed>> mail;
  std::optional<platform::Error> saveErr;
  std::vector<ReolinkAccount> saved;
  std::vector<ReolinkAccount> mailed;

  [[nodiscard]] recordSteps steps() {
    recordSteps s;
    if (arm) {
      s.arm = [this](const platform::Context& ctx, const ReolinkAccount&) {
        EXPECT_TRUE(ctx.Deadline().has_value());
        return *arm;
      };
    }
    if (mail) {
      s.mail = [this](const platform::Context&, const ReolinkAccount& r) {
        mailed.push_back(r);
        return *mail;
      };
    }
    s.save = [this](const ReolinkAccount& r) -> platform::Result<void> {
      if (saveErr) return platform::Fail(*saveErr);
      saved.push_back(r);
      return {};
    };
    return s;
  }
};

ReolinkAccount porchRec() {
  ReolinkAccount r;
  r.UID = "95270000ABCDEFGH";
  r.Name = "Porch";
  r.Address = "192.168.1.20";
  r.Password = "secret99";
  return r;
}

TEST(ReolinkRecording, FinishedWays) {
  const platform::Error noHaCfg = platform::Wrapf(rl::ErrNoHaCfg, "{} (status 404)", rl::ErrNoHaCfg.Text());
  struct Case {
    const char* name;
    std::optional<platform::Result<std::string>> arm;
    std::optional<platform::Result<mailArmed>> mail;
    std::string note;
    const char* hook;  // as last saved; null: nothing saved
    bool mailKey;      // a mail key is saved
    int mails;         // mail attempts
  };
  const Case cases[] = {
      {"no arm step", std::nullopt, std::nullopt, kIntroText, nullptr, false, 0},
      {"webhook armed", std::string("hk1"), mailArmed{"cam-x", true}, kIntroText + " " + kHookedText, "hk1", false,
       0},
      {"no wake call, mail tested", platform::Fail(noHaCfg), mailArmed{"cam-m", true},
       kIntroText + " " + kMailedText, "", true, 1},
      {"no wake call, mail untested", platform::Fail(noHaCfg), mailArmed{"cam-m", false},
       kIntroText + " " + kMailedText + kUntestedText, "", true, 1},
      {"arm timed out: no mail tried", platform::Fail(platform::ErrDeadlineExceeded), mailArmed{"cam-m", true},
       kIntroText + " " + kAsleepText, nullptr, false, 0},
      {"mail timed out", platform::Fail(noHaCfg), platform::Fail(platform::ErrDeadlineExceeded),
       kIntroText + " " + kAsleepText, "", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flowFake f{.arm = c.arm, .mail = c.mail};
    ReolinkAccount rec = porchRec();
    rec.Hook = "old-hook";
    rec.KeepAwake = true;
    std::map<std::string, std::string> kept;
    auto res = recording(platform::Context::Background(), kept, "password set and on your Wi-Fi", f.steps(), rec);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_FALSE(res->Fields.has_value());
    EXPECT_EQ(res->Found, std::vector<std::string>{"Porch: password set and on your Wi-Fi."});
    EXPECT_EQ(res->Note, c.note);
    EXPECT_EQ(res->Pair, std::vector<std::string>{"Porch"});
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(static_cast<int>(f.mailed.size()), c.mails);
    if (c.hook == nullptr) {
      EXPECT_TRUE(f.saved.empty());
      continue;
    }
    ASSERT_FALSE(f.saved.empty());
    const ReolinkAccount& last = f.saved.back();
    EXPECT_EQ(textOf(last.Hook), c.hook);
    if (c.mailKey) {
      // A new key is saved before the camera is asked to mail it, and kept
      // when the camera fell asleep meanwhile.
      ASSERT_EQ(f.mailed.size(), 1U);
      const std::string asked = textOf(f.mailed[0].Mail);
      EXPECT_TRUE(std::regex_match(asked, std::regex("cam-[0-9a-f]{16}")));
      // Saves: the old hook key cleared, the new mail key, then the end.
      ASSERT_GE(f.saved.size(), 2U);
      EXPECT_EQ(textOf(f.saved[0].Hook), "");
      EXPECT_EQ(textOf(f.saved[1].Mail), asked);
      const bool asleep = res->Note == kIntroText + " " + kAsleepText;
      EXPECT_EQ(textOf(last.Mail), asleep ? asked : "cam-m");
    }
    if (res->Note != kIntroText + " " + kAsleepText) EXPECT_FALSE(last.KeepAwake);
  }
}

TEST(ReolinkRecording, Offers) {
  struct Case {
    const char* name;
    platform::Error arm;
    std::optional<platform::Result<mailArmed>> mail;
    std::string prompt;
  };
  const Case cases[] = {
      {"another program and other mail", ErrOtherHook, platform::Fail(ErrOtherMail),
       kOtherProgramText + kOtherMailText + kOfferText},
      {"no wake call, can't mail", rl::ErrNoHaCfg,
       platform::Fail(platform::Wrapf(rl::ErrNoEmail, "{} (no motion alerts)", rl::ErrNoEmail.Text())),
       kNoWakeText + kOfferText},
      {"no wake call, no mail step", rl::ErrNoHaCfg, std::nullopt, kNoWakeText + kOfferText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flowFake f{.arm = platform::Fail(c.arm), .mail = c.mail};
    ReolinkAccount rec = porchRec();
    rec.Hook = "old-hook";
    rec.Mail = "cam-old";
    std::map<std::string, std::string> kept;
    auto res = recording(platform::Context::Background(), kept, "on your Wi-Fi", f.steps(), rec);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->Prompt, c.prompt);
    ASSERT_TRUE(res->Fields.has_value());
    ASSERT_EQ(res->Fields->size(), 1U);
    const ui::AddField& field = res->Fields->front();
    EXPECT_EQ(field.Name, "record");
    EXPECT_EQ(field.Label, "Recording");
    EXPECT_EQ(field.Type, "select");
    EXPECT_EQ(field.Value, "off");
    ASSERT_EQ(field.Options.size(), 2U);
    EXPECT_EQ(field.Options[0].Value, "awake");
    EXPECT_EQ(field.Options[0].Label, "Keep it awake so Home can record it");
    EXPECT_EQ(field.Options[1].Value, "off");
    EXPECT_EQ(field.Options[1].Label, "Don't record; let it sleep (live view still works)");
    EXPECT_TRUE(res->Found.empty());
    EXPECT_EQ(kept["stage"], "record");
    EXPECT_EQ(kept["where"], "on your Wi-Fi");
    auto j = platform::json::ParseOrdered(kept["saved"]);
    ASSERT_TRUE(j);
    EXPECT_FALSE(j->contains("hook"));
    if (c.mail) {
      EXPECT_FALSE(j->contains("mail"));
      ASSERT_EQ(f.mailed.size(), 1U);
      EXPECT_EQ(textOf(f.mailed[0].Mail), "cam-old") << "a saved key is kept";
    } else {
      EXPECT_EQ((*j)["mail"], "cam-old");
    }
    ASSERT_FALSE(f.saved.empty());
    EXPECT_EQ(f.saved.back().toJSON(), *j);
  }
}

TEST(ReolinkRecording, SaveErrorsEndTheStep) {
  flowFake f{.arm = std::string("hk1"), .saveErr = platform::Error("disk full")};
  std::map<std::string, std::string> kept;
  auto res = recording(platform::Context::Background(), kept, "x", f.steps(), porchRec());
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "disk full");
}

TEST(ReolinkRecording, Choice) {
  ReolinkAccount rec = porchRec();
  struct Case {
    const char* name;
    ui::FormValues form;
    const char* err;
    bool awake;
  };
  const Case cases[] = {
      {"awake", {{"record", {"awake"}}}, "", true},
      {"off", {{"record", {"off", "awake"}}}, "", false},
      {"in capitals", {{"record", {"AWAKE"}}}, "choose one", false},
      {"empty", {{"record", {""}}}, "choose one", false},
      {"missing", {}, "choose one", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flowFake f;
    std::map<std::string, std::string> kept{
        {"stage", "record"}, {"saved", platform::json::Marshal(rec.toJSON())}, {"where", "on your Wi-Fi"}};
    auto res = recordChoice(c.form, kept, f.steps());
    if (*c.err) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Text(), c.err);
      EXPECT_TRUE(f.saved.empty());
      continue;
    }
    ASSERT_TRUE(res) << res.error().Text();
    ASSERT_EQ(f.saved.size(), 1U);
    EXPECT_EQ(f.saved[0].KeepAwake, c.awake);
    EXPECT_EQ(f.saved[0].Password, "secret99");
    EXPECT_EQ(res->Note, kIntroText + " " + (c.awake ? kAwakeText : kUnrecordedText));
    EXPECT_EQ(res->Found, std::vector<std::string>{"Porch: on your Wi-Fi."});
  }
  for (const char* saved : {"", "{not json", "[1]"}) {
    flowFake f;
    std::map<std::string, std::string> kept{{"stage", "record"}};
    if (*saved) kept["saved"] = saved;
    auto res = recordChoice({{"record", {"awake"}}}, kept, f.steps());
    ASSERT_FALSE(res) << saved;
    EXPECT_EQ(res.error().Text(), "please start camera setup again") << saved;
  }
}

TEST(ReolinkRecording, LocalAddress) {
  auto lo = localAddrTo(*platform::net::IP::Parse("127.0.0.1"));
  ASSERT_TRUE(lo) << lo.error().Text();
  EXPECT_EQ(lo->String(), "127.0.0.1");
  auto mapped = localAddrTo(*platform::net::IP::Parse("::ffff:127.0.0.2"));
  ASSERT_TRUE(mapped) << mapped.error().Text();
  EXPECT_TRUE(mapped->Is4());
  auto none = localAddrTo({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "reolink: no address saved for the camera");
  EXPECT_FALSE(localAddrTo(*platform::net::IP::Parse("::1")));
  ReolinkAccount v6 = porchRec();
  v6.Address = "::1";
  EXPECT_FALSE(armReolink(platform::Context::Background(), v6, [](const platform::Context&) {
    ADD_FAILURE() << "dialled a camera the helper can't tell its address";
    return platform::Result<std::unique_ptr<rl::Conn>>(platform::Fail("no"));
  }));
}

TEST(ReolinkRecording, MailPasswordKept) {
  platform::testing::TempDir dir("reolink-recording");
  const std::string folder = dir.path() + "/bridge";
  auto first = mailPassword(folder);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(std::regex_match(*first, std::regex("[a-z0-9]{8}")));
  auto again = mailPassword(folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  struct stat st{};
  ASSERT_EQ(::stat((folder + "/reolink-mail.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  auto text = platform::ReadFile(folder + "/reolink-mail.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"password\":\"" + *first + "\"}\n");
}

TEST(ReolinkRecording, ArmingWritesTheHelpersSettings) {
  platform::testing::TempDir dir("reolink-recording");
  testing::fakeReolink cam;
  cam.SetMail({.SenderMax = 64, .PasswordMax = 32}, {.Enable = false, .Slots = {{"MD", std::string(168, '0')}}});
  ReolinkAccount rec = porchRec();
  rec.Address = "127.0.0.1";

  auto hook = armReolink(platform::Context::Background(), rec, cam.Dial());
  ASSERT_TRUE(hook) << hook.error().Text();
  EXPECT_TRUE(std::regex_match(*hook, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(cam.Webhook(), std::make_pair(true, "http://127.0.0.1:8751/reolink/" + *hook));
  rec.Hook = "kept-key";
  ASSERT_TRUE(armReolink(platform::Context::Background(), rec, cam.Dial()));
  EXPECT_EQ(cam.Webhook().second, "http://127.0.0.1:8751/reolink/kept-key") << "our own URL is replaced";

  rec.Mail = "cam-0123456789abcdef";
  auto mail = mailReolink(platform::Context::Background(), dir.path(), rec, cam.Dial());
  ASSERT_TRUE(mail) << mail.error().Text();
  EXPECT_EQ(mail->key, "cam-0123456789abcdef");
  auto pw = mailPassword(dir.path());
  ASSERT_TRUE(pw);
  const rl::Email got = cam.Mail().first;
  const std::string box = "cam-0123456789abcdef@" + std::string(kMailDomain);
  EXPECT_EQ(got.Server, "127.0.0.1");
  EXPECT_EQ(got.Port, 2525);
  EXPECT_FALSE(got.SSL);
  EXPECT_EQ(got.User, box);
  EXPECT_EQ(got.Password, *pw);
  EXPECT_EQ(got.To, (std::array<std::string, 3>{box, "", ""}));
  EXPECT_EQ(got.Nickname, "Porch");
  EXPECT_EQ(cam.Mail().second.Slots[0].Hours, rl::AllHours);
  EXPECT_TRUE(ourMail(got));
}

}  // namespace
}  // namespace brivanta::drivers::reolink

#include "internal/ui/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "internal/ui/testdata/store.h"
#include "platform/file.h"
#include "platform/hex.h"
#include "platform/task_group.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TimePoint storeAt(int h, int m) { return TimePoint(std::chrono::sys_days{std::chrono::year{2026} / 1 / 5}) + std::chrono::hours(h) + std::chrono::minutes(m); }

class UiStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.path() + "/ui.json"; }
  // A store whose new passwords are hashed with few rounds; the one test of
  // the real count opens its own.
  std::unique_ptr<Store> Open() {
    auto s = Store::OpenStore(path_, [this](std::string_view l) { log_.emplace_back(l); }, {}, nullptr,
                              testing::kFewRounds);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }
  // The same on a disk that is full while *full is set: every write fails
  // with "No space left on device".
  platform::Result<std::unique_ptr<Store>> OpenOnDisk(std::shared_ptr<std::atomic<bool>> full) {
    return Store::OpenStore(
        path_, {},
        [full](const std::string& path, std::string_view data) -> platform::Result<void> {
          if (*full) return platform::Fail(platform::SysError("write", path, ENOSPC));
          return writeFileOwned(path, data, nullptr);
        },
        nullptr, testing::kFewRounds);
  }
  Store::Record Disk() {
    auto text = platform::ReadFile(path_);
    EXPECT_TRUE(text);
    auto r = decodeRecord(text ? *text : "");
    EXPECT_TRUE(r);
    return r ? *r : Store::Record{};
  }
  void Put(const Store::Record& r) { ASSERT_TRUE(writeFileOwned(path_, encodeRecord(r), nullptr)); }

  platform::testing::TempDir dir_{"ui-store"};
  std::string path_;
  std::vector<std::string> log_;
};

// The file's layout: keys in their fixed order, bytes as padded base64, two
// blanks of indentation and a final line feed; empty members left out.
TEST(UiRecord, EncodesKeysInOrderAndReadsItBack) {
  Store::Record r;
  r.setup_code = "ABCDEFGHJKMN";
  r.hash = std::vector<std::uint8_t>(32, 1);
  r.salt = std::vector<std::uint8_t>(16, 2);
  r.iterations = 600000;
  r.key = std::vector<std::uint8_t>(32, 3);
  r.wizard_done = true;
  r.senders.push_back({"0a0b0c0d0e0f", "Phone <1>", std::vector<std::uint8_t>(32, 4),
                       TimePoint(std::chrono::sys_days{std::chrono::year{2026} / 1 / 5}) + 10h + 11min + 12s});
  const std::string want = R"({
  "setup_code": "ABCDEFGHJKMN",
  "hash": "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",
  "salt": "AgICAgICAgICAgICAgICAg==",
  "iterations": 600000,
  "key": "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=",
  "wizard_done": true,
  "senders": [
    {
      "id": "0a0b0c0d0e0f",
      "name": "Phone \u003c1\u003e",
      "hash": "BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ=",
      "added": "2026-01-05T10:11:12Z"
    }
  ]
}
)";
  EXPECT_EQ(encodeRecord(r), want);
  auto back = decodeRecord(want);
  ASSERT_TRUE(back);
  EXPECT_EQ(encodeRecord(*back), want);

  Store::Record bare;
  bare.key = r.key;
  EXPECT_EQ(encodeRecord(bare), "{\n  \"key\": \"AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=\"\n}\n");
}

TEST(UiRecord, RefusesMistypedMembers) {
  for (const char* text : {"[1]", R"({"key": 5})", R"({"key": "%%"})", R"({"iterations": "9"})",
                           R"({"senders": {}})", R"({"senders": [{"added": "yesterday"}]})", "{"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeRecord(text));
  }
  auto r = decodeRecord(R"({"unknown": 1, "wizard_done": true})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->wizard_done);
}

// Each mistyped member is named, with the first in the file's layout
// reported whatever the order of the text.
TEST(UiRecord, MistypedMembersAreNamed) {
  struct Case {
    const char* text;
    const char* err;
  };
  const Case cases[] = {
      {"[1]", "json: cannot decode a non-object into the record"},
      {R"({"setup_code": 5})", R"(json: cannot decode into "setup_code": not a text)"},
      {R"({"key": 5})", R"(json: cannot decode into "key": not a text)"},
      {R"({"Salt": true})", R"(json: cannot decode into "salt": not a text)"},
      {R"({"iterations": "9"})", R"(json: cannot decode into "iterations": not an integer)"},
      {R"({"iterations": 1.5})", R"(json: cannot decode into "iterations": not an integer)"},
      {R"({"iterations": 9223372036854775808})", R"(json: "iterations" out of range)"},
      {R"({"wizard_done": 1})", R"(json: cannot decode into "wizard_done": not a flag)"},
      {R"({"wizard_done": 1, "key": 5})", R"(json: cannot decode into "key": not a text)"},
      {R"({"senders": {}})", R"(json: cannot decode into "senders": not a list)"},
      {R"({"senders": [{}, null]})", R"(json: cannot decode into "senders": not an object)"},
      {R"({"senders": [{"name": 1}]})", R"(json: cannot decode into "name": not a text)"},
      {R"({"senders": [{"hash": 1, "id": 2}]})", R"(json: cannot decode into "id": not a text)"},
      {R"({"revoked": 1})", R"(json: cannot decode into "revoked": not a list)"},
      {R"({"revoked": [{"id": "AAAA"}]})", R"(json: cannot decode into "revoked": an entry without id or until)"},
      {R"({"revoked": [5]})", R"(json: cannot decode into "revoked": an entry without id or until)"},
      {R"({"revoked": [{"id": 5}, 5]})", R"(json: cannot decode into "revoked": an entry without id or until)"},
      {R"({"revoked": [{"id": null, "until": "x"}]})", R"(json: cannot decode into "id": not a text)"},
      {R"({"revoked": [{"id": "AAAA", "until": 5}]})", R"(json: cannot decode into "until": not a text)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decodeRecord(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
  }
  auto r = decodeRecord(R"({"revoked": [{"id": "AAAA", "Until": "2026-01-05T10:00:00Z"}], "Wizard_Done": true,
                            "iterations": null, "senders": [{"ID": "0a", "added": "2026-01-05T10:11:12Z"}]})");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->wizard_done);
  EXPECT_EQ(r->revoked.size(), 1u);
  EXPECT_EQ(r->revoked.count(std::string(3, '\0')), 1u);
  ASSERT_EQ(r->senders.size(), 1u);
  EXPECT_EQ(r->senders[0].id, "0a");
}

TEST(UiCode, FormatCode) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {{"", ""}, {"ABCDE", "ABCD-E"}, {"ABCD", "ABCD"}, {"ABCDEFGHJKMN", "ABCD-EFGH-JKMN"}};
  for (const Case& c : cases) EXPECT_EQ(FormatCode(c.in), c.want) << c.in;
}

TEST_F(UiStoreTest, FirstRunWritesAKeyAndACodeOwnerOnly) {
  auto s = Open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->NeedsPassword());
  const auto rec = Disk();
  EXPECT_EQ(rec.key.size(), 32u);
  ASSERT_EQ(rec.setup_code.size(), 12u);
  EXPECT_EQ(rec.setup_code.find_first_not_of("ABCDEFGHJKMNPQRSTVWXYZ23456789"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Opening again keeps what is there.
  auto again = Open();
  EXPECT_EQ(Disk().setup_code, rec.setup_code);
  auto code = ReadSetupCode(path_);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, rec.setup_code);
  // Only the file is in the folder: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(UiStoreTest, SetupCodeIgnoresCaseBlanksAndDashes) {
  Store::Record r;
  r.key = std::vector<std::uint8_t>(32, 7);
  r.setup_code = "ABCDEFGH2345";
  Put(r);
  auto s = Open();
  struct Case {
    const char* typed;
    bool ok;
  };
  const Case cases[] = {
      {"ABCDEFGH2345", true},     {"abcd efgh 2345", true}, {"abcd-efgh-2345", true}, {" AbCd-EfGh 2345 ", true},
      {"ABCDEFGH234", false},     {"ABCDEFGH23456", false}, {"", false},               {"ABCDEFGH2346", false},
  };
  for (const Case& c : cases) EXPECT_EQ(s->CheckSetupCode(c.typed), c.ok) << c.typed;
}

TEST_F(UiStoreTest, DamagedFileIsKeptAsideAndLogged) {
  ASSERT_TRUE(platform::WriteFileAtomic(path_, "{\"hash\": \"not base64!\""));
  auto s = Open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->NeedsPassword());
  std::string aside;
  for (const auto& e : fs::directory_iterator(dir_.path()))
    if (e.path().filename().string().starts_with("ui.json.damaged-")) aside = e.path();
  ASSERT_FALSE(aside.empty());
  auto kept = platform::ReadFile(aside);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "{\"hash\": \"not base64!\"");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("ui: ui.json is damaged (")) << log_[0];
  EXPECT_NE(log_[0].find(fs::path(aside).filename().string()), std::string::npos) << log_[0];
  EXPECT_EQ(Disk().key.size(), 32u);
}

TEST_F(UiStoreTest, UnreadableFileFailsTheOpen) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);  // a folder where the file should be
  EXPECT_FALSE(Store::OpenStore(path_));
  EXPECT_FALSE(ReadSetupCode(dir_.path() + "/missing.json"));
  ASSERT_TRUE(platform::WriteFileAtomic(dir_.path() + "/bad.json", "[1]"));
  auto code = ReadSetupCode(dir_.path() + "/bad.json");
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().Text().starts_with("bad.json: ")) << code.error().Text();
}

// The stored hash is checked against a vector made by
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:"correct horse battery"
//     -kdfopt hexsalt:000102030405060708090a0b0c0d0e0f -kdfopt iter:600000 PBKDF2
TEST_F(UiStoreTest, PasswordHashMatchesOpensslVector) {
  Store::Record r;
  r.key = std::vector<std::uint8_t>(32, 9);
  r.salt = *platform::HexDecode("000102030405060708090a0b0c0d0e0f");
  r.hash = *platform::HexDecode("bb06c8c0b1dd5bfd4e40f4e297a2d0e64da7ef94b4b8ec20989021c8b41536ad");
  r.iterations = 600000;
  Put(r);
  auto s = Open();
  EXPECT_FALSE(s->NeedsPassword());
  EXPECT_TRUE(s->CheckPassword("correct horse battery"));
  EXPECT_FALSE(s->CheckPassword("correct horse batterY"));
  EXPECT_FALSE(s->CheckPassword(std::string(1025, 'a')));
}

// Opened as the program opens it: new hashes get the real count.
TEST_F(UiStoreTest, SetPasswordChecksLengthsInBytes) {
  auto opened = Store::OpenStore(path_);
  ASSERT_TRUE(opened) << opened.error().Text();
  auto& s = *opened;
  struct Case {
    std::string password;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"abcdefghi", "the password must be at least 10 characters"},
      {std::string(1025, 'x'), "the password is too long"},
      {"\u20ac\u20ac\u20ac\u20ac", ""},  // four characters, twelve bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.substr(0, 12));
    auto r = s->SetPassword(c.password);
    if (*c.error == '\0') {
      EXPECT_TRUE(r);
      EXPECT_TRUE(s->CheckPassword(c.password));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
  const auto rec = Disk();
  EXPECT_EQ(rec.iterations, 600000);
  EXPECT_EQ(rec.salt.size(), 16u);
  EXPECT_EQ(rec.hash.size(), 32u);
}

TEST_F(UiStoreTest, SetPasswordEndsSessionsDropsCodeAndApps) {
  auto s = Open();
  const auto now = storeAt(10, 0);
  const std::string before = s->NewSession(now);
  ASSERT_TRUE(s->ValidSession(before, now));
  ASSERT_TRUE(s->AddSender("Phone", now));
  ASSERT_TRUE(s->SetPassword("0123456789"));
  // Hashed and saved with the store's round count, and checked with the saved one.
  EXPECT_EQ(Disk().iterations, testing::kFewRounds);
  EXPECT_TRUE(s->CheckPassword("0123456789"));
  EXPECT_FALSE(s->ValidSession(before, now));
  EXPECT_FALSE(s->NeedsPassword());
  EXPECT_FALSE(s->CheckSetupCode(Disk().setup_code));
  EXPECT_TRUE(Disk().setup_code.empty());
  EXPECT_TRUE(s->Senders().empty());
  EXPECT_TRUE(s->ValidSession(s->NewSession(now), now));
}

TEST_F(UiStoreTest, SessionsRenewAndRevoke) {
  auto s = Open();
  const std::string t = s->NewSession(storeAt(10, 0));
  EXPECT_EQ(t.size(), 76u);
  EXPECT_TRUE(s->ValidSession(t, storeAt(10, 59)));
  EXPECT_FALSE(s->ValidSession(t, storeAt(11, 0)));

  const std::string renewed = s->RenewSession(t, storeAt(10, 30));
  ASSERT_EQ(renewed.size(), 76u);
  EXPECT_EQ(renewed.substr(11, 21), t.substr(11, 21));  // the session id's base64 stays (bytes 8..23)
  EXPECT_TRUE(s->ValidSession(renewed, storeAt(11, 29)));
  EXPECT_FALSE(s->ValidSession(renewed, storeAt(11, 30)));
  EXPECT_EQ(s->RenewSession(t, storeAt(11, 0)), "");

  ASSERT_TRUE(s->RevokeSession(t, storeAt(10, 40)));
  EXPECT_FALSE(s->ValidSession(t, storeAt(10, 41)));
  EXPECT_FALSE(s->ValidSession(renewed, storeAt(10, 41)));
  EXPECT_EQ(s->RenewSession(renewed, storeAt(10, 41)), "");

  // A sign-out holds across a restart of the helper.
  auto reopened = Open();
  EXPECT_FALSE(reopened->ValidSession(renewed, storeAt(10, 42)));
  const std::string other = reopened->NewSession(storeAt(10, 42));
  EXPECT_TRUE(reopened->ValidSession(other, storeAt(10, 42)));

  ASSERT_TRUE(reopened->SignOutEverywhere());
  EXPECT_FALSE(reopened->ValidSession(other, storeAt(10, 43)));
}

// CheckSession is NeedsPassword and ValidSession in one look at the file:
// no password outranks any token; then the token's own state decides.
TEST_F(UiStoreTest, CheckSessionAgreesWithItsParts) {
  using Check = Store::SessionCheck;
  auto s = Open();
  const std::string early = s->NewSession(storeAt(10, 0));
  EXPECT_EQ(s->CheckSession(early, storeAt(10, 1)), Check::kNoPassword);
  EXPECT_EQ(s->CheckSession("", storeAt(10, 1)), Check::kNoPassword);
  ASSERT_TRUE(s->SetPassword("a long enough password"));
  const std::string t = s->NewSession(storeAt(10, 0));
  EXPECT_EQ(s->CheckSession(t, storeAt(10, 59)), Check::kValid);
  EXPECT_EQ(s->CheckSession(t, storeAt(11, 0)), Check::kInvalid) << "past its hour";
  EXPECT_EQ(s->CheckSession(early, storeAt(10, 1)), Check::kInvalid) << "signed under the old key";
  EXPECT_EQ(s->CheckSession("", storeAt(10, 1)), Check::kInvalid);
  EXPECT_EQ(s->CheckSession("no-dot", storeAt(10, 1)), Check::kInvalid);
  ASSERT_TRUE(s->RevokeSession(t, storeAt(10, 10)));
  EXPECT_EQ(s->CheckSession(t, storeAt(10, 11)), Check::kInvalid) << "signed out";
}

TEST_F(UiStoreTest, MalformedTokensAreNoSessions) {
  auto s = Open();
  const std::string t = s->NewSession(storeAt(10, 0));
  std::string flipped = t;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  std::string payload = t;
  payload[5] = payload[5] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      "", ".", t.substr(0, 32), t.substr(0, 75), t + "A", flipped, payload, "!" + t.substr(1), t.substr(0, 32) + "." + t,
      t.substr(0, 31) + "." + t.substr(33),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(s->ValidSession(c, storeAt(10, 1)));
    EXPECT_EQ(s->RenewSession(c, storeAt(10, 1)), "");
    EXPECT_TRUE(s->RevokeSession(c, storeAt(10, 1)));
  }
  EXPECT_TRUE(s->ValidSession(t, storeAt(10, 1)));
}

TEST_F(UiStoreTest, AnotherWriterIsSeenWithoutRestart) {
  auto s = Open();
  ASSERT_TRUE(s->SetWizardDone());
  const std::string t = s->NewSession(storeAt(10, 0));
  // Checked once under the old key, so a check just made is not taken
  // for the new one.
  ASSERT_TRUE(s->ValidSession(t, storeAt(10, 0)));
  // A file with another key ends every session at the next request.
  auto rec = Disk();
  rec.key = std::vector<std::uint8_t>(32, 0x55);
  Put(rec);
  EXPECT_FALSE(s->ValidSession(t, storeAt(10, 1)));

  // `ui reset` run beside the helper: a new code, no password, the wizard
  // flag kept.
  ASSERT_TRUE(s->SetPassword("0123456789"));
  const std::string u = s->NewSession(storeAt(10, 2));
  auto code = Reset(path_);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 12u);
  EXPECT_TRUE(s->NeedsPassword());
  EXPECT_TRUE(s->CheckSetupCode(*code));
  EXPECT_TRUE(s->WizardDone());
  EXPECT_FALSE(s->ValidSession(u, storeAt(10, 3)));
  auto read = ReadSetupCode(path_);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *code);

  // A damaged file met while running is ignored until a good one appears.
  ASSERT_TRUE(platform::WriteFileAtomic(path_, "garbage"));
  EXPECT_TRUE(s->CheckSetupCode(*code));
  EXPECT_FALSE(Reset(dir_.path() + "/none.json"));
}

// The checks of one request share one look at the file: the store's own
// changes show through it at once, another writer's at the next look, and a
// look older than the record the store has read since looks again.
TEST_F(UiStoreTest, ALookSeesOwnChangesAtOnceAndAnotherWritersNextTime) {
  using Check = Store::SessionCheck;
  auto s = Open();
  ASSERT_TRUE(s->SetPassword("a long enough password"));
  const std::string t = s->NewSession(storeAt(10, 0));
  {
    Store::Look look;
    EXPECT_EQ(s->CheckSession(t, storeAt(10, 1), &look), Check::kValid);
    const std::string renewed = s->RenewSession(t, storeAt(10, 1), &look);
    EXPECT_EQ(s->CheckSession(renewed, storeAt(10, 59), &look), Check::kValid);
    ASSERT_TRUE(s->RevokeSession(t, storeAt(10, 2)));
    EXPECT_EQ(s->CheckSession(t, storeAt(10, 2), &look), Check::kInvalid);
    EXPECT_EQ(s->RenewSession(renewed, storeAt(10, 2), &look), "");
  }
  const std::string u = s->NewSession(storeAt(10, 3));
  Store::Look before;
  EXPECT_EQ(s->CheckSession(u, storeAt(10, 3), &before), Check::kValid);
  EXPECT_FALSE(s->WizardDone(&before));
  // `ui reset` beside the helper, then the next request.
  auto rec = Disk();
  rec.wizard_done = true;
  Put(rec);
  ASSERT_TRUE(Reset(path_));
  Store::Look next;
  EXPECT_EQ(s->CheckSession(u, storeAt(10, 4), &next), Check::kNoPassword);
  EXPECT_TRUE(s->WizardDone(&next));
  EXPECT_TRUE(s->NeedsPassword(&before)) << "the record moved on since this look";
}

TEST_F(UiStoreTest, PairedApps) {
  auto s = Open();
  std::vector<std::string> tokens;
  for (int i = 0; i < 9; i++) {
    auto a = s->AddSender("app" + std::to_string(i), storeAt(10, i));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->token.size(), 43u);
    EXPECT_EQ(a->sender.ID.size(), 12u);
    tokens.push_back(a->token);
  }
  auto list = s->Senders();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list.front().Name, "app1");  // the ninth pushed out the oldest
  EXPECT_FALSE(s->SenderFor(tokens[0]));
  auto found = s->SenderFor(tokens[4]);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Name, "app4");
  EXPECT_EQ(found->Added, storeAt(10, 4));
  EXPECT_FALSE(s->SenderFor(""));

  // Pairing again under a name replaces that entry and keeps the others.
  auto again = s->AddSender("app4", storeAt(11, 0));
  ASSERT_TRUE(again);
  list = s->Senders();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list.back().Name, "app4");
  EXPECT_EQ(list.front().Name, "app1");
  EXPECT_FALSE(s->SenderFor(tokens[4]));

  auto forgot = s->ForgetSender(again->sender.ID);
  ASSERT_TRUE(forgot);
  EXPECT_TRUE(*forgot);
  forgot = s->ForgetSender(again->sender.ID);
  ASSERT_TRUE(forgot);
  EXPECT_FALSE(*forgot);
  EXPECT_EQ(s->Senders().size(), 7u);
  // The token itself is never stored.
  EXPECT_EQ(platform::ReadFile(path_)->find(tokens[5]), std::string::npos);
}

// A save being written holds no lock that a session check waits for; the
// change is confirmed to its caller only once written, and the record is not
// read back from the older file meanwhile. A change made during the save is
// written after it, so the file ends with both.
TEST_F(UiStoreTest, SessionChecksGoOnWhileASaveIsWritten) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool hold = false;  // the next write waits until open
    bool held = false;
    bool open = false;
    std::vector<std::string> written;
  };
  auto gate = std::make_shared<Gate>();
  auto opened = Store::OpenStore(path_, {}, [gate](const std::string& path, std::string_view data) {
    std::unique_lock lock(gate->mu);
    if (gate->hold) {
      gate->hold = false;
      gate->held = true;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
    }
    gate->written.emplace_back(data);
    return writeFileOwned(path, data, nullptr);
  });
  ASSERT_TRUE(opened) << opened.error().Text();
  Store& s = **opened;
  const std::string token = s.NewSession(storeAt(10, 0));
  auto release = [&] {
    std::lock_guard lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  };
  {
    std::lock_guard lock(gate->mu);
    gate->hold = true;
  }

  platform::TaskGroup tasks;
  std::promise<platform::Result<void>> done;
  auto doneF = done.get_future();
  (void)tasks.Go("wizard save", [&] { done.set_value(s.SetWizardDone()); });
  {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->held; });
  }

  // Checked in a task of its own: a check that waited for the save would
  // otherwise hang the test instead of failing it.
  std::promise<bool> checked;
  auto checkedF = checked.get_future();
  (void)tasks.Go("session check", [&] { checked.set_value(s.ValidSession(token, storeAt(10, 1))); });
  if (checkedF.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    release();
    FAIL() << "the session check waited for the save";
  }
  EXPECT_TRUE(checkedF.get());
  EXPECT_FALSE(s.WizardDone()) << "the change was answered before it was saved";
  EXPECT_FALSE(Disk().wizard_done);
  EXPECT_EQ(doneF.wait_for(0s), std::future_status::timeout) << "confirmed before it was saved";

  std::promise<platform::Result<NewSender>> added;
  auto addedF = added.get_future();
  (void)tasks.Go("sender save", [&] { added.set_value(s.AddSender("Phone", storeAt(10, 2))); });
  release();
  auto saved = doneF.get();
  EXPECT_TRUE(saved) << saved.error().Text();
  auto sender = addedF.get();
  ASSERT_TRUE(sender) << sender.error().Text();
  tasks.Wait();

  const Store::Record disk = Disk();
  EXPECT_TRUE(disk.wizard_done);
  ASSERT_EQ(disk.senders.size(), 1u);
  EXPECT_EQ(disk.senders[0].name, "Phone");
  {
    std::lock_guard lock(gate->mu);
    ASSERT_FALSE(gate->written.empty());
    EXPECT_EQ(gate->written.back(), encodeRecord(disk)) << "an older snapshot was written last";
  }
  auto reopened = Open();
  ASSERT_NE(reopened, nullptr);
  EXPECT_TRUE(reopened->WizardDone());
  EXPECT_EQ(reopened->Senders().size(), 1u);
}

// What a store answers, as far as a change could alter it.
struct StoreView {
  bool needsPassword, oldPassword, wizard, session, app;
  std::vector<Sender> senders;
  bool operator==(const StoreView&) const = default;
};

// On a full disk every change fails, says it was not saved, and leaves the
// store answering as before; a restart reads back the same. Once the disk
// has room the same change goes through (so each case does change something).
TEST_F(UiStoreTest, AChangeThatIsNotSavedIsNotMade) {
  const auto now = storeAt(10, 0);
  const std::string oldPassword = "old password 1";
  struct Case {
    const char* name;
    bool fresh;  // first run: a setup code, no password yet
    std::function<platform::Result<void>(Store&, const std::string& session, const Sender& app)> change;
  };
  auto plain = [](auto r) -> platform::Result<void> {
    if (!r) return platform::Fail(r.error());
    return {};
  };
  const Case cases[] = {
      {"first password", true, [](Store& s, auto&, auto&) { return s.SetPassword("first password"); }},
      {"password change", false, [](Store& s, auto&, auto&) { return s.SetPassword("new password 2"); }},
      {"sign out everywhere", false, [](Store& s, auto&, auto&) { return s.SignOutEverywhere(); }},
      {"wizard done", false, [](Store& s, auto&, auto&) { return s.SetWizardDone(); }},
      {"pair an app", false, [&](Store& s, auto&, auto&) { return plain(s.AddSender("Tablet", now)); }},
      {"forget an app", false, [&](Store& s, auto&, const Sender& a) { return plain(s.ForgetSender(a.ID)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    auto full = std::make_shared<std::atomic<bool>>(false);
    auto opened = OpenOnDisk(full);
    ASSERT_TRUE(opened) << opened.error().Text();
    Store& s = **opened;
    const std::string code = Disk().setup_code;
    if (!c.fresh) ASSERT_TRUE(s.SetPassword(oldPassword));
    auto app = s.AddSender("Phone", now);
    ASSERT_TRUE(app);
    const std::string session = s.NewSession(now);
    auto view = [&](Store& st) {
      return StoreView{st.NeedsPassword(), c.fresh ? st.CheckSetupCode(code) : st.CheckPassword(oldPassword),
                       st.WizardDone(),    st.ValidSession(session, now + 1min),
                       st.SenderFor(app->token).has_value(), st.Senders()};
    };
    const StoreView before = view(s);
    const std::string disk = *platform::ReadFile(path_);

    *full = true;
    auto r = c.change(s, session, app->sender);
    ASSERT_FALSE(r) << "answered saved on a full disk";
    EXPECT_TRUE(platform::Is(r.error(), ErrNotSaved));
    EXPECT_EQ(r.error().Text(), "ui.json: not saved: write " + path_ + ": No space left on device");
    EXPECT_EQ(view(s), before) << "changed in memory";
    EXPECT_EQ(*platform::ReadFile(path_), disk);
    auto restarted = Open();
    ASSERT_NE(restarted, nullptr);
    EXPECT_EQ(view(*restarted), before) << "a restart disagrees";

    *full = false;
    ASSERT_TRUE(c.change(s, session, app->sender));
    EXPECT_NE(view(s), before) << "the change does nothing";
    EXPECT_EQ(view(*Open()), view(s));
  }
}

// A sign-out is the one change that is made though it isn't saved: the
// session ends at once and stays ended until the process ends; the next
// change that is saved carries it into the file.
TEST_F(UiStoreTest, ASignOutThatIsNotSavedEndsTheSessionAllTheSame) {
  const auto now = storeAt(10, 0);
  auto full = std::make_shared<std::atomic<bool>>(false);
  auto opened = OpenOnDisk(full);
  ASSERT_TRUE(opened) << opened.error().Text();
  Store& s = **opened;
  ASSERT_TRUE(s.SetPassword("old password 1"));
  const std::string session = s.NewSession(now);
  const std::string renewed = s.RenewSession(session, now + 1min);
  const std::string other = s.NewSession(now);
  const std::string disk = *platform::ReadFile(path_);

  *full = true;
  auto r = s.RevokeSession(session, now + 2min);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrNotSaved));
  EXPECT_FALSE(s.ValidSession(session, now + 3min));
  EXPECT_FALSE(s.ValidSession(renewed, now + 3min));
  EXPECT_EQ(s.RenewSession(renewed, now + 3min), "");
  EXPECT_TRUE(s.ValidSession(other, now + 3min));
  EXPECT_EQ(*platform::ReadFile(path_), disk);
  EXPECT_TRUE(Open()->ValidSession(session, now + 3min)) << "the file doesn't hold it";
  // A change of the file by another process leaves it ended too.
  auto seen = Disk();
  seen.wizard_done = true;
  Put(seen);
  EXPECT_TRUE(s.WizardDone());
  EXPECT_FALSE(s.ValidSession(session, now + 4min));

  *full = false;
  ASSERT_TRUE(s.AddSender("Tablet", now + 5min));
  EXPECT_FALSE(s.ValidSession(session, now + 6min));
  EXPECT_FALSE(Open()->ValidSession(renewed, now + 6min)) << "saved with the next change";
  EXPECT_TRUE(Open()->ValidSession(other, now + 6min));
}

// A change waiting behind one whose save then fails is made on the record
// without it, so neither the file nor the store ever holds the failed one.
TEST_F(UiStoreTest, AChangeAfterAFailedSaveBuildsOnWhatWasSaved) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
    bool open = false;
    int writes = 0;
  };
  auto gate = std::make_shared<Gate>();
  auto opened = Store::OpenStore(path_, {}, [gate](const std::string& path, std::string_view data) -> platform::Result<void> {
    std::unique_lock lock(gate->mu);
    // The first write after the store is open is held, then fails.
    if (++gate->writes == 2) {
      gate->held = true;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
      return platform::Fail(platform::SysError("write", path, ENOSPC));
    }
    return writeFileOwned(path, data, nullptr);
  });
  ASSERT_TRUE(opened) << opened.error().Text();
  Store& s = **opened;

  platform::TaskGroup tasks;
  std::promise<platform::Result<void>> wizard;
  auto wizardF = wizard.get_future();
  (void)tasks.Go("wizard save", [&] { wizard.set_value(s.SetWizardDone()); });
  {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->held; });
  }
  std::promise<platform::Result<NewSender>> added;
  auto addedF = added.get_future();
  (void)tasks.Go("sender save", [&] { added.set_value(s.AddSender("Phone", storeAt(10, 0))); });
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  }
  EXPECT_FALSE(wizardF.get());
  auto sender = addedF.get();
  ASSERT_TRUE(sender) << sender.error().Text();
  tasks.Wait();

  EXPECT_FALSE(s.WizardDone());
  EXPECT_EQ(s.Senders().size(), 1u);
  const Store::Record disk = Disk();
  EXPECT_FALSE(disk.wizard_done);
  ASSERT_EQ(disk.senders.size(), 1u);
  EXPECT_EQ(disk.senders[0].name, "Phone");
}

TEST_F(UiStoreTest, WriteFileOwnedFailsCleanly) {
  EXPECT_FALSE(writeFileOwned(dir_.path() + "/no/such/dir/ui.json", "x", nullptr));
  ASSERT_TRUE(writeFileOwned(path_, "one", nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  ASSERT_TRUE(writeFileOwned(path_, "two", &st));
  EXPECT_EQ(*platform::ReadFile(path_), "two");
  ASSERT_EQ(::mkdir((dir_.path() + "/d").c_str(), 0700), 0);
  EXPECT_FALSE(writeFileOwned(dir_.path() + "/d", "x", nullptr));  // rename over a folder
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace brivanta::ui

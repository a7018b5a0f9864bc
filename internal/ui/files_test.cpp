#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/ui/files.h"

#include <string>

#include "internal/ui/form.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

const std::vector<std::string> kKeys = {"app_key", "token"};

// Three lights, the second with an empty key, the third with escapes in its
// key, and one token nested in an object.
constexpr std::string_view kDisk = R"j({
  "lights": [
    {"name": "a", "app_key": "s1"},
    {"name": "b", "app_key": ""},
    {"name": "c", "app_key" :  "s\"3\u00e9\\"}
  ],
  "cloud": {"token": "t<&>", "port": 1},
  "count": {"app_key": 5}
})j";

constexpr std::string_view kShown = R"j({
  "lights": [
    {"name": "a", "app_key": "(saved; leave this to keep it) #1"},
    {"name": "b", "app_key": ""},
    {"name": "c", "app_key" :  "(saved; leave this to keep it) #3"}
  ],
  "cloud": {"token": "(saved; leave this to keep it)", "port": 1},
  "count": {"app_key": 5}
})j";

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(FileSecretsTest, RedactKnownAnswers) {
  EXPECT_EQ(redact(kDisk, kKeys), kShown);
  EXPECT_EQ(secretPlaceholder(1, 1), "(saved; leave this to keep it)");
  EXPECT_EQ(secretPlaceholder(2, 3), "(saved; leave this to keep it) #2");
  // Found by its text at any depth, in a file that isn't JSON too.
  EXPECT_EQ(redact(R"j({"token": "a\\", "x": [{"token":"b"})j", kKeys),
            R"j({"token": "(saved; leave this to keep it) #1", "x": [{"token":"(saved; leave this to keep it) #2"})j");
  // A match may begin inside another key; the value it hides goes back to
  // its own place all the same.
  const std::string odd = R"j({"a\"token": "x", "token": "y"})j";
  EXPECT_EQ(redact(odd, kKeys), R"j({"a\"token": "(saved; leave this to keep it) #1", "token": "(saved; leave this to keep it) #2"})j");
  EXPECT_EQ(*unredact(redact(odd, kKeys), odd, kKeys), odd);
  // A string cut at a line end after a backslash is no value.
  EXPECT_EQ(redact("{\"token\": \"a\\\n\"}", kKeys), "{\"token\": \"a\\\n\"}");
  EXPECT_EQ(redact(R"j({"tokens": "x", "token":"y"})j", kKeys), R"j({"tokens": "x", "token":"(saved; leave this to keep it)"})j");
}

TEST(FileSecretsTest, UnredactPutsSecretsBackOnlyWhereTheyWere) {
  const std::string shown(kShown);
  struct Case {
    const char* name;
    std::string edited;
    std::string want;  // empty: refused
    const char* error;
  };
  const Case cases[] = {
      {"unchanged", shown, std::string(kDisk), ""},
      {"an entry renamed in place keeps its own secret", Replace(shown, R"j("name": "c")j", R"j("name": "cc")j"),
       Replace(std::string(kDisk), R"j("name": "c")j", R"j("name": "cc")j"), ""},
      {"a new value is kept as typed", Replace(shown, "(saved; leave this to keep it) #1", "new"),
       Replace(std::string(kDisk), R"j("s1")j", R"j("new")j"), ""},
      {"swapped placeholders are refused",
       Replace(Replace(Replace(shown, "keep it) #1", "keep it) #X"), "keep it) #3", "keep it) #1"), "keep it) #X",
               "keep it) #3"),
       "", "a hidden secret moved; type it again at lights[0].app_key"},
      {"a placeholder under another key stays as typed",
       Replace(shown, R"j("port": 1)j", R"j("user": "(saved; leave this to keep it)")j"),
       Replace(std::string(kDisk), R"j("port": 1)j", R"j("user": "(saved; leave this to keep it)")j"), ""},
      {"a number above the count stays literal",
       Replace(shown, R"j("app_key": "")j", R"j("app_key": "(saved; leave this to keep it) #4")j"),
       Replace(std::string(kDisk), R"j("app_key": "")j", R"j("app_key": "(saved; leave this to keep it) #4")j"), ""},
      {"a copied entry does not get the secret",
       Replace(shown, R"j({"name": "b", "app_key": ""})j", R"j({"name": "b", "app_key": "(saved; leave this to keep it) #1"})j"),
       "", "a hidden secret moved; type it again at lights[1].app_key"},
      {"a secret moved into another object is refused",
       Replace(Replace(shown, R"j("token": "(saved; leave this to keep it)", )j", ""), R"j("count": {)j",
               R"j("count": {"token": "(saved; leave this to keep it)", )j"),
       "", "a hidden secret moved; type it again at count.token"},
      {"text that isn't JSON is given back as it is", "{\"token\": \"(saved; leave this to keep it)\"",
       "{\"token\": \"(saved; leave this to keep it)\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unredact(c.edited, kDisk, kKeys);
    if (c.want.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }

  // Reordering the entries moves every secret off its own place.
  const std::string reordered = R"j({"lights": [
    {"name": "c", "app_key" :  "(saved; leave this to keep it) #3"},
    {"name": "b", "app_key": ""},
    {"name": "a", "app_key": "(saved; leave this to keep it) #1"}
  ], "cloud": {"token": "(saved; leave this to keep it)"}})j";
  auto moved = unredact(reordered, kDisk, kKeys);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Text(), "a hidden secret moved; type it again at lights[0].app_key");

  // With one stored value the numbered placeholder is only text; with a
  // file on disk that isn't JSON no place can be vouched for.
  const std::string one = R"j({"token": "(saved; leave this to keep it) #1"})j";
  EXPECT_EQ(*unredact(one, R"j({"token": "x"})j", kKeys), one);
  EXPECT_FALSE(unredact(R"j({"token": "(saved; leave this to keep it)"})j", R"j({"token": "x",)j", kKeys));
}

class FileSaveTest : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.path() + "/bridge"; }
  std::string Path() const { return Dir() + "/lights.json"; }
  std::string Disk() const {
    auto r = platform::ReadFile(Path());
    return r ? *r : "(missing)";
  }

  platform::testing::TempDir dir_{"ui-files"};
  ConfigFile file_{"lights.json", "Lights", "", kKeys,
                   [](std::string_view b) -> platform::Result<void> {
                     if (b.find("\"refuse\"") != std::string_view::npos) return platform::Fail("lights.json: refused here");
                     return {};
                   },
                   std::nullopt, nullptr};
};

TEST_F(FileSaveTest, SaveChecksAndWritesOwnerOnly) {
  auto missing = file_.read(Dir());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Exists);
  EXPECT_EQ(missing->Text, "");
  ASSERT_TRUE(file_.remove(Dir()));

  // CR LF line ends become LF, the text is trimmed and ends in one line feed;
  // the folder is made owner-only.
  ASSERT_TRUE(file_.save(Dir(), " \r\n{\r\n  \"token\": \"a\\\"b\"\r\n}\r\n\r\n"));
  EXPECT_EQ(Disk(), "{\n  \"token\": \"a\\\"b\"\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The page's text round-trips to the same bytes.
  auto shown = file_.read(Dir());
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->Exists);
  EXPECT_EQ(shown->Text, "{\n  \"token\": \"(saved; leave this to keep it)\"\n}\n");
  ASSERT_TRUE(file_.save(Dir(), shown->Text));
  EXPECT_EQ(Disk(), "{\n  \"token\": \"a\\\"b\"\n}\n");

  struct Case {
    std::string text;
    const char* error;
  };
  const Case refused[] = {
      {"", "not valid JSON"},
      {"  \r\n", "not valid JSON"},
      {"{\"a\": 1,}", "not valid JSON"},
      {std::string("{}\0{\"", 5), "not valid JSON"},
      {"{\"refuse\": 1}", "lights.json: refused here"},
      {"{\"x\": \"" + std::string(kFileTextMax, 'a') + "\"}", "the file is too big"},
      {"[{\"token\": \"(saved; leave this to keep it)\"}]", "a hidden secret moved; type it again at [0].token"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.error);
    auto r = file_.save(Dir(), c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(Disk(), "{\n  \"token\": \"a\\\"b\"\n}\n");
  }

  ASSERT_TRUE(file_.remove(Dir()));
  EXPECT_EQ(Disk(), "(missing)");
  ASSERT_TRUE(file_.remove(Dir()));
}

// A save carries the fingerprint of the file as shown: when the program
// changed the file meanwhile, the save is refused and the change stays.
TEST_F(FileSaveTest, SaveOverAChangedFileIsRefused) {
  ASSERT_TRUE(platform::MkdirAllPrivate(Dir()));
  ASSERT_TRUE(platform::WriteFileAtomic(Path(), "{\"token\": \"a\"}\n"));
  auto shown = file_.read(Dir());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Fingerprint, fileFingerprint("{\"token\": \"a\"}\n"));
  ConfigFile none = file_;
  none.Name = "none.json";
  auto missing = none.read(Dir());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Fingerprint, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  const std::string changed = "{\"token\": \"a\", \"added\": 1}\n";
  ASSERT_TRUE(platform::WriteFileAtomic(Path(), changed));
  auto r = file_.save(Dir(), "{\"token\": \"(saved; leave this to keep it)\", \"mine\": 2}", shown->Fingerprint);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrFileChanged));
  EXPECT_EQ(r.error().Text(), "lights.json changed since it was opened; reload it and make your change again");
  EXPECT_EQ(Disk(), changed);

  // Shown again, the same edit saves.
  shown = file_.read(Dir());
  ASSERT_TRUE(shown);
  ASSERT_TRUE(file_.save(Dir(), "{\"token\": \"(saved; leave this to keep it)\", \"mine\": 2}", shown->Fingerprint));
  EXPECT_EQ(Disk(), "{\"token\": \"a\", \"mine\": 2}\n");

  // The comparison runs inside the guard: a writer that holds the lock and
  // changes the file just before the save's turn wins, and a guard's own
  // failure writes nothing.
  shown = file_.read(Dir());
  ASSERT_TRUE(shown);
  ConfigFile guarded = file_;
  int runs = 0;
  guarded.Guard = [&](const std::function<platform::Result<void>()>& save) -> platform::Result<void> {
    ++runs;
    if (auto w = platform::WriteFileAtomic(Path(), changed); !w) return w;
    return save();
  };
  auto g = guarded.save(Dir(), "{\"mine\": 3}", shown->Fingerprint);
  ASSERT_FALSE(g);
  EXPECT_TRUE(platform::Is(g.error(), ErrFileChanged));
  EXPECT_EQ(Disk(), changed);
  EXPECT_EQ(runs, 1);
  guarded.Guard = [](const std::function<platform::Result<void>()>&) -> platform::Result<void> {
    return platform::Fail("locked out");
  };
  EXPECT_FALSE(guarded.save(Dir(), "{\"mine\": 3}"));
  EXPECT_EQ(Disk(), changed);
}

// leaf as the value of an object member at the given depth (the top-level
// object is at depth 0); with secrets, every level also holds a token.
std::string Deep(int depth, std::string_view leaf, bool secrets = false) {
  std::string out;
  for (int d = 0; d < depth; ++d) out += secrets ? R"j({"token":"t)j" + std::to_string(d) + R"j(","n":)j" : R"j({"n":)j";
  out += leaf;
  out.append(static_cast<std::size_t>(depth), '}');
  return out;
}

// The editor takes a document exactly as deep as the form reader does, and
// refuses a deeper one with the reader's own error.
TEST_F(FileSaveTest, NestingIsBoundedAsTheFormReaderBoundsIt) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"a number at the limit", Deep(kFormMaxDepth, "1"), true},
      {"a number one deeper", Deep(kFormMaxDepth + 1, "1"), false},
      {"a string one deeper", Deep(kFormMaxDepth + 1, R"j("s")j"), false},
      {"an empty object at the limit", Deep(kFormMaxDepth, "{}"), true},
      {"an empty array one deeper", Deep(kFormMaxDepth + 1, "[]"), false},
      {"arrays to the limit", Deep(kFormMaxDepth - 2, "[[true]]"), true},
      {"arrays one deeper", Deep(kFormMaxDepth - 2, "[[[null]]]"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeObject(c.text).has_value(), c.ok);
    auto r = file_.save(Dir(), c.text);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(Disk(), c.text + "\n");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "json: nested too deeply");
    }
  }
}

// Every level of a deep file holds a secret: each goes back to its own place
// at the limit, and a file 8,000 deep is refused without a path per member
// per level (which took a gigabyte).
TEST_F(FileSaveTest, SecretsInADeepFile) {
  ASSERT_TRUE(platform::MkdirAllPrivate(Dir()));
  const std::string atLimit = Deep(kFormMaxDepth, R"j("end")j", true);
  ASSERT_TRUE(platform::WriteFileAtomic(Path(), atLimit + "\n"));
  auto shown = file_.read(Dir());
  ASSERT_TRUE(shown);
  ASSERT_NE(shown->Text.find("(saved; leave this to keep it) #256"), std::string::npos);
  ASSERT_TRUE(file_.save(Dir(), shown->Text, shown->Fingerprint)) << "the same text saves";
  EXPECT_EQ(Disk(), atLimit + "\n");
  // Two deep secrets swapped are refused at the first one's place.
  std::string swapped = Replace(shown->Text, "keep it) #256", "keep it) #X");
  swapped = Replace(Replace(swapped, "keep it) #255", "keep it) #256"), "keep it) #X", "keep it) #255");
  auto refused = file_.save(Dir(), swapped);
  ASSERT_FALSE(refused);
  std::string place;
  for (int d = 0; d < kFormMaxDepth - 2; ++d) place += "n.";
  EXPECT_EQ(refused.error().Text(), "a hidden secret moved; type it again at " + place + "token");
  EXPECT_EQ(Disk(), atLimit + "\n");

  const std::string deep = Deep(8000, R"j("end")j", true);
  ASSERT_LT(deep.size(), kFileTextMax);
  ASSERT_TRUE(platform::WriteFileAtomic(Path(), deep + "\n"));
  const std::string oneShown = Replace(deep, R"j("t0")j", R"j("(saved; leave this to keep it) #1")j");
  for (const std::string& text : {deep, oneShown}) {
    auto r = file_.save(Dir(), text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "json: nested too deeply");
  }
  EXPECT_EQ(Disk(), deep + "\n");
  // A shallow text replaces it.
  ASSERT_TRUE(file_.save(Dir(), R"j({"token": "new"})j"));
  EXPECT_EQ(Disk(), "{\"token\": \"new\"}\n");
}

TEST_F(FileSaveTest, UnreadableFileFailsTheSave) {
  ASSERT_EQ(::mkdir(Dir().c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path().c_str(), 0700), 0);  // a folder where the file goes
  EXPECT_FALSE(file_.read(Dir()));
  EXPECT_FALSE(file_.save(Dir(), "{}"));
  EXPECT_FALSE(file_.remove(Dir()));
}

}  // namespace
}  // namespace brivanta::ui

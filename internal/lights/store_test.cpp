#include "internal/lights/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/lights/testdata/light.h"
#include "platform/file.h"

namespace brivanta::lights {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestDir("lights-store-");
    path_ = (dir_ / "lights-state.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file() {
    auto t = platform::ReadFile(path_);
    return t.value_or("<missing>");
  }
  void write(const std::string& text) { ASSERT_TRUE(platform::WriteFileAtomic(path_, text).has_value()); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(StoreTest, CapsOnAMissingFile) {
  auto s = Store::OpenStore(path_);
  EXPECT_FALSE(s->Caps("a").has_value());
  ASSERT_TRUE(s->SetCaps("hue:b:light:1", Caps{true, true, 153, 500, false}).has_value());
  EXPECT_EQ(file(),
            "{\n"
            "  \"hue:b:light:1\": {\n"
            "    \"caps\": {\n"
            "      \"dim\": true,\n"
            "      \"ct\": true,\n"
            "      \"min_mired\": 153,\n"
            "      \"max_mired\": 500,\n"
            "      \"color\": false\n"
            "    }\n"
            "  }\n"
            "}\n");
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"lights-state.json"});  // no temporary left

  // The same capabilities again write nothing.
  fs::remove(path_);
  ASSERT_TRUE(s->SetCaps("hue:b:light:1", Caps{true, true, 153, 500, false}).has_value());
  EXPECT_EQ(file(), "<missing>");

  auto again = Store::OpenStore(path_);
  EXPECT_FALSE(again->Caps("hue:b:light:1").has_value());
}

TEST_F(StoreTest, RoundTripAndSortedKeys) {
  auto s = Store::OpenStore(path_);
  ASSERT_TRUE(s->SetCaps("z", Caps{true, false, 0, 0, true}).has_value());
  ASSERT_TRUE(s->SetAdaptive("a", R"({"control":"AgA=","received_ms":1700000000000})").has_value());
  ASSERT_TRUE(s->SetCaps("a", Caps{true, true, 0, 0, false}).has_value());
  EXPECT_EQ(file(),
            "{\n"
            "  \"a\": {\n"
            "    \"caps\": {\n"
            "      \"dim\": true,\n"
            "      \"ct\": true,\n"
            "      \"color\": false\n"
            "    },\n"
            "    \"adaptive\": {\n"
            "      \"control\": \"AgA=\",\n"
            "      \"received_ms\": 1700000000000\n"
            "    }\n"
            "  },\n"
            "  \"z\": {\n"
            "    \"caps\": {\n"
            "      \"dim\": true,\n"
            "      \"ct\": false,\n"
            "      \"color\": true\n"
            "    }\n"
            "  }\n"
            "}\n");
  auto r = Store::OpenStore(path_);
  EXPECT_EQ(r->Caps("a"), (Caps{true, true, 0, 0, false}));
  EXPECT_EQ(r->Caps("z"), (Caps{true, false, 0, 0, true}));
  EXPECT_EQ(r->Adaptive("a"), R"({"control":"AgA=","received_ms":1700000000000})");
  EXPECT_EQ(r->Adaptive("z"), "");

  // Dropping the schedule keeps the capabilities; an entry may end up empty.
  ASSERT_TRUE(r->SetAdaptive("a", "").has_value());
  ASSERT_TRUE(r->SetAdaptive("n", "").has_value());
  auto r2 = Store::OpenStore(path_);
  EXPECT_EQ(r2->Adaptive("a"), "");
  EXPECT_EQ(r2->Caps("a"), (Caps{true, true, 0, 0, false}));
  EXPECT_NE(file().find("\"n\": {}"), std::string::npos) << file();
}

TEST_F(StoreTest, NoPath) {
  auto s = Store::OpenStore("");
  auto r = s->SetCaps("k", Caps{true});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), ErrNoStorePath));
  EXPECT_EQ(r.error().Text(), "lights: no store path");
  // The change stays in memory.
  EXPECT_EQ(s->Caps("k"), (Caps{true}));
}

TEST_F(StoreTest, WriteFailureKeepsTheChange) {
  auto s = Store::OpenStore((dir_ / "gone" / "lights-state.json").string());
  EXPECT_FALSE(s->SetAdaptive("k", "{}").has_value());
  EXPECT_EQ(s->Adaptive("k"), "{}");
}

TEST_F(StoreTest, BadAdaptiveBytesAreRefused) {
  auto s = Store::OpenStore(path_);
  EXPECT_FALSE(s->SetAdaptive("k", "{not json").has_value());
  EXPECT_EQ(s->Adaptive("k"), "");
  EXPECT_TRUE(s->SetCaps("k", Caps{true}).has_value());  // later writes still work
}

TEST_F(StoreTest, OpeningOddFiles) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    bool hasCaps;
  };
  const Case cases[] = {
      {"not JSON", "{\"k\": {\"caps\": {\"dim\": tr", "k", false},
      {"null", "null", "k", false},
      {"an array", "[1]", "k", false},
      {"keys in another case", R"({"k": {"CAPS": {"Dim": true}}})", "k", true},
      {"unknown keys", R"({"k": {"caps": {"dim": true, "x": 1}, "y": 2}})", "k", true},
      {"null entry", R"({"k": null})", "k", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    auto s = Store::OpenStore(path_);
    EXPECT_EQ(s->Caps(c.key).has_value(), c.hasCaps);
  }
}

TEST_F(StoreTest, UnreadableEntryIsKeptOnTheNextWrite) {
  write(R"({"bad": {"caps": {"dim": "yes"}, "adaptive": {"control": "AgA="}}, "good": {"caps": {"dim": true}}, "worse": 7})");
  auto s = Store::OpenStore(path_);
  EXPECT_FALSE(s->Caps("bad").has_value());
  EXPECT_EQ(s->Adaptive("bad"), "");
  EXPECT_EQ(s->Caps("good"), (Caps{true}));
  ASSERT_TRUE(s->SetCaps("new", Caps{true}).has_value());
  const std::string text = file();
  EXPECT_NE(text.find("\"bad\": {\n    \"caps\": {\n      \"dim\": \"yes\"\n    },\n    \"adaptive\": {\n      "
                      "\"control\": \"AgA=\"\n    }\n  }"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"worse\": 7"), std::string::npos) << text;

  // Setting the key replaces the damaged entry.
  ASSERT_TRUE(s->SetCaps("bad", Caps{false, true}).has_value());
  auto r = Store::OpenStore(path_);
  EXPECT_EQ(r->Caps("bad"), (Caps{false, true}));
}

}  // namespace
}  // namespace brivanta::lights

/*
 * Checks the parsing of bridges.json, the driver lookup, the directory names and the loading from
 * disk. A table pairs JSON texts with the exact error each must give, or with none, which pins
 * both the wording and the order of the checks. The other two tests look at accepted values, and
 * at how a missing file differs from an empty list. All of them use the same list of known
 * drivers.
 */
#include "internal/bridge/children.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::bridge {
namespace {

namespace fs = std::filesystem;

// The names the program knows: the built-in makers', then two table rows.
std::vector<std::string> known() {
  // The order matters: the error for an unknown driver prints this list as it stands, and kHave
  // repeats it.
  return {"rainbird", "vesync", "flo", "ring", "hue", "doorwatch", "virtual", "simplisafe", "lifx", "kasa"};
}

constexpr std::string_view kHave = "(have rainbird, vesync, flo, ring, hue, doorwatch, virtual, simplisafe, lifx, kasa)";

TEST(ParseChildren, Checks) {
  struct Case {
    std::string text;
    // A text ending in ": " is compared as a prefix only, which leaves the JSON parser's own
    // wording open.
    std::string err;  // empty: accepted
  };
  // Shared by most cases. Where a second child has to be accepted it lists kasa instead, since
  // lifx on two children is refused.
  const std::string ok = R"("drivers":["lifx"])";
  const Case cases[] = {
      {"{}", ""},
      {R"({"bridges":[]})", ""},
      {R"({"bridges":[]} trailing words are not read)", ""},
      {"", "bridges.json: json: "},
      {R"({"bridges":[{"name":"A","driver":["lifx"]}]})", "bridges.json: json: unknown field \"driver\""},
      {R"({"bridge":[]})", "bridges.json: json: unknown field \"bridge\""},
      {R"({"bridges":[{"name":"A",)" + ok + R"(},{"name":"   ",)" + ok + "}]}",
       "bridges.json: bridge 2: name is empty or over 64 characters"},
      {R"({"bridges":[{"name":")" + std::string(65, 'a') + R"(",)" + ok + "}]}",
       "bridges.json: bridge 1: name is empty or over 64 characters"},
      {R"({"bridges":[{"name":")" + std::string(64, 'a') + R"(",)" + ok + "}]}", ""},
      // 40 characters of two bytes each are 80 bytes.
      [] {
        // A lambda lets the name be built by a loop inside the initializer list.
        std::string name;
        for (int i = 0; i < 40; ++i) name += "\xD0\x96";
        return Case{R"({"bridges":[{"name":")" + name + R"(","drivers":["lifx"]}]})",
                    "bridges.json: bridge 1: name is empty or over 64 characters"};
      }(),
      {R"({"bridges":[{"name":"bRIVANTA bridge",)" + ok + "}]}",
       "bridges.json: \"bRIVANTA bridge\" is the main bridge's name; rename the child bridge"},
      {R"({"bridges":[{"name":"Brivanta-Bridge",)" + ok + "}]}",
       "bridges.json: \"Brivanta-Bridge\" is the main bridge's name; rename the child bridge"},
      {R"({"bridges":[{"name":"Brivanta_Bridge",)" + ok + "}]}",
       "bridges.json: \"Brivanta_Bridge\" is the main bridge's name; rename the child bridge"},
      {R"({"bridges":[{"name":"Brivanta Bridges",)" + ok + "}]}", ""},
      {R"({"bridges":[{"name":"Kitchen",)" + ok + R"(},{"name":"kitchen","drivers":["kasa"]}]})",
       "bridges.json: two bridges named \"kitchen\""},
      {R"({"bridges":[{"name":"Living room",)" + ok + R"(},{"name":"living-room","drivers":["kasa"]}]})",
       "bridges.json: two bridges named \"living-room\""},
      {R"({"bridges":[{"name":"A","port":80,)" + ok + "}]}",
       "bridges.json: A: port 80 isn't 1024 to 65535 (or 0 for any)"},
      {R"({"bridges":[{"name":"A","port":65536,)" + ok + "}]}",
       "bridges.json: A: port 65536 isn't 1024 to 65535 (or 0 for any)"},
      {R"({"bridges":[{"name":"A","port":0,)" + ok + R"(},{"name":"B","port":0,"drivers":["kasa"]}]})", ""},
      {R"({"bridges":[{"name":"A","port":52000,)" + ok + R"(},{"name":"B","port":52000,"drivers":["kasa"]}]})",
       "bridges.json: two bridges on port 52000"},
      {R"({"bridges":[{"name":"A"}]})", "bridges.json: A: no drivers"},
      {R"({"bridges":[{"name":"A","drivers":[]}]})", "bridges.json: A: no drivers"},
      {R"({"bridges":[{"name":"A","drivers":["reolink"]}]})",
       "bridges.json: A: no driver \"reolink\" " + std::string(kHave)},
      {R"({"bridges":[{"name":"A","drivers":["LIFX"]}]})",
       "bridges.json: A: no driver \"LIFX\" " + std::string(kHave)},
      {R"({"bridges":[{"name":"A","drivers":["lifx","lifx"]}]})", "bridges.json: lifx is on both A and A"},
      {R"({"bridges":[{"name":"A",)" + ok + R"(},{"name":"B","drivers":["kasa","lifx"]}]})",
       "bridges.json: lifx is on both A and B"},
  };
  for (const Case& c : cases) {
    // Adds the JSON text to any failure below, as all cases share the same expectations.
    SCOPED_TRACE(c.text);
    auto got = ParseChildren(c.text, known());
    if (c.err.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() isn't called on
      // a result that holds a value.
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else if (got.has_value()) {
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } else {
      if (c.err.ends_with(": ")) {
        EXPECT_TRUE(got.error().Text().starts_with(c.err)) << got.error().Text();
      } else {
        EXPECT_EQ(got.error().Text(), c.err);
      }
    }
  }
}

TEST(ParseChildren, NamesAreTrimmedAndDriversFoundByExactName) {
  auto c = ParseChildren(R"({"bridges":[{"name":"  Upstairs Lights ","port":52000,"drivers":["lifx","ring"]},
                                        {"name":"Garden","drivers":["rainbird"]}]})",
                         known());
  // ASSERT leaves the test here on an error, before c is dereferenced below.
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_EQ(c->Bridges.size(), 2u);
  EXPECT_EQ(c->Bridges[0].Name, "Upstairs Lights");
  EXPECT_EQ(c->Bridges[0].Port, 52000);
  // The second bridge has no "port" key, so the field keeps its default of 0.
  EXPECT_EQ(c->Bridges[1].Port, 0);
  ASSERT_NE(c->For("ring"), nullptr);
  EXPECT_EQ(c->For("ring")->Name, "Upstairs Lights");
  EXPECT_EQ(c->For("rainbird")->Name, "Garden");
  EXPECT_EQ(c->For("kasa"), nullptr);
  // Driver names are matched with regard to case, unlike the names of bridges, so "Ring" doesn't
  // find "ring".
  EXPECT_EQ(c->For("Ring"), nullptr);
  EXPECT_EQ(For(std::optional<Children>{}, "ring"), nullptr);
  EXPECT_EQ(ChildDir("/b", "Upstairs Lights"), fs::path("/b/bridges/upstairs-lights"));
  // The two bytes C3 BC are one character and give a single '-'. The literal is split because the
  // 'c' of "che" would otherwise be read as a further hex digit of \xBC.
  EXPECT_EQ(ChildDir("/b", "K\xC3\xBC" "che 2"), fs::path("/b/bridges/k-che-2"));
}

TEST(LoadChildren, MissingFileMeansNoChildren) {
  platform::testing::TempDir tmp("children-load");
  auto none = LoadChildren(tmp.path(), known());
  // Two layers are checked: the outer one says that loading didn't fail, the inner one whether
  // there was a file.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The file now exists but lists no bridges, so the inner optional must hold a value with an
  // empty vector.
  ASSERT_TRUE(platform::WriteFileAtomic(tmp.path() + "/bridges.json", R"({"bridges":[]})").has_value());
  auto empty = LoadChildren(tmp.path(), known());
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->Bridges.empty());

  // This child lacks drivers too, but the name is checked first, so the error is about the name.
  // It also shows that LoadChildren passes the parser's text on unchanged, with the file name in
  // it once.
  ASSERT_TRUE(platform::WriteFileAtomic(tmp.path() + "/bridges.json", R"({"bridges":[{"name":""}]})").has_value());
  auto bad = LoadChildren(tmp.path(), known());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "bridges.json: bridge 1: name is empty or over 64 characters");
}

}  // namespace
}  // namespace brivanta::bridge

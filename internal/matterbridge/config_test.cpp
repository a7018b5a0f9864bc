/*
 * Checks the strict reading of matter.json and the keeping of endpoint numbers in matter-ids.json.
 * The number tests follow the order the functions are used in: readIDs loads the stored state,
 * number gives each wanted device its endpoint while updating that state and reporting through
 * changed whether it needs saving, and writeIDs stores it. Tests that touch files use a temporary
 * directory of their own; noFileGrowth makes a write fail on purpose.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/matterbridge/config.h"
#include "internal/matterbridge/ids.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::matterbridge {
namespace {

// While it lives, no file of this process may grow past zero bytes: a write
// fails with EFBIG (its signal ignored), even for root.
class noFileGrowth {
 public:
  // The signal is ignored before the limit drops, since SIGXFSZ would otherwise end the process at
  // the first write. Only the soft limit is lowered: a process without privileges could not raise
  // the hard one again. Both settings hold for the whole process, so nothing else should write
  // files meanwhile.
  noFileGrowth() {
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit none = old_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  // Undone in reverse: the limit is lifted while the signal is still ignored, so no write in
  // between can end the process.
  ~noFileGrowth() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  noFileGrowth(const noFileGrowth&) = delete;
  noFileGrowth& operator=(const noFileGrowth&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

const std::vector<std::string> kKnown{"rainbird", "vesync", "flo", "ring", "hue", "doorwatch", "virtual",
                                      "simplisafe"};

TEST(MatterConfig, Parse) {
  struct Case {
    std::string data;
    std::vector<std::string> drivers;
    std::string err;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"drivers": ["virtual", "hue"]})", {"virtual", "hue"}, ""},
      {R"({"drivers": []})", {}, ""},
      {R"({"drivers": ["hue", "virtual", "hue"]})", {}, "matter.json: hue listed twice"},
      // The first failing name decides.
      {R"({"drivers": ["Hue", "hue", "hue"]})", {}, "matter.json: no driver \"Hue\""},
      {R"({"drivers": [], "other": 1})", {}, "matter.json: json: unknown field \"other\""},
      {R"({"drivers": "hue"})", {}, "matter.json: json: cannot decode string into \"drivers\" of type list of string"},
  };
  for (const Case& c : cases) {
    auto r = Parse(c.data, kKnown);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.data << ": " << r.error().Text();
      EXPECT_EQ(r->Drivers, c.drivers) << c.data;
    } else {
      ASSERT_FALSE(r) << c.data;
      EXPECT_EQ(r.error().Text(), c.err) << c.data;
    }
  }
  // For broken JSON only the start of the message is checked, as the rest is the parser's own
  // wording; rfind with position 0 matches at the start alone.
  auto bad = Parse("{", kKnown);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("matter.json: ", 0), 0U) << bad.error().Text();
}

TEST(MatterConfig, LoadWithoutFileIsOff) {
  platform::testing::TempDir dir{"matterbridge"};
  auto r = Load(dir.path(), kKnown);
  ASSERT_TRUE(r) << r.error().Text();
  // Two layers: the Result is a success, and the optional inside it is empty.
  EXPECT_FALSE(*r);
  // The unnamed stream is closed at the end of this statement, so the text is on disk before Load
  // reads it.
  std::ofstream(std::filesystem::path(dir.path()) / "matter.json") << R"({"drivers": ["virtual"]})";
  r = Load(dir.path(), kKnown);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->Drivers, std::vector<std::string>{"virtual"});
}

TEST(MatterConfig, DescriptionNamesEveryKind) {
  // The text is written by hand, so a kind dropped from it while rewording is caught here.
  for (const char* kind : {"contact", "motion", "leak", "temperature", "humidity", "switches", "outlets", "lights",
                           "door locks", "thermostats", "water valves"}) {
    EXPECT_NE(kDescription.find(kind), std::string_view::npos) << kind;
  }
}

TEST(MatterIDs, NextEndpoint) {
  // The pairs sit on the edges of the gaps: 1001 and 1049 move up to 1050, 1102 and 1199 to 1200,
  // while 1000, 1050, 1101 and 1200 stay. Numbers below 1000 start at 1000, and 70000 is held to
  // 65535.
  const std::pair<std::uint64_t, std::uint16_t> cases[] = {
      {0, 1000},     {999, 1000},   {1000, 1000},   {1001, 1050},    {1049, 1050},   {1050, 1050}, {1101, 1101},
      {1102, 1200},  {1199, 1200},  {1200, 1200},   {65534, 65534},  {65535, 65535}, {70000, 65535},
  };
  for (auto [n, want] : cases) EXPECT_EQ(nextEndpoint(n), want) << n;
}

TEST(MatterIDs, FirstRunAndRestart) {
  platform::testing::TempDir dir{"matterbridge"};
  std::vector<wanted> devs{{"B/1/10", 0x0015}, {"B/2/10", 0x010A}, {"B/2/12", 0x0302}};
  auto f = readIDs(dir.path());
  ASSERT_TRUE(f);
  bool changed = false;
  // The results come in the order of devs. The state is changed in memory only; it reaches the
  // disk through writeIDs below.
  auto n = number(*f, devs, nullptr, changed);
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_TRUE(changed);
  ASSERT_EQ(n->size(), 3U);
  EXPECT_EQ((*n)[0].ep, 1000);
  EXPECT_EQ((*n)[1].ep, 1050);
  EXPECT_EQ((*n)[2].ep, 1051);
  EXPECT_EQ(f->Next, 1052);
  ASSERT_TRUE(writeIDs(dir.path(), *f));

  const std::string path = dir.path() + "/matter-ids.json";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  auto text = platform::ReadFile(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "endpoints": {
    "B/1/10": 1000,
    "B/2/10": 1050,
    "B/2/12": 1051
  },
  "next": 1052,
  "types": {
    "B/1/10": 21,
    "B/2/10": 266,
    "B/2/12": 770
  }
}
)");

  // A restart with one device gone and a new one: the others keep their
  // numbers, the new one does not take the gone one's.
  auto g = readIDs(dir.path());
  ASSERT_TRUE(g) << g.error().Text();
  changed = false;
  auto m = number(*g, {{"B/1/10", 0x0015}, {"B/3/10", 0x0015}, {"B/2/12", 0x0302}}, nullptr, changed);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[0].ep, 1000);
  EXPECT_EQ((*m)[1].ep, 1052);
  EXPECT_EQ((*m)[2].ep, 1051);
  // The absent device keeps its entry, so it gets 1050 again should it return.
  EXPECT_EQ(g->Endpoints.at("B/2/10"), 1050);
  EXPECT_TRUE(changed);

  // Nothing new: nothing to write.
  changed = false;
  ASSERT_TRUE(number(*g, {{"B/1/10", 0x0015}}, nullptr, changed));
  EXPECT_FALSE(changed);
}

TEST(MatterIDs, Retiring) {
  std::vector<std::string> lines;
  auto logf = [&](std::string_view l) { lines.emplace_back(l); };
  ids f;
  // Two reasons to retire meet here: 1003 lies in the gap from 1001 to 1049, and B/2/9 changes its
  // type. The next number first rises past the highest stored one, 1201, so the two get 1202 and
  // 1203. Starting from 1000 could hand out numbers already used.
  f.Next = 1000;  // below the stored numbers: raised past them
  f.Endpoints = {{"B/1/9", 1003}, {"B/2/9", 1201}};
  f.Types = {{"B/1/9", 0x0015}, {"B/2/9", 0x0101}};
  bool changed = false;
  auto n = number(f, {{"B/1/9", 0x0015}, {"B/2/9", 0x010D}}, logf, changed);
  ASSERT_TRUE(n);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "matter: B/1/9 overlaps a helper endpoint: endpoint 1003 retired",
                       "matter: B/2/9 is now device type 0x010d, was 0x0101: endpoint 1201 retired",
                   }));
  EXPECT_EQ((*n)[0].ep, 1202);
  EXPECT_EQ((*n)[1].ep, 1203);
  EXPECT_TRUE((*n)[0].retired);
  EXPECT_EQ(f.Types.at("B/2/9"), 269U);
  EXPECT_EQ(f.Retired.at("B/1/9"), std::vector<std::uint16_t>{1003});
  EXPECT_EQ(f.Next, 1204);
  // A retired key's unique ID covers its new number.
  EXPECT_NE(uniqueID("B/1/9", 1202, true), uniqueID("B/1/9", 1202, false));
  EXPECT_NE(uniqueID("B/1/9", 1202, true), uniqueID("B/1/9", 1204, true));
  EXPECT_EQ(uniqueID("B/1/9", 1202, true).size(), 32U);

  // Retired numbers count when the next number is raised.
  ids g;
  // No endpoint holds 5000 any more, yet it must not be given out again.
  g.Retired = {{"x", {5000}}};
  changed = false;
  auto m = number(g, {{"y", 1}}, nullptr, changed);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[0].ep, 5001);
}

TEST(MatterIDs, Exhausted) {
  ids f;
  // 65534 is the last number that can be given; a next number of 65535 means that none is left. In
  // the second call a already has its number, and b is the one that fails.
  f.Next = 65534;
  bool changed = false;
  auto n = number(f, {{"a", 1}}, nullptr, changed);
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)[0].ep, 65534);
  EXPECT_EQ(f.Next, 65535);
  auto m = number(f, {{"a", 1}, {"b", 1}}, nullptr, changed);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text(), "matter-ids.json: no endpoint numbers left");
}

TEST(MatterIDs, ReadErrors) {
  platform::testing::TempDir dir{"matterbridge"};
  const std::string path = dir.path() + "/matter-ids.json";
  // This file is read more leniently than matter.json: an unknown key is passed over and a null
  // section counts as empty.
  std::ofstream(path) << R"({"next": 1060, "endpoints": null, "extra": true})";
  auto f = readIDs(dir.path());
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->Next, 1060);
  EXPECT_TRUE(f->Endpoints.empty());
  std::ofstream(path) << R"({"endpoints": {"a": "x"}})";
  auto g = readIDs(dir.path());
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().Text().rfind("matter-ids.json: ", 0), 0U);

  // A failed write leaves the old file: no file may grow past zero bytes.
  std::ofstream(path) << "{}";
  {
    // The inner block lifts the limit as soon as the write has failed, before the checks that
    // follow.
    noFileGrowth limit;
    ids h;
    EXPECT_FALSE(writeIDs(dir.path(), h));
  }
  EXPECT_EQ(*platform::ReadFile(path), "{}");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"matter-ids.json"}) << "the failed write's temporary is removed";
}

TEST(MatterIDs, DecodeErrors) {
  struct Case {
    const char* text;
    const char* err;  // empty: read
  };
  const Case cases[] = {
      {"[1]", "matter-ids.json: json: not an object"},
      {R"({"next": -1})", "matter-ids.json: json: cannot decode -1 into an endpoint number"},
      {R"({"next": 70000})", "matter-ids.json: json: cannot decode 70000 into an endpoint number"},
      {R"({"next": 1.5})", "matter-ids.json: json: cannot decode 1.5 into an endpoint number"},
      {R"({"endpoints": []})", "matter-ids.json: json: \"endpoints\" is not an object"},
      {R"({"endpoints": {"a": null}})", "matter-ids.json: json: cannot decode null into an endpoint number"},
      {R"({"types": 1})", "matter-ids.json: json: \"types\" is not an object"},
      {R"({"types": {"a": 4294967296}})", "matter-ids.json: json: cannot decode 4294967296 into a device type"},
      {R"({"retired": "x"})", "matter-ids.json: json: \"retired\" is not an object"},
      {R"({"retired": {"a": 5}})", "matter-ids.json: json: a retired entry is not a list"},
      {R"({"retired": {"a": [1001, "x"]}})", "matter-ids.json: json: cannot decode \"x\" into an endpoint number"},
      // Keys are taken exactly as written; the first field in the file's
      // layout that fails is the one reported.
      {R"({"Next": "x", "ENDPOINTS": 1})", ""},
      {R"({"types": {"a": -1}, "next": "x"})", "matter-ids.json: json: cannot decode \"x\" into an endpoint number"},
      {R"({"retired": {"a": null, "b": [1200]}, "types": {"b": 4294967295}, "next": null})", ""},
  };
  platform::testing::TempDir dir{"matterbridge"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir.path() + "/matter-ids.json", std::ios::trunc) << c.text;
    auto f = readIDs(dir.path());
    if (*c.err != '\0') {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(f) << f.error().Text();
    // The accepted texts carry no usable next number, so the default of 1000 has to show.
    EXPECT_EQ(f->Next, 1000);
    EXPECT_TRUE(f->Endpoints.empty());
  }
  // Reads what the last case left in the file, so that case must stay last in the table.
  auto f = readIDs(dir.path());
  ASSERT_TRUE(f);
  // The null list of a leaves no entry at all, while b keeps its number.
  EXPECT_EQ(f->Retired, (std::map<std::string, std::vector<std::uint16_t>>{{"b", {1200}}}));
  // The largest 32-bit value is accepted; one more, 4294967296, is refused in the table above.
  EXPECT_EQ(f->Types.at("b"), 4294967295u);
}

}  // namespace
}  // namespace brivanta::matterbridge

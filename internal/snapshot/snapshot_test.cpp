/*
 * Checks taking a snapshot from a state directory, writing it as JSON, reading it back and
 * counting fabrics, together with the bounds on sizes and heap use. The Take tests lay out real
 * files in a ScratchDir, while the Parse tests hand over text. Tables of cases run through one
 * loop, and the refusal tables compare the exact error text, so rewording a message means changing
 * its row too. The limits on file count, contents and upload size are tried at the bound and one
 * past it.
 */
#include "internal/snapshot/snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/snapshot/internal.h"
#include "internal/snapshot/test_util.h"
#include "platform/json.h"
#include "platform/testing/heap_peak.h"

namespace brivanta::snapshot {
namespace {

using namespace std::chrono;
using testing::MakeSnapshot;
using testing::ScratchDir;
namespace fs = std::filesystem;

// The 250 ms matter: the first Take test expects Created to be floored to 19:42:07, which a time
// in whole seconds could not show.
const auto kNow = sys_days{2026y / October / 17} + 19h + 42min + 7s + 250ms;

// A JSON value of exactly n bytes: a digit after blanks (blanks are what the
// JSON reader gets through fastest).
std::string JsonOfSize(std::size_t n) {
  std::string s(n, ' ');
  // The digit goes last because blanks alone are no JSON value. n must be at least 1, as back() on
  // an empty string is undefined. JsonOfSize(3) gives two blanks and a 1.
  s.back() = '1';
  return s;
}

TEST(Take, KeepsOnlyKeptFiles) {
  ScratchDir d;
  // Five of these fourteen paths are kept. Depth alone doesn't decide: a/b/c/d.json is left out
  // while bridge/accessories/cam/hap.json, just as deep, is kept, and one folder more under cam
  // loses the file again. Files left out are passed over without an error.
  for (const char* p : {"setup.json", "state.json", "bridge/accounts.json", "bridge/bridges/main/hap.json",
                        "bridge/accessories/cam/hap.json", "ui.json", "graphs.json.gz", "web-tls.pem",
                        ".hidden.json", "restore/x.json", "before-restore/setup.json", "a/b/c/d.json",
                        "bridge/accessories/cam/extra/hap.json", "bridge/.restore-file"}) {
    d.Write(p, "{}");
  }
  auto s = Take(d.path(), "Home", "1.2.3", kNow);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Names(), (std::vector<std::string>{"bridge/accessories/cam/hap.json", "bridge/accounts.json",
                                                  "bridge/bridges/main/hap.json", "setup.json", "state.json"}));
  EXPECT_EQ(s->Format, kFormat);
  EXPECT_EQ(s->Version, 1);
  EXPECT_EQ(s->Name, "Home");
  EXPECT_EQ(s->Helper, "1.2.3");
  EXPECT_EQ(s->Created, floor<seconds>(kNow));
}

// Take refuses the whole snapshot here rather than leave out the file at fault. The cases after
// the first all write a setup.json, so the lack of one can't be what fails them.
TEST(Take, Refusals) {
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> setup;
    std::string want;
  } const cases[] = {
      {"no setup.json", [](const ScratchDir& d) { d.Write("state.json", "{}"); },
       "the snapshot has no setup.json, so it isn't a whole helper"},
      {"link as a kept file",
       [](const ScratchDir& d) {
         d.Write("setup.json", "{}");
         d.Write("real.json", "{}");
         fs::create_symlink(d.at("real.json"), d.at("state.json"));
       },
       "snapshot paths must not be symlinks"},
      {"link to a folder that could hold kept files",
       [](const ScratchDir& d) {
         d.Write("setup.json", "{}");
         fs::create_directories(d.at("elsewhere"));
         // The link's own name, notes.txt, is not one a snapshot keeps; it is refused because it
         // leads to a folder. The same name linked to /etc/hostname passes in the test of harmless
         // links below.
         fs::create_symlink(d.at("elsewhere"), d.at("notes.txt"));
       },
       "snapshot paths must not be symlinks"},
      {"child bridge with a device name",
       [](const ScratchDir& d) {
         d.Write("setup.json", "{}");
         d.Write("bridge/bridges/aux/hap.json", "{}");
       },
       R"("bridge/bridges/aux" has a name Windows can't hold, so a snapshot can't keep it)"},
      {"accessory file with a device name",
       [](const ScratchDir& d) {
         d.Write("setup.json", "{}");
         // Windows reserves device names such as aux and com1 with an extension as well, so
         // com1.json is as bad as com1.
         d.Write("bridge/accessories/com1.json", "{}");
       },
       R"("bridge/accessories/com1.json" has a name Windows can't hold, so a snapshot can't keep it)"},
      {"pipe as a kept file",
       [](const ScratchDir& d) {
         d.Write("setup.json", "{}");
         // A blocking open of a pipe for reading waits for a writer, and there is none here, so
         // reading before looking at the file type could hang the test rather than fail it.
         // ASSERT_EQ returns from the lambda only.
         ASSERT_EQ(::mkfifo(d.at("x.json").c_str(), 0600), 0);
       },
       R"(unsafe file type at "x.json")"},
      {"damaged file",
       [](const ScratchDir& d) {
         d.Write("setup.json", "{}");
         // The text stops after the colon, so it isn't whole JSON: Take has to look at the
         // contents and not only copy them.
         d.Write("bridge/accounts.json", "{\"a\":");
       },
       "the snapshot's bridge/accounts.json is damaged"},
      {"over 16 MiB",
       [](const ScratchDir& d) {
         d.Write("setup.json", "{}");
         // With the 2 bytes of setup.json the total is kMaxContents + 1, one byte over, though
         // neither file is over by itself.
         d.Write("big.json", JsonOfSize(kMaxContents - 1));
       },
       "snapshot file size limit exceeded"},
      {"1025 files",
       [](const ScratchDir& d) {
         d.Write("setup.json", "{}");
         for (int i = 0; i < 1024; ++i) d.Write("f/" + std::to_string(i) + ".json", "1");
       },
       "the snapshot has too many files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    c.setup(d);
    auto s = Take(d.path(), "", "", kNow);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.want);
  }
}

// The counterpart of the refusals: links whose names aren't kept and that don't lead to a folder
// are passed over, and the count and size limits are inclusive. 2 + 1022 + (kMaxContents - 2 -
// 1022) bytes come to kMaxContents.
TEST(Take, PassesOverHarmlessLinksAndMeetsLimitsExactly) {
  ScratchDir d;
  d.Write("setup.json", "{}");
  for (int i = 0; i < 1022; ++i) d.Write("f/" + std::to_string(i) + ".json", "1");  // 1024 files in all
  d.Write("big.json", JsonOfSize(kMaxContents - 2 - 1022));  // exactly 16 MiB in all
  fs::create_symlink("/etc/hostname", d.at("notes.txt"));
  fs::create_symlink("/nonexistent", d.at("dangling.txt"));
  auto s = Take(d.path(), "", "", kNow);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Files.size(), 1024u);
}

TEST(Take, StatePathMustBeAFolder) {
  ScratchDir d;
  d.Write("file", "x");
  for (const std::string& p : {d.at("file"), d.at("missing")}) {
    auto s = Take(p, "", "", kNow);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "the state path is not a directory");
  }
}

TEST(Encode, KnownTextAndRoundTrip) {
  Snapshot s = MakeSnapshot({{"setup.json", "{}"}, {"bridge/a.json", "[1]"}});
  s.Name = "Home";
  // Whole seconds, since the text has no fraction and Created must compare equal after the round
  // trip.
  s.Created = sys_days{2026y / October / 17} + 19h + 42min;
  // The files come out sorted by path, though setup.json was given first, and the empty Helper has
  // no member at all. WzFd is base64 for [1] and e30= for {}. The text ends in a newline, which is
  // part of the comparison.
  const std::string want = R"({
  "format": "brivanta-helper-snapshot",
  "version": 1,
  "name": "Home",
  "created": "2026-10-17T19:42:00Z",
  "files": {
    "bridge/a.json": "WzFd",
    "setup.json": "e30="
  }
}
)";
  EXPECT_EQ(Encode(s), want);
  auto back = Parse(want);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Files, s.Files);
  EXPECT_EQ(back->Name, "Home");
  EXPECT_EQ(back->Helper, "");
  EXPECT_EQ(back->Created, s.Created);
}

TEST(Parse, AcceptsCaseInsensitiveMembersAndTheAppWrapper) {
  const std::string helper =
      R"({"FORMAT":"brivanta-helper-snapshot","Version":1,"extra":true,"Files":{"setup.json":"e30="}})";
  auto a = Parse(helper);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Names(), std::vector<std::string>{"setup.json"});
  auto b = Parse(R"({"format":"brivanta-snapshot","version":1,"other":[],"helper":)" + helper + "}");
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(b->Files, a->Files);
}

// version goes in as raw JSON text, so 2 becomes a number, and a string would need its own quotes.
// files is the inside of the object, without the braces.
std::string Doc(const std::string& files, const std::string& version = "1") {
  return R"({"format":"brivanta-helper-snapshot","version":)" + version + R"(,"files":{)" + files + "}}";
}

std::string B64(const std::string& s) {
  return platform::json::Base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(Parse, Refusals) {
  const std::string setup = R"("setup.json":"e30=")";
  std::string many = setup;
  for (int i = 0; i < 1024; ++i) many += ",\"f/" + std::to_string(i) + ".json\":\"MQ==\"";
  // The rows also fix which fault is reported when there are several. A wrapper of version 2
  // without a helper is said to have no helper, not an unsupported version, and a bad created time
  // is reported although setup.json is missing as well. Take passes over ui.json, but here UI.JSON
  // is an error. In the alias case the two files differ; it is their folders, Bridge and bridge,
  // that collide.
  struct Case {
    const char* name;
    std::string upload;
    std::string want;
  } const cases[] = {
      {"not JSON", "hello", "that isn't a snapshot file"},
      {"not an object", "[1]", "that isn't a snapshot file"},
      {"format of the wrong type", R"({"format":1})", "that isn't a snapshot file"},
      {"version of the wrong type", R"({"format":"brivanta-helper-snapshot","version":"1"})",
       "that isn't a snapshot file"},
      {"text after the document", Doc(setup) + "{}", "that isn't a snapshot file"},
      {"another format", R"({"format":"zip","version":1})", "that isn't a Brivanta snapshot"},
      {"app wrapper with a null helper", R"({"format":"brivanta-snapshot","version":1,"helper":null})",
       "that Brivanta snapshot has no Brivanta Helper in it"},
      {"app wrapper without helper", R"({"format":"brivanta-snapshot","version":2})",
       "that Brivanta snapshot has no Brivanta Helper in it"},
      {"app wrapper version 2", R"({"format":"brivanta-snapshot","version":2,"helper":{}})",
       "unsupported app snapshot version"},
      {"helper part not an object", R"({"format":"brivanta-snapshot","version":1,"helper":"x"})",
       "the snapshot's helper part can't be read"},
      {"file not base64", Doc(R"("setup.json":"@@")"), "the snapshot's helper part can't be read"},
      {"bad created time", R"({"format":"brivanta-helper-snapshot","version":1,"created":"yesterday"})",
       "the snapshot's helper part can't be read"},
      {"wrong format inside the wrapper", R"({"format":"brivanta-snapshot","version":1,"helper":{"format":"x"}})",
       "that isn't a Brivanta Helper snapshot"},
      {"newer helper", Doc(setup, "2"), "that snapshot is from a newer helper; update this one first"},
      {"version 0", Doc(setup, "0"), "invalid helper snapshot version"},
      {"no version", R"({"format":"brivanta-helper-snapshot"})", "invalid helper snapshot version"},
      {"no setup.json", Doc(R"("state.json":"e30=")"), "the snapshot has no setup.json, so it isn't a whole helper"},
      {"too many files", Doc(many), "the snapshot has too many files"},
      {"a file it can't hold", Doc(setup + R"(,"UI.JSON":"e30=")"),
       R"(the snapshot names a file it can't hold: "UI.JSON")"},
      {"escaping path", Doc(setup + R"(,"../x.json":"e30=")"),
       R"(the snapshot names a file it can't hold: "../x.json")"},
      {"absolute path", Doc(setup + R"(,"/etc/x.json":"e30=")"),
       R"(the snapshot names a file it can't hold: "/etc/x.json")"},
      {"case aliases", Doc(setup + R"(,"Bridge/a.json":"e30=","bridge/b.json":"e30=")"),
       "the snapshot has case-aliased paths"},
      {"file and folder", Doc(setup + R"(,"x.json":"e30=","x.json/y.json":"e30=")"),
       "the snapshot has conflicting file and directory paths"},
      {"damaged file", Doc(setup + R"(,"state.json":")" + B64("{") + "\""), "the snapshot's state.json is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Parse(c.upload);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.want);
  }
}

// Byte order puts capitals first, so FORMAT wins over Format wherever each stands (O is 0x4F, o is
// 0x6F). The member that wins is the one judged: if it has the wrong kind or value, a good one
// under a losing spelling doesn't help.
TEST(Parse, MembersAreFoundAsInTheWholeDocument) {
  const std::string setup = R"("files":{"setup.json":"e30="})";
  const std::string ok = "the snapshot is read";
  struct Case {
    const char* name;
    std::string upload;
    std::string want;
  } const cases[] = {
      {"exact name over another case", R"({"Format":"zip","format":"brivanta-helper-snapshot","version":1,)" + setup + "}",
       ok},
      {"without an exact name, the first in byte order",
       R"({"format_":0,"Format":"zip","FORMAT":"brivanta-helper-snapshot","version":1,)" + setup + "}", ok},
      {"... whichever comes last",
       R"({"FORMAT":"brivanta-helper-snapshot","Format":"zip","version":1,)" + setup + "}", ok},
      {"... and it decides", R"({"Format":"brivanta-helper-snapshot","FORMAT":"zip","version":1,)" + setup + "}",
       "that isn't a Brivanta snapshot"},
      {"a repeated name keeps its last value",
       R"({"format":"zip","format":"brivanta-helper-snapshot","version":1,)" + setup + "}", ok},
      {"a repeated path keeps its last value",
       R"({"format":"brivanta-helper-snapshot","version":1,"files":{"setup.json":"@@","setup.json":"e30="}})", ok},
      {"another spelling of files after the exact one", R"({"format":"brivanta-helper-snapshot","version":1,)" + setup +
                                                   R"(,"Files":[]})",
       ok},
      {"the exact files of the wrong kind before another spelling", R"({"format":"brivanta-helper-snapshot","version":1,"files":[],)" +
                                                  std::string(R"("Files":{"setup.json":"e30="}})"),
       "the snapshot's helper part can't be read"},
      {"the helper's members by the same rules",
       R"({"format":"brivanta-snapshot","version":1,"Helper":{"format":"x"},"helper":{"FORMAT":"x",)"
       R"("format":"brivanta-helper-snapshot","Version":2,"VERSION":1,)" + setup + "}}",
       ok},
      {"helper in the helper part is nobody's", R"({"format":"brivanta-helper-snapshot","version":1,)" + setup +
                                                    R"(,"helper":{"format":"x"}})",
       ok},
      {"unknown members of any kind and depth",
       R"({"format":"brivanta-helper-snapshot","version":1,"x":)" + std::string(1000, '[') + std::string(1000, ']') +
           R"(,"y":{"files":{"a":1}},"z":[{"format":1}],)" + setup + "}",
       ok},
      {"a member of the wrong kind, however deep its inside",
       R"({"format":"brivanta-helper-snapshot","version":{"a":[1]},)" + setup + "}", "that isn't a snapshot file"},
      {"a file that is an object", R"({"format":"brivanta-helper-snapshot","version":1,"files":{"setup.json":{}}})",
       "the snapshot's helper part can't be read"},
      {"a version past the largest integer", R"({"format":"brivanta-helper-snapshot","version":9223372036854775808,)" +
                                                 setup + "}",
       "that isn't a snapshot file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Parse(c.upload);
    EXPECT_EQ(s ? ok : s.error().Text(), c.want);
  }
}

TEST(Parse, HoldsLittleMoreThanTheSnapshot) {
  // Unknown members: each {} would take some fifty bytes of tree. What is
  // left is the JSON parser's own: the text it read since its last string
  // or number, at most three times the input while its buffer grows.
  std::string upload = R"({"format":"brivanta-helper-snapshot","version":1,"files":{"setup.json":"e30="},"x":[)";
  while (upload.size() < (4u << 20)) upload += "{},";
  // Each pass leaves a comma at the end, so a last {} has to follow before the array is closed:
  // JSON allows no trailing comma.
  upload += "{}]}";
  auto peak = platform::testing::HeapPeak([&] { EXPECT_TRUE(Parse(upload)); });
  // An empty peak means the heap can't be measured. The skip returns from the test, so the second
  // part below uses *peak without asking again.
  if (!peak) GTEST_SKIP() << "the allocator reports nothing here";
  EXPECT_LT(*peak, 4 * upload.size());

  // More files than a snapshot may hold are refused without being kept.
  std::string files = R"({"format":"brivanta-helper-snapshot","version":1,"files":{"setup.json":"e30=")";
  for (int i = 0; files.size() < (4u << 20); ++i) files += ",\"" + std::to_string(i) + "\":null";
  files += "}}";
  // Starts as a success, so the ASSERT_FALSE below holds only if Parse really put an error here.
  platform::Result<Snapshot> many = Snapshot{};
  peak = platform::testing::HeapPeak([&] { many = Parse(files); });
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Text(), "the snapshot has too many files");
  EXPECT_LT(*peak, 4 * files.size());
}

TEST(Check, SizeLimits) {
  // 1024 files pass.
  std::string files = R"("setup.json":"e30=")";
  for (int i = 0; i < 1023; ++i) files += ",\"f/" + std::to_string(i) + ".json\":\"MQ==\"";
  EXPECT_TRUE(Parse(Doc(files)));

  // Contents of exactly 16 MiB pass; one byte more does not. (Checked on the
  // document itself: base64 through the JSON reader would only add time.)
  EXPECT_TRUE(check(MakeSnapshot({{"setup.json", "{}"}, {"z.json", JsonOfSize(kMaxContents - 2)}})));
  auto over = check(MakeSnapshot({{"setup.json", "{}"}, {"z.json", JsonOfSize(kMaxContents - 1)}}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "the snapshot's files are over 16 MiB");
}

TEST(Parse, UploadLimit) {
  // An upload of exactly 30 MiB is read (trailing blanks are allowed JSON).
  std::string upload = Doc(R"("setup.json":"e30=")");
  // The limit counts the raw text, blanks and all: the document stays the same, and one more blank
  // is enough to have it refused.
  upload.resize(kMaxUpload, ' ');
  EXPECT_TRUE(Parse(upload));
  upload.push_back(' ');
  auto big = Parse(upload);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "the snapshot upload is too large");
}

// Nothing in these rows is an error: null, a missing or damaged state.json and a winning member
// that isn't an array all give 0. In the damaged row the closing brace is missing, so the two
// elements already seen don't count. Elements count whatever their kind, but what is inside an
// element doesn't.
TEST(Snapshot, Fabrics) {
  struct Case {
    const char* name;
    const char* state;  // nullptr: no state.json
    int want;
  } const cases[] = {
      {"two homes", R"({"Fabrics":[{},{}],"ACL":null})", 2},
      {"key in another case", R"({"fabrics":[{}]})", 1},
      {"null", R"({"Fabrics":null})", 0},
      {"no state.json", nullptr, 0},
      {"not an object", "[1,2]", 0},
      {"elements of every kind", R"({"Fabrics":[1,"a",null,[[]],{"Fabrics":[1,2]}]})", 5},
      {"exact name over another case", R"({"fabrics":[{}],"Fabrics":[{},{}],"FABRICS":[]})", 2},
      {"first in byte order", R"({"fabrics":[{}],"FABRICS":[{},{},{}]})", 3},
      {"repeated name keeps its last", R"({"Fabrics":[{},{}],"Fabrics":[{}]})", 1},
      {"a later spelling that wins is no array", R"({"fabrics":[{}],"FABRICS":{"a":[1,2]}})", 0},
      {"a member inside another", R"({"x":{"Fabrics":[1,2,3]},"y":[{"Fabrics":[1]}],"Fabrics":[1]})", 1},
      {"damaged", R"({"Fabrics":[{},{}])", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s = MakeSnapshot({{"setup.json", "{}"}});
    // Put straight into Files, past Parse and its check of the contents, so damaged JSON can get
    // this far.
    if (c.state != nullptr) s.Files["state.json"] = c.state;
    EXPECT_EQ(s.Fabrics(), c.want);
  }
  // Counted without a tree of the homes (the parser's own buffer aside).
  Snapshot s = MakeSnapshot({{"setup.json", "{}"}});
  std::string& state = s.Files["state.json"];
  state = R"({"Fabrics":[{})";
  // Counts the first {} already in the text; each pass adds one element and raises n with it.
  int n = 1;
  for (; state.size() < (4u << 20); ++n) state += ",{}";
  state += "]}";
  int got = 0;
  auto peak = platform::testing::HeapPeak([&] { got = s.Fabrics(); });
  // Compared before the skip, so the count is checked even where the heap can't be measured.
  EXPECT_EQ(got, n);
  if (!peak) GTEST_SKIP() << "the allocator reports nothing here";
  EXPECT_LT(*peak, 4 * state.size());
}

}  // namespace
}  // namespace brivanta::snapshot

/*
 * Checks the path rules through tables of inputs with the expected answer, then the device name
 * test and case folding on their own. Most path rows break a single rule, so a failing row points
 * to the test that changed. The tests use no files or shared state and can run in any order.
 */
#include "internal/snapshot/kept.h"

#include <gtest/gtest.h>

namespace brivanta::snapshot {
namespace {

// Refused rows are mixed with near neighbours that must pass: "ui.json" is refused but
// "bridge/ui.json" is kept, and "main/hap.json" below bridge/bridges passes where "main/x.json"
// doesn't. Loosening or tightening a rule should therefore turn at least one row.
TEST(Kept, Table) {
  // The longest path row joins three such components with two slashes, 255 + 1 + 255 + 1 + 255 =
  // 767 bytes, which is exactly the limit.
  const std::string c255(250, 'a');  // with ".json": a component of 255 bytes
  struct Case {
    const char* name;
    std::string path;
    bool want;
  } const cases[] = {
      {"top-level state file", "state.json", true},
      {"two folders deep", "bridge/x/y.json", true},
      {"child bridge pairing file", "bridge/bridges/main/hap.json", true},
      {"camera accessory bridge file", "bridge/accessories/cam/bridge.json", true},
      {"four components of another shape", "a/b/c/d.json", false},
      {"pairing shape in another case", "Bridge/bridges/main/hap.json", false},
      {"other name in a pairing folder", "bridge/bridges/main/x.json", false},
      {"five components", "bridge/bridges/main/x/hap.json", false},
      {"web account store", "ui.json", false},
      {"web account store in capitals", "UI.JSON", false},
      {"ui.json in a folder is kept", "bridge/ui.json", true},
      {"staging folder", "restore/x.json", false},
      {"staging folder in capitals", "RESTORE/x.json", false},
      {"backup folder", "Before-Restore/x.json", false},
      {"not JSON", "graphs.json.gz", false},
      {"certificate", "web-tls.pem", false},
      {"dot-file", ".hidden.json", false},
      {"component ending in a blank", "a. /b.json", false},
      {"component ending in a dot", "a./b.json", false},
      {"device name", "CON.json", false},
      {"device name as folder", "bridge/aux/x.json", false},
      {"absolute", "/state.json", false},
      {"parent component", "a/../state.json", false},
      {"dot component", "./state.json", false},
      {"doubled slash", "a//b.json", false},
      {"trailing slash", "a.json/", false},
      {"empty", "", false},
      {"backslash", "a\\b.json", false},
      {"colon", "c:b.json", false},
      {"NUL", std::string("a\0b.json", 8), false},
      {"wildcard", "a*.json", false},
      {"pipe", "a|b.json", false},
      {"control character", "a\x01.json", false},
      {"DEL", "a\x7f.json", false},
      {"invalid UTF-8", "a\xff.json", false},
      {"non-ASCII", "küche.json", true},
      {"component of 255 bytes", c255 + ".json", true},
      {"component of 256 bytes", c255 + "a.json", false},
      {"longest path", c255 + ".json/" + c255 + ".json/" + c255 + ".json", true},
  };
  // The trace adds the row's name to a failure. EXPECT lets the remaining rows run after one
  // fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept(c.path), c.want) << c.path;
  }
  // With the device name test off, only that rule is lifted. The last two lines use the same path
  // both ways, which is the difference the directory walk relies on.
  EXPECT_TRUE(kept("CON.json", ReservedTest::kOff));
  EXPECT_TRUE(kept("bridge/bridges/aux/hap.json", ReservedTest::kOff));
  EXPECT_FALSE(kept("bridge/bridges/aux/hap.json"));
}

// Case and extensions must not matter, and near misses must pass: "COM" has no digit, "COM0" and
// "COM10" lie outside 1 to 9, "console.json" only begins like a device name, and superscript four
// isn't among the three accepted superscripts.
TEST(Reserved, Table) {
  struct Case {
    const char* name;
    bool want;
  } const cases[] = {
      {"CON", true},       {"con", true},        {"aux", true},          {"Nul.json", true},
      {"prn.txt.json", true}, {"CLOCK$", true},  {"conin$.json", true},  {"CONOUT$", true},
      {"COM1", true},      {"lpt9.json", true},  {"COM\u00b9", true},    {"lpt\u00b3.json", true},
      {"COM0", false},     {"COM10", false},     {"COM", false},         {"console.json", false},
      {"auxiliary", false}, {"xcon", false},     {"COM\u2074", false},   {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reserved(c.name), c.want);
  }
}

// The pair with Ü needs Unicode folding; lowering ASCII letters alone would leave it unequal.
TEST(Fold, CaseAliases) {
  EXPECT_TRUE(EqualFold("Bridge", "bridge"));
  EXPECT_TRUE(EqualFold("KÜCHE.json", "küche.json"));
  EXPECT_FALSE(EqualFold("a.json", "b.json"));
}

}  // namespace
}  // namespace brivanta::snapshot

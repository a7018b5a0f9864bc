/*
 * Checks the device helpers one at a time with tables of input and expected result, then the
 * device, camera, pairing and restart routes through an app server. A route test first fills cfg()
 * with callbacks, then takes a token from Pair() and sends its requests with As(). devFake stands
 * behind most of them: its callbacks read and record into its own members, so a test changes a
 * member between two requests to steer the next reply. Replies are mostly compared as parsed JSON,
 * but as raw text where member order or a number's digits matter, since parsing loses both.
 */
#include "internal/ui/api_devices.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/ui/api.h"
#include "internal/ui/testdata/app.h"
#include "platform/json_raw.h"
#include "platform/task.h"

namespace brivanta::ui {
namespace {

using nlohmann::json;

// The two checks don't stop the test, and the parse runs without exceptions, so a broken reply
// gives a discarded value that fails the caller's comparison instead of a throw.
json body(const Response& r) {
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_TRUE(!r.body.empty() && r.body.back() == '\n') << r.body;
  return json::parse(r.body, nullptr, false);
}

// Sets just the three members these tests need. The kind is what the device list later matches
// with a device, by key prefix or by maker name.
health::Status drv(std::string kind, health::State state, std::string err = {}) {
  health::Status s;
  s.Kind = std::move(kind);
  s.State = state;
  s.Err = std::move(err);
  return s;
}

// The error text splits kNoResponse in two: an expired refresh token gives "signin", a timeout
// "unreachable". It doesn't do so for kFailing, where "password wrong" still gives "trouble"
// although needsSignIn accepts the word password.
TEST(DriverStatus, Table) {
  struct Case {
    health::State state;
    const char* err;
    const char* word;
    const char* text;
  };
  const Case cases[] = {
      {health::State::kOK, "", "working", "Working"},
      {health::State::kStarting, "", "starting", "Starting"},
      {health::State::kFailing, "password wrong", "trouble", "Having trouble reaching it; trying again"},
      {health::State::kCrashed, "", "stopped", "Stopped by a fault; starting again"},
      {health::State::kStopped, "", "stopped", "Stopped"},
      {health::State::kNoResponse, "ring: Refresh Token expired", "signin", "Needs signing in again"},
      {health::State::kNoResponse, "dial tcp: timeout", "unreachable", "Can't reach it; Home shows No Response"},
  };
  for (const Case& c : cases) {
    // Two rows share the word "stopped", so for those the sentence in the failure output tells
    // which one broke.
    SCOPED_TRACE(c.word);
    const apiState s = driverStatus(drv("x", c.state, c.err));
    EXPECT_EQ(s.Word, c.word);
    EXPECT_EQ(s.Text, c.text);
  }
}

// Matching is by fixed phrases, so near spellings fall on different sides: "signin" and "log in"
// count, "sign-in" and "login" don't, and 401 counts while 403 doesn't.
TEST(NeedsSignIn, Phrases) {
  for (const char* yes : {"Please SIGN IN again", "signin required", "log in", "Unauthorized", "http 401",
                          "the hub refused the key", "it refused the password", "bad refresh token", "Password"}) {
    EXPECT_TRUE(needsSignIn(yes)) << yes;
  }
  for (const char* no : {"", "timeout", "login", "sign-in", "403 forbidden"}) EXPECT_FALSE(needsSignIn(no)) << no;
}

// One posted value read for a field of each kind: the value's own kind must
// fit, a number keeps its text, and any mismatch (nested lists, null in a
// list) names the field.
TEST(FormValue, KindsTable) {
  struct Case {
    const char* kind;
    const char* raw;
    // An empty string is a success, the text of an unticked box or an empty list, so a refusal
    // needs a value of its own.
    std::optional<std::string> want;  // nullopt: refused
  };
  // Only the JSON kind is judged here, not the number itself: an int field takes 1.50 and the
  // string "7" alike. Whether the text is a whole number is decided later by the form engine,
  // which is why PatchTable has one error for true and another for "ten". Blanks around the raw
  // value are dropped, as " 2e3 " shows.
  const Case cases[] = {
      {"bool", "true", "1"},
      {"bool", "false", ""},
      {"bool", " null ", ""},
      {"bool", "1", std::nullopt},
      {"bool", R"("true")", std::nullopt},
      {"lines", R"(["a", "b"])", "a\nb"},
      {"lines", "[]", ""},
      {"lines", R"(["a", null])", std::nullopt},
      {"lines", R"([["a"]])", std::nullopt},
      {"lines", R"("a")", std::nullopt},
      {"int", "1.50", "1.50"},
      {"int", " 2e3 ", "2e3"},
      {"int", R"("7")", "7"},
      {"int", "[7]", std::nullopt},
      {"text", R"("x")", "x"},
      {"text", "3", std::nullopt},
      {"text", "{}", std::nullopt},
      {"text", "not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.raw);
    // The members are key, label, help, kind, the default of a bool, and options. Only the kind
    // varies here, and the label is what a refusal must begin with.
    const Field f{"k", "Label", "", c.kind, false, {}};
    const auto got = formValue(c.raw, f);
    if (!c.want) {
      ASSERT_FALSE(got);
      // The error uses the app's word for the kind rather than the form's, for example "integer"
      // for int and "toggle" for bool.
      EXPECT_EQ(got.error().Text(), "Label: that isn't a " + kindType(c.kind));
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, *c.want);
  }
}

// The "values" of a request body as sent: each member's JSON text exactly
// (a number's digits, a nested value's spacing), the key matched without
// regard to case, repeated objects merged and null emptying what came before.
TEST(ApiValues, KeepTheTextAsSent) {
  using Values = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* body;
    // An empty map and nullopt mean different things: a body that changes nothing, and one that
    // must be refused.
    std::optional<Values> want;  // nullopt: the body can't be read
  };
  // The merge row traced: the first object gives a=1, the second adds b=2 and replaces a, so a
  // ends as 3.0. In the null row, a=1 is dropped by the null and only the later b=2 is left. The
  // bare text null counts as no members, but with a blank before it the body is refused. Empty
  // text is refused here too, although a PATCH with an empty body succeeds in PatchTable.
  const Case cases[] = {
      {"numbers keep their digits", R"({"values": {"a": 1.50, "b": -0.0, "c": 2E+3, "d": 12345678901234567890123}})",
       Values{{"a", "1.50"}, {"b", "-0.0"}, {"c", "2E+3"}, {"d", "12345678901234567890123"}}},
      {"nested values whole", R"({"values": {"rows": [ {"n": 1.0}, null ], "o": {"k" : "\u00e9"}}})",
       Values{{"rows", R"([ {"n": 1.0}, null ])"}, {"o", R"({"k" : "\u00e9"})"}}},
      {"scalars and null", R"({"values": {"t": true, "s": "x", "z": null}})",
       Values{{"t", "true"}, {"s", "\"x\""}, {"z", "null"}}},
      {"key in any case, merged", R"({"VALUES": {"a": 1}, "Values": {"b": 2, "a": 3.0}})",
       Values{{"a", "3.0"}, {"b", "2"}}},
      {"null empties", R"({"values": {"a": 1}, "values": null, "values": {"b": 2}})", Values{{"b", "2"}}},
      {"other members ignored", R"({"other": [1, {"x": 2}], "values": {}})", Values{}},
      {"no values", "{}", Values{}},
      {"a null body", "null", Values{}},
      {"values not an object", R"({"values": [1]})", std::nullopt},
      {"values a number", R"({"values": 1.5})", std::nullopt},
      {"a body that is a list", "[]", std::nullopt},
      {"a null body with spaces", " null", std::nullopt},
      {"not JSON", R"({"values": {"a": 1.}})", std::nullopt},
      {"text after the body", R"({"values": {}} {})", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the optionals whole, so a refusal where an empty map was wanted fails, and the
    // other way round.
    EXPECT_EQ(apiValues(c.body), c.want);
  }
}

// A list's rows are read member by member in the order sent, so a number in
// a row keeps its text and the first bad member is the one reported.
TEST(PatchValues, RowsKeepTheTextAsSent) {
  // The word "row" is the list's item name, which errors join with a position counted from 1, as
  // in "row 2: ...". No case changes level; it is there to show that an untouched number also
  // keeps its text, 0.50.
  const Form form{{{"level", "Level", "", "number", false, {}}},
                  {{"rows", "Rows", "row", "", {{"id", "ID", "", "text", false, {}}, {"n", "N", "", "number", false, {}}}}}};
  struct Case {
    const char* name;
    const char* rows;  // the raw value of "rows"
    // Holds either a result or an error, and ok says which of the two it is.
    const char* want;  // the values as compact JSON, or the error
    bool ok;
  };
  // Rows are matched with stored rows by position. The first sent row starts from the stored
  // {"id":"old","n":1}, so sending only n keeps the id; the second has no stored row and starts
  // empty, which is why [null, {}] ends as the old row and an empty one. In the first bad row both
  // members are wrong, and N is reported because it was sent first, though the form declares ID
  // first.
  const Case cases[] = {
      {"numbers keep their digits", R"([{"n": 1.50, "id": "a"}, {"n": 2E+1}])",
       R"({"level":0.50,"rows":[{"id":"a","n":1.50},{"n":2E+1}]})", true},
      {"a null row keeps the stored row", R"([null, {}])", R"({"level":0.50,"rows":[{"id":"old","n":1},{}]})", true},
      {"null removes the list", "null", R"({"level":0.50})", true},
      {"repeated member, later wins", R"([{"n": 1, "n": 3.0}])", R"({"level":0.50,"rows":[{"id":"old","n":3.0}]})",
       true},
      {"the first bad member is reported", R"([{"n": "x", "id": 5}])", R"(row 1: N: "x" isn't a number)", false},
      {"an unknown member", R"([{}, {"id": "b", "colour": 1}])", R"(row 2: no choice called "colour")", false},
      {"a row of another kind", R"([{"n": 1}, 2])", "Rows: that isn't a list", false},
      {"a list of another kind", R"({"n": 1})", "Rows: that isn't a list", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoded anew for each case, since patchValues changes its argument and may leave earlier
    // changes in it when a later one fails.
    auto start = decodeObject(R"({"level": 0.50, "rows": [{"id": "old", "n": 1}]})");
    ASSERT_TRUE(start);
    Object values = *start;
    auto r = patchValues(form, values, {{"rows", c.rows}});
    // Stops here when success and expectation differ, because the branches below read either the
    // values or the error.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Text());
    if (c.ok) {
      // Sorted keys make the expected text independent of the order in which members were sent or
      // stored.
      EXPECT_EQ(platform::json::Compact(marshalSorted(values)), c.want);
    } else {
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
}

// Three cards named Ring stand before the right one, each ruled out by a different member. Without
// one of those checks the answer would be "wifi", "virtual" or "gone" instead of "ring".
TEST(MakerID, SkipsSetupManageAndRemoveCards) {
  std::vector<Integration> ins(5);
  ins[0].ID = "wifi";
  ins[0].Name = "Ring";
  ins[0].Kind = "setup";
  ins[1].ID = "virtual";
  ins[1].Name = "Ring";
  ins[1].Manage = true;
  ins[2].ID = "gone";
  ins[2].Name = "Ring";
  ins[2].Removes = true;
  ins[3].ID = "ring";
  ins[3].Name = "Ring";
  ins[4].ID = "hue";
  ins[4].Name = "Philips Hue";
  EXPECT_EQ(makerID(ins, "RING"), "ring");
  EXPECT_EQ(makerID(ins, "philips hue"), "hue");
  // Matches by ID, as the card's name is "Philips Hue" and a part of a name isn't enough.
  EXPECT_EQ(makerID(ins, "Hue"), "hue");
  EXPECT_EQ(makerID(ins, "nest"), "");
}

// A provider over a map of pages that records what is saved and written.
struct devFake {
  // Held by Page and Save while they use pages, saveErr and saved. The other callbacks don't take
  // it, so tests change those members between requests and not during one.
  std::mutex mu;
  std::map<std::string, DevicePage> pages;
  std::vector<DeviceRef> list;
  std::vector<Object> saved;
  // When not empty, Save fails with this text and records nothing.
  std::string saveErr;
  std::vector<CameraSetting> settings;
  std::vector<std::map<std::string, std::string>> written;
  // Handed back by a successful camera write as the settings that didn't take; the call still
  // counts as a success.
  std::vector<std::string> problems;
  // When not empty, both camera operations fail with this text.
  std::string cameraErr;

  // The callbacks keep a pointer to this object, so it must be alive whenever a request can reach
  // them. A false argument leaves the matching operations unset, which is how a test describes a
  // helper that can't save or has no camera access.
  std::shared_ptr<DeviceSettings> provider(bool withSave = true, bool withCamera = true) {
    auto d = std::make_shared<DeviceSettings>();
    d->List = [this] { return list; };
    d->Page = [this](const std::string& key) {
      std::lock_guard l(mu);
      const auto it = pages.find(key);
      // The second half of the pair says whether the key is known, so an empty page and a missing
      // one stay apart.
      return it == pages.end() ? std::pair{DevicePage{}, false} : std::pair{it->second, true};
    };
    if (withSave) {
      d->Save = [this](const std::string& key, const Object& v) -> platform::Result<void> {
        std::lock_guard l(mu);
        if (!saveErr.empty()) return platform::Fail(saveErr);
        saved.push_back(v);
        // Stores the change as a real provider would, so a page read after the save shows the new
        // values.
        pages[key].Values = v;
        return {};
      };
    }
    if (withCamera) {
      d->CameraRead = [this](const platform::Context&, const std::string&)
          -> platform::Result<std::vector<CameraSetting>> {
        if (!cameraErr.empty()) return platform::Fail(cameraErr);
        return settings;
      };
      d->CameraWrite = [this](const platform::Context&, const std::string&, const std::map<std::string, std::string>& v)
          -> platform::Result<std::pair<std::vector<CameraSetting>, std::vector<std::string>>> {
        // Recorded before the error check, so a failed write is counted as well. That lets a test
        // prove that a refused request never got this far.
        written.push_back(v);
        if (!cameraErr.empty()) return platform::Fail(cameraErr);
        return std::pair{settings, problems};
      };
    }
    return d;
  }
};

using ApiDevicesTest = testing::AppTest;

// Compares the whole text, which fixes the order of the members and shows that the two lists are
// present and empty while "bridge" is left out.
TEST_F(ApiDevicesTest, NothingToReport) {
  const std::string token = Pair();
  const Response r = As(token, "GET", "/v1/home/devices");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"boot":")" + server().boot() + R"(","devices":[],"accounts":[]})" "\n");
}

// Follows devices from several sources into one list: the bridge's own, those of child bridges,
// cameras, then whatever only the provider knows. An entry with a known key is merged with the
// earlier one instead of listed twice.
TEST_F(ApiDevicesTest, ListFoldsDriversAndMergesSources) {
  Status st;
  st.Bridge.emplace();
  st.Bridge->Paired = false;
  // Two drivers of one kind fold into the worse state, whatever their order: ring takes its second
  // entry (failing), hue its first (crashed).
  st.Bridge->Drivers = {drv("ring", health::State::kOK),          drv("ring", health::State::kFailing),
                        drv("hue", health::State::kCrashed),      drv("hue", health::State::kStopped),
                        drv("nest", health::State::kNoResponse, "REFRESH token revoked"),
                        drv("acmeplug", health::State::kStarting)};
  // The socket has no key, so its driver is found by the maker instead: "Acme Plug" without case
  // and blanks is "acmeplug". The Google device is matched by its key prefix, nest.
  st.Bridge->Devices = {{"ring:1", "Door", "Ring", "Doorbell"},
                        {"hue:2", "Lamp", "Philips", ""},
                        {"", "Socket", "Acme Plug", ""},
                        {"nest:3", "Hall", "Google", "Thermostat"}};
  st.Bridge->Children = {{"Child A", 51830, true, {{"ring:9", "Garage", "Ring", ""}}}};
  // The first camera is already listed as a device, so it only turns that entry's kind into
  // "camera". The second is new, and with no driver of kind "cam" its status is "unknown", without
  // a sentence.
  st.Bridge->Cameras = {{"ring:1", "Door", 51900, false}, {"cam:x", "Yard", 51901, false}};
  cfg().Status = [st] { return st; };
  cfg().BridgeCode = [] { return platform::Result<CodeAndQR>(CodeAndQR{"111-22-333", "X-HM://1"}); };
  cfg().CameraCodes = [] { return std::vector<CameraCode>{{"Yard", "X-HM://2", false, false}}; };
  Integration nest;
  // This card gives both the device waiting for sign-in and the nest account something to open.
  // The lifx account has no card, so it gets no "add".
  nest.ID = "nest";
  nest.Name = "Nest";
  cfg().Integrations = {nest};
  devFake fake;
  DevicePage cam;
  cam.Name = "Yard";
  cam.What = "Camera";
  cam.Camera = true;
  fake.pages["cam:x"] = cam;
  DevicePage virt;
  virt.Name = "Switch";
  virt.What = "Virtual switch";
  fake.pages["virtual:1"] = virt;
  // The last entry has no page in the fake, so it is listed with "settings" false, while the two
  // before it have pages and get true. Entries the bridge doesn't carry come out as "hidden".
  fake.list = {{"cam:x", "Yard", "", ""}, {"virtual:1", "Switch", "Brivanta", "Switch"}, {"gone:1", "Old", "", ""}};
  cfg().Devices = fake.provider();
  cfg().Accounts = [] { return std::vector<Account>{{"nest", "me@example.com", ""}, {"lifx", "LIFX", "2 lights"}}; };
  const std::string token = Pair();

  const Response r = As(token, "GET", "/v1/home/devices");
  ASSERT_EQ(r.status, 200) << r.body;
  const json j = body(r);
  EXPECT_EQ(j["bridge"], json::parse(R"({"paired":false,"toHome":[{"id":"bridge","kind":"bridge","name":"Helper"},
      {"id":"camera:Yard","kind":"camera","name":"Yard"}]})"));
  const json want = json::parse(R"([
    {"key":"ring:1","name":"Door","maker":"Ring","model":"Doorbell","kind":"camera","inHome":true,"status":"trouble",
     "statusText":"Having trouble reaching it; trying again","settings":false},
    {"key":"hue:2","name":"Lamp","maker":"Philips","kind":"accessory","inHome":true,"status":"stopped",
     "statusText":"Stopped by a fault; starting again","settings":false},
    {"name":"Socket","maker":"Acme Plug","kind":"accessory","inHome":true,"status":"starting","statusText":"Starting",
     "settings":false},
    {"key":"nest:3","name":"Hall","maker":"Google","model":"Thermostat","kind":"accessory","inHome":true,
     "status":"signin","statusText":"Needs signing in again","settings":false,"signIn":"nest"},
    {"key":"ring:9","name":"Garage","maker":"Ring","kind":"accessory","bridge":"Child A","inHome":true,
     "status":"trouble","statusText":"Having trouble reaching it; trying again","settings":false},
    {"key":"cam:x","name":"Yard","kind":"camera","what":"Camera","inHome":true,"status":"unknown","settings":true},
    {"key":"virtual:1","name":"Switch","maker":"Brivanta","model":"Switch","kind":"accessory","what":"Virtual switch",
     "inHome":false,"status":"hidden","statusText":"Not shown in the Home app","settings":true},
    {"key":"gone:1","name":"Old","kind":"accessory","inHome":false,"status":"hidden",
     "statusText":"Not shown in the Home app","settings":false}])");
  // Must stop on a different count, because the loop below indexes both lists.
  ASSERT_EQ(j["devices"].size(), want.size()) << j["devices"].dump();
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(j["devices"][i], want[i]) << i;
  EXPECT_EQ(j["accounts"], json::parse(R"([{"maker":"nest","name":"me@example.com","add":"nest"},
      {"maker":"lifx","name":"LIFX","detail":"2 lights"}])"));
  // The keys come in their declared order.
  EXPECT_LT(r.body.find("\"inHome\""), r.body.find("\"status\""));
  EXPECT_LT(r.body.find("\"boot\""), r.body.find("\"bridge\""));
}

// A status without a bridge drops the "bridge" member altogether instead of sending an empty one,
// and the provider's devices are still listed.
TEST_F(ApiDevicesTest, WithoutBridgeOnlyTheProviderLists) {
  cfg().Status = [] { return Status{}; };
  devFake fake;
  fake.pages["virtual:1"].Name = "Switch";
  fake.list = {{"virtual:1", "Switch", "", ""}};
  cfg().Devices = fake.provider();
  const json j = body(As(Pair(), "GET", "/v1/home/devices"));
  EXPECT_FALSE(j.contains("bridge"));
  ASSERT_EQ(j["devices"].size(), 1u);
  EXPECT_EQ(j["devices"][0]["status"], "hidden");
  EXPECT_EQ(j["devices"][0]["settings"], true);
}

// A page whose form holds each kind of field and a list of rows.
DevicePage fullPage() {
  DevicePage p;
  p.Name = "Porch <light>";
  p.Maker = "Acme";
  p.What = "Light";
  p.Facts = {{"Address", "10.0.0.5"}};
  // The fields on, seconds, mode and wait have no stored value below, so they show what an unset
  // field gives: false, null, the first choice "a", and null.
  p.Form = Form{{{"on", "Starts on", "", "bool", false, {}},
                 {"name", "Name", "Shown in Home", "text", false, {}},
                 {"seconds", "Seconds", "", "int", false, {}},
                 {"level", "Level", "", "number", false, {}},
                 {"hosts", "Hosts", "", "lines", false, {}},
                 {"mode", "Mode", "", "choice", false, {{"a", "Auto", false}, {"m", "Manual", false}}},
                 {"wait", "Wait", "", "duration", false, {}},
                 {"key", "Key", "", "secret", false, {}}},
                {{"lights", "Lights", "light", "", {{"id", "ID", "", "text", false, {}},
                                                     {"dim", "Dims", "", "bool", true, {}},
                                                     {"pin", "PIN", "", "secret", false, {}}}}}};
  // The level is stored as text to prove that 1.50 isn't rewritten as 1.5. Only the second light
  // stores dim; the first leaves it out and so shows that field's default, true.
  p.Values = Object{{"name", Node::String("Porch")},
                    {"level", Node::Number("1.50")},
                    {"hosts", Node::Array({Node::String("a"), Node::String("b")})},
                    {"key", Node::String("hidden")},
                    {"lights", Node::Array({Node::Obj({{"id", Node::String("7")}, {"pin", Node::String("1234")}}),
                                            Node::Obj({{"id", Node::String("8")}, {"dim", Node::Bool(false)}})})}};
  p.Add = "acme";
  p.Camera = true;
  // The links cover the ways an action may point at an add card: with a query, without one, with
  // an unknown maker, and as a full address with an escaped path. The help link points elsewhere
  // and must stay a web link.
  p.Actions = {{"Sign in", "", "Sign in again", "/add/acme?email=a%40b.c&email=x&mode=1"},
               {"Help", "About it", "Read", "https://example.com/help"},
               {"Other", "", "Go", "/add/unknown?x=1"},
               {"Plain", "", "Go", "/add/acme"},
               {"Full", "", "Go", "http://helper.local:8080/add/%61cme#top"}};
  return p;
}

TEST_F(ApiDevicesTest, DetailShowsFieldsListsAndActions) {
  devFake fake;
  fake.pages["acme:1"] = fullPage();
  cfg().Devices = fake.provider();
  Integration acme;
  // The card's ID is what makes /add/acme an "add" action. Without this entry those links would be
  // treated like /add/unknown, which becomes a web link.
  acme.ID = "acme";
  cfg().Integrations = {acme};
  const std::string token = Pair();

  const Response r = As(token, "GET", "/v1/home/devices/acme:1");
  ASSERT_EQ(r.status, 200) << r.body;
  // The number keeps its text, and names are escaped.
  EXPECT_NE(r.body.find(R"("value":1.50)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"(Porch \u003clight\u003e)"), std::string::npos);
  // Searches the raw reply rather than one member, so a secret is caught wherever it turns up.
  // This works only while the page's other texts contain neither of the two values.
  EXPECT_EQ(r.body.find("hidden"), std::string::npos) << "a secret leaked";
  EXPECT_EQ(r.body.find("1234"), std::string::npos) << "a secret leaked";
  const json j = body(r);
  EXPECT_EQ(j["key"], "acme:1");
  EXPECT_EQ(j["signIn"], "acme");
  EXPECT_EQ(j["facts"], json::parse(R"([{"label":"Address","value":"10.0.0.5"}])"));
  // Secret fields are missing entirely, both key and the pin of a light. The list's own "fields"
  // describe an empty row, so their values are null even where a default exists. The level
  // compares as 1.5 here because parsing drops the digits; the raw search above covers them.
  const json want = json::parse(R"([
    {"key":"on","label":"Starts on","type":"toggle","value":false},
    {"key":"name","label":"Name","help":"Shown in Home","type":"text","value":"Porch"},
    {"key":"seconds","label":"Seconds","type":"integer","value":null},
    {"key":"level","label":"Level","type":"number","value":1.5},
    {"key":"hosts","label":"Hosts","type":"lines","value":["a","b"]},
    {"key":"mode","label":"Mode","type":"choice","value":"a","options":[{"value":"a","label":"Auto"},
      {"value":"m","label":"Manual"}]},
    {"key":"wait","label":"Wait","type":"duration","value":null},
    {"key":"lights","label":"Lights","type":"list","value":[{"dim":true,"id":"7"},{"dim":false,"id":"8"}],
     "item":"light","fields":[{"key":"id","label":"ID","type":"text","value":null},
                              {"key":"dim","label":"Dims","type":"toggle","value":null}]}])");
  ASSERT_EQ(j["fields"].size(), want.size()) << j["fields"].dump();
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(j["fields"][i], want[i]) << i;
  const json actions = json::parse(R"([
    {"id":"camera","title":"The camera's own settings",
     "about":"Kept in the camera. Nothing is read until you ask, as reading wakes a battery camera.",
     "label":"Show its settings"},
    {"id":"add","title":"Sign in","label":"Sign in again","add":{"maker":"acme","start":{"email":"a@b.c","mode":"1"}}},
    {"id":"web","title":"Help","about":"About it","label":"Read","web":"https://example.com/help"},
    {"id":"web","title":"Other","label":"Go","web":"/add/unknown?x=1"},
    {"id":"add","title":"Plain","label":"Go","add":{"maker":"acme"}},
    {"id":"add","title":"Full","label":"Go","add":{"maker":"acme"}}])");
  EXPECT_EQ(j["actions"], actions);
  // These members belong to the reply after a save, so a plain read must not carry them.
  EXPECT_FALSE(j.contains("saved"));
  EXPECT_FALSE(j.contains("restart"));

  EXPECT_EQ(As(token, "GET", "/v1/home/devices/nope").status, 404);
  EXPECT_EQ(body(As(token, "GET", "/v1/home/devices/nope"))["error"], "no such device");
}

// Sends each change through the whole route and looks at what reached Save, so it covers reading
// the body, the form engine and the error texts together.
TEST_F(ApiDevicesTest, PatchTable) {
  struct Case {
    const char* name;
    const char* body;
    int status;
    const char* want;  // the error, or the saved values as compact JSON
  };
  // In the row case three rows meet two stored ones: the first gains dim and keeps id 7 and its
  // pin, the second keeps dim false and becomes id 9, the third is new. A value equal to its
  // default isn't stored, so on=false vanishes, while dim=false stays because its default is true.
  // Null or an empty list removes the member, and the string "42" is stored as the number 42.
  const Case cases[] = {
      {"nothing changes", R"({"values": {}})", 200,
       R"({"hosts":["a","b"],"key":"hidden","level":1.50,"lights":[{"id":"7","pin":"1234"},{"dim":false,"id":"8"}],"name":"Porch"})"},
      {"empty body", "", 200,
       R"({"hosts":["a","b"],"key":"hidden","level":1.50,"lights":[{"id":"7","pin":"1234"},{"dim":false,"id":"8"}],"name":"Porch"})"},
      {"kinds", R"({"values": {"on": true, "seconds": "42", "level": 2.250, "hosts": ["x", " y "], "name": null,
                   "mode": "m", "wait": "1h30m", "lights": []}})", 200,
       R"({"hosts":["x","y"],"key":"hidden","level":2.250,"mode":"m","on":true,"seconds":42,"wait":"1h30m"})"},
      {"bool back to its default", R"({"values": {"on": false}})", 200,
       R"({"hosts":["a","b"],"key":"hidden","level":1.50,"lights":[{"id":"7","pin":"1234"},{"dim":false,"id":"8"}],"name":"Porch"})"},
      {"rows keep what the change leaves", R"({"values": {"lights": [{"dim": false}, {"id": "9"}, {"id": "10"}]}})", 200,
       R"({"hosts":["a","b"],"key":"hidden","level":1.50,"lights":[{"dim":false,"id":"7","pin":"1234"},{"dim":false,"id":"9"},{"id":"10"}],"name":"Porch"})"},
      {"null list", R"({"values": {"lights": null}})", 200,
       R"({"hosts":["a","b"],"key":"hidden","level":1.50,"name":"Porch"})"},
      {"secret", R"({"values": {"key": "x"}})", 400, "Not saved: Key can't be changed here"},
      {"secret in a row", R"({"values": {"lights": [{"pin": "1"}]}})", 400,
       "Not saved: light 1: PIN can't be changed here"},
      {"unknown key", R"({"values": {"colour": 1}})", 400, R"(Not saved: no choice called "colour")"},
      {"unknown row key", R"({"values": {"lights": [{}, {"x": 1}]}})", 400,
       R"(Not saved: light 2: no choice called "x")"},
      {"letters for an int", R"({"values": {"seconds": "ten"}})", 400,
       R"(Not saved: Seconds: "ten" isn't a whole number)"},
      {"true for an int", R"({"values": {"seconds": true}})", 400, "Not saved: Seconds: that isn't a integer"},
      {"number for a toggle", R"({"values": {"on": 1}})", 400, "Not saved: Starts on: that isn't a toggle"},
      {"null for a choice", R"({"values": {"mode": null}})", 400, "Not saved: Mode: pick one of its choices"},
      {"list of numbers for lines", R"({"values": {"hosts": [1]}})", 400, "Not saved: Hosts: that isn't a lines"},
      {"list that isn't", R"({"values": {"lights": {"id": "1"}}})", 400, "Not saved: Lights: that isn't a list"},
      {"row that isn't an object", R"({"values": {"lights": [1]}})", 400, "Not saved: Lights: that isn't a list"},
      {"bad duration", R"({"values": {"wait": "soon"}})", 400,
       R"(Not saved: Wait: "soon" isn't a duration such as 30m or 1h30m)"},
      {"values not an object", R"({"values": [1]})", 400, "couldn't read the body"},
      {"not json", "{", 400, "couldn't read the body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devFake fake;
    fake.pages["acme:1"] = fullPage();
    // The fake lives for one case only, so the configuration and server that hold callbacks into
    // the last one must go before the next request. Keeping them would run the request on a
    // destroyed object.
    cfg_ = {};
    cfgMade_ = false;
    server_.reset();
    cfg().Devices = fake.provider();
    const Response r = As(Pair(), "PATCH", "/v1/home/devices/acme:1", c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    const json j = body(r);
    if (c.status != 200) {
      EXPECT_EQ(j["error"], c.want);
      // A refused change must not reach Save at all, even when it failed inside a row after
      // earlier rows were read.
      EXPECT_TRUE(fake.saved.empty());
      continue;
    }
    // Exactly one save, also for the cases that change nothing: an empty body still stores the
    // page's values again.
    ASSERT_EQ(fake.saved.size(), 1u);
    EXPECT_EQ(marshal(Node::Obj(fake.saved[0])), c.want);
    EXPECT_EQ(j["restart"], true);
    EXPECT_EQ(j["saved"], "Saved. Restart the helper to use it.");
    // No Restart callback is set here, so the reply asks the user to restart and promises nothing.
    EXPECT_FALSE(j.contains("restarting"));
    EXPECT_EQ(j["boot"], server().boot());
    EXPECT_TRUE(LoggedWith(R"(ui: settings of acme:1 saved by "Phone")"));
  }
}

// Tells the refusals apart by status: 404 for a page without a form, 422 when the form accepts the
// change but Save fails. The same change then goes through once the error is cleared.
TEST_F(ApiDevicesTest, PatchRefusals) {
  devFake fake;
  fake.pages["acme:1"] = fullPage();
  fake.pages["plain:1"].Name = "No form";
  fake.saveErr = "disk full";
  cfg().Devices = fake.provider();
  // With this callback set, the reply says the helper restarts by itself and adds "restarting".
  cfg().Restart = [] { return platform::Result<void>(); };
  const std::string token = Pair();
  Response r = As(token, "PATCH", "/v1/home/devices/plain:1", "{}");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body(r)["error"], "no such device, or it has no choices");
  r = As(token, "PATCH", "/v1/home/devices/acme:1", R"({"values": {"name": "Door"}})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(body(r)["error"], "Not saved: disk full");

  fake.saveErr.clear();
  r = As(token, "PATCH", "/v1/home/devices/acme:1", R"({"values": {"name": "Door"}})");
  ASSERT_EQ(r.status, 200);
  const json j = body(r);
  EXPECT_EQ(j["saved"], "Saved. The helper restarts by itself to use it, which takes about a minute.");
  EXPECT_EQ(j["restarting"], true);
  // Index 1 is the name field, by the form's declared order. The reply must show the changed
  // value, not the one from before the save.
  EXPECT_EQ(j["fields"][1]["value"], "Door");
}

// The page and its form exist, so the 404 comes from the unset Save alone.
TEST_F(ApiDevicesTest, PatchWithoutSave) {
  devFake fake;
  fake.pages["acme:1"] = fullPage();
  cfg().Devices = fake.provider(false);
  EXPECT_EQ(As(Pair(), "PATCH", "/v1/home/devices/acme:1", "{}").status, 404);
}

// Covers how a camera's text values become JSON, then a failed read, then keys that aren't
// cameras.
TEST_F(ApiDevicesTest, CameraRead) {
  devFake fake;
  fake.pages["cam:1"] = fullPage();
  fake.pages["plain:1"].Name = "Plain";
  // A check is true only for "1", so the text "true" reads as false. The value -40 is passed on
  // although it lies outside 0 to 100, since reading doesn't limit it. The text 4.5 is no whole
  // number and stays a string. Only the number settings carry "min" and "max", and an action has
  // no value.
  fake.settings = {
      {"motion", "Motion", "Detect", "", "check", 0, 0, {}, "1"},
      {"light", "", "Light", "help", "check", 0, 0, {}, "true"},
      {"siren", "", "Siren", "", "action", 0, 0, {}, "x"},
      {"mode", "", "Mode", "", "choice", 0, 0, {{"a", "Auto", true}, {"b", "B", false}}, "a"},
      {"sens", "", "Sensitivity", "", "number", 0, 100, {}, "-40"},
      {"odd", "", "Odd", "", "number", 1, 9, {}, "4.5"},
      {"name", "", "Name", "", "text", 0, 0, {}, "Yard"},
  };
  cfg().Devices = fake.provider();
  const std::string token = Pair();
  const Response r = As(token, "POST", "/v1/home/devices/cam:1/camera/read");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body(r)["settings"], json::parse(R"([
    {"key":"motion","group":"Motion","label":"Detect","type":"toggle","value":true},
    {"key":"light","label":"Light","help":"help","type":"toggle","value":false},
    {"key":"siren","label":"Siren","type":"action","value":null},
    {"key":"mode","label":"Mode","type":"choice","value":"a","options":[{"value":"a","label":"Auto","checked":true},
      {"value":"b","label":"B"}]},
    {"key":"sens","label":"Sensitivity","type":"number","value":-40,"min":0,"max":100},
    {"key":"odd","label":"Odd","type":"number","value":"4.5","min":1,"max":9},
    {"key":"name","label":"Name","type":"text","value":"Yard"}])"));

  // A camera that can't be read is answered with 502, so the app can tell it from an unknown key,
  // and the cause is logged under the device's key.
  fake.cameraErr = "timeout";
  const Response bad = As(token, "POST", "/v1/home/devices/cam:1/camera/read");
  EXPECT_EQ(bad.status, 502);
  EXPECT_EQ(body(bad)["error"], "Couldn't reach the camera: timeout");
  EXPECT_TRUE(LoggedWith("ui: cam:1 settings: timeout"));

  // One of these pages exists but has no Camera flag, the other doesn't exist; the answer is the
  // same for both.
  for (const char* path : {"/v1/home/devices/plain:1/camera/read", "/v1/home/devices/none/camera/read"}) {
    const Response r404 = As(token, "POST", path);
    EXPECT_EQ(r404.status, 404);
    EXPECT_EQ(body(r404)["error"], "no such camera");
  }
}

TEST_F(ApiDevicesTest, CameraWrite) {
  devFake fake;
  fake.pages["cam:1"] = fullPage();
  fake.pages["plain:1"].Name = "Plain";
  fake.settings = {{"motion", "", "Motion", "", "check", 0, 0, {}, "0"}};
  cfg().Devices = fake.provider();
  const std::string token = Pair();

  Response r = As(token, "PATCH", "/v1/home/devices/cam:1/camera",
                  R"({"values": {"motion": false, "light": true, "sens": 1.50, "mode": "b"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(fake.written.size(), 1u);
  // Camera values are plain text: a bool becomes "1" or "0", a number keeps its digits, a string
  // loses its quotes. False is "0" here, unlike the empty text that formValue gives for a form's
  // bool.
  EXPECT_EQ(fake.written[0], (std::map<std::string, std::string>{
                                 {"light", "1"}, {"mode", "b"}, {"motion", "0"}, {"sens", "1.50"}}));
  EXPECT_EQ(body(r), json::parse(R"({"settings":[{"key":"motion","label":"Motion","type":"toggle","value":false}],
      "problems":[],"saved":"Saved in the camera."})"));
  EXPECT_TRUE(LoggedWith("ui: cam:1 settings changed by 192.168.1.7"));

  // A setting the camera didn't take leaves the status at 200, but it is named in "problems" and
  // the "saved" sentence is empty.
  fake.problems = {"mode"};
  r = As(token, "PATCH", "/v1/home/devices/cam:1/camera", R"({"values": {"mode": "c"}})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(body(r)["problems"], json::parse(R"(["mode"])"));
  EXPECT_EQ(body(r)["saved"], "");

  // One unusable value refuses the whole request: a is fine each time, yet it isn't written
  // either.
  for (const char* v : {"null", "[1]", "{}"}) {
    r = As(token, "PATCH", "/v1/home/devices/cam:1/camera", std::string(R"({"values": {"a": 1, "b": )") + v + "}}");
    EXPECT_EQ(r.status, 400) << v;
    EXPECT_EQ(body(r)["error"], "b: send true or false, a number or a choice's value");
  }
  // The two are the accepted writes above; the three refused requests added none.
  EXPECT_EQ(fake.written.size(), 2u) << "a refused write reached the camera";

  fake.cameraErr = "refused";
  // Even without values the request goes on to the camera, which is how its failure can show up
  // here.
  r = As(token, "PATCH", "/v1/home/devices/cam:1/camera", R"({"values": {}})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(body(r)["error"], "Couldn't change the camera's settings: refused");

  EXPECT_EQ(As(token, "PATCH", "/v1/home/devices/plain:1/camera", "{}").status, 404);
}

TEST_F(ApiDevicesTest, CameraRoutesNeedBothOperations) {
  devFake fake;
  fake.pages["cam:1"] = fullPage();
  // The page still has its Camera flag, so the 404 answers below come from the unset operations
  // and not from the device.
  cfg().Devices = fake.provider(true, false);
  const std::string token = Pair();
  EXPECT_EQ(As(token, "POST", "/v1/home/devices/cam:1/camera/read").status, 404);
  EXPECT_EQ(As(token, "PATCH", "/v1/home/devices/cam:1/camera", "{}").status, 404);
  // Nor does the page offer the camera's settings.
  EXPECT_EQ(body(As(token, "GET", "/v1/home/devices/cam:1"))["actions"][0]["id"], "web");
}

// Without a bridge there is no code to send, so the reply has no "code" member and the log stays
// silent about setup codes.
TEST_F(ApiDevicesTest, PairingWithoutBridge) {
  const std::string token = Pair();
  const Response r = As(token, "POST", "/v1/home/pairing", "");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"accessories\":[]}\n");
  EXPECT_FALSE(LoggedWith("setup codes"));
}

TEST_F(ApiDevicesTest, PairingCodes) {
  // Captured by reference, as cams is, so the test can pair things between requests and see that
  // the state is asked for again each time.
  bool paired = false;
  // Same name on purpose, to test the IDs. The third value says whether it is already paired, the
  // fourth marks a child bridge.
  std::vector<CameraCode> cams = {{"Yard", "X-HM://Y1", false, false},
                                  {"Yard", "X-HM://Y2", true, false},
                                  {"Yard", "X-HM://C1", false, true},
                                  {"Yard", "X-HM://Y3", false, false}};
  // An empty name makes the reply fall back to a built-in one for the bridge.
  cfg().Name = "";
  cfg().Status = [&paired] {
    Status st;
    st.Bridge.emplace();
    st.Bridge->Paired = paired;
    return st;
  };
  cfg().BridgeCode = [] { return platform::Result<CodeAndQR>(CodeAndQR{"111-22-333", "X-HM://B"}); };
  cfg().CameraCodes = [&cams] { return cams; };
  const std::string token = Pair("Kim's phone");

  Response r = As(token, "POST", "/v1/home/pairing", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  // Paired entries are left out but still counted: the second Yard camera is missing, yet the
  // third is "camera:Yard#3". An ID therefore stays the same when another camera gets paired. The
  // child bridge has a prefix of its own and doesn't use up a number.
  EXPECT_EQ(body(r), json::parse(R"({"code":"111-22-333","accessories":[
    {"id":"bridge","kind":"bridge","name":"Brivanta Helper","paired":false,"uri":"X-HM://B"},
    {"id":"camera:Yard","kind":"camera","name":"Yard","paired":false,"uri":"X-HM://Y1"},
    {"id":"child:Yard","kind":"childBridge","name":"Yard","paired":false,"uri":"X-HM://C1"},
    {"id":"camera:Yard#3","kind":"camera","name":"Yard","paired":false,"uri":"X-HM://Y3"}]})"));
  EXPECT_TRUE(LoggedWith(R"(ui: 4 setup codes sent to "Kim's phone")"));

  // With nothing left to pair, the code is withheld too, not only the list.
  paired = true;
  for (auto& c : cams) c.Paired = true;
  r = As(token, "POST", "/v1/home/pairing", "{}");
  EXPECT_EQ(r.body, "{\"accessories\":[]}\n");
  // Asking for all brings paired entries back: the bridge and four codes make five. Text after the
  // object doesn't matter to this route, whereas apiValues refuses it.
  r = As(token, "POST", "/v1/home/pairing", R"({"all": true} and more)");
  const json j = body(r);
  EXPECT_EQ(j["code"], "111-22-333");
  ASSERT_EQ(j["accessories"].size(), 5u);
  // The number the hidden camera held all along, now visible.
  EXPECT_EQ(j["accessories"][2]["id"], "camera:Yard#2");
  EXPECT_EQ(j["accessories"][2]["uri"], "X-HM://Y2");

  EXPECT_EQ(As(token, "POST", "/v1/home/pairing", R"({"all": "yes"})").status, 400);
}

// Refused at once with 501, and nothing is logged, since no restart was asked of anyone.
TEST_F(ApiDevicesTest, RestartRefusedWithoutCallback) {
  const Response r = As(Pair(), "POST", "/v1/home/restart");
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(body(r)["error"], "This helper can't restart itself here. Restart it where it runs.");
  EXPECT_FALSE(LoggedWith("restart"));
}

TEST_F(ApiDevicesTest, RestartAfterTheReply) {
  // Shared with the callback, which runs in a task of its own and may still use the promise when
  // this function leaves early on a failed assertion.
  auto called = std::make_shared<std::promise<void>>();
  cfg().Restart = [called] {
    called->set_value();
    // Fails on purpose: the 202 has been decided by then, so the log is the only place where the
    // failure can show.
    return platform::Result<void>(platform::Fail("not now"));
  };
  const Response r = As(Pair("Kim"), "POST", "/v1/home/restart");
  ASSERT_EQ(r.status, 202);
  EXPECT_EQ(r.body, R"({"boot":")" + server().boot() + "\"}\n");
  EXPECT_TRUE(LoggedWith(R"(ui: restart asked for by "Kim")"));
  // The limit keeps a callback that never comes from hanging the test run.
  ASSERT_EQ(called->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  server_.reset();  // waits for the task, which logs the failure
  EXPECT_TRUE(LoggedWith("ui: restart: not now"));
}

// A restart whose task can't start is refused, not promised: nothing would
// follow a 202.
TEST_F(ApiDevicesTest, RestartWhoseTaskCannotStartIsAnError) {
  int calls = 0;
  cfg().Restart = [&calls] {
    ++calls;
    return platform::Result<void>();
  };
  // Makes the next start of the task with this name fail. It is switched off right after the
  // request, before any check, so that it can't touch later tasks.
  platform::testing::FailTaskStarts(1, "ui-app-restart");
  const Response r = As(Pair("Kim"), "POST", "/v1/home/restart");
  platform::testing::FailTaskStarts(0);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(body(r)["error"], "The helper couldn't start its restart, so it runs on as it was. Try again.");
  // Ends the server before calls is read, so a task that had started after all would be finished
  // and counted.
  server_.reset();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace brivanta::ui

/*
 * Tests of the devices page, the discovery shared with the add pages, and the snapshot pages, run
 * through a real Server that holds fake data. A fixture opens a copy of a password store, signs in
 * a session and builds a Config whose callbacks read the fixture's members, so a test can move the
 * clock or change the scan after the server has started. Each test calls Start first, then either
 * uses the devices object directly or sends requests through Do, which adds the session cookie.
 * The answers are checked as HTML text, next to the count of scans asked for, the last log line
 * and the files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "internal/snapshot/snapshot.h"
#include "internal/ui/logs.h"
#include "internal/ui/pages_devices.h"
#include "internal/ui/pages_snapshot.h"
#include "internal/ui/render.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/pages.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

using testing::Has;

using discover::Entry;
using St = discover::Status;
using std::chrono::minutes;
using std::chrono::seconds;

// A discoverer that counts the scans asked of it and, like the real one,
// shows a scan as running until finish() ends it.
struct fakeDiscoverer {
  // Guards d and scans in the methods below, since the server may call the callbacks from several
  // threads.
  std::mutex mu;
  Discovery d;
  int scans = 0;

  // Returns a copy made under the lock, so a page keeps a consistent scan even if scan() or
  // finish() runs while it is being drawn.
  Discovery snapshot() {
    std::lock_guard l(mu);
    return d;
  }
  // Marks the scan as running at once, so a page that asks for a scan and then reads the snapshot
  // already sees it as running. The old time and devices stay until a test changes them.
  void scan() {
    std::lock_guard l(mu);
    ++scans;
    d.Running = true;
  }
  // Ends the scan as of the given time and leaves the devices alone. A zero time makes it look as
  // if no scan had ever completed.
  void finish(Clock::time_point at) {
    std::lock_guard l(mu);
    d.Running = false;
    d.At = at;
  }
};

// Fixture for tests that need a signed-in server. A test builds a Config with Base or
// WithDiscovery, adds its own callbacks, and hands it to Start before the first request; Do and
// server_ can't be used before that.
class DevicesTest : public ::testing::Test {
 protected:
  // The password's hash is slow on purpose: it is made once, and each test
  // starts from a copy of that ui.json.
  static void SetUpTestSuite() { testing::MakePasswordStoreFile("ui-devices-store", &uiJSON_); }
  void SetUp() override {
    // The suite's setup can't stop a test by itself, so a store file that was not made shows up
    // here as an empty string.
    ASSERT_FALSE(uiJSON_.empty());
    // A fatal failure inside a helper returns only from the helper. The wrapper makes it end SetUp
    // too, before store_ is used below.
    ASSERT_NO_FATAL_FAILURE(testing::OpenStoreCopy(dir_.path(), uiJSON_, &store_));
    ASSERT_FALSE(store_->NeedsPassword());
    session_ = store_->NewSession(now_);
  }

  // A config with the clock, the log and the integrations; the test adds
  // the providers it needs.
  Config Base() {
    // The config gets pointers to now_ and logged_, not copies: adding minutes to now_ in a test
    // moves the clock of the running server, and its log lines can be read back from logged_.
    Config cfg = testing::PageConfig("Brivanta Helper", "1.2.3", dir_.path(), store_, std::make_shared<Logs>(100),
                                     &now_, &logged_);
    Integration kasa;
    kasa.ID = "kasa";
    kasa.Name = "Kasa";
    kasa.Drivers = {"kasa"};
    Integration lights;
    lights.ID = "lights";
    lights.Name = "Lights";
    // The overlap is deliberate. "kasa" is also listed by the integration before this one, which
    // shows that the first match wins, and the empty driver shows that an entry without a driver
    // still matches nothing.
    lights.Drivers = {"lifx", "kasa", ""};
    cfg.Integrations = {kasa, lights};
    return cfg;
  }
  Config WithDiscovery() {
    Config cfg = Base();
    // Both callbacks go to the same disc_, so a scan asked for through Scan shows up in the next
    // Discovered.
    cfg.Discovered = [this] { return disc_.snapshot(); };
    cfg.Scan = [this] { disc_.scan(); };
    return cfg;
  }
  // Takes the config by value because the server keeps it; a test must make all its changes to the
  // config before this call.
  void Start(Config cfg) {
    testing::StartServer(std::move(cfg), &server_);
  }
  // Sends one request as the signed-in user. The cookie is appended to the caller's headers, so a
  // test passes only what is special to it, such as a content type.
  Response Do(std::string method, const std::string& target, std::string body = {},
              platform::http::Headers headers = {}) {
    headers.emplace_back("Cookie", testing::SessionCookie(session_));
    return testing::Serve(*server_, std::move(method), target, std::move(headers), std::move(body));
  }

  // Declared first and so destroyed last: the folder outlives the store and the server that work
  // in it.
  platform::testing::TempDir dir_{"ui-devices"};
  std::shared_ptr<Store> store_;
  std::string session_;
  std::unique_ptr<Server> server_;
  // 2027-01-15 08:00 UTC. The snapshot tests expect this moment in the file name and in the page's
  // text, so changing it means changing them as well.
  Clock::time_point now_ = Clock::time_point(seconds(1'800'000'000));
  std::vector<std::string> logged_;
  fakeDiscoverer disc_;
  // Shared by every test of a suite. SnapshotPagesTest inherits the suite setup, so its own suite
  // fills this again.
  static inline std::string uiJSON_;
};

// Builds a scan entry from the fields that decide its group; name, model and address stay empty
// for the test to set.
Entry entry(std::string key, St status, std::string driver = {}, std::string brand = {}) {
  Entry e;
  e.Key = std::move(key);
  e.Status = status;
  e.Driver = std::move(driver);
  e.Brand = std::move(brand);
  return e;
}

TEST_F(DevicesTest, DiscViewSortsEachEntryIntoOneGroup) {
  Start(Base());
  EXPECT_FALSE(server_->devices().discViewOf(std::nullopt));

  struct Case {
    Entry e;
    std::string group;  // "own", "ours", "found:<integration>", "direct", "rest"
  };
  // The cases cover each status the sorting tells apart. The two entries of brand "Brivanta"
  // differ in their key: the "hap:" one is only counted as the helper's own, while the "mac:" one
  // is listed with the bridged devices.
  const std::vector<Case> cases = {
      {entry("hap:AA:BB", St::kBridged, "", "Brivanta"), "own"},
      {entry("hap:CC:DD", St::kBridged, "", "Acme"), "ours"},
      {entry("mac:11", St::kBridged, "", "Brivanta"), "ours"},
      {entry("k1", St::kCanBridge, "kasa"), "found:kasa"},  // the first integration in list order
      {entry("l1", St::kNeedsAccount, "lifx"), "found:lights"},
      {entry("x1", St::kCanBridge, "nobody"), "rest"},
      {entry("x2", St::kNeedsAccount, ""), "rest"},  // no driver matches no integration, even one listing ""
      {entry("p1", St::kPairDirectly), "direct"},
      {entry("h1", St::kInHome, "kasa"), "rest"},
      {entry("o1", St::kOtherHome), "rest"},
      {entry("u1", St::kUnsupported), "rest"},
  };
  Discovery d;
  d.At = now_;
  // All cases go into one scan, so the order and the size of the groups can be checked as well as
  // where each entry lands.
  for (const auto& c : cases) d.Devices.push_back(c.e);
  const auto v = server_->devices().discViewOf(d);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Disc.Devices.size(), cases.size());

  std::map<std::string, std::string> got;
  for (const auto& f : v->Found) got[f.Entry.Key] = "found:" + f.Int->ID;
  for (const auto& e : v->Direct) got[e.Key] = "direct";
  for (const auto& e : v->Ours) got[e.Key] = "ours";
  for (const auto& e : v->Rest) got[e.Key] = "rest";
  // Own is a count, not a list. The entry behind it must be absent from all the groups, which the
  // loop below checks.
  EXPECT_EQ(v->Own, 1);
  for (const auto& c : cases) {
    if (c.group == "own") {
      EXPECT_FALSE(got.contains(c.e.Key)) << c.e.Key;
      continue;
    }
    // A key that landed in no group reads as an empty string here, which equals no expected group,
    // so a lost entry fails too.
    EXPECT_EQ(got[c.e.Key], c.group) << c.e.Key;
  }
  // Each group keeps the scan's order.
  ASSERT_EQ(v->Rest.size(), 5u);
  // The five are x1, x2, h1, o1 and u1. Looking at the first and the last is enough to notice a
  // reversed or re-sorted list.
  EXPECT_EQ(v->Rest[0].Key, "x1");
  EXPECT_EQ(v->Rest[4].Key, "u1");
}

TEST_F(DevicesTest, AddPagesAskForOneScanAMinute) {
  Start(WithDiscovery());
  // Right after start nothing was scanned: the first visit scans at once.
  auto first = server_->devices().discovery();
  ASSERT_TRUE(first);
  // The returned discovery already shows the scan this very call asked for, so the first page can
  // say that it is scanning.
  EXPECT_TRUE(first->Running);
  EXPECT_EQ(disc_.scans, 1);

  // The scan ends; 11 minutes later two add pages open within a minute.
  disc_.finish(now_);
  // The last scan is now 11 minutes old, past the limit of 10, and the last request is as old,
  // past the limit of one minute. Both must hold for a new scan.
  now_ += minutes(11);
  EXPECT_TRUE(server_->devices().discovery()->Running);
  now_ += seconds(30);
  EXPECT_TRUE(server_->devices().discovery()->Running);  // the discoverer shows its scan
  EXPECT_EQ(disc_.scans, 2);

  // Even a scan that ended at once leaves a minute between requests.
  disc_.finish(Clock::time_point{});
  // With the scan time back at zero a scan is due, but the last request was only 30 seconds ago,
  // so none is started.
  EXPECT_FALSE(server_->devices().discovery()->Running);
  EXPECT_EQ(disc_.scans, 2);
  // 30 and 31 seconds make 61 since the last request, just over the minute, so the next call may
  // ask again.
  now_ += seconds(31);
  EXPECT_TRUE(server_->devices().discovery()->Running);
  EXPECT_EQ(disc_.scans, 3);

  // A fresh scan (under 10 minutes old) is used as it is.
  disc_.finish(now_);
  now_ += minutes(9);
  EXPECT_FALSE(server_->devices().discovery()->Running);
  EXPECT_EQ(disc_.scans, 3);

  // The parts that poll never start a scan; "Scan now" always asks.
  now_ += minutes(5);
  EXPECT_FALSE(Has(Do("GET", "/part/discovered"), "Scanning"));
  EXPECT_EQ(disc_.scans, 3);
  auto now = Do("POST", "/discover");
  EXPECT_EQ(disc_.scans, 4);
  EXPECT_TRUE(Has(now, "Scanning…"));
  // While a scan runs the part carries its own polling trigger, which replaces it every 2 seconds.
  EXPECT_TRUE(Has(now, "hx-get=\"/part/discovered\" hx-trigger=\"every 2s\""));
  EXPECT_FALSE(Has(now, "Scan now"));
  // The scan from the first press is still running; a second press reaches the scanner all the
  // same, without the limit of one request a minute.
  Do("POST", "/discover");
  EXPECT_EQ(disc_.scans, 5);
}

TEST_F(DevicesTest, AddPagesOpenedTogetherAskOnce) {
  // A discoverer slow to show its scan: only the pages' own rule keeps the
  // second page from asking again.
  std::atomic<int> scans = 0;
  Config cfg = Base();
  // An empty discovery is never running and has no scan time, so to every caller a scan looks due,
  // and only the time of the last request can hold one back.
  cfg.Discovered = [] { return Discovery{}; };
  cfg.Scan = [&scans] { ++scans; };
  Start(std::move(cfg));
  std::vector<std::thread> pages;
  // The clock stands still, so all eight threads see the same time. If checking and storing the
  // last request were two separate steps under the lock, several of them could ask.
  for (int i = 0; i < 8; ++i) pages.emplace_back([this] { (void)server_->devices().discovery(); });
  for (auto& t : pages) t.join();
  EXPECT_EQ(scans.load(), 1);
}

TEST_F(DevicesTest, DiscoveryOff) {
  Config cfg = Base();
  cfg.Scan = [this] { disc_.scan(); };  // a scanner without its results is no discovery
  Start(std::move(cfg));
  EXPECT_FALSE(server_->devices().discovery());
  // With discovery off the three routes still answer 200 and point to the settings, and even the
  // POST must not reach the scanner, as the count at the end shows.
  for (auto [method, path] : {std::pair{"GET", "/part/discovered"}, {"POST", "/discover"}, {"GET", "/devices"}}) {
    auto r = Do(method, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_TRUE(Has(r, "Discovery is off. Turn it on in <a href=\"/settings\">Settings</a>")) << path;
  }
  EXPECT_EQ(disc_.scans, 0);
}

TEST_F(DevicesTest, DiscoveredPartGroupsAndStatus) {
  Start(WithDiscovery());
  // Nothing has been scanned yet, which must read differently from a scan that found nothing:
  // neither of the two "nothing" texts may appear, only the offer to scan.
  auto never = Do("GET", "/part/discovered");
  EXPECT_TRUE(Has(never, "Not scanned yet."));
  EXPECT_TRUE(Has(never, "hx-post=\"/discover\""));
  EXPECT_FALSE(Has(never, "Nothing new to add."));
  EXPECT_FALSE(Has(never, "Nothing answered the scan."));
  // A scan that found nothing says so, and what to do.
  disc_.finish(now_ - minutes(1));
  auto none = Do("GET", "/part/discovered");
  EXPECT_TRUE(Has(none, "Scanned 1 min ago."));
  EXPECT_TRUE(Has(none, "Nothing answered the scan.")) << none.body;
  EXPECT_TRUE(Has(none, "<a href=\"/add\">Add a device</a> takes one by its address."));

  Entry hue = entry("h", St::kNeedsAccount, "lifx", "LIFX");
  hue.Addr = "10.0.0.5";
  Entry plug = entry("k", St::kCanBridge, "kasa", "TP-Link");
  plug.Model = "HS100";
  Entry tv = entry("t", St::kPairDirectly, "", "Acme");
  tv.Name = "Living TV";
  Entry home = entry("i", St::kInHome, "", "Eve");
  home.Name = "Door";
  // One entry for each part of the page: two to add through the helper, one to pair directly, one
  // already in Home and one already bridged.
  disc_.d.Devices = {hue, plug, tv, home, entry("b", St::kBridged, "", "Nanoleaf")};
  disc_.finish(now_ - minutes(5));
  auto r = Do("GET", "/part/discovered");
  EXPECT_TRUE(Has(r, "Scanned 5 min ago."));
  // No scan is running, so the part must not carry the polling trigger, or each open page would
  // keep asking for it.
  EXPECT_FALSE(Has(r, "hx-get="));
  EXPECT_TRUE(Has(r, "Can add through the helper"));
  // The status picks the button's word: an entry that needs an account gets "Sign in", one that
  // can be bridged gets "Add". The known address travels along in the link.
  EXPECT_TRUE(Has(r, "<a class=\"button\" href=\"/add/lights?addr=10.0.0.5\">Sign in</a>"));
  // This entry has no name, so its model takes the cell where the next row shows "Living TV". It
  // has no address either, so its link has no "addr".
  EXPECT_TRUE(Has(r, "<td>HS100</td><td>TP-Link</td><td></td><td><a class=\"button\" href=\"/add/kasa\">Add</a>"));
  EXPECT_TRUE(Has(r, "Add straight to Home"));
  EXPECT_TRUE(Has(r, "<td>Living TV</td><td>Acme</td>"));
  EXPECT_TRUE(Has(r, "Already in Brivanta (1)"));
  EXPECT_TRUE(Has(r, "Nothing to do (1)"));
  EXPECT_TRUE(Has(r, "<span class=\"pill\">in Home</span></td><td>Door</td>"));
  EXPECT_FALSE(Has(r, "Nothing new to add."));

  // The one device left is already in Home. The scan did find something, so the text is "Nothing
  // new to add." and not the one for an empty scan.
  disc_.d.Devices = {home};
  EXPECT_TRUE(Has(Do("GET", "/part/discovered"), "Nothing new to add."));
}

// Names and addresses come from any device on the network: they reach the
// page as text, escaped once for HTML, and inside a link once more for it.
TEST_F(DevicesTest, NetworkTextIsDrawnEscaped) {
  Start(WithDiscovery());
  const std::vector<std::string> hostile = {
      "\"><script>alert(1)</script>", "javascript:alert(1)", "a&b=c", "x?addr=evil#frag/../..", "'onmouseover='x",
  };
  // Each text is put in every field the pages show, in an entry of each of three groups, so that
  // each table's drawing is exercised.
  for (const std::string& h : hostile) {
    Entry e = entry("k", St::kCanBridge, "kasa", h);
    e.Name = h;
    e.Addr = h;
    Entry d = entry("d", St::kPairDirectly, "", h);
    d.Model = h;
    d.Name = h;
    Entry r = entry("r", St::kUnsupported, "", h);
    r.Name = h;
    r.Addr = h;
    disc_.d.Devices = {e, d, r};
    disc_.finish(now_);
    for (const char* path : {"/part/discovered", "/devices"}) {
      auto page = Do("GET", path);
      SCOPED_TRACE(h + " on " + path);
      EXPECT_FALSE(Has(page, "<script>alert"));
      // Only texts with a character that HTML escaping changes can be expected to be missing in
      // raw form. "javascript:alert(1)" has none, so it rightly appears unchanged in a cell, and
      // the check below covers its use as a link.
      if (h.find_first_of("&<>\"'") != std::string::npos) {
        EXPECT_FALSE(Has(page, h));
      }
      EXPECT_FALSE(Has(page, "href=\"javascript"));
      EXPECT_TRUE(Has(page, "<td>" + htmlEscape(h) + "</td>"));
      // The order matters: the address is escaped for the query first, then the whole link for the
      // HTML attribute.
      EXPECT_TRUE(Has(page, "href=\"" + htmlEscape("/add/kasa?addr=" + queryEscape(h)) + "\""));
    }
  }
  // A slash or question mark in the id must not start a new path segment or the query, so both are
  // percent-escaped. In the query a space becomes "+" and "#" becomes "%23", or the browser would
  // cut the address there.
  EXPECT_EQ(devicesPages::addLink("a/b?c", "1.2.3.4 #x"), "/add/a%2Fb%3Fc?addr=1.2.3.4+%23x");
  EXPECT_EQ(devicesPages::addLink("kasa", ""), "/add/kasa");
}

TEST_F(DevicesTest, DevicesPageRowsLinksAndAccounts) {
  Config cfg = WithDiscovery();
  cfg.Status = [] {
    Status s;
    BridgeStatus b;
    b.Paired = true;
    b.Devices = {{"kasa:1", "Lamp", "TP-Link", "HS100"}, {"lifx:2", "Strip", "LIFX", "Z"}};
    b.Children = {Child{"Garden bridge", 51830, false, {{"rainbird:1", "Sprinkler", "Rain Bird", "ESP"}}}};
    b.Cameras = {Camera{"cam:porch", "Porch", 51900, true}, Camera{"cam:back", "Back", 51901, false}};
    s.Bridge = b;
    return s;
  };
  cfg.Devices = std::make_shared<DeviceSettings>();
  // Lists the devices that have a settings page. "lifx:2" is left out on purpose, so that its row
  // can be checked for having no gear.
  cfg.Devices->List = [] {
    return std::vector<DeviceRef>{{"kasa:1", "Lamp", "TP-Link", "HS100"}, {"rainbird:1", "Sprinkler", "Rain Bird", "ESP"}};
  };
  cfg.CameraSettings = std::make_shared<CameraSettings>();
  // The position in this list is the number in the camera's link: "Porch" is /camera/0 and the
  // other is /camera/1. Rows are matched to it by name.
  cfg.CameraSettings->Names = [] { return std::vector<std::string>{"Porch", "Attic <cam>"}; };
  // A TV is saved with no account behind it: the list's heading covers both.
  cfg.Accounts = [] {
    return std::vector<Account>{{"Ring", "me@example.com", "2 devices"}, {"Samsung TV", "Den", "192.0.2.9"}};
  };
  Start(std::move(cfg));

  auto r = Do("GET", "/devices");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r, "<h2>Accounts and devices</h2>"));
  EXPECT_FALSE(Has(r, "<h2>Accounts</h2>"));
  EXPECT_TRUE(Has(r, "<title>Devices"));
  EXPECT_TRUE(Has(r, "2 devices"));
  // The colon in the device's id is escaped in the link, so "kasa:1" becomes "kasa%3A1".
  EXPECT_TRUE(Has(r, "<td>Lamp</td><td>TP-Link</td><td>HS100</td><td><a class=\"gear\" href=\"/device/kasa%3A1\""));
  EXPECT_TRUE(Has(r, "aria-label=\"Settings for Lamp\""));
  EXPECT_TRUE(Has(r, "<td>Strip</td><td>LIFX</td><td>Z</td><td></td>"));  // no settings page, no gear
  EXPECT_TRUE(Has(r, "Garden bridge <span class=\"muted\">child bridge</span> <span class=\"pill\">not paired</span> "
                     "<a href=\"/pair\">"));
  EXPECT_TRUE(Has(r, "href=\"/device/rainbird%3A1\""));
  // Porch's camera row links its settings; Attic has no row, so it gets its own link.
  EXPECT_TRUE(Has(r, "Porch <a class=\"gear\" href=\"/camera/0\""));
  EXPECT_FALSE(Has(r, "Porch: camera settings"));
  EXPECT_TRUE(Has(r, "<a href=\"/camera/1\">Attic &lt;cam&gt;: camera settings</a>"));
  EXPECT_TRUE(Has(r, "<strong>Ring</strong> me@example.com <span class=\"muted\">2 devices</span>"));
  EXPECT_TRUE(Has(r, "href=\"/add/remove\""));
  EXPECT_TRUE(Has(r, "id=\"discovered\""));
  EXPECT_EQ(disc_.scans, 0);  // the devices page shows the last scan without asking for one
}

TEST_F(DevicesTest, OneDeviceIsCountedInTheSingular) {
  Config cfg = WithDiscovery();
  cfg.Status = [] {
    Status s;
    s.Bridge = BridgeStatus{};
    s.Bridge->Devices = {{"kasa:1", "Lamp", "TP-Link", "HS100"}};
    return s;
  };
  Start(std::move(cfg));
  auto r = Do("GET", "/devices");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r, "<summary>1 device</summary>")) << r.body;
}

TEST_F(DevicesTest, BridgeOffStillListsAccountsAndNetwork) {
  Config cfg = WithDiscovery();
  // A status without a bridge stands for a bridge that is off. The page must say that, and not "No
  // devices yet.", which would read as a running bridge with nothing on it.
  cfg.Status = [] { return Status{}; };
  Start(std::move(cfg));
  auto r = Do("GET", "/devices");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r, "The HomeKit bridge is off."));
  EXPECT_FALSE(Has(r, "No devices yet."));
  EXPECT_TRUE(Has(r, "None yet."));
  // With no accounts there is nothing to remove, so the link for it is left out.
  EXPECT_FALSE(Has(r, "/add/remove"));
  EXPECT_TRUE(Has(r, "Not scanned yet."));
}

// --- Snapshots.

TEST(SnapshotNames, SlugAndFileName) {
  const Clock::time_point created = Clock::time_point(seconds(1'797'352'380));  // 2026-12-15 16:33 UTC
  struct Case {
    std::string name, file;
  } cases[] = {
      {"Brivanta Helper", "brivanta-helper-2026-12-15-1633.json"},
      {"Kitchen Hub", "brivanta-helper-kitchen-hub-2026-12-15-1633.json"},
      {"", "brivanta-helper-helper-2026-12-15-1633.json"},
      {"?!* ", "brivanta-helper-helper-2026-12-15-1633.json"},
      {"  Café & Co ", "brivanta-helper-caf-co-2026-12-15-1633.json"},
      {"--Ünïcode--9", "brivanta-helper-n-code-9-2026-12-15-1633.json"},
  };
  // ASCII letters are lowered, and each run of other characters becomes one dash, with none at the
  // ends: "  Café & Co " gives "caf-co". An empty result falls back to "helper", and a name that
  // already gives "brivanta-helper" doesn't repeat the prefix.
  for (const auto& c : cases) EXPECT_EQ(snapshotPages::snapshotFileName(c.name, created), c.file) << c.name;
  EXPECT_EQ(snapshotPages::slug("  Café & Co "), "caf-co");
}

// Builds a form body with a plain "note" field ahead of the file, so the handler has to look past
// a part it doesn't want. The boundary XyZ must match the one in the request's Content-Type. An
// empty filename is what a browser sends when no file was chosen.
std::string multipart(std::string_view field, std::string_view filename, std::string_view content) {
  std::string b = "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n";
  b += "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(field) + "\"; filename=\"" +
       std::string(filename) + "\"\r\nContent-Type: application/json\r\n\r\n";
  b += content;
  b += "\r\n--XyZ--\r\n";
  return b;
}

// Adds a data folder that can be made into a snapshot, and a started server, so these tests send
// requests right away.
class SnapshotPagesTest : public DevicesTest {
 protected:
  void SetUp() override {
    // Must run first: it opens the store and the session that Start and Do need.
    DevicesTest::SetUp();
    // This file and the next are the "2 files" that the log and the page count. Each stream is
    // closed at the end of its statement, so the contents are on disk before the server starts.
    std::ofstream(dir_.path() + "/setup.json") << "{\"code\":\"111-22-333\"}";
    std::ofstream(dir_.path() + "/state.json") << "{}";
    Start(Base());
  }
  Response Upload(const std::string& body, bool htmx = false) {
    platform::http::Headers h{{"Content-Type", "multipart/form-data; boundary=XyZ"}};
    // This header marks a request made by htmx, for which the pages answer an error with 200
    // instead of 400.
    if (htmx) h.emplace_back("HX-Request", "true");
    return Do("POST", "/snapshot/restore", body, std::move(h));
  }
  // Looks at the folder through the snapshot module rather than at the page's text, so a page that
  // only claims to have staged something is noticed.
  bool Staged() { return snapshot::Staged(dir_.path()); }
};

TEST_F(SnapshotPagesTest, DownloadUploadAndCancel) {
  auto page = Do("GET", "/snapshot");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(Has(page, "Download the snapshot"));
  EXPECT_TRUE(Has(page, "Restore at the next start"));

  auto down = Do("POST", "/snapshot/download");
  ASSERT_EQ(down.status, 200) << down.body;
  EXPECT_EQ(down.Header("Content-Type"), "application/json");
  EXPECT_EQ(down.Header("Content-Disposition"), "attachment; filename=\"brivanta-helper-2027-01-15-0800.json\"");
  ASSERT_FALSE(down.body.empty());
  EXPECT_EQ(down.body.back(), '\n');
  // The download is indented JSON that ends with a newline, so it can be read and compared as
  // text.
  EXPECT_EQ(down.body.substr(0, 4), "{\n  ");
  EXPECT_EQ(logged_.back(), "ui: snapshot taken from 192.168.1.7 (2 files)");

  // The downloaded body is sent back unchanged, which shows that the helper accepts its own
  // snapshots.
  auto up = Upload(multipart("file", "snap.json", down.body));
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_TRUE(Has(up, "The snapshot is ready. It takes effect when the helper restarts."));
  EXPECT_TRUE(Has(up, "Ready to restore</strong>: 2 files from 15 Jan 2027 08:00, “Brivanta Helper”, helper 1.2.3, "
                      "not paired."));
  EXPECT_TRUE(Has(up, "Waiting"));
  EXPECT_TRUE(Has(up, "Don't restore"));
  EXPECT_TRUE(Staged());
  EXPECT_EQ(logged_.back(),
            "ui: restore of a snapshot from 2027-01-15 08:00 staged from 192.168.1.7 (2 files); it takes effect at the "
            "next start");

  // A second upload changes nothing while one waits.
  auto again = Upload(multipart("file", "snap.json", down.body));
  EXPECT_EQ(again.status, 400);
  EXPECT_TRUE(Has(again, "Nothing changed: a restore already waits; cancel it before choosing another."));

  auto cancel = Do("POST", "/snapshot/cancel");
  EXPECT_EQ(cancel.status, 200);
  // Makes htmx put /snapshot in the address bar, so that a reload shows the page instead of the
  // address of the cancel action.
  EXPECT_EQ(cancel.Header("HX-Replace-Url"), "/snapshot");
  EXPECT_TRUE(Has(cancel, "The restore is off; nothing changed."));
  EXPECT_FALSE(Staged());
  EXPECT_EQ(logged_.back(), "ui: staged restore dropped from 192.168.1.7");
  EXPECT_FALSE(Has(cancel, "before-restore"));

  // The files a restore replaces are kept; the page says so.
  std::filesystem::create_directory(dir_.path() + "/before-restore");
  EXPECT_TRUE(Has(Do("GET", "/snapshot"), "before-restore"));
}

TEST_F(SnapshotPagesTest, DownloadFailureShowsThePage) {
  // A snapshot can't be made without setup.json, so this forces the failure.
  std::filesystem::remove(dir_.path() + "/setup.json");
  for (bool htmx : {false, true}) {
    platform::http::Headers h;
    if (htmx) h.emplace_back("HX-Request", "true");
    auto r = Do("POST", "/snapshot/download", "", std::move(h));
    EXPECT_EQ(r.status, htmx ? 200 : 400);
    // Without this header the browser shows the error page instead of saving it as a file.
    EXPECT_EQ(r.Header("Content-Disposition"), "");
    EXPECT_TRUE(Has(r, "<p class=\"alert\" role=\"alert\">" + htmlEscape("Couldn't take a snapshot: the snapshot has no setup.json")));
  }
}

TEST_F(SnapshotPagesTest, UploadFaultsChangeNothing) {
  // A minimal valid snapshot, built in code and encoded by the module itself. The faulty bodies
  // below are made from it, so each differs from a good one in one respect.
  const std::string good = snapshot::Encode([] {
    snapshot::Snapshot s;
    s.Format = std::string(snapshot::kFormat);
    s.Version = snapshot::kVersion;
    s.Created = Clock::time_point(seconds(1'797'352'380));
    s.Files = {{"setup.json", "{}"}};
    return s;
  }());
  std::string newer = good;
  // The replaced text, "version": 1 with its quotes, is 12 characters long, so only the number
  // changes.
  newer.replace(newer.find("\"version\": 1"), 12, "\"version\": 2");
  // The content alone is 30 MiB of spaces.
  const std::string tooBig = multipart("file", "a.json", std::string(31457280, ' '));
  std::string cut = multipart("file", "a.json", good);
  // The closing boundary with its line breaks takes 11 bytes, so cutting 12 removes it and the
  // last byte of the file: an upload that broke off.
  cut.resize(cut.size() - 12);
  struct Case {
    std::string name, body, type, want;
  } cases[] = {
      {"too big", tooBig, "", "That file is too big for a snapshot, or didn't arrive whole."},
      {"cut off", cut, "", "That file is too big for a snapshot, or didn't arrive whole."},
      {"not multipart", "file=x", "application/x-www-form-urlencoded",
       "That file is too big for a snapshot, or didn't arrive whole."},
      {"no file part", multipart("other", "a.json", good), "", "Choose a snapshot file first."},
      {"no file chosen", multipart("file", "", ""), "", "Choose a snapshot file first."},
      {"not JSON", multipart("file", "a.json", "<html>"), "", "Nothing changed: that isn't a snapshot file."},
      {"not ours", multipart("file", "a.json", "{\"format\":\"other\",\"version\":1,\"files\":{}}"), "",
       "Nothing changed: "},
      {"newer", multipart("file", "a.json", newer), "",
       "Nothing changed: that snapshot is from a newer helper; update this one first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty type in a case means the usual multipart header; only the "not multipart" case
    // brings its own.
    platform::http::Headers h{{"Content-Type", c.type.empty() ? "multipart/form-data; boundary=XyZ" : c.type}};
    auto r = Do("POST", "/snapshot/restore", c.body, std::move(h));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(Has(r, htmlEscape(c.want))) << r.body.substr(0, 4000);
    // Checked after each case, because a restore left waiting would also make the later cases fail
    // with a different message.
    EXPECT_FALSE(Staged());
  }
  // The page's own scripts get 200 so the error shows in place.
  auto htmx = Upload(multipart("other", "a.json", good), true);
  EXPECT_EQ(htmx.status, 200);
  EXPECT_TRUE(Has(htmx, "Choose a snapshot file first."));

  // A boundary in quotes, and a good upload after the bad ones.
  platform::http::Headers h{{"Content-Type", "multipart/form-data; boundary=\"XyZ\""}};
  // The same server takes a good file after all the refused ones, so the failures left nothing
  // behind that blocks it. This snapshot holds one file, which also checks the singular "1 file".
  const Response staged = Do("POST", "/snapshot/restore", multipart("file", "a.json", good), std::move(h));
  EXPECT_EQ(staged.status, 200);
  EXPECT_TRUE(Has(staged, "Ready to restore</strong>: 1 file from ")) << staged.body;
  EXPECT_TRUE(Staged());
}

}  // namespace
}  // namespace brivanta::ui

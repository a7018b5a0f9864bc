#include <gtest/gtest.h>

#include <array>

#include "internal/ui/logs.h"
#include "internal/ui/pages_pair.h"
#include "internal/ui/render.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/pages.h"
#include "platform/net/ip.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

using testing::Has;

constexpr std::string_view kMatterCode = "3497-011-2332";
constexpr std::string_view kMatterQR = "MT:Y.K9042C00KA0648G00";
constexpr std::string_view kBridgeCode = "518-08-582";
constexpr std::string_view kBridgeQR = "X-HM://0023ISYWYBRIV";
constexpr std::string_view kHostile = "<script>alert(1)</script>\"'&";


std::size_t Count(const std::string& body, std::string_view text) {
  std::size_t n = 0;
  for (auto at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) n++;
  return n;
}

// The pages over fake providers. Which providers exist is chosen before
// Start; what they answer is read from the fixture at each call.
class PairPageTest : public ::testing::Test {
 protected:
  // Setting a password hashes it slowly on purpose: it is set once, and
  // each test starts from a copy of that account store.
  static void SetUpTestSuite() { testing::MakePasswordStoreFile("ui-pair-store", &storeFile_); }

  void SetUp() override {
    ASSERT_FALSE(storeFile_.empty());
    ASSERT_NO_FATAL_FAILURE(testing::OpenStoreCopy(dir_.path(), storeFile_, &store_));
    ASSERT_FALSE(store_->NeedsPassword());
    session_ = store_->NewSession(now_);
    status_.Bridge = BridgeStatus{};
  }

  // A server with the chosen providers; the one already made when they
  // are the same (making one parses every template).
  void Start() {
    const std::array<bool, 3> made{matter_, bridge_, cameras_};
    if (server_ && made == made_) return;
    made_ = made;
    Config cfg =
        testing::PageConfig("Helper", "1.0.0", dir_.path(), store_, std::make_shared<Logs>(10), &now_, &logged_);
    cfg.Status = [this] { return status_; };
    if (matter_) {
      cfg.MatterCode = [this]() -> platform::Result<CodeAndQR> {
        if (!matterErr_.empty()) return platform::Fail(matterErr_);
        return CodeAndQR{std::string(kMatterCode), std::string(kMatterQR)};
      };
      cfg.OpenMatterPairing = [this]() -> platform::Result<void> {
        opened_++;
        if (!openErr_.empty()) return platform::Fail(openErr_);
        return {};
      };
    }
    if (bridge_) {
      cfg.BridgeCode = [this]() -> platform::Result<CodeAndQR> {
        if (!bridgeErr_.empty()) return platform::Fail(bridgeErr_);
        return CodeAndQR{std::string(kBridgeCode), std::string(kBridgeQR)};
      };
    }
    if (cameras_) cfg.CameraCodes = [this] { return codes_; };
    testing::StartServer(std::move(cfg), &server_);
  }

  Response Do(std::string method, const std::string& target, std::string body = {}, std::string remote = {}) {
    platform::http::Headers headers{{"Cookie", testing::SessionCookie(session_)}, {"HX-Request", "true"}};
    Request req = testing::MakeRequest(std::move(method), target, std::move(headers), std::move(body));
    if (!remote.empty()) req.remote = *platform::net::Addr::Parse(remote);
    return server_->ServeHTTP(req);
  }

  // The QR image the pages draw for text.
  static std::string Image(std::string_view text) {
    auto v = qr(text);
    EXPECT_TRUE(v);
    return v ? std::string(v->text()) : std::string();
  }

  // Two children and two cameras behind the bridge, as both providers see them.
  void BridgeWithCameras(bool paired) {
    status_.Bridge->Children = {{"Upstairs", 51830, paired, {}}, {"Garage", 51831, paired, {}}};
    status_.Bridge->Cameras = {{"cam:1", "Front Door", 51840, paired}, {"cam:2", "Driveway", 51841, paired}};
    codes_ = {{"Upstairs", "X-HM://UP", paired, true},
              {"Garage", "X-HM://GA", paired, true},
              {"Front Door", "X-HM://FD", paired, false},
              {"Driveway", "X-HM://DW", paired, false}};
  }

  static inline std::string storeFile_;
  platform::testing::TempDir dir_{"ui-pair"};
  std::shared_ptr<Store> store_;
  std::string session_;
  std::unique_ptr<Server> server_;
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<std::string> logged_;

  Status status_;
  std::vector<CameraCode> codes_;
  bool matter_ = true, bridge_ = true, cameras_ = true;
  std::array<bool, 3> made_{};
  std::string matterErr_, openErr_, bridgeErr_;
  int opened_ = 0;
};

TEST_F(PairPageTest, PageShowsNoCodeUntilAButtonAsks) {
  struct Case {
    const char* name;
    bool bridge;
    bool children;
    bool cameras;
    const char* card;  // the cameras' card title, or empty when none
  };
  const Case cases[] = {
      {"bridge off", false, false, false, ""},
      {"bare bridge", true, false, false, ""},
      {"children", true, true, false, "Child bridges"},
      {"cameras", true, false, true, "Cameras"},
      {"both", true, true, true, "Child bridges and cameras"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_ = Status{};
    if (c.bridge) status_.Bridge = BridgeStatus{};
    if (c.children) status_.Bridge->Children = {{"Upstairs", 51830, false, {}}};
    if (c.cameras) status_.Bridge->Cameras = {{"cam:1", "Front Door", 51840, false}};
    bridge_ = cameras_ = c.bridge;
    logged_.clear();
    Start();
    auto r = Do("GET", "/pair");
    ASSERT_EQ(r.status, 200);
    for (std::string_view secret : {kMatterCode, kMatterQR, kBridgeCode, kBridgeQR, std::string_view("data:image/png")})
      EXPECT_FALSE(Has(r.body, secret)) << secret;
    EXPECT_TRUE(logged_.empty());
    EXPECT_TRUE(Has(r.body, "hx-post=\"/pair/matter\" hx-target=\"#code-matter\""));
    EXPECT_TRUE(Has(r.body, "<code>brivanta-server -reset</code>"));
    EXPECT_EQ(Has(r.body, "hx-post=\"/pair/bridge\" hx-target=\"#code-bridge\""), c.bridge);
    EXPECT_EQ(Has(r.body, "HomeKit bridge: Waiting for Home…"), c.bridge);
    const std::string card = *c.card ? std::string("<h2>") + c.card + "</h2>" : std::string();
    EXPECT_EQ(Has(r.body, "Show them all"), !card.empty());
    if (!card.empty()) {
      EXPECT_TRUE(Has(r.body, card));
    }
    EXPECT_EQ(Count(r.body, "hx-target=\"#code-cameras\""), card.empty() ? 0U : 2U);
  }
}

TEST_F(PairPageTest, EachRevealLogsTheViewersAddress) {
  BridgeWithCameras(false);
  Start();
  struct Case {
    const char* which;
    std::string body;
    std::string remote;
    std::string line;
    std::string part;  // a text of the answer
  };
  const Case cases[] = {
      {"matter", "", "", "ui: Matter helper setup code shown to 192.168.1.7", Image(kMatterQR)},
      {"bridge", "", "[2001:db8::5]:51000", "ui: HomeKit bridge setup code shown to 2001:db8::5", Image(kBridgeQR)},
      {"cameras", "", "10.0.0.9:4000", "ui: camera setup codes shown to 10.0.0.9", Image("X-HM://FD")},
      {"cameras", "all=1", "", "ui: camera setup codes shown to 192.168.1.7", Image("X-HM://DW")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    logged_.clear();
    auto r = Do("POST", std::string("/pair/") + c.which, c.body, c.remote);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(logged_, std::vector<std::string>{c.line});
    EXPECT_TRUE(Has(r.body, "src=\"" + c.part + "\""));
  }
  auto matter = Do("POST", "/pair/matter");
  EXPECT_TRUE(Has(matter.body, std::string("Setup code <strong>") + std::string(kMatterCode)));
  EXPECT_TRUE(Has(matter.body, "alt=\"QR code for Apple Home\""));

  // Any other name is no page at all, and shows nothing.
  for (const char* which : {"wifi", "Matter", "camera"}) {
    SCOPED_TRACE(which);
    logged_.clear();
    auto r = Do("POST", std::string("/pair/") + which);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_TRUE(logged_.empty());
  }
}

TEST_F(PairPageTest, MatterRevealReopensTheWindowOnlyWhenPaired) {
  struct Case {
    const char* name;
    bool homes;
    bool provider;
    std::string codeErr;
    std::string openErr;
    int opened;
    std::vector<std::string> shown;
    std::vector<std::string> logs;
  };
  const std::string shownTo = "ui: Matter helper setup code shown to 192.168.1.7";
  const Case cases[] = {
      {"not paired", false, true, "", "", 0, {std::string(kMatterCode), "Keep this code to yourself"}, {shownTo}},
      {"paired", true, true, "", "", 1, {std::string(kMatterCode), "For the next 15 minutes"}, {shownTo}},
      {"window refused",
       true,
       true,
       "",
       "busy",
       1,
       {std::string(kMatterCode), "A home is adding it right now. Try again in a minute."},
       {"ui: pairing window not opened: busy", shownTo}},
      {"code fails", true, true, "no setup.json", "", 0, {"no setup.json"}, {shownTo}},
      {"no provider", false, false, "", "", 0, {"Not available."}, {shownTo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_.Homes.clear();
    if (c.homes) status_.Homes = {{1, 0x1349, "Home"}};
    matter_ = c.provider;
    matterErr_ = c.codeErr;
    openErr_ = c.openErr;
    opened_ = 0;
    logged_.clear();
    Start();
    auto r = Do("POST", "/pair/matter");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(opened_, c.opened);
    for (const std::string& s : c.shown) EXPECT_TRUE(Has(r.body, htmlEscape(s))) << s << "\n" << r.body;
    EXPECT_EQ(Has(r.body, "minutes"), c.opened == 1 && c.openErr.empty());
    EXPECT_EQ(Has(r.body, "data:image/png"), c.codeErr.empty() && c.provider);
    // The window's outcome replaces the plain "remove it first" note.
    EXPECT_EQ(Has(r.body, "only after it is removed"), false);
    EXPECT_EQ(logged_, c.logs);
  }
}

TEST_F(PairPageTest, BridgeReveal) {
  struct Case {
    const char* name;
    bool provider;
    bool paired;
    std::string err;
    std::string shown;
    bool qr;
  };
  const Case cases[] = {
      {"off", false, false, "", "The HomeKit bridge is off.", false},
      {"fails", true, false, "bridge.json: bad pin", "bridge.json: bad pin", false},
      {"waiting", true, false, "", std::string(kBridgeCode), true},
      {"paired", true, true, "", "this code adds it again only after it is removed from that home", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_ = c.provider;
    bridgeErr_ = c.err;
    status_.Bridge->Paired = c.paired;
    Start();
    auto r = Do("POST", "/pair/bridge");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Has(r.body, htmlEscape(c.shown))) << r.body;
    EXPECT_EQ(Has(r.body, "src=\"" + Image(kBridgeQR) + "\""), c.qr);
    EXPECT_EQ(Has(r.body, "role=\"alert\""), !c.qr);
  }
}

TEST_F(PairPageTest, CameraSheet) {
  const std::string none = "No cameras on the HomeKit bridge.";
  struct Case {
    const char* name;
    bool paired;       // every child and camera paired
    bool all;          // "Show them all"
    bool cameras = true;  // the camera provider exists
    bool bridge = true;   // the bridge's code provider exists
    bool empty = false;   // the camera provider lists nothing
    std::string bridgeErr;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
    std::size_t images = 0;
  };
  // Child bridges come first, in the provider's order, and a half-paired
  // set shows only the ones still waiting.
  BridgeWithCameras(false);
  codes_[1].Paired = codes_[2].Paired = true;
  Start();
  const auto half = Do("POST", "/pair/cameras");
  EXPECT_EQ(Count(half.body, "<img "), 2U);
  EXPECT_LT(half.body.find("Upstairs"), half.body.find("Driveway"));
  EXPECT_FALSE(Has(half.body, "Garage"));
  EXPECT_FALSE(Has(half.body, "Front Door"));
  const Case cases[] = {
      {"to pair", false, false, true, true, false, "",
       {std::string(kBridgeCode), "Upstairs · child bridge", "Driveway", "Add Accessory"}, {"Paired", "Every one"}, 4},
      {"every one paired", true, false, true, true, false, "",
       {std::string(kBridgeCode), "Every one is paired."}, {"Upstairs", "Add Accessory"}, 0},
      {"them all", true, true, true, true, false, "",
       {"Garage · child bridge · <span class=\"pill\">Paired</span>", "Front Door · <span class=\"pill\">Paired</span>"},
       {"Every one"}, 4},
      {"nothing listed", false, false, true, true, true, "", {none}, {"Every one"}, 0},
      {"bridge code fails", false, false, true, true, false, "no hap.json", {"no hap.json"}, {"Upstairs"}, 0},
      {"no camera provider", false, false, false, true, false, "", {none}, {std::string(kBridgeCode)}, 0},
      {"bridge off", false, false, true, false, false, "", {none}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeWithCameras(c.paired);
    if (c.empty) codes_.clear();
    cameras_ = c.cameras;
    bridge_ = c.bridge;
    bridgeErr_ = c.bridgeErr;
    Start();
    auto r = Do("POST", "/pair/cameras", c.all ? "all=1" : "");
    EXPECT_EQ(r.status, 200);
    for (const std::string& s : c.shown) EXPECT_TRUE(Has(r.body, s)) << s << "\n" << r.body;
    for (const std::string& s : c.hidden) EXPECT_FALSE(Has(r.body, s)) << s;
    EXPECT_EQ(Count(r.body, "<img "), c.images);
  }
}

TEST_F(PairPageTest, PairedBlockAndWizardFlags) {
  struct Case {
    const char* name;
    int homes;
    bool bridge;
    bool bridgePaired;
    bool cameraPaired;
    bool matter, homekit, cameras;  // the wizard's flags
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"fresh", 0, true, false, false, true, true, true,
       {"Matter helper: Waiting for Home…", "HomeKit bridge: Waiting for Home…", "Upstairs (child bridge): Not paired",
        "Front Door (camera): Not paired"}},
      {"all paired", 2, true, true, true, false, false, false,
       {"Paired: 2 Matter fabrics", "HomeKit bridge: <strong>Paired", "Upstairs (child bridge): Paired",
        "Front Door (camera): Paired"}},
      {"one home, no bridge", 1, false, false, false, false, false, false, {"Paired: 1 Matter fabric<"}},
      {"bridge paired, camera waits", 1, true, true, false, false, false, true, {"Front Door (camera): Not paired"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_ = Status{};
    for (int i = 1; i <= c.homes; i++) status_.Homes.push_back({i, 0x1349, ""});
    if (c.bridge) {
      status_.Bridge = BridgeStatus{};
      status_.Bridge->Paired = c.bridgePaired;
      status_.Bridge->Children = {{"Upstairs", 51830, c.cameraPaired, {}}};
      status_.Bridge->Cameras = {{"cam:1", "Front Door", 51840, c.cameraPaired}};
    }
    Start();
    const View w = server_->pairing().pairedData(true);
    EXPECT_TRUE(w.get("Wizard")->flag());
    EXPECT_EQ(w.get("Matter")->flag(), c.matter);
    EXPECT_EQ(w.get("HomeKit")->flag(), c.homekit);
    EXPECT_EQ(w.get("Cameras")->flag(), c.cameras);
    const View plain = server_->pairing().pairedData(false);
    for (const char* flag : {"Wizard", "Matter", "HomeKit", "Cameras"}) EXPECT_FALSE(plain.get(flag)->flag()) << flag;

    auto part = Do("GET", "/part/paired");
    EXPECT_TRUE(Has(part.body, "hx-get=\"/part/paired\" hx-trigger=\"every 3s\""));
    for (const std::string& s : c.shown) EXPECT_TRUE(Has(part.body, s)) << s << "\n" << part.body;
    EXPECT_EQ(Has(part.body, "HomeKit bridge:"), c.bridge);
    auto wizard = Do("GET", "/part/paired?wizard=1");
    EXPECT_TRUE(Has(wizard.body, "hx-get=\"/part/paired?wizard=1\""));
    auto empty = Do("GET", "/part/paired?wizard=");
    EXPECT_TRUE(Has(empty.body, "hx-get=\"/part/paired\""));
  }
}

TEST_F(PairPageTest, OutsideNamesAreDrawnInert) {
  const std::string name(kHostile);
  status_.Homes = {{1, 0x1349, name}, {2, 0x1384, ""}};
  status_.Bridge->Children = {{name, 51830, false, {}}};
  status_.Bridge->Cameras = {{"cam:1", name, 51840, false}};
  codes_ = {{name, "X-HM://" + name, false, true}, {name, "X-HM://FD", false, false}};
  Start();
  const std::string escaped = htmlEscape(name);
  struct Case {
    const char* method;
    const char* target;
    std::size_t least;  // drawings of the name at the least
  };
  const Case cases[] = {{"GET", "/pair", 3}, {"GET", "/part/paired", 2}, {"POST", "/pair/cameras", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Do(c.method, c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(Has(r.body, "<script>alert"));
    EXPECT_FALSE(Has(r.body, "\"'&"));
    EXPECT_GE(Count(r.body, escaped), c.least) << r.body;
  }
  // The fabric's line shows its label between typographic quotes.
  EXPECT_TRUE(Has(Do("GET", "/pair").body, "Fabric 1: Apple Home, \u201c" + escaped + "\u201d"));
}

}  // namespace
}  // namespace brivanta::ui

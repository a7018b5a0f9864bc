#include "internal/ui/icons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "internal/ui/logs.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/pages.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

TEST(Monogram, Letters) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"Moen Flo", "MF"},       {"Levoit (VeSync)", "LV"}, {"Rain Bird", "RB"},
      {"Ring", "Ri"},           {"SimpliSafe", "Si"},      {"Philips Hue light fade", "PH"},
      {"X", "X"},               {"  lifx  ", "Li"},         {"TP-Link Kasa", "TL"},
      {"Éclair Home", "ÉH"},    {"3M filters", "3F"},      {"(-) !", "?"},
      {"", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(monogramLetters(c.name), c.want) << c.name;
}

// The WCAG contrast of white letters on the colour: at least 4.5 for every
// hue a name can land on, so the letters read as well as body text.
double contrastWithWhite(const std::string& hex) {
  double lum = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double v = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    lum += weights[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return 1.05 / (lum + 0.05);
}

TEST(Monogram, ColourIsStableAndReadable) {
  EXPECT_EQ(monogramColour("Ring"), monogramColour("Ring"));
  EXPECT_NE(monogramColour("Ring"), monogramColour("Reolink"));
  const std::regex hex("#[0-9a-f]{6}");
  for (int i = 0; i < 2000; ++i) {
    const std::string name = fmt::format("maker {}", i);
    const std::string c = monogramColour(name);
    ASSERT_TRUE(std::regex_match(c, hex)) << name << ": " << c;
    EXPECT_GE(contrastWithWhite(c), 4.5) << name << ": " << c;
  }
}

TEST(Monogram, SVGOfLettersOnly) {
  const std::string svg = monogramSVG("<b> & co");
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << svg;
  EXPECT_NE(svg.find(">BC</text>"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("<b>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"" + monogramColour("<b> & co") + "\""), std::string::npos);
}

TEST(CardIcon, URL) {
  struct Case {
    const char* name;
    const char* id;
    const char* icon;
    const char* want;
  };
  const Case cases[] = {
      {"no icon named", "remove", "", ""},
      {"a static file the program has", "helper", "icon.svg", "/static/icon.svg"},
      {"a maker's file the program lacks", "ring", "brands/ring.png", "/icons/ring.svg"},
      {"an id that needs escaping", "ev il/<x>", "brands/x.png", "/icons/ev%20il%2F%3Cx%3E.svg"},
  };
  for (const Case& c : cases) {
    Integration in;
    in.ID = c.id;
    in.Icon = c.icon;
    EXPECT_EQ(cardIconURL(in), c.want) << c.name;
  }
}

// The add page's cards on a server: every icon it draws answers with an
// image, open to anyone as the other static files are, and only cards that
// name an icon the program lacks have a monogram.
class CardIconServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string file;
    testing::MakePasswordStoreFile("ui-icons-store", &file);
    ASSERT_NO_FATAL_FAILURE(testing::OpenStoreCopy(dir_.path(), file, &store_));
    ASSERT_TRUE(store_->SetWizardDone());
    Config cfg = testing::PageConfig("Helper", "1.0.0", dir_.path(), store_, std::make_shared<Logs>(10), &now_, &logged_);
    const auto card = [](std::string id, std::string name, std::string icon) {
      Integration in;
      in.ID = std::move(id);
      in.Name = std::move(name);
      in.Icon = std::move(icon);
      in.Fields = {AddField{"host", "Host", "", "text", {}, "", false}};
      return in;
    };
    cfg.Integrations = {card("ring", "Ring", "brands/ring.png"), card("flo", "Moen Flo", "brands/flo.png"),
                        card("own", "Own icon", "icon.svg"), card("plain", "No icon", ""),
                        card("ev il/<x>", "Odd one", "brands/odd.png")};
    ASSERT_NO_FATAL_FAILURE(testing::StartServer(std::move(cfg), &server_));
    session_ = store_->NewSession(now_);
  }
  Response Get(const std::string& target, bool signedIn) {
    platform::http::Headers h;
    if (signedIn) h.emplace_back("Cookie", testing::SessionCookie(session_));
    return testing::Serve(*server_, "GET", target, std::move(h));
  }

  platform::testing::TempDir dir_{"ui-icons"};
  std::shared_ptr<Store> store_;
  std::unique_ptr<Server> server_;
  std::string session_;
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<std::string> logged_;
};

TEST_F(CardIconServerTest, EveryCardIconAnswersWithAnImage) {
  const Response page = Get("/add", true);
  ASSERT_EQ(page.status, 200);
  const std::regex img(R"re(<img class="brand-icon" src="([^"]*)")re");
  std::set<std::string> srcs;
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), img), end; it != end; ++it) srcs.insert((*it)[1]);
  EXPECT_EQ(srcs, (std::set<std::string>{"/icons/ring.svg", "/icons/flo.svg", "/static/icon.svg",
                                         "/icons/ev%20il%2F%3Cx%3E.svg"}))
      << page.body;
  for (const std::string& src : srcs) {
    SCOPED_TRACE(src);
    const Response r = Get(src, false);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "image/svg+xml");
    EXPECT_EQ(r.body.rfind("<svg", 0), 0u);
  }
  EXPECT_NE(Get("/icons/flo.svg", false).body.find(">MF</text>"), std::string::npos);
}

TEST_F(CardIconServerTest, OtherIconsAreNotFound) {
  for (const char* target : {"/icons/own.svg", "/icons/plain.svg", "/icons/nobody.svg", "/icons/ring.png",
                             "/icons/ring", "/icons/"}) {
    EXPECT_EQ(Get(target, true).status, 404) << target;
  }
}

}  // namespace
}  // namespace brivanta::ui

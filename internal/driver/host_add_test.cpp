#include "internal/driver/host_add.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/testing/temp_dir.h"

namespace brivanta::driver {
namespace {

// Runs c over args; gives the result's error ("" for success) and the output.
std::pair<std::string, std::string> run(const hostAdd& c, const std::vector<std::string>& args) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  auto r = runHostAdd(c, args, out);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return {r ? "" : r.error().Text(), text};
}

// A maker with a -name and one without share the command; the one without
// takes no -name at all rather than one it ignores.
TEST(RunHostAdd, NameOnlyWhereTheMakerTakesOne) {
  platform::testing::TempDir tmp("host-add");
  const std::string dir = tmp.path();
  std::vector<std::string> links;
  const auto link = [&](const platform::Context& ctx, const std::string&, const std::string& host,
                        const std::string& name) -> platform::Result<std::string> {
    if (!ctx.Deadline()) return platform::Fail("add has no deadline");
    links.push_back(host + "|" + name);
    return "saved Hub at " + host;
  };
  const auto list = [](const std::string&) -> platform::Result<std::string> { return std::string("Hub  1.2.3.4\n"); };
  const hostAdd named{.Name = "hub", .HostHelp = "the IP", .NameHelp = "the name", .Link = link, .List = list};
  const hostAdd bare{.Name = "box", .HostHelp = "the IP", .NameHelp = "", .Link = link, .List = list};
  struct Case {
    const char* name;
    const hostAdd* c;
    std::vector<std::string> args;
    const char* err;  // "" for success
    std::optional<std::string> out;
    const char* linked;  // null: Link not called
  };
  const Case cases[] = {
      {"named add", &named, {"add", "-dir", dir, "-host", "1.2.3.4", "-name", "Den"}, "",
       "saved Hub at 1.2.3.4; restart the helper to bring it into Home\n", "1.2.3.4|Den"},
      {"bare add", &bare, {"add", "-dir", dir, "-host", "1.2.3.4"}, "",
       "saved Hub at 1.2.3.4; restart the helper to bring it into Home\n", "1.2.3.4|"},
      {"bare add with -name", &bare, {"add", "-dir", dir, "-host", "1.2.3.4", "-name", "Den"},
       "flag provided but not defined: -name", std::nullopt, nullptr},
      {"list", &named, {"list", "-dir", dir}, "", "Hub  1.2.3.4\n", nullptr},
      {"list with -host", &named, {"list", "-dir", dir, "-host", "1.2.3.4"}, "flag provided but not defined: -host",
       std::nullopt, nullptr},
      {"no word", &bare, {}, "box add or box list", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    links.clear();
    auto [err, out] = run(*c.c, c.args);
    EXPECT_EQ(err, c.err);
    if (c.out) EXPECT_EQ(out, *c.out);
    if (c.linked) {
      EXPECT_EQ(links, std::vector<std::string>{c.linked});
    } else {
      EXPECT_TRUE(links.empty());
    }
  }
}

// The card shows the name field only where the maker takes a name, and a
// posted name reaches Link only then.
TEST(HostIntegration, NameFieldOnlyWhereTheMakerTakesOne) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "bare");
    std::string got;
    const ui::Integration in = hostIntegration(
        {.ID = "hub",
         .Name = "Hub",
         .About = "",
         .Named = named,
         .Link = [&](const platform::Context&, const std::string& host,
                     const std::string& name) -> platform::Result<std::vector<std::string>> {
           got = host + "|" + name;
           return std::vector<std::string>{"Hub (hub)"};
         }});
    EXPECT_EQ(in.Drivers, std::vector<std::string>{"hub"});
    ASSERT_EQ(in.Fields.size(), named ? 2U : 1U);
    EXPECT_EQ(in.Fields[0].Name, "host");
    EXPECT_FALSE(in.Fields[0].Optional);
    if (named) {
      EXPECT_EQ(in.Fields[1].Name, "name");
      EXPECT_TRUE(in.Fields[1].Optional);
    }
    std::map<std::string, std::string> kept;
    auto r = in.Submit(platform::Context::Background(), 0, {{"host", {"1.2.3.4"}}, {"name", {"Den"}}}, kept);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Found, std::vector<std::string>{"Hub (hub)"});
    EXPECT_EQ(got, named ? "1.2.3.4|Den" : "1.2.3.4|");
  }
}

}  // namespace
}  // namespace brivanta::driver

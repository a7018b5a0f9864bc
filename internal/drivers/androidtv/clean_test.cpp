/*
 * Checks the functions that pick packages and components out of a TV's shell output, and the rules
 * for which names are well formed or protected. The inputs are plain strings, so no TV or
 * connection is needed. The same parsers feed atvRead, and Protected decides which rows offerATV
 * leaves out.
 */
#include "internal/drivers/androidtv/clean.h"

#include <gtest/gtest.h>

namespace brivanta::drivers::androidtv {
namespace {

TEST(AndroidTVClean, Packages) {
  // "pm list packages -f" as a TV prints it: the file's path may hold "=".
  const std::string out =
      "package:/data/app/~~xYz==/com.netflix.ninja-Ab==/base.apk=com.netflix.ninja\n"
      "package:/system/framework/framework-res.apk=android\n"
      "  package:com.google.android.katniss  \r\n"
      "WARNING: linker: something\n"
      "package:/x.apk=bad name\n"
      "package:tv.pluto.android";
  // The netflix path holds "==" itself, so the name is what follows the last "=". "android" has no
  // dot and "bad name" has a space, so neither is expected; the padded line with "\r" and the last
  // line without a newline both count.
  EXPECT_EQ(Packages(out), (std::set<std::string>{"com.google.android.katniss", "com.netflix.ninja", "tv.pluto.android"}));
  EXPECT_TRUE(Packages("").empty());
}

TEST(AndroidTVClean, HomeComponent) {
  struct Case {
    const char* name;
    const char* out;
    const char* want;
  };
  // An empty want means that no usable home was found. The system's chooser belongs here too: it
  // is what Android resolves to when no single home is set.
  const Case cases[] = {
      {"a home", "priority=0 preferredOrder=0 match=0x108000\ncom.google.android.tvlauncher/.MainActivity\n",
       "com.google.android.tvlauncher/.MainActivity"},
      {"a class with $", "x\n  com.a.b/com.a.b.Home$Inner  \n", "com.a.b/com.a.b.Home$Inner"},
      {"no activity", "No activity found\n", ""},
      {"the system's chooser", "priority=0\nandroid/com.android.internal.app.ResolverActivity\n", ""},
      {"nothing", "", ""},
      {"a quote in the class", "com.a.b/.X'Y\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HomeComponent(c.out), c.want);
  }
  EXPECT_EQ(HomePackage("x\ncom.spocky.projengmenu/.ui.home.MainActivity"), "com.spocky.projengmenu");
  EXPECT_EQ(HomePackage("No activity found"), "");
}

TEST(AndroidTVClean, Components) {
  const std::string out =
      "com.spocky.projengmenu/.services.Listener\n"
      "com.spocky.projengmenuX/.Other\n"
      "com.google.android.tvlauncher/.notifications.Listener\n"
      "  com.spocky.projengmenu/.services.Listener\n"
      "com.spocky.projengmenu/.a;reboot\n"
      "com.spocky.projengmenu/.services.Second\n";
  // The package must match up to the slash, which leaves out "projengmenuX". A repeated line
  // counts once, the order of first sight is kept, and the entry with ";reboot" is dropped.
  EXPECT_EQ(Components(out, "com.spocky.projengmenu"),
            (std::vector<std::string>{"com.spocky.projengmenu/.services.Listener", "com.spocky.projengmenu/.services.Second"}));
}

TEST(AndroidTVClean, Protected) {
  struct Case {
    const char* pkg;
    bool want;
  };
  // Some rules match a beginning and others a whole name: "gmsx.anything" is caught by its
  // beginning, while "com.android.shellx" is not taken for the shell. The tvrecommendations row
  // must stay false, or offerATV would never offer it.
  const Case cases[] = {
      {"com.mediatek.tvinput", true},
      {"com.mediatek.", true},
      {"com.google.android.gms", true},
      {"com.google.android.gmsx.anything", true},
      {"android", true},
      {"com.android.shell", true},
      {"com.google.android.tvlauncher", true},
      {"com.google.android.apps.tv.launcherx", true},
      {"com.google.android.tvrecommendations", false},
      {"com.android.shellx", false},
      {"com.spocky.projengmenu", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Protected(c.pkg), c.want) << c.pkg;
}

TEST(AndroidTVClean, Shapes) {
  // A name needs at least two parts and can't begin with a digit, though a later part can, as in
  // "A.0".
  for (const char* good : {"a.b", "com.a_b.C9", "A.0"}) EXPECT_TRUE(isPackage(good)) << good;
  for (const char* bad : {"android", "", "1a.b", "a..b", "a.b.", ".a.b", "a.b c", "a.b;x", "a.b/c"}) {
    EXPECT_FALSE(isPackage(bad)) << bad;
  }
  for (const char* good : {"a.b/.C", "a.b/c.D$E", "a.b/_"}) EXPECT_TRUE(isComponent(good)) << good;
  for (const char* bad : {"a.b/", "a/.C", "a.b/.C D", "a.b/.C'", "a.b/.C/D"}) EXPECT_FALSE(isComponent(bad)) << bad;
}

}  // namespace
}  // namespace brivanta::drivers::androidtv

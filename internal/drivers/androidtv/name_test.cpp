#include "internal/drivers/androidtv/name.h"

#include <gtest/gtest.h>

namespace brivanta::drivers::androidtv {
namespace {

TEST(AndroidTVName, ModelsAndStockNames) {
  const struct {
    const char *maker, *model, *want;
  } models[] = {
      {"Google", "Chromecast", "google-chromecast"},
      {"Sony", "Sony BRAVIA 4K", "sony-bravia-4k"},
      {"EPSON", "HB82", "epson-ls670"},
      {" epson ", "hb83", "epson-ls970"},
      {"", "SHIELD Android TV", "shield-android-tv"},
      {"Acme", "", "acme"},
      {"NVIDIA", "--SHIELD--", "nvidia-shield"},
  };
  for (const auto& c : models) EXPECT_EQ(ModelName(c.maker, c.model), c.want) << c.maker << "/" << c.model;
  EXPECT_EQ(slug("  Living Room: TV!! "), "living-room-tv");
  EXPECT_EQ(slug("--"), "");

  for (const char* stock : {"Android TV", "Google TV 3F2A", "Chromecast-1a2b", "smarttv", "GoogleTV", " chromecast "}) {
    EXPECT_TRUE(StockName(stock)) << stock;
  }
  for (const char* chosen : {"Living Room TV", "Android TV Box", "SmartTV-4K", "Android  TV", "TV", ""}) {
    EXPECT_FALSE(StockName(chosen)) << chosen;
  }
}

}  // namespace
}  // namespace brivanta::drivers::androidtv

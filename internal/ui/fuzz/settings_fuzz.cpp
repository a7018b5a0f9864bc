// Feeds arbitrary bytes to the reader of the web settings file config.json,
// which a user may edit by hand or a restore may bring back. Beyond "no
// crash": settings that load save to a file that loads to the same settings;
// a save of every form field over the file keeps it readable and gives back
// exactly the values saved; and the values' checks run on whatever the file
// held. The files live in memory-backed /dev/shm when there is one, removed
// at exit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "internal/ui/settings.h"
#include "platform/testing/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::ui;
  static const platform::testing::TempDir dir("ui-settings-fuzz", "/dev/shm");
  if (dir.path().empty()) std::abort();
  const std::string path = dir.path() + "/config.json";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f) std::abort();
  }
  auto s = LoadSettings(path);
  if (!s) return 0;

  const std::string copy = dir.path() + "/copy.json";
  if (!SaveSettings(copy, *s)) std::abort();
  auto again = LoadSettings(copy);
  if (!again || *again != *s) std::abort();

  const Values v = s->Apply({}, Values{});
  (void)v.Check();
  (void)v.History();
  // Every option name the form may save.
  static const std::vector<std::string> names = {
      "name",    "tz",     "timers",  "alerts",          "dates",  "numbers",        "modes",
      "counters", "started", "hooks",  "weather",         "compares", "sensors",      "ntfy",
      "ntfy-token-file", "bridge", "bridge-port", "discover", "camera-picture", "check-updates", "history-hours"};
  if (!SaveKeys(dir.path(), {}, names, v)) std::abort();
  auto saved = LoadSettings(path);
  if (!saved || saved->Apply({}, Values{}) != v) std::abort();
  return 0;
}

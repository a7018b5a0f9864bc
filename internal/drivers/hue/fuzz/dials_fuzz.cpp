// Feeds arbitrary bytes to the reader of hue-dials.json, the dials kept for
// when the bridge can't be asked, which a restore may bring back. Beyond "no
// crash": the dials read from any file save, and the saved file reads back
// to the same dials, so a save never loses or changes one. The files live in
// memory-backed /dev/shm when there is one, removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "internal/drivers/hue/dial.h"
#include "platform/testing/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hue = brivanta::drivers::hue;
  static const platform::testing::TempDir dir("hue-dials-fuzz", "/dev/shm");
  if (dir.path().empty()) std::abort();
  const std::string in = dir.path() + "/hue-dials.json";
  const std::string out = dir.path() + "/saved.json";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f) std::abort();
  }
  const auto dials = hue::LoadDials(in);
  if (!hue::SaveDials(out, dials)) std::abort();
  if (hue::LoadDials(out) != dials) std::abort();
  return 0;
}

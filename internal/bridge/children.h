#pragma once
// Child bridges: further HomeKit bridges of the program, each carrying the
// devices of the drivers listed for it in bridges.json (in the bridge
// directory; without the file there are none):
//   {"bridges": [{"name": "Upstairs", "port": 52000, "drivers": ["lifx"]}]}
// "port" is left out for 0 (any free port). Unknown keys are an error; only
// the file's first JSON value is read. Names are stored trimmed.
//
// Checks, in file order, the first failing one ending the work ("bridges.json:"
// begins each text): a name of 1 to 64 bytes; not the main bridge's name (in
// any case, or with the same safe name); no two names equal without regard to
// case or with the same safe name; a port of 0 or 1024 to 65535, and no two
// on one port; at least one driver; each driver known and on one bridge only.
//
// Thread-safety: plain values and functions without state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::bridge {

struct Child {
  std::string Name;
  std::int64_t Port = 0;
  std::vector<std::string> Drivers;
};

struct Children {
  std::vector<Child> Bridges;

  // The first child that lists exactly this driver, or null.
  [[nodiscard]] const Child* For(std::string_view driver) const;
};

// Decodes and checks the file's content against the known driver names.
[[nodiscard]] platform::Result<Children> ParseChildren(std::string_view data, const std::vector<std::string>& known);
// Reads dir/"bridges.json": none and no error when missing.
[[nodiscard]] platform::Result<std::optional<Children>> LoadChildren(const std::filesystem::path& dir,
                                                                     const std::vector<std::string>& known);
// For on a possibly absent file.
[[nodiscard]] const Child* For(const std::optional<Children>& c, std::string_view driver);

// dir/"bridges"/the safe name: '-', digits and lower-case ASCII letters stay,
// upper-case ASCII letters become lower-case, anything else (each non-ASCII
// character as a whole) becomes '-'.
[[nodiscard]] std::filesystem::path ChildDir(const std::filesystem::path& dir, std::string_view name);
[[nodiscard]] std::string safeName(std::string_view name);

}  // namespace brivanta::bridge

#pragma once
// ids is matter-ids.json: the Matter endpoint number of every device ever
// bridged, so that a device keeps its endpoint across restarts and gets it
// back when it returns after being gone. Entries are never removed; numbers
// a device gave up (retired) are never handed out again, and the counter of
// the next number only grows.
//
// Endpoint numbers below 1000, 1001..1049 and 1102..1199 belong to the rule
// helper's accessories; the bridge uses 1000, 1050..1101 and 1200..65534.
//
// Thread-safety: plain values and functions without state.
// Errors: "matter-ids.json: <decoder error>", "matter-ids.json: no endpoint
// numbers left"; read and write errors as the file functions give them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::matterbridge {

struct ids {
  std::uint16_t Next = 1000;                                   // "next"
  std::map<std::string, std::uint16_t> Endpoints;              // "endpoints"
  std::map<std::string, std::uint32_t> Types;                  // "types", left out when empty
  std::map<std::string, std::vector<std::uint16_t>> Retired;   // "retired", left out when empty
};

// The first number the bridge may use at or after n; 65535 when none is left.
[[nodiscard]] std::uint16_t nextEndpoint(std::uint64_t n);

// The bridged device's unique ID: the first 16 bytes of SHA-256 of the key
// (of key "@" endpoint once the key has retired a number), in lower-case hex.
[[nodiscard]] std::string uniqueID(const std::string& key, std::uint16_t ep, bool retired);

// dir/matter-ids.json; a missing file gives Next 1000 and empty maps.
// Unknown keys are ignored.
[[nodiscard]] platform::Result<ids> readIDs(const std::filesystem::path& dir);
// The file's text: two-space indent, sorted keys, a final newline.
[[nodiscard]] std::string encodeIDs(const ids& f);
// Writes dir/matter-ids.json whole, owner read and write only, through a
// temporary file named ".matter-ids.json-" and six letters and digits beside
// it; on failure the old file stays.
[[nodiscard]] platform::Result<void> writeIDs(const std::filesystem::path& dir, const ids& f);

// One device to number: its key and its device type ID.
struct wanted {
  std::string key;
  std::uint32_t type = 0;
};
// Its endpoint and whether the key has ever retired a number.
struct numbered {
  std::uint16_t ep = 0;
  bool retired = false;
};
// Gives each wanted device (in the given order) its endpoint: the stored one
// unless it lies in the helper's ranges or the device type changed (then it
// is retired, logged, and a new one is taken). Sets changed when f must be
// written.
[[nodiscard]] platform::Result<std::vector<numbered>> number(ids& f, const std::vector<wanted>& devices,
                                                             const platform::LogFunc& logf, bool& changed);

}  // namespace brivanta::matterbridge
